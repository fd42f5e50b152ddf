// The generic-interface operations of the ten type descriptors: values wrapped from an address
// or read from a text, the two list constructors, and the entity types' interfaces on an object
// or on the entity a reference text names.
#include "HwEpoch/generic/GenericIf.h"
#include "HwEpoch/types/Types.h"
#include "Kiv/generic/EntityRef.h"

namespace HwEpoch {

using GenericIfPtr = Kiv::Ptr<Kiv::GenericIf>;

namespace {

// A value interface on a copy of the value at `address` (the type's default for a null one).
template <class Interface, class T>
GenericIfPtr valueAt(void const* address, bool isConst) {
  T const value = address ? *static_cast<T const*>(address) : T();
  return Interface::valueIs(value, isConst);
}

template <class Interface, class T>
GenericIfPtr valueOfText(Kiv::String8 const& text, bool isConst) {
  return Interface::valueIs(Kiv::strepToValue(text, static_cast<T*>(nullptr)), isConst);
}

// The interface of the entity `object` if it is an X (null entity otherwise), following it. The
// interface holds a counted reference to the entity, so an entity nobody counts yet (one on the
// stack, or a fresh `new` not yet in a Ptr) is refused: the interface would free it as it goes.
template <class X>
GenericIfPtr entityIf(Kiv::PtrInterface* object, bool isConst) {
  Kiv::requireCounted(object, "genericIf");
  GenericIfPtr gi = new typename X::GenericIf_(dynamic_cast<X*>(object), isConst);
  gi->hasNotificationActiveIs(true);
  return gi;
}

// The interface of the entity a reference text names (none: an interface on no entity).
template <class X>
GenericIfPtr entityOfText(Kiv::String8 const& text, bool isConst) {
  Kiv::Ptr<X> const e = Kiv::strepToValue(text, static_cast<Kiv::Ptr<X>*>(nullptr));
  return entityIf<X>(e.ptr(), isConst);
}

}  // namespace

// --- Values ----------------------------------------------------------------------------------

GenericIfPtr RestrictionStatus_Mode__Type::genericIf(void const* address, bool isConst) const {
  return valueAt<RestrictionStatus::Mode_GenericIf_, RestrictionStatusMode>(address, isConst);
}
GenericIfPtr RestrictionStatus_Mode__Type::genericIf(Kiv::String8 const& text, bool isConst) const {
  return valueOfText<RestrictionStatus::Mode_GenericIf_, RestrictionStatusMode>(text, isConst);
}
GenericIfPtr SwiVariant__Type::genericIf(void const* address, bool isConst) const {
  return valueAt<SwiVariant_GenericIf_, SwiVariant>(address, isConst);
}
GenericIfPtr SwiVariant__Type::genericIf(Kiv::String8 const& text, bool isConst) const {
  return valueOfText<SwiVariant_GenericIf_, SwiVariant>(text, isConst);
}
GenericIfPtr EpochFeature__Type::genericIf(void const* address, bool isConst) const {
  return valueAt<EpochFeature_GenericIf_, EpochFeature>(address, isConst);
}
GenericIfPtr EpochFeature__Type::genericIf(Kiv::String8 const& text, bool isConst) const {
  return valueOfText<EpochFeature_GenericIf_, EpochFeature>(text, isConst);
}
GenericIfPtr EpochTableMapEntry::_Type::genericIf(void const* address, bool isConst) const {
  EpochTableMapEntry const entry =
      address ? *static_cast<EpochTableMapEntry const*>(address) : EpochTableMapEntry();
  return EpochTableMapEntry::GenericIf_::GenericIf_Is(entry, isConst);
}
GenericIfPtr EpochTableMapEntry::_Type::genericIf(Kiv::String8 const& text, bool isConst) const {
  return EpochTableMapEntry::GenericIf_::GenericIf_Is(
      Kiv::strepToValue(text, static_cast<EpochTableMapEntry*>(nullptr)), isConst);
}
// The flag is not used: a constructed entry is never const.
GenericIfPtr EpochTableMapEntry::_Type::genericIf(Kiv::GenericIf const* list, bool) const {
  return EpochTableMapEntry::GenericIf_::genericIfListConstructor(list);
}

// --- Entities --------------------------------------------------------------------------------

#define HWEPOCH_ENTITY_DESCRIPTOR_GENERIC_IF(X)                                      \
  GenericIfPtr X::_Type::genericIf(Kiv::String8 const& text, bool isConst) const {   \
    return entityOfText<X>(text, isConst);                                           \
  }                                                                                  \
  GenericIfPtr X::_Type::genericIf_(Kiv::PtrInterface* object, bool isConst) const { \
    return entityIf<X>(object, isConst);                                             \
  }
#define HWEPOCH_ENTITY_TYPE(Type, ...) HWEPOCH_ENTITY_DESCRIPTOR_GENERIC_IF(Type)
#include "HwEpoch/Types.def"
#undef HWEPOCH_ENTITY_DESCRIPTOR_GENERIC_IF

// The flag is not used: a constructed Status's interface is never const.
GenericIfPtr Status::_Type::genericIf(Kiv::GenericIf const* list, bool) const {
  return Status::GenericIf_::genericIfListConstructor(list);
}

}  // namespace HwEpoch
