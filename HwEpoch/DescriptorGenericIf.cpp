// The generic-interface operations of the ten type descriptors. Until they are written, each is
// the framework's refusal.
#include "HwEpoch/Types.h"

namespace HwEpoch {

using GenericIfPtr = Kiv::Ptr<Kiv::GenericIf>;

// Values: from an address and from a text.
GenericIfPtr RestrictionStatus_Mode__Type::genericIf(void const*, bool) const {
  // As no return statement follows, control must not come back from refuse; a body that replaces
  // this call has to return a GenericIfPtr on every path.
  refuse("genericIf(value)");
}
// A plain char const* argument prefers the void const* overload above to this one, because a
// built-in pointer conversion ranks ahead of constructing a String8. A caller with a text must
// therefore pass a Kiv::String8, or the characters are taken as the address of a value.
GenericIfPtr RestrictionStatus_Mode__Type::genericIf(Kiv::String8 const&, bool) const {
  refuse("genericIf(text)");
}
GenericIfPtr SwiVariant__Type::genericIf(void const*, bool) const {
  refuse("genericIf(value)");
}
GenericIfPtr SwiVariant__Type::genericIf(Kiv::String8 const&, bool) const {
  refuse("genericIf(text)");
}
GenericIfPtr EpochFeature__Type::genericIf(void const*, bool) const {
  refuse("genericIf(value)");
}
GenericIfPtr EpochFeature__Type::genericIf(Kiv::String8 const&, bool) const {
  refuse("genericIf(text)");
}
GenericIfPtr EpochTableMapEntry::_Type::genericIf(void const*, bool) const {
  refuse("genericIf(value)");
}
GenericIfPtr EpochTableMapEntry::_Type::genericIf(Kiv::String8 const&, bool) const {
  refuse("genericIf(text)");
}
// A GenericIf pointer also converts to void const*, but overload resolution ranks this signature
// closer, so an argument list is not mistaken for the address of a value.
GenericIfPtr EpochTableMapEntry::_Type::genericIf(Kiv::GenericIf const*, bool) const {
  refuse("genericIf(argument list)");
}

// Entities: from a reference's text and from an object.
GenericIfPtr RestrictionStatus::_Type::genericIf(Kiv::String8 const&, bool) const {
  refuse("genericIf(text)");
}
// The label keeps the trailing underscore, which tells the object form from the genericIf
// overloads.
GenericIfPtr RestrictionStatus::_Type::genericIf_(Kiv::PtrInterface*, bool) const {
  refuse("genericIf_(object)");
}
GenericIfPtr StatusBase::_Type::genericIf(Kiv::String8 const&, bool) const {
  refuse("genericIf(text)");
}
GenericIfPtr StatusBase::_Type::genericIf_(Kiv::PtrInterface*, bool) const {
  refuse("genericIf_(object)");
}
GenericIfPtr CardStatus::_Type::genericIf(Kiv::String8 const&, bool) const {
  refuse("genericIf(text)");
}
GenericIfPtr CardStatus::_Type::genericIf_(Kiv::PtrInterface*, bool) const {
  refuse("genericIf_(object)");
}
GenericIfPtr PrefdlInfo::_Type::genericIf(Kiv::String8 const&, bool) const {
  refuse("genericIf(text)");
}
GenericIfPtr PrefdlInfo::_Type::genericIf_(Kiv::PtrInterface*, bool) const {
  refuse("genericIf_(object)");
}
GenericIfPtr PrefdlDir::_Type::genericIf(Kiv::String8 const&, bool) const {
  refuse("genericIf(text)");
}
GenericIfPtr PrefdlDir::_Type::genericIf_(Kiv::PtrInterface*, bool) const {
  refuse("genericIf_(object)");
}
GenericIfPtr Status::_Type::genericIf(Kiv::String8 const&, bool) const {
  refuse("genericIf(text)");
}
GenericIfPtr Status::_Type::genericIf_(Kiv::PtrInterface*, bool) const {
  refuse("genericIf_(object)");
}
// Among the entity descriptors here, Status alone has this third form beside text and object.
GenericIfPtr Status::_Type::genericIf(Kiv::GenericIf const*, bool) const {
  refuse("genericIf(argument list)");
}

}  // namespace HwEpoch
