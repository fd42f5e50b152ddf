// The type descriptors of namespace HwEpoch: one singleton class per type, derived from
// `Kiv::KivType`, through which the framework's registry knows the ten types of this library
// (the six entity types, the value type `EpochTableMapEntry`, the three enumerations), and the
// flag sets their attributes are registered with.
//
// Access. `X::_fwkType()` (for an enumeration `RestrictionStatus::_fwkType_Mode()`,
// `_fwkType_SwiVariant()`, `_fwkType_EpochFeature()`) returns the type's descriptor, never null.
// The first call of any of them registers all ten types with the framework (`kivInitHwEpoch`);
// the library's load-time initializer makes that call, enters every descriptor in the type tree
// under its qualified name and looks up the attribute handles. On an instance, `fwkType()`
// answers the descriptor of the object's own type.
//
// What a descriptor holds (see Kiv/types/KivType.h): short and qualified name, base, kind, size,
// constructor arguments, the attributes in registration order (an entity type first lists copies
// of its base type's attributes), and for an enumeration its enumerators and value attribute.
// Every attribute's id, type and flag set come from the type's attribute table (`<Type>.def`);
// this header only declares the classes.
//
// Operations. Each descriptor overrides the virtual operations its type supports; the others
// keep the framework's refusal. Definitions: `newEntity(name, dir)` and the attribute handles in
// TypeRegistration.cpp, the generic-interface operations in DescriptorGenericIf.cpp, the
// attribute-log operations in DescriptorAttrLog.cpp.
//
// Ownership: descriptors live until the process ends (never freed). Attribute handles are counted
// references kept by the library for the life of the process.
// Threads: created and registered at load time on the loading thread; read-only afterwards.
//
//   Kiv::KivType const* t = HwEpoch::Status::_fwkType();
//   t->attr(Kiv::Name("maxHwEpoch"))->id();                        // 389
//   HwEpoch::Status::_Type::kivAttrHandle(389)->name();            // "maxHwEpoch"
//   Kiv::Ptr<Kiv::Entity> s = t->newEntity(Kiv::Name("status"), nullptr);
#pragma once

#include "HwEpoch/HwEpoch.h"
#include "Kiv/types/KivType.h"

namespace HwEpoch {

// The flags an attribute is registered with: the two flag words and the introspection flags, in
// the bit meanings of Kiv::KivAttr, and the one-letter name the tool shows.
struct FlagSet {
  Kiv::KivAttr::AttrFlags flags;
  Kiv::KivAttr::KivAttrIntrospectionFlags introspection;
  char letter;
};

namespace flagbits {
using A = Kiv::KivAttr;
// A value stored in the instance, readable by its own accessor and carried by replication.
inline constexpr Kiv::U32 kStoredValue = A::kDefined | A::kStored | A::kNamedAccessor | A::kLogged;
// ... that changes after construction through write operations that notify.
inline constexpr Kiv::U32 kChangeableValue = kStoredValue | A::kChangeable | A::kHasWriteOps;
// ... that is a collection read by key.
inline constexpr Kiv::U32 kKeyedCollection = kChangeableValue | A::kCollection | A::kKeyedAccess;
}  // namespace flagbits

// Enumerators.
inline constexpr FlagSet FlagSetE{
    {Kiv::KivAttr::kDefined | Kiv::KivAttr::kNamedAccessor,
     Kiv::KivAttr::kLibraryDefined | Kiv::KivAttr::kEnumerator | Kiv::KivAttr::kImmutable},
    0,
    'E'};
// `fwkKey`: the key of a collection member (its name), carried by replication.
inline constexpr FlagSet FlagSetK{
    {Kiv::KivAttr::kDefined | Kiv::KivAttr::kLogged, Kiv::KivAttr::kLibraryDefined}, 0, 'K'};
// `kivHasAttrLogInterface`: a virtual query of the instance.
inline constexpr FlagSet FlagSetL{
    {Kiv::KivAttr::kDefined | Kiv::KivAttr::kVirtualAccess | Kiv::KivAttr::kNamedAccessor,
     Kiv::KivAttr::kLibraryDefined},
    Kiv::KivAttr::kIntrospectCall,
    'L'};
// Stored scalars that change after construction.
inline constexpr FlagSet FlagSetS{
    {flagbits::kChangeableValue, Kiv::KivAttr::kNotifies | Kiv::KivAttr::kLibraryDefined},
    Kiv::KivAttr::kIntrospectData,
    'S'};
// Stored values fixed at construction (value fields, constructor parameters).
inline constexpr FlagSet FlagSetC{{flagbits::kStoredValue | Kiv::KivAttr::kFixedAtConstruction,
                                   Kiv::KivAttr::kImmutable | Kiv::KivAttr::kLibraryDefined},
                                  Kiv::KivAttr::kIntrospectData,
                                  'C'};
// Instantiating name-keyed collections of child entities whose operations are virtual.
inline constexpr FlagSet FlagSetN{
    {flagbits::kKeyedCollection | Kiv::KivAttr::kInstantiating | Kiv::KivAttr::kVirtualAccess,
     Kiv::KivAttr::kEntityMembers | Kiv::KivAttr::kNotifies | Kiv::KivAttr::kLibraryDefined},
    Kiv::KivAttr::kIntrospectData | Kiv::KivAttr::kIntrospectChildren,
    'N'};
// Instantiating name-keyed collections of child entities.
inline constexpr FlagSet FlagSetD{
    {flagbits::kKeyedCollection | Kiv::KivAttr::kInstantiating,
     Kiv::KivAttr::kEntityMembers | Kiv::KivAttr::kNotifies | Kiv::KivAttr::kLibraryDefined},
    Kiv::KivAttr::kIntrospectData | Kiv::KivAttr::kIntrospectChildren,
    'D'};
// The value-keyed map.
inline constexpr FlagSet FlagSetM{
    {flagbits::kKeyedCollection, Kiv::KivAttr::kNotifies | Kiv::KivAttr::kLibraryDefined},
    Kiv::KivAttr::kIntrospectData,
    'M'};
// Procedures.
inline constexpr FlagSet FlagSetP{
    {Kiv::KivAttr::kDefined | Kiv::KivAttr::kNamedAccessor, Kiv::KivAttr::kLibraryDefined},
    Kiv::KivAttr::kIntrospectCall,
    'P'};

// The id of `fwkKey`, the member key attribute of the collection member types.
inline constexpr Kiv::AttributeId kFwkKeyAttrId = 0;

// The flag set letter of an attribute's registered flags, or '?' for flags outside the sets.
char flagSetLetter(Kiv::KivAttr const& attribute) noexcept;

// Registers all ten types with the framework, once. Returns at once when registration is marked
// done, and without marking it when the framework's introspection reactor is not ready (a later
// call tries again). A framework refusal propagates; registration is marked done before it
// starts, so a registration that failed part way is not retried.
void kivInitHwEpoch();
// Whether registration ran (or is running).
bool kivInitHwEpochDone() noexcept;

// --- Descriptor classes ------------------------------------------------------------------------
//
// The declarations each descriptor shares by kind. Every descriptor brings the framework's other
// overloads of `genericIf` and `newEntity` into scope.
#define HWEPOCH_DESCRIPTOR_BASICS(Class)                                                  \
 public:                                                                                  \
  using Kiv::KivType::genericIf;                                                          \
  using Kiv::KivType::newEntity;                                                          \
  Class();                                                                                \
  ~Class() override;                                                                      \
  /* A value from its text form, or an entity found from the text form of a reference. */ \
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::String8 const& text, bool isConst) const override;

// An entity type: made from an incoming attribute log, wrapped in its generic interface; it
// keeps the attribute handles the replication adapters name attributes by.
#define HWEPOCH_ENTITY_DESCRIPTOR()                                                             \
  /* A new instance made from the create record being read from `in`. */                        \
  Kiv::Ptr<Kiv::Entity> newEntity(Kiv::Ptr<Kiv::NboAttrLogIn> const& in,                        \
                                  Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags,           \
                                  Kiv::PtrInterface* parent) const override;                    \
  /* The generic interface on `object` (null when it is not of this type), following the */     \
  /* entity's changes. */                                                                       \
  Kiv::Ptr<Kiv::GenericIf> genericIf_(Kiv::PtrInterface* object, bool isConst) const override;  \
  /* The handle of the registered attribute with that id, looked up by name at load time: */    \
  /* `kivNboAttrLogSaForMsgChannel`, `kivHasAttrLogInterface` and the type's own attributes. */ \
  /* Null for any other id, or when the lookup found nothing. */                                \
  static Kiv::KivAttr::PtrConst const& kivAttrHandle(Kiv::AttributeId id) noexcept;

// A type with name-keyed collections: writes a member into an outgoing attribute log.
#define HWEPOCH_CHILD_ATTR_LOG_DESCRIPTOR()                          \
  void childAttrLogIs(Kiv::Ptr<Kiv::KivAttr const> const& attribute, \
                      Kiv::Ptr<Kiv::PtrInterface> const& child,      \
                      Kiv::Ptr<Kiv::NboAttrLogOut> const& out) const override;

// A type created by name: a new free-standing instance (no parent, no registration); the
// directory is not used.
#define HWEPOCH_NEW_BY_NAME_DESCRIPTOR() \
  Kiv::Ptr<Kiv::Entity> newEntity(Kiv::Name const& name, Kiv::Dir* dir) const override;

// A value type: a generic interface on the value held at `value`.
#define HWEPOCH_VALUE_DESCRIPTOR() \
  Kiv::Ptr<Kiv::GenericIf> genericIf(void const* value, bool isConst) const override;

// A type built from a generic argument list (the list constructor).
#define HWEPOCH_LIST_CONSTRUCTED_DESCRIPTOR() \
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::GenericIf const* list, bool isConst) const override;

class RestrictionStatus_Mode__Type final : public Kiv::KivType {
  HWEPOCH_DESCRIPTOR_BASICS(RestrictionStatus_Mode__Type)
  HWEPOCH_VALUE_DESCRIPTOR()
};

class RestrictionStatus::_Type final : public Kiv::KivType {
  HWEPOCH_DESCRIPTOR_BASICS(_Type)
  HWEPOCH_ENTITY_DESCRIPTOR()
};

class SwiVariant__Type final : public Kiv::KivType {
  HWEPOCH_DESCRIPTOR_BASICS(SwiVariant__Type)
  HWEPOCH_VALUE_DESCRIPTOR()
};

class EpochFeature__Type final : public Kiv::KivType {
  HWEPOCH_DESCRIPTOR_BASICS(EpochFeature__Type)
  HWEPOCH_VALUE_DESCRIPTOR()
};

class EpochTableMapEntry::_Type final : public Kiv::KivType {
  HWEPOCH_DESCRIPTOR_BASICS(_Type)
  HWEPOCH_VALUE_DESCRIPTOR()
  HWEPOCH_LIST_CONSTRUCTED_DESCRIPTOR()
};

class StatusBase::_Type final : public Kiv::KivType {
  HWEPOCH_DESCRIPTOR_BASICS(_Type)
  HWEPOCH_ENTITY_DESCRIPTOR()
  HWEPOCH_CHILD_ATTR_LOG_DESCRIPTOR()
};

// Keeps the framework's `childAttrLogIs`.
class CardStatus::_Type final : public Kiv::KivType {
  HWEPOCH_DESCRIPTOR_BASICS(_Type)
  HWEPOCH_ENTITY_DESCRIPTOR()
};

class PrefdlInfo::_Type final : public Kiv::KivType {
  HWEPOCH_DESCRIPTOR_BASICS(_Type)
  HWEPOCH_ENTITY_DESCRIPTOR()
};

class PrefdlDir::_Type final : public Kiv::KivType {
  HWEPOCH_DESCRIPTOR_BASICS(_Type)
  HWEPOCH_NEW_BY_NAME_DESCRIPTOR()
  HWEPOCH_ENTITY_DESCRIPTOR()
  HWEPOCH_CHILD_ATTR_LOG_DESCRIPTOR()
};

// `newEntity(name, dir)` runs the constructor, which ends in `handleInitialized`: the new Status
// has every default.
class Status::_Type final : public Kiv::KivType {
  HWEPOCH_DESCRIPTOR_BASICS(_Type)
  HWEPOCH_NEW_BY_NAME_DESCRIPTOR()
  HWEPOCH_ENTITY_DESCRIPTOR()
  HWEPOCH_CHILD_ATTR_LOG_DESCRIPTOR()
  HWEPOCH_LIST_CONSTRUCTED_DESCRIPTOR()
};

// The descriptors of the enumerations at namespace scope.
SwiVariant__Type const* _fwkType_SwiVariant();
EpochFeature__Type const* _fwkType_EpochFeature();

#undef HWEPOCH_DESCRIPTOR_BASICS
#undef HWEPOCH_ENTITY_DESCRIPTOR
#undef HWEPOCH_CHILD_ATTR_LOG_DESCRIPTOR
#undef HWEPOCH_NEW_BY_NAME_DESCRIPTOR
#undef HWEPOCH_VALUE_DESCRIPTOR
#undef HWEPOCH_LIST_CONSTRUCTED_DESCRIPTOR

}  // namespace HwEpoch

// The descriptors of this library's enumerations, for code that registers from declarations.
template <>
struct Kiv::KivTypeOf<HwEpoch::SwiVariant> {
  static KivType const* get() { return HwEpoch::_fwkType_SwiVariant(); }
};
template <>
struct Kiv::KivTypeOf<HwEpoch::EpochFeature> {
  static KivType const* get() { return HwEpoch::_fwkType_EpochFeature(); }
};
template <>
struct Kiv::KivTypeOf<HwEpoch::RestrictionStatusMode> {
  static KivType const* get() { return HwEpoch::RestrictionStatus::_fwkType_Mode(); }
};
