// The generic interfaces of namespace HwEpoch: one per entity type (`X::GenericIf_`, with its
// reactor adapter `X::GenericIf_::GenericIf_Adapter_`) and one per value type (the three
// enumerations and `EpochTableMapEntry`).
//
// An entity interface serves every attribute, collection and procedure of its type by id (see
// Kiv/generic/GenericIf.h for the request codes), through the one engine of GenericIfEngine.h over
// the type's attribute table. Through its adapter, a reactor registered on the entity, it hears
// each change and tells its own reactors `onAttribute(id)` or `onAttribute(id, key)`, at once or
// (while a Kiv::ActivityConfig is open) folded and later.
//
// What the interface does not carry out is refused, never ignored: a write (code 128) of a
// scalar that only the system's procedures set (`ReadOnly` in the table) and codes 128 and 129
// on the name-keyed collections, whose members come and go through the type's own operations,
// raise the operation-not-supported exception. A const interface refuses every modifying code
// and every procedure that changes the entity (the procedures declared non-const) with the const
// exception. An interface made on an object of another type stands for no entity and refuses
// requests on its type's attributes with the type exception naming its type.
//
// Value interfaces hold a copy of their value; `valIs` changes the copy only.
//
// Ownership: an entity interface holds its entity (counted) and its adapter; the adapter holds a
// plain back link to the interface, cleared when the interface goes. Threads: the entity's.
//
//   auto gi = Kiv::KivType::genericIf(status.ptr(), false);
//   auto mode = gi->attributeOp({396, Kiv::GenericIf::AttributeOp::kRead},
//       Kiv::GenericIf::List_::listIs({Kiv::stringValue("Linecard3"),
//                                      Kiv::stringValue("privateVlan")}), nullptr);
#pragma once

#include "HwEpoch/HwEpoch.h"
#include "HwEpoch/generic/GenericIfEngine.h"
#include "Kiv/generic/GenericIf.h"

namespace HwEpoch {

// What every entity interface class declares besides its table's handlers.
#define HWEPOCH_GENERIC_IF_BASICS(Type)                                        \
 public:                                                                       \
  class GenericIf_Adapter_;                                                    \
  using Ptr = Kiv::Ptr<GenericIf_>;                                            \
  GenericIf_(Kiv::Ptr<Type> const& entity, bool isConst);                      \
  ~GenericIf_() override;                                                      \
  Kiv::Ptr<Kiv::KivType const> type() const override;                          \
  void* voidPtrIs(Kiv::Ptr<Kiv::KivType const> const& t) const override;       \
  Kiv::GenericIf::Ptr clone() const override;                                  \
  Kiv::Ptr<Type const> obj() const {                                           \
    return this->entity();                                                     \
  }                                                                            \
  Kiv::Ptr<Type> obj() {                                                       \
    return this->entity();                                                     \
  }                                                                            \
  void hasNotificationActiveIs(bool active) override;                          \
  void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& notifier) override; \
  void kivDoZombieReactors(bool zombie) override;                              \
  detail::PendingSlot kivPendingSlot(Kiv::AttributeId id) override;            \
  GenericIf_Adapter_* adapter() const noexcept {                               \
    return adapter_.ptr();                                                     \
  }                                                                            \
                                                                               \
 private:                                                                      \
  Kiv::Ptr<GenericIf_Adapter_> adapter_;                                       \
                                                                               \
 public:

namespace detail {

// The class an entity type's interface derives from: the root for a type derived from Kiv::Entity,
// its base type's interface otherwise.
template <class Base>
struct GenericIfParentOf {
  using type = typename Base::GenericIf_;
};
template <>
struct GenericIfParentOf<Kiv::Entity> {
  using type = EntityGenericIfRoot;
};

// What one type's interface has beyond the shape every type shares.
template <class T>
struct GenericIfExtras {};

}  // namespace detail

class Status;
template <>
struct detail::GenericIfExtras<Status> {
  // A new Status from an argument list holding its name (a Kiv::Name): its interface, not
  // const. The type exception "Kiv::GenericIf::List_" / "List" for an index that is no list,
  // "name" for an empty list or a null first value; the unknown-argument exception "Status" for
  // a second element. The list is only read: the caller keeps it (counted or not).
  static Kiv::GenericIf::Ptr genericIfListConstructor(Kiv::GenericIf const* list);
  static Kiv::GenericIf::Ptr genericIfListConstructor(Kiv::GenericIf::PtrConst const& list) {
    return genericIfListConstructor(list.ptr());
  }
};

// What every adapter class declares besides the handlers of its tables.
#define HWEPOCH_GENERIC_IF_ADAPTER_BASICS(Type)                                            \
 public:                                                                                   \
  using Ptr = Kiv::Ptr<GenericIf_Adapter_>;                                                \
  using GenericIfAdapterBase::GenericIfAdapterBase;                                        \
  /* A new adapter on the entity, registered, acting for `owner`. */                       \
  static Ptr GenericIf_Adapter_Is(Kiv::Ptr<Type> const& entity, Type::GenericIf_* owner) { \
    Ptr a = new GenericIf_Adapter_(entity, owner);                                         \
    a->hasNotificationActiveIs(true);                                                      \
    return a;                                                                              \
  }

// --- Entity interfaces and their adapters -------------------------------------------------------

// The interface and its adapter of each entity type of HwEpoch/Types.def.
#define HWEPOCH_PER_TYPE "HwEpoch/generic/GenericIfClasses.inc"
#include "HwEpoch/Types.def"
#undef HWEPOCH_GENERIC_IF_BASICS
#undef HWEPOCH_GENERIC_IF_ADAPTER_BASICS

// --- Value interfaces --------------------------------------------------------------------------

namespace detail {

// The descriptor and short name of each value type, for Kiv::ValueGenericIf.
struct SwiVariantTraits {
  static constexpr std::size_t spareSlot = 4;
  static Kiv::KivType const* type();
  static constexpr char const* shortName = "SwiVariant";
  static Kiv::String8 strep(SwiVariant v) { return valueToStrep(v); }
};
struct EpochFeatureTraits {
  static constexpr std::size_t spareSlot = 5;
  static Kiv::KivType const* type();
  static constexpr char const* shortName = "EpochFeature";
  static Kiv::String8 strep(EpochFeature v) { return valueToStrep(v); }
};
struct ModeTraits {
  static constexpr std::size_t spareSlot = 6;
  static Kiv::KivType const* type();
  static constexpr char const* shortName = "Mode";
  static Kiv::String8 strep(RestrictionStatusMode v) { return valueToStrep(v); }
};
struct EpochTableMapEntryTraits {
  static constexpr std::size_t spareSlot = 7;
  static Kiv::KivType const* type();
  static constexpr char const* shortName = "EpochTableMapEntry";
  static Kiv::String8 strep(EpochTableMapEntry const& v) { return valueToStrep(v); }
};

// An enumeration's interface: the one attribute "value" (id 1) hands out a non-const copy,
// whatever the code, index and value (no const check); any other id raises the
// unknown-attribute exception with the short name.
template <class Self, class T, class Traits>
class EnumGenericIf : public Kiv::ValueGenericIf<T, Traits> {
 public:
  using Kiv::ValueGenericIf<T, Traits>::ValueGenericIf;
  static constexpr Kiv::AttributeId kValueAttrId = 1;

  // A new interface with notification switched on (or the thread's spare one, reset).
  [[gnu::always_inline]] static Kiv::Ptr<Self> valueIs(T value, bool isConst) {
    return EnumGenericIf::template recycledIs<Self>(value, isConst);
  }
  Kiv::AttributeId attributeId(Kiv::String8 const& name) const override {
    if (name == "value") return kValueAttrId;
    return Kiv::GenericIf::attributeId(name);
  }
  Kiv::GenericIf::Ptr attributeOp(Kiv::GenericIf::AttributeOp const& op,
                                  Kiv::GenericIf::PtrConst const&,
                                  Kiv::GenericIf::Ptr const&) override {
    if (op.attrId() != kValueAttrId) Kiv::throwUnknownAttrException(Traits::shortName);
    return valueIs(this->val(), false);
  }
  Kiv::GenericIf::Ptr clone() const override { return valueIs(this->val(), this->isConst()); }
};

}  // namespace detail

class SwiVariant_GenericIf_
    : public detail::EnumGenericIf<SwiVariant_GenericIf_, SwiVariant, detail::SwiVariantTraits> {
 public:
  using EnumGenericIf::EnumGenericIf;
  friend EnumGenericIf;
};

class EpochFeature_GenericIf_ : public detail::EnumGenericIf<EpochFeature_GenericIf_, EpochFeature,
                                                             detail::EpochFeatureTraits> {
 public:
  using EnumGenericIf::EnumGenericIf;
  friend EnumGenericIf;
};

// The interface of a `RestrictionStatus::Mode` (short name "Mode").
class RestrictionStatus::Mode_GenericIf_
    : public detail::EnumGenericIf<RestrictionStatus::Mode_GenericIf_, RestrictionStatusMode,
                                   detail::ModeTraits> {
 public:
  using EnumGenericIf::EnumGenericIf;
  friend EnumGenericIf;
};

// The interface of an entry: its fields `swiVariant` (2), `hwEpoch` (3, an unsigned 32-bit
// number) and `feature` (4), read with code 0 and no index, wrapped with this interface's const
// flag; and equality, code 100 on id 0 with the other entry as the index ("kivOpArg" when it
// is missing). Anything else goes to Kiv::GenericIf.
class EpochTableMapEntry::GenericIf_
    : public Kiv::ValueGenericIf<EpochTableMapEntry, detail::EpochTableMapEntryTraits> {
 public:
  using Ptr = Kiv::Ptr<GenericIf_>;
  using ValueGenericIf::ValueGenericIf;
  // A new interface with notification switched on.
  static Ptr GenericIf_Is(EpochTableMapEntry const& entry, bool isConst);

  Kiv::GenericIf::Ptr attributeOp(AttributeOp const& op, PtrConst const& index,
                                  Kiv::GenericIf::Ptr const& value) override;
  Kiv::GenericIf::Ptr clone() const override { return GenericIf_Is(val(), isConst()); }

  // A new entry from an argument list (swiVariant, hwEpoch, feature): an empty list gives the
  // default entry; otherwise each field must be there and non-null (the type exception
  // "swiVariant", "hwEpoch", "feature"), and a fourth element raises the unknown-argument
  // exception "EpochTableMapEntry". Not const. The list is only read: the caller keeps it
  // (counted or not).
  static Kiv::GenericIf::Ptr genericIfListConstructor(Kiv::GenericIf const* list);
  static Kiv::GenericIf::Ptr genericIfListConstructor(Kiv::GenericIf::PtrConst const& list) {
    return genericIfListConstructor(list.ptr());
  }
};

}  // namespace HwEpoch

namespace Kiv {

// The value interfaces of the library's value types, made as their descriptors make them.
template <>
struct ValueIfOf<HwEpoch::SwiVariant> {
  [[gnu::always_inline]] static GenericIf::Ptr make(HwEpoch::SwiVariant v, bool isConst) {
    return HwEpoch::SwiVariant_GenericIf_::valueIs(v, isConst);
  }
};
template <>
struct ValueIfOf<HwEpoch::EpochFeature> {
  [[gnu::always_inline]] static GenericIf::Ptr make(HwEpoch::EpochFeature v, bool isConst) {
    return HwEpoch::EpochFeature_GenericIf_::valueIs(v, isConst);
  }
};
template <>
struct ValueIfOf<HwEpoch::RestrictionStatusMode> {
  [[gnu::always_inline]] static GenericIf::Ptr make(HwEpoch::RestrictionStatusMode v,
                                                    bool isConst) {
    return HwEpoch::RestrictionStatus::Mode_GenericIf_::valueIs(v, isConst);
  }
};
template <>
struct ValueIfOf<HwEpoch::EpochTableMapEntry> {
  [[gnu::always_inline]] static GenericIf::Ptr make(HwEpoch::EpochTableMapEntry const& v,
                                                    bool isConst) {
    return HwEpoch::EpochTableMapEntry::GenericIf_::GenericIf_Is(v, isConst);
  }
};

}  // namespace Kiv
