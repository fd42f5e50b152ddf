// The registration of the library's ten types with the framework's registry: the descriptor
// singletons, `kivInitHwEpoch` (one framework call with a constant description of every type,
// computed from the per-type attribute tables), the ".kiv.type" section, the attribute handles
// and the load-time initializer.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "HwEpoch/types/Rows.h"
#include "Kiv/core/Exception.h"

namespace HwEpoch {

// --- The ten types ---------------------------------------------------------------------------
//
// In load order (each type after the types it builds on), one row per type:
//   X(descriptor class, its constructor's name, descriptor access, short name, qualified name,
//     base descriptor or nullptr)
#define HWEPOCH_TYPES(X)                                                                          \
  X(RestrictionStatus_Mode__Type, RestrictionStatus_Mode__Type, RestrictionStatus::_fwkType_Mode, \
    "Mode", "HwEpoch::RestrictionStatus::Mode", nullptr)                                          \
  X(RestrictionStatus::_Type, _Type, RestrictionStatus::_fwkType, "RestrictionStatus",            \
    "HwEpoch::RestrictionStatus", Kiv::Entity::_fwkType())                                        \
  X(SwiVariant__Type, SwiVariant__Type, _fwkType_SwiVariant, "SwiVariant", "HwEpoch::SwiVariant", \
    nullptr)                                                                                      \
  X(EpochFeature__Type, EpochFeature__Type, _fwkType_EpochFeature, "EpochFeature",                \
    "HwEpoch::EpochFeature", nullptr)                                                             \
  X(EpochTableMapEntry::_Type, _Type, EpochTableMapEntry::_fwkType, "EpochTableMapEntry",         \
    "HwEpoch::EpochTableMapEntry", nullptr)                                                       \
  X(StatusBase::_Type, _Type, StatusBase::_fwkType, "StatusBase", "HwEpoch::StatusBase",          \
    Kiv::Entity::_fwkType())                                                                      \
  X(CardStatus::_Type, _Type, CardStatus::_fwkType, "CardStatus", "HwEpoch::CardStatus",          \
    StatusBase::_fwkType())                                                                       \
  X(PrefdlInfo::_Type, _Type, PrefdlInfo::_fwkType, "PrefdlInfo", "HwEpoch::PrefdlInfo",          \
    Kiv::Entity::_fwkType())                                                                      \
  X(PrefdlDir::_Type, _Type, PrefdlDir::_fwkType, "PrefdlDir", "HwEpoch::PrefdlDir",              \
    Kiv::Entity::_fwkType())                                                                      \
  X(Status::_Type, _Type, Status::_fwkType, "Status", "HwEpoch::Status", StatusBase::_fwkType())

// The ".kiv.type" section: the qualified names as consecutive NUL-terminated strings, in the
// reverse of load order (each type before the types it builds on). The framework reads it to
// learn which types the library provides; the library itself never does.
namespace {

#define HWEPOCH_QUALIFIED_NAME(Class, Ctor, access, shortName, qualified, base) qualified,
constexpr std::string_view kLoadOrderNames[] = {HWEPOCH_TYPES(HWEPOCH_QUALIFIED_NAME)};
#undef HWEPOCH_QUALIFIED_NAME

constexpr std::size_t typeSectionSize() {
  std::size_t n = 0;
  for (std::string_view name : kLoadOrderNames) n += name.size() + 1;
  return n;
}

constexpr std::array<char, typeSectionSize()> typeSection() {
  std::array<char, typeSectionSize()> out{};
  std::size_t at = 0;
  for (std::size_t i = std::size(kLoadOrderNames); i-- > 0;) {
    for (char c : kLoadOrderNames[i]) out[at++] = c;
    out[at++] = '\0';
  }
  return out;
}

// Kept free of the address sanitizer's padding, so the section holds exactly the names in every
// build.
#if defined(__clang__)
#define HWEPOCH_NO_REDZONE [[clang::no_sanitize("address")]]
#else
#define HWEPOCH_NO_REDZONE
#endif
HWEPOCH_NO_REDZONE
[[gnu::section(".kiv.type"),
  gnu::used]] constinit std::array<char, typeSectionSize()> const kivTypeSection = typeSection();
#undef HWEPOCH_NO_REDZONE

}  // namespace

// --- Descriptor singletons -------------------------------------------------------------------

namespace {

// Each descriptor's one instance; zero until created. Constant-initialized, so valid before any
// initializer of the library runs.
template <class D>
constinit D* descriptorSlot = nullptr;

// The done mark of the registration: an ordinary flag, set before the descriptors are obtained so
// that the nested `_fwkType()` calls do not enter the registration again.
constinit bool registrationDone = false;

// Descriptor access: the existing descriptor; else the registration (whose first step creates
// every descriptor); else a new one, kept for the life of the process and entered in its base's
// list of derived types.
// Where each descriptor is made: static storage rather than the heap, since a descriptor is never
// freed (its count never reaches zero, so nothing ever deletes it).
template <class D>
alignas(D) constinit unsigned char descriptorStorage[sizeof(D)] = {};

template <class D>
D const* descriptor() {
  if (D* d = descriptorSlot<D>) return d;
  kivInitHwEpoch();
  if (D* d = descriptorSlot<D>) return d;
  D* d = ::new (static_cast<void*>(descriptorStorage<D>)) D;
  d->referencesLeak();
  descriptorSlot<D> = d;
  if (Kiv::KivType const* base = d->base()) base->derivedTypeQEnq(Kiv::KivType::PtrConst(d));
  return d;
}

template <class D>
D* mutableDescriptor() {
  descriptor<D>();
  return descriptorSlot<D>;
}

}  // namespace

#define HWEPOCH_DESCRIPTOR_DEFINITIONS(Class, Ctor, access, shortName, qualified, base)      \
  Class::Ctor()                                                                              \
      : Kiv::KivType(Kiv::Name(Kiv::String8::ofStaticText(shortName)), nullptr, base, {}) {} \
  Class::~Ctor() = default;
HWEPOCH_TYPES(HWEPOCH_DESCRIPTOR_DEFINITIONS)
#undef HWEPOCH_DESCRIPTOR_DEFINITIONS

RestrictionStatus_Mode__Type const* RestrictionStatus::_fwkType_Mode() {
  return descriptor<RestrictionStatus_Mode__Type>();
}
SwiVariant__Type const* _fwkType_SwiVariant() {
  return descriptor<SwiVariant__Type>();
}
EpochFeature__Type const* _fwkType_EpochFeature() {
  return descriptor<EpochFeature__Type>();
}
EpochTableMapEntry::_Type const* EpochTableMapEntry::_fwkType() {
  return descriptor<EpochTableMapEntry::_Type>();
}

#define HWEPOCH_ENTITY_ACCESS(Type)           \
  Type::_Type const* Type::_fwkType() {       \
    return descriptor<Type::_Type>();         \
  }                                           \
  Kiv::KivType const* Type::fwkType() const { \
    return _fwkType();                        \
  }
#define HWEPOCH_ENTITY_TYPE(Type, ...) HWEPOCH_ENTITY_ACCESS(Type)
#include "HwEpoch/Types.def"
#undef HWEPOCH_ENTITY_ACCESS

Kiv::Ptr<Kiv::Entity> PrefdlDir::_Type::newEntity(Kiv::Name const& name, Kiv::Dir*) const {
  return new PrefdlDir(name);
}

Kiv::Ptr<Kiv::Entity> Status::_Type::newEntity(Kiv::Name const& name, Kiv::Dir*) const {
  return statusFactory(name);
}

// --- The descriptions: each type's rows as constant data -------------------------------------
//
// Registration is one call into the framework with a constant description of every type
// (Kiv/types/KivType.h, "Type descriptions"): the framework walks it and does each step. The
// descriptions are computed from the attribute tables (HwEpoch/types/Rows.h) when this file is
// compiled, so the only work left for load time is the framework's own.

namespace {

using Kiv::KivArgDescription;
using Kiv::KivAttr;
using Kiv::KivAttrDescription;
using Kiv::KivType;
using Kiv::KivTypeDescription;

// The rows each type's table gives, in table order (HwEpoch/types/Rows.h).
template <class T>
constexpr std::span<Row const> ownRows() {
  return TableOf<T>::rows;
}

// How a row is registered: in one call, or step by step (collections, procedures with
// parameters).
constexpr KivAttrDescription::Build buildOf(Row const& row) {
  if (row.kind == RowKind::Collection) return KivAttrDescription::Build::Collection;
  if (row.kind == RowKind::Procedure && row.params.size() > 0) {
    return KivAttrDescription::Build::Procedure;
  }
  return KivAttrDescription::Build::OneCall;
}

// The two framework rows an entity type registers: `kivHasAttrLogInterface` before its own
// attributes, `fwkKey` (on the types whose instances live in a name-keyed collection) after them.
constexpr Row kAttrLogInterfaceRow{.name = "kivHasAttrLogInterface",
                                   .id = Kiv::kKivHasAttrLogInterfaceAttrId,
                                   .kind = RowKind::Scalar,
                                   .flagSet = &FlagSetL,
                                   .access = Access::ReadOnly,
                                   .type = &Kiv::kivTypeOf<bool>};
constexpr Row kFwkKeyRow{.name = "fwkKey",
                         .id = kFwkKeyAttrId,
                         .kind = RowKind::Scalar,
                         .flagSet = &FlagSetK,
                         .access = Access::ReadOnly,
                         .type = &Kiv::kivTypeOf<Kiv::Name>};

// Whether T is the member type of some entity type's name-keyed collection: it registers `fwkKey`.
// Asked of the row structs' types (a comparison of the rows' type functions would not be a
// constant expression in every build).
template <class M>
struct MemberClass {
  using type = M;
};
template <class M>
struct MemberClass<Kiv::Ptr<M>> {
  using type = M;
};
template <class T, class R>
constexpr bool collectsAsMember() {
  if constexpr (R::kind == RowKind::Collection) {
    return std::is_same_v<typename MemberClass<typename R::Member>::type, T>;
  } else {
    return false;
  }
}
template <class T, class... R>
constexpr bool listsAsMember(RowList<R...>) {
  return (collectsAsMember<T, R>() || ... || false);
}
template <class T>
constexpr bool isCollectionMember() {
  bool member = false;
#define HWEPOCH_ENTITY_TYPE(Type, ...) \
  member = member || listsAsMember<T>(typename RowsOf<Type>::type{});
#include "HwEpoch/Types.def"
  return member;
}

// The rows an entity type registers itself, in order; the value type's are its table's.
template <class T>
constexpr std::size_t registeredRowCount() {
  if constexpr (std::is_base_of_v<Kiv::Entity, T>) {
    return 1 + ownRows<T>().size() + (isCollectionMember<T>() ? 1 : 0);
  } else {
    return ownRows<T>().size();
  }
}
template <class T>
constexpr Row const& registeredRow(std::size_t i) {
  if constexpr (std::is_base_of_v<Kiv::Entity, T>) {
    if (i == 0) return kAttrLogInterfaceRow;
    if (i - 1 < ownRows<T>().size()) return ownRows<T>()[i - 1];
    return kFwkKeyRow;
  } else {
    return ownRows<T>()[i];
  }
}

template <class T>
constexpr std::size_t parameterCount() {
  std::size_t n = 0;
  for (std::size_t i = 0; i < registeredRowCount<T>(); ++i) {
    Row const& row = registeredRow<T>(i);
    if (buildOf(row) == KivAttrDescription::Build::Procedure) n += row.params.size();
  }
  return n;
}

// Every parameter of T's procedures, one procedure after another.
template <class T>
constexpr std::array<KivArgDescription, parameterCount<T>()> kParameters = [] {
  std::array<KivArgDescription, parameterCount<T>()> out{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < registeredRowCount<T>(); ++i) {
    Row const& row = registeredRow<T>(i);
    if (buildOf(row) != KivAttrDescription::Build::Procedure) continue;
    for (std::size_t p = 0; p < row.params.size(); ++p) {
      out[at++] = KivArgDescription{row.params[p], row.paramTypes[p]};
    }
  }
  return out;
}();

// T's attributes as the framework registers them.
template <class T>
constexpr std::array<KivAttrDescription, registeredRowCount<T>()> kAttributes = [] {
  std::array<KivAttrDescription, registeredRowCount<T>()> out{};
  std::size_t parameter = 0;
  for (std::size_t i = 0; i < registeredRowCount<T>(); ++i) {
    Row const& row = registeredRow<T>(i);
    KivAttrDescription& a = out[i];
    a.name = row.name;
    a.id = row.id;
    a.build = buildOf(row);
    a.type = row.type;
    a.keyType = row.keyType;
    a.flags = row.flagSet->flags;
    a.introspectionFlags = row.flagSet->introspection;
    if (a.build == KivAttrDescription::Build::Procedure) {
      a.args =
          std::span<KivArgDescription const>(kParameters<T>.data() + parameter, row.params.size());
      parameter += row.params.size();
    }
  }
  return out;
}();

// An entity's constructor takes its name, then its fixed (Const) rows; the value type's
// constructor takes its fields.
template <class T>
constexpr std::size_t constructorArgCount() {
  std::size_t n = std::is_base_of_v<Kiv::Entity, T> ? 1 : 0;
  for (std::size_t i = 0; i < registeredRowCount<T>(); ++i) {
    if (!std::is_base_of_v<Kiv::Entity, T> || registeredRow<T>(i).kind == RowKind::Const) ++n;
  }
  return n;
}
template <class T>
constexpr std::array<KivArgDescription, constructorArgCount<T>()> kConstructorArgs = [] {
  std::array<KivArgDescription, constructorArgCount<T>()> out{};
  std::size_t at = 0;
  if constexpr (std::is_base_of_v<Kiv::Entity, T>) {
    out[at++] = KivArgDescription{"name", &Kiv::kivTypeOf<Kiv::Name>};
  }
  for (std::size_t i = 0; i < registeredRowCount<T>(); ++i) {
    Row const& row = registeredRow<T>(i);
    if (!std::is_base_of_v<Kiv::Entity, T> || row.kind == RowKind::Const) {
      out[at++] = KivArgDescription{row.name, row.type};
    }
  }
  return out;
}();

// The descriptor a description fills in, and a base descriptor, as the framework names them.
template <class D>
KivType* describedType() {
  return mutableDescriptor<D>();
}
template <class B>
KivType const* baseType() {
  return B::_fwkType();
}

// An enumeration's enumerators: one attribute each, of the enumeration's own type, whose id is
// its value.
#define HWEPOCH_ENUMERATOR_ATTRIBUTE(name, value)        \
  KivAttrDescription{#name,                              \
                     value,                              \
                     KivAttrDescription::Build::OneCall, \
                     nullptr,                            \
                     nullptr,                            \
                     FlagSetE.flags,                     \
                     FlagSetE.introspection,             \
                     {}},
constexpr KivAttrDescription kModeEnumerators[] = {
    HWEPOCH_RESTRICTION_STATUS_MODE_ENUMERATORS(HWEPOCH_ENUMERATOR_ATTRIBUTE)};
constexpr KivAttrDescription kSwiVariantEnumerators[] = {
    HWEPOCH_SWI_VARIANT_ENUMERATORS(HWEPOCH_ENUMERATOR_ATTRIBUTE)};
constexpr KivAttrDescription kEpochFeatureEnumerators[] = {
    HWEPOCH_EPOCH_FEATURE_ENUMERATORS(HWEPOCH_ENUMERATOR_ATTRIBUTE)};
#undef HWEPOCH_ENUMERATOR_ATTRIBUTE

template <class D, class E>
constexpr KivTypeDescription enumeration(std::string_view qualifiedName,
                                         std::span<KivAttrDescription const> enumerators) {
  return KivTypeDescription{.type = &describedType<D>,
                            .kind = KivTypeDescription::Kind::Enumeration,
                            .size = sizeof(E),
                            .qualifiedName = qualifiedName,
                            .attributes = enumerators};
}

// The types registered inside RestrictionStatus's scope.
constexpr KivTypeDescription kNestedInRestrictionStatus[] = {
    enumeration<RestrictionStatus_Mode__Type, RestrictionStatusMode>(
        "HwEpoch::RestrictionStatus::Mode", kModeEnumerators)};

template <class T>
constexpr std::span<KivTypeDescription const> nestedTypes() {
  if constexpr (std::is_same_v<T, RestrictionStatus>) return kNestedInRestrictionStatus;
  return {};
}

template <class T, class Base>
constexpr KivTypeDescription entity(std::string_view qualifiedName) {
  return KivTypeDescription{.type = &describedType<typename T::_Type>,
                            .base = &baseType<Base>,
                            .kind = KivTypeDescription::Kind::Entity,
                            .size = sizeof(T),
                            .qualifiedName = qualifiedName,
                            .constructorArgs = kConstructorArgs<T>,
                            .attributes = kAttributes<T>,
                            .nested = nestedTypes<T>()};
}

template <class T>
constexpr KivTypeDescription value(std::string_view qualifiedName) {
  return KivTypeDescription{.type = &describedType<typename T::_Type>,
                            .kind = KivTypeDescription::Kind::Value,
                            .size = sizeof(T),
                            .qualifiedName = qualifiedName,
                            .constructorArgs = kConstructorArgs<T>,
                            .attributes = kAttributes<T>};
}

// The namespace's types in registration order: each entity type in the order of
// HwEpoch/Types.def; the enumerations and the value type right after the first.
constexpr std::size_t kDescribedTypeCount = 3  // the enumerations and the value type
#define HWEPOCH_ENTITY_TYPE(Type, ...) +1
#include "HwEpoch/Types.def"
    ;
constexpr auto kTypeDescriptions = [] {
  std::array<KivTypeDescription, kDescribedTypeCount> out{};
  std::size_t at = 0;
#define HWEPOCH_ENTITY_TYPE(Type, Base, ...)                                                      \
  out[at++] = entity<Type, Base>("HwEpoch::" #Type);                                              \
  if (std::is_same_v<Type, RestrictionStatus>) {                                                  \
    out[at++] =                                                                                   \
        enumeration<SwiVariant__Type, SwiVariant>("HwEpoch::SwiVariant", kSwiVariantEnumerators); \
    out[at++] = enumeration<EpochFeature__Type, EpochFeature>("HwEpoch::EpochFeature",            \
                                                              kEpochFeatureEnumerators);          \
    out[at++] = value<EpochTableMapEntry>("HwEpoch::EpochTableMapEntry");                         \
  }
#include "HwEpoch/Types.def"
  if (at != out.size()) throw "every type is described once";
  return out;
}();

}  // namespace

void kivInitHwEpoch() {
  if (registrationDone) return;
  Kiv::IntrospectionReactor::Ptr const& reactor = Kiv::IntrospectionReactor::global();
  if (!reactor || !reactor->isReady()) return;
  registrationDone = true;

  // Every descriptor of the library, and the framework's Entity descriptor.
#define HWEPOCH_OBTAIN(Class, Ctor, access, shortName, qualified, base) access();
  HWEPOCH_TYPES(HWEPOCH_OBTAIN)
#undef HWEPOCH_OBTAIN
  Kiv::Entity::_fwkType();

  reactor->handleTypeDescriptions("HwEpoch", kTypeDescriptions);
}

bool kivInitHwEpochDone() noexcept {
  return registrationDone;
}

char flagSetLetter(Kiv::KivAttr const& attribute) noexcept {
  for (FlagSet const* set : {&FlagSetE, &FlagSetK, &FlagSetL, &FlagSetS, &FlagSetC, &FlagSetN,
                             &FlagSetD, &FlagSetM, &FlagSetP}) {
    if (set->flags == attribute.flags() && set->introspection == attribute.introspectionFlags()) {
      return set->letter;
    }
  }
  return '?';
}

// --- Attribute handles -----------------------------------------------------------------------

namespace {

// The handles of one entity type, ordered by attribute id.
using HandleTable = std::vector<std::pair<Kiv::AttributeId, KivAttr::PtrConst>>;

// Constant-initialized (empty until the load-time registration fills it), so reaching a table
// needs no guarded first-use check.
template <class T>
constinit HandleTable attrHandleTable;

template <class T>
HandleTable& attrHandles() {
  return attrHandleTable<T>;
}

KivAttr::PtrConst const kNoHandle;

// Looks up, by name in the type's scope, the handles of the two framework attributes the adapters
// name and of each attribute the type registers itself (`rows`, its table), and keeps them ordered
// by id. A name not found leaves no handle (a null answer). One function for every type, so that
// load time runs (and fetches) its code once.
void takeAttrHandles(KivType const* d, std::span<Row const> rows, HandleTable& handles) {
  handles.clear();
  handles.reserve(rows.size() + 3);
  // The attribute of that name in the type's scope. Every attribute the registration made is in
  // the type's order and in its scope under its name (the scope holds nothing else of that kind:
  // an entity type's other members are nested types), so the one the type lists under the name's
  // id is it whenever its name matches, and otherwise a walk of the order by name finds it: an
  // inline index and a short walk, no call into the framework. The ids come nearly in order (the
  // table's ascend), so each goes in by a short walk from the end.
  auto take = [&](std::string_view name, Kiv::AttributeId id) {
    KivAttr const* a = d->attr(id);
    if (!a || a->name().view() != name) {
      a = nullptr;
      for (KivAttr::Ptr const& listed : d->attributes()) {
        if (listed->name().view() == name) a = listed.ptr();
      }
    }
    if (!a) return;
    auto at = handles.end();
    while (at != handles.begin() && (at - 1)->first > a->id()) --at;
    handles.emplace(at, a->id(), a);
  };
  take("kivNboAttrLogSaForMsgChannel", Kiv::kKivNboAttrLogSaForMsgChannelAttrId);
  take("kivHasAttrLogInterface", Kiv::kKivHasAttrLogInterfaceAttrId);
  for (Row const& row : rows) take(row.name, row.id);
  take("fwkKey", kFwkKeyAttrId);
}

KivAttr::PtrConst const& findHandle(HandleTable const& handles, Kiv::AttributeId id) noexcept {
  auto it = std::lower_bound(handles.begin(), handles.end(), id,
                             [](auto const& h, Kiv::AttributeId i) { return h.first < i; });
  return it != handles.end() && it->first == id ? it->second : kNoHandle;
}

}  // namespace

#define HWEPOCH_HANDLE_ACCESS(Type)                                                   \
  KivAttr::PtrConst const& Type::_Type::kivAttrHandle(Kiv::AttributeId id) noexcept { \
    return findHandle(attrHandles<Type>(), id);                                       \
  }
#define HWEPOCH_ENTITY_TYPE(Type, ...) HWEPOCH_HANDLE_ACCESS(Type)
#include "HwEpoch/Types.def"
#undef HWEPOCH_HANDLE_ACCESS

// --- Load time -------------------------------------------------------------------------------

namespace {

// Runs when the library is loaded, before any other code of the library: takes every descriptor
// (the first access registers all types), enters each in the framework's type tree under its
// qualified name (the descriptor's own string, shared rather than copied), takes the entity
// types' attribute handles right after entering them, and calls the registration once more (it
// returns at once when done). The feature tables are constant data, complete before any
// initializer runs, so nothing of them is left to fill here. (Were the
// framework not ready, the descriptors would still be created and entered under their names,
// unregistered, and the handles would stay null.)
struct LoadTimeRegistration {
  LoadTimeRegistration() {
#define HWEPOCH_ENTER(Class, Ctor, access, shortName, qualified, base)                  \
  {                                                                                     \
    KivType const* d = access();                                                        \
    assert(!kivInitHwEpochDone() || d->qualifiedName() == Kiv::String8(qualified));     \
    KivType::typeNodeIs(                                                                \
        d, d->qualifiedName().length() ? d->qualifiedName() : Kiv::String8(qualified)); \
    handlesOf(d);                                                                       \
  }
    HWEPOCH_TYPES(HWEPOCH_ENTER)
#undef HWEPOCH_ENTER
    kivInitHwEpoch();
  }

  static void handlesOf(KivType const* d) {
#define HWEPOCH_TAKE_HANDLES(Type) \
  if (d == Type::_fwkType()) takeAttrHandles(d, ownRows<Type>(), attrHandles<Type>());
#define HWEPOCH_ENTITY_TYPE(Type, ...) HWEPOCH_TAKE_HANDLES(Type)
#include "HwEpoch/Types.def"
#undef HWEPOCH_TAKE_HANDLES
  }
};

LoadTimeRegistration const loadTimeRegistration;

}  // namespace

}  // namespace HwEpoch
