// The registration of the library's ten types with the framework's registry: the descriptor
// singletons, `kivInitHwEpoch` (one engine over the per-type attribute tables), the ".kiv.type"
// section, the attribute handles and the load-time initializer.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <span>
#include <string_view>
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
template <class D>
D const* descriptor() {
  if (D* d = descriptorSlot<D>) return d;
  kivInitHwEpoch();
  if (D* d = descriptorSlot<D>) return d;
  D* d = new D;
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

#define HWEPOCH_DESCRIPTOR_DEFINITIONS(Class, Ctor, access, shortName, qualified, base) \
  Class::Ctor() : Kiv::KivType(Kiv::Name(shortName), nullptr, base, {}) {}              \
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

// --- Rows: what registration knows of each attribute --------------------------------------------

namespace {

using Kiv::KivAttr;
using Kiv::KivType;

// The qualified name of a descriptor ("Kiv::String", "HwEpoch::PrefdlDir"), as argument lists
// spell types. Its scope must have been opened already: argument types are registered before the
// attributes that name them.
Kiv::String8 typeNameOf(KivType const* t) {
  if (t->qualifiedName().length() == 0) {
    Kiv::throwInternalException(Kiv::String8("type ") + t->shortName() +
                                " is used before it is registered");
  }
  return t->qualifiedName();
}

// The rows each type's table gives, in table order (HwEpoch/types/Rows.h).
template <class T>
constexpr std::span<Row const> ownRows() {
  return TableOf<T>::rows;
}

// How a row is registered: in one call, or step by step (collections, procedures with
// parameters).
enum class Build { OneCall, Collection, Procedure };

constexpr Build buildOf(Row const& row) {
  if (row.kind == RowKind::Collection) return Build::Collection;
  if (row.kind == RowKind::Procedure && row.params.size() > 0) return Build::Procedure;
  return Build::OneCall;
}

Kiv::Name nameOf(std::string_view name) {
  return Kiv::Name(Kiv::String8(name));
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

// Calls f on each row an entity type registers itself, in order.
template <class T, class F>
void forEachRegisteredRow(bool isCollectionMember, F&& f) {
  f(kAttrLogInterfaceRow);
  for (Row const& row : ownRows<T>()) f(row);
  if (isCollectionMember) f(kFwkKeyRow);
}

// --- The engine ------------------------------------------------------------------------------

class Registrar {
 public:
  explicit Registrar(Kiv::IntrospectionReactor& reactor) : r_(reactor) {}

  // Entity type T: its scope, kind, constructor arguments, copies of its base's attributes,
  // `nested` (a nested type's registration, run inside T's scope), then its own rows.
  template <class T, class Nested>
  void entity(KivType const* base, Nested&& nested) {
    KivType* d = mutableDescriptor<typename T::_Type>();
    r_.handleType(d, base);
    kind(d, sizeof(T), /*entity=*/true, /*enumeration=*/false);
    d->constructorArgNameQEnq(Kiv::Name("name"));
    d->constructorArgTypeQEnq(typeNameOf(Kiv::kivTypeOf<Kiv::Name>()));
    bool const member = isCollectionMember(d);
    // The inherited copies, the attribute-log and key rows, the own rows and a nested scope.
    d->attributesReserve(base->attributes().size() + ownRows<T>().size() + 3);
    forEachRegisteredRow<T>(member, [&](Row const& row) {
      if (row.kind == RowKind::Const) constructorArg(d, row);
    });
    for (KivAttr::Ptr const& inherited : base->attributes()) {
      KivAttr::Ptr copy = inherited->copyFor(d);
      d->attributeQEnq(copy);
      report(copy);
    }
    nested();
    forEachRegisteredRow<T>(member, [&](Row const& row) { attribute(d, row); });
    r_.handleScopeExit();
  }
  template <class T>
  void entity(KivType const* base) {
    entity<T>(base, [] {});
  }

  // The value type: its fields are its constructor arguments.
  template <class T>
  void value() {
    KivType* d = mutableDescriptor<typename T::_Type>();
    r_.handleType(d, nullptr);
    kind(d, sizeof(T), false, false);
    d->attributesReserve(ownRows<T>().size());
    for (Row const& row : ownRows<T>()) constructorArg(d, row);
    for (Row const& row : ownRows<T>()) attribute(d, row);
    r_.handleScopeExit();
  }

  // An enumeration: one attribute per enumerator, whose id is its value; its value attribute is
  // the framework's "value".
  template <class E>
  void enumeration(KivType* d) {
    r_.handleType(d, nullptr);
    kind(d, sizeof(E), false, true);
    EnumDescription const& e = enumDescription(static_cast<E*>(nullptr));
    d->attributesReserve(e.count + 1);  // the enumerators and "value"
    for (std::size_t i = 0; i < e.count; ++i) {
      r_.defNoninstantiatingAttr(d, Kiv::Name(e.enumerators[i].name), d, nullptr, FlagSetE.flags,
                                 FlagSetE.introspection, e.enumerators[i].value);
    }
    d->valAttrIs(std::as_const(*d->scope()).attrNamed("value"));
    r_.handleScopeExit();
  }

  // Every type that is the member type of a name-keyed collection row; it registers `fwkKey`.
  void collectionMemberIs(KivType const* t) {
    if (!isCollectionMember(t)) members_.push_back(t);
  }
  bool isCollectionMember(KivType const* t) const {
    return std::find(members_.begin(), members_.end(), t) != members_.end();
  }

 private:
  static void kind(KivType* d, std::size_t size, bool entity, bool enumeration) {
    d->sizeIs(size);
    d->isEntityIs(entity);
    d->isValueIs(!entity);
    if (enumeration) d->isEnumTypeIs(true);
    d->hasGenericIfSupportIs(true);
  }

  static void constructorArg(KivType* d, Row const& row) {
    d->constructorArgNameQEnq(nameOf(row.name));
    d->constructorArgTypeQEnq(typeNameOf(row.type()));
  }

  void report(KivAttr::Ptr const& a) {
    r_.handleAttr(a.ptr());
    r_.handleAttrContextExit();
  }

  void attribute(KivType* d, Row const& row) {
    Build const build = buildOf(row);
    if (build == Build::OneCall) {
      r_.defNoninstantiatingAttr(d, nameOf(row.name), row.type(),
                                 row.keyType ? row.keyType() : nullptr, row.flagSet->flags,
                                 row.flagSet->introspection, row.id);
      return;
    }
    Kiv::Name const name = nameOf(row.name);
    d->scope()->attrDel(name);
    // Through the const scope: the same lookup the handle tables use, one symbol to bind.
    KivAttr const* related =
        build == Build::Collection ? std::as_const(*d->scope()).attrNamed("name") : nullptr;
    KivAttr::Ptr a =
        d->scope()->attrIs(name, row.type(), related, nullptr, row.flagSet->flags, row.id);
    if (build == Build::Collection) {
      a->keyTypeIs(row.keyType());
      a->argQEnq(Kiv::Name("name"), typeNameOf(Kiv::kivTypeOf<Kiv::Name>()));
      a->keyAttrNameIs(Kiv::Name("name"));
      a->membersOrderedIs(false);
    } else {
      for (std::size_t i = 0; i < row.params.size(); ++i) {
        a->argQEnq(nameOf(row.params[i]), typeNameOf(row.paramTypes[i]()));
      }
    }
    a->introspectionFlagsIs(row.flagSet->introspection);
    d->attributeQEnq(a);
    report(a);
  }

  Kiv::IntrospectionReactor& r_;
  // A handful of types: a short list searched in place, not a hash set.
  std::vector<KivType const*> members_;
};

// The types registered inside an entity type's scope (its nested enumerations).
template <class T>
void registerNestedTypes(Registrar&) {}
template <>
void registerNestedTypes<RestrictionStatus>(Registrar& reg) {
  reg.enumeration<RestrictionStatusMode>(mutableDescriptor<RestrictionStatus_Mode__Type>());
}

// The namespace's enumerations and value type, registered after the first entity type.
template <class T>
void registerTypesAfter(Registrar&) {}
template <>
void registerTypesAfter<RestrictionStatus>(Registrar& reg) {
  reg.enumeration<SwiVariant>(mutableDescriptor<SwiVariant__Type>());
  reg.enumeration<EpochFeature>(mutableDescriptor<EpochFeature__Type>());
  reg.value<EpochTableMapEntry>();
}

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
  KivType const* entity = Kiv::Entity::_fwkType();

  Registrar reg(*reactor);
#define HWEPOCH_COLLECTION_MEMBERS(Type)                                     \
  for (Row const& row : ownRows<Type>()) {                                   \
    if (row.kind == RowKind::Collection) reg.collectionMemberIs(row.type()); \
  }
#define HWEPOCH_ENTITY_TYPE(Type, ...) HWEPOCH_COLLECTION_MEMBERS(Type)
#include "HwEpoch/Types.def"
#undef HWEPOCH_COLLECTION_MEMBERS

  (void)entity;
  reactor->handleNameSpace("HwEpoch");
  // Each entity type in the order of HwEpoch/Types.def, with the types registered in its scope
  // and those registered right after it.
#define HWEPOCH_ENTITY_TYPE(Type, Base, ...)                                   \
  reg.entity<Type>(Base::_fwkType(), [&] { registerNestedTypes<Type>(reg); }); \
  registerTypesAfter<Type>(reg);
#include "HwEpoch/Types.def"
  reactor->handleScopeExit();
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
// name and of each attribute the type registers itself. A name not found leaves no handle (a null
// answer).
template <class T>
void takeAttrHandles() {
  KivType const* d = T::_fwkType();
  HandleTable& handles = attrHandles<T>();
  handles.clear();
  handles.reserve(ownRows<T>().size() + 3);
  auto take = [&](std::string_view name) {
    if (KivAttr const* a = d->scope()->attrNamed(name)) handles.emplace_back(a->id(), a);
  };
  take("kivNboAttrLogSaForMsgChannel");
  take("kivHasAttrLogInterface");
  for (Row const& row : ownRows<T>()) take(row.name);
  take("fwkKey");
  std::sort(handles.begin(), handles.end(),
            [](auto const& a, auto const& b) { return a.first < b.first; });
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
  if (d == Type::_fwkType()) takeAttrHandles<Type>();
#define HWEPOCH_ENTITY_TYPE(Type, ...) HWEPOCH_TAKE_HANDLES(Type)
#include "HwEpoch/Types.def"
#undef HWEPOCH_TAKE_HANDLES
  }
};

LoadTimeRegistration const loadTimeRegistration;

}  // namespace

}  // namespace HwEpoch
