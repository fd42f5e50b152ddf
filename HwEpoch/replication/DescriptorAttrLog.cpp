// The attribute-log operations of the entity type descriptors: creating an entity from the
// create record being read, writing a collection member into an outgoing log.
#include <tuple>

#include "HwEpoch/replication/AttrLog.h"
#include "HwEpoch/replication/Replica.h"
#include "HwEpoch/types/Types.h"

namespace HwEpoch {

using EntityPtr = Kiv::Ptr<Kiv::Entity>;
using InPtr = Kiv::Ptr<Kiv::NboAttrLog::In>;
using Flags = Kiv::PtrInterface::NotifieeConst::Kiv_BitSet;

namespace {

// The constructor arguments of a create record: the name, then one text per constant of the
// type's table (`C...`, a prefdl text), in order. A follower that keeps its replica across a
// reconnect gets its replica back instead of a new entity (see HwEpoch/replication/Replica.h).
template <class T, class... C>
EntityPtr newFromRecord(InPtr const& in, attrlog::RowList<C...>) {
  Kiv::Name const name = in->nextString();
  // Braces: the texts are read in order.
  std::tuple<typename C::Value...> const params{((void)C{}, in->nextString())...};
  if (EntityPtr adopted = adoptedReplica(in->demuxer(), T::_fwkType(), name)) return adopted;
  return std::apply([&](auto const&... p) { return EntityPtr(new T(name, p...)); }, params);
}

// Binds `child`, a member of one of E's own collections named by `attribute`, to `out` through
// its owner's adapter there, with the owner's notification flags: the member's adapter is made
// or updated and its member add record written. A member of another collection, or one without
// an owner bound to `out`, is left alone.
template <class E>
void bindChild(Kiv::Ptr<Kiv::KivAttr const> const& attribute,
               Kiv::Ptr<Kiv::PtrInterface> const& child,
               Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) {
  if (!attribute) return;
  using Adapter = typename E::KivNboAttrLogSa;
  Adapter::forEachRow([&](auto row) {
    using Row = decltype(row);
    if constexpr (Row::kind == attrlog::RowKind::collection) {
      if (attribute->name() != Kiv::Name(Row::attrName)) return false;
      auto* member = dynamic_cast<typename Row::Member*>(child.ptr());
      if (!member || !member->parent()) return true;
      auto owner = Kiv::ptrCast<Adapter>(member->parent()->kivNboAttrLogSa(out));
      if (owner) {
        attrlog::bindMember<Row>(*owner, owner->notificationFlags(), *member, out,
                                 owner->channelEntry());
      }
      return true;
    }
    return false;
  });
}

}  // namespace

// Each entity type's replica from its create record, with its constructor parameters (the
// constants of its table) read from the record.
#define HWEPOCH_ENTITY_TYPE(Type, ...)                                                 \
  EntityPtr Type::_Type::newEntity(InPtr const& in, Flags, Kiv::PtrInterface*) const { \
    return newFromRecord<Type>(in, Type::KivNboAttrLogSa::Constants{});                \
  }
#include "HwEpoch/Types.def"

// `feature` members of a StatusBase (and of a card or a Status).
void StatusBase::_Type::childAttrLogIs(Kiv::Ptr<Kiv::KivAttr const> const& attribute,
                                       Kiv::Ptr<Kiv::PtrInterface> const& child,
                                       Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) const {
  bindChild<StatusBase>(attribute, child, out);
}
void PrefdlDir::_Type::childAttrLogIs(Kiv::Ptr<Kiv::KivAttr const> const& attribute,
                                      Kiv::Ptr<Kiv::PtrInterface> const& child,
                                      Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) const {
  bindChild<PrefdlDir>(attribute, child, out);
}
// `card` members of a Status; `feature` members as for any StatusBase.
void Status::_Type::childAttrLogIs(Kiv::Ptr<Kiv::KivAttr const> const& attribute,
                                   Kiv::Ptr<Kiv::PtrInterface> const& child,
                                   Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) const {
  bindChild<Status>(attribute, child, out);
  StatusBase::_fwkType()->childAttrLogIs(attribute, child, out);
}

}  // namespace HwEpoch
