// The generic interfaces of the library's values: the three enumerations and
// EpochTableMapEntry (HwEpoch/generic/GenericIf.h).
#include "HwEpoch/generic/GenericIf.h"
#include "HwEpoch/types/Types.h"
#include "Kiv/types/KivType.h"

namespace HwEpoch {

namespace detail {

// The descriptor is fetched on the first call rather than during static initialization, and the
// pointer is kept for later calls. The language makes that first initialization thread-safe. The
// three accessors below work the same way.
Kiv::KivType const* SwiVariantTraits::type() {
  static Kiv::KivType const* const t = _fwkType_SwiVariant();
  return t;
}
Kiv::KivType const* EpochFeatureTraits::type() {
  static Kiv::KivType const* const t = _fwkType_EpochFeature();
  return t;
}
Kiv::KivType const* ModeTraits::type() {
  static Kiv::KivType const* const t = RestrictionStatus::_fwkType_Mode();
  return t;
}
Kiv::KivType const* EpochTableMapEntryTraits::type() {
  static Kiv::KivType const* const t = EpochTableMapEntry::_fwkType();
  return t;
}

}  // namespace detail

namespace {

using Kiv::GenericIf;
using Op = GenericIf::AttributeOp;

// The entry's fields, by id.
struct Field {
  Kiv::AttributeId id;
  char const* name;
};
// The ids must agree with the switch in attributeOp, whose default case treats every id other than
// 2 and 3 as the feature. The order must agree with the argument positions in
// genericIfListConstructor.
constexpr Field kFields[] = {{2, "swiVariant"}, {3, "hwEpoch"}, {4, "feature"}};

}  // namespace

EpochTableMapEntry::GenericIf_::Ptr EpochTableMapEntry::GenericIf_::GenericIf_Is(
    EpochTableMapEntry const& entry, bool isConst) {
  return recycledIs<GenericIf_>(entry, isConst);
}

Kiv::GenericIf::Ptr EpochTableMapEntry::GenericIf_::attributeOp(AttributeOp const& op,
                                                                PtrConst const& index,
                                                                Kiv::GenericIf::Ptr const& value) {
  // Tested before the attribute is looked up, so a modifying operation on a const instance reports
  // constness even when the attribute id is unknown.
  if (op.modifies() && isConst()) {
    Kiv::throwConstException("attempting to modify a const instance");
  }
  for (Field const& f : kFields) {
    if (op.attrId() != f.id) continue;
    if (index) Kiv::throwBadIndexAttrException(f.name);
    // Fields can only be read one at a time: a write throws here even on a mutable instance, so
    // value plays no part in this loop.
    if (op.opId() != Op::kRead) Kiv::throwOpNotSupportedException(f.name, op.opId(), false);
    EpochTableMapEntry const& e = val();
    switch (f.id) {
      case 2: {
        SwiVariant const v = e.swiVariant();
        return _fwkType_SwiVariant()->genericIf(&v, isConst());
      }
      case 3: {
        U32 const v = e.hwEpoch();
        return Kiv::Builtin<unsigned int>::_fwkType()->genericIf(&v, isConst());
      }
      default: {
        EpochFeature const v = e.feature();
        return _fwkType_EpochFeature()->genericIf(&v, isConst());
      }
    }
  }
  // Attribute 0 stands for the whole entry. The right-hand operand of the comparison arrives in
  // index, not in value, hence the null check on index.
  if (op.attrId() == 0 && op.opId() == Op::kEqual) {
    if (!index) Kiv::throwTypeException("kivOpArg");
    EpochTableMapEntry const& other = Kiv::valueAs<EpochTableMapEntry>(*index, type());
    bool const equal = val() == other;
    return Kiv::Builtin<bool>::_fwkType()->genericIf(&equal, isConst());
  }
  return Kiv::GenericIf::attributeOp(op, index, value);
}

Kiv::GenericIf::Ptr EpochTableMapEntry::GenericIf_::genericIfListConstructor(
    Kiv::GenericIf const* list) {
  Kiv::GenericIf::List const& args = Kiv::argumentList(list);
  EpochTableMapEntry entry;
  if (!args.empty()) {
    // The position doubles as the row in kFields, so with one argument given, field(1) throws
    // naming hwEpoch. A null argument is reported like an absent one.
    auto field = [&](std::size_t i) -> Kiv::GenericIf const& {
      if (i >= args.size() || !args[i]) Kiv::throwTypeException(kFields[i].name);
      return *args[i];
    };
    SwiVariant const variant = Kiv::valueAs<SwiVariant>(field(0), _fwkType_SwiVariant());
    U32 const epoch = Kiv::valueAs<U32>(field(1), Kiv::Builtin<unsigned int>::_fwkType());
    EpochFeature const feature = Kiv::valueAs<EpochFeature>(field(2), _fwkType_EpochFeature());
    // Reached only once the first three arguments have converted, so a bad type among them is
    // reported ahead of a surplus argument.
    if (args.size() > 3) Kiv::throwUnknownArgException("EpochTableMapEntry");
    entry = EpochTableMapEntry(variant, epoch, feature);
  }
  return GenericIf_Is(entry, false);
}

}  // namespace HwEpoch
