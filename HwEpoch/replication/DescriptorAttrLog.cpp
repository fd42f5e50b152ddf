// The attribute-log operations of the entity type descriptors: creating an entity from the
// create record being read, writing a collection member into an outgoing log.
#include "HwEpoch/replication/AttrLog.h"
#include "HwEpoch/replication/Replica.h"
#include "HwEpoch/types/Types.h"

namespace HwEpoch {

using EntityPtr = Kiv::Ptr<Kiv::Entity>;
using InPtr = Kiv::Ptr<Kiv::NboAttrLog::In>;
using Flags = Kiv::PtrInterface::NotifieeConst::Kiv_BitSet;

namespace {

// The constructor arguments of a create record: the name, then the type's own (a prefdl text).
// A follower that keeps its replica across a reconnect gets its replica back instead of a new
// entity (see HwEpoch/replication/Replica.h).
template <class T, class... Params>
EntityPtr newFromRecord(InPtr const& in, Params... params) {
  Kiv::Name const name = in->nextString();
  ((params = in->nextString()), ...);
  if (EntityPtr adopted = adoptedReplica(in->demuxer(), T::_fwkType(), name)) return adopted;
  return new T(name, params...);
}

// Binds `child`, a member of `attribute`'s collection, to `out` through its owner's adapter there
// (`bind`, the owner's `<collection>NboAttrLogAdapterIs`), with the owner's notification flags.
template <class Owner, class Member, class Bind>
void bindChild(char const* collection, Kiv::Ptr<Kiv::KivAttr const> const& attribute,
               Kiv::Ptr<Kiv::PtrInterface> const& child, Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
               Bind bind) {
  if (!attribute || attribute->name() != Kiv::Name(collection)) return;
  auto* member = dynamic_cast<Member*>(child.ptr());
  if (!member || !member->parent()) return;
  auto owner =
      Kiv::ptrCast<typename Owner::KivNboAttrLogSa>(member->parent()->kivNboAttrLogSa(out));
  if (!owner) return;
  ((*owner).*bind)(owner->notificationFlags(), member, out, owner->channelEntry());
}

}  // namespace

// Each entity type's replica from its create record, with its constructor parameters (the
// constants of its table) read from the record.
#define HWEPOCH_PER_TYPE "HwEpoch/replication/DescriptorNewEntity.inc"
#include "HwEpoch/Types.def"

// `feature` members of a StatusBase (and of a card or a Status).
void StatusBase::_Type::childAttrLogIs(Kiv::Ptr<Kiv::KivAttr const> const& attribute,
                                       Kiv::Ptr<Kiv::PtrInterface> const& child,
                                       Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) const {
  bindChild<StatusBase, RestrictionStatus>(
      "feature", attribute, child, out, &StatusBase::KivNboAttrLogSa::featureNboAttrLogAdapterIs);
}
void PrefdlDir::_Type::childAttrLogIs(Kiv::Ptr<Kiv::KivAttr const> const& attribute,
                                      Kiv::Ptr<Kiv::PtrInterface> const& child,
                                      Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) const {
  bindChild<PrefdlDir, PrefdlInfo>("prefdl", attribute, child, out,
                                   &PrefdlDir::KivNboAttrLogSa::prefdlNboAttrLogAdapterIs);
}
// `card` members of a Status; `feature` members as for any StatusBase.
void Status::_Type::childAttrLogIs(Kiv::Ptr<Kiv::KivAttr const> const& attribute,
                                   Kiv::Ptr<Kiv::PtrInterface> const& child,
                                   Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) const {
  bindChild<Status, CardStatus>("card", attribute, child, out,
                                &Status::KivNboAttrLogSa::cardNboAttrLogAdapterIs);
  StatusBase::_fwkType()->childAttrLogIs(attribute, child, out);
}

}  // namespace HwEpoch
