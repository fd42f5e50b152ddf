// The attribute-log operations of the entity type descriptors: creating an entity from an
// incoming log, writing a collection member into an outgoing one. Until they are written, each is
// the framework's refusal.
#include "HwEpoch/Types.h"

namespace HwEpoch {

using EntityPtr = Kiv::Ptr<Kiv::Entity>;
using InPtr = Kiv::Ptr<Kiv::NboAttrLog::In>;
using Flags = Kiv::PtrInterface::NotifieeConst::Kiv_BitSet;

// The parameters are unnamed because the body reads none of them, so the incoming log is left
// where it stood.
EntityPtr RestrictionStatus::_Type::newEntity(InPtr const&, Flags, unsigned int,
                                              Kiv::PtrInterface*) const {
  // The function has a result but no return statement, so it depends on refuse not coming back:
  // running off the end here would be undefined behaviour. The same holds for the other newEntity
  // bodies below.
  refuse("newEntity(attribute log)");
}
EntityPtr StatusBase::_Type::newEntity(InPtr const&, Flags, unsigned int,
                                       Kiv::PtrInterface*) const {
  refuse("newEntity(attribute log)");
}
// CardStatus is built on StatusBase, but its descriptor has a newEntity of its own, so a change to
// the StatusBase one does not reach it.
EntityPtr CardStatus::_Type::newEntity(InPtr const&, Flags, unsigned int,
                                       Kiv::PtrInterface*) const {
  refuse("newEntity(attribute log)");
}
EntityPtr PrefdlInfo::_Type::newEntity(InPtr const&, Flags, unsigned int,
                                       Kiv::PtrInterface*) const {
  refuse("newEntity(attribute log)");
}
EntityPtr PrefdlDir::_Type::newEntity(InPtr const&, Flags, unsigned int, Kiv::PtrInterface*) const {
  refuse("newEntity(attribute log)");
}
EntityPtr Status::_Type::newEntity(InPtr const&, Flags, unsigned int, Kiv::PtrInterface*) const {
  refuse("newEntity(attribute log)");
}

void StatusBase::_Type::childAttrLogIs(Kiv::Ptr<Kiv::KivAttr const> const&,
                                       Kiv::Ptr<Kiv::PtrInterface> const&,
                                       Kiv::Ptr<Kiv::NboAttrLog::Out> const&) const {
  // With no result to give, this body would be well defined even if refuse came back, but the
  // caller could not tell that nothing had been written to the outgoing log.
  refuse("childAttrLogIs");
}
void PrefdlDir::_Type::childAttrLogIs(Kiv::Ptr<Kiv::KivAttr const> const&,
                                      Kiv::Ptr<Kiv::PtrInterface> const&,
                                      Kiv::Ptr<Kiv::NboAttrLog::Out> const&) const {
  refuse("childAttrLogIs");
}
void Status::_Type::childAttrLogIs(Kiv::Ptr<Kiv::KivAttr const> const&,
                                   Kiv::Ptr<Kiv::PtrInterface> const&,
                                   Kiv::Ptr<Kiv::NboAttrLog::Out> const&) const {
  refuse("childAttrLogIs");
}

}  // namespace HwEpoch
