// The generic interfaces of values (the three enumerations and EpochTableMapEntry), the
// descriptor operations that make them, and the entity references read back by type.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "HwEpoch/HwEpoch.h"
#include "HwEpoch/generic/GenericIf.h"
#include "HwEpoch/types/Types.h"
#include "Kiv/generic/EntityRef.h"
#include "Kiv/generic/GenericIf.h"
#include "Kiv/types/KivType.h"
#include "support/Failure.h"

using namespace HwEpoch;
using Kiv::GenericIf;
using Op = GenericIf::AttributeOp;
using Mode = RestrictionStatus::Mode;

namespace {

using Kiv::test::failure;

// Reads the value behind an interface back as a plain T. Nothing ties T to t, so the caller must
// pass the descriptor of that same type.
template <class T>
T as(GenericIf::PtrConst const& v, Kiv::Ptr<Kiv::KivType const> const& t) {
  EXPECT_TRUE(v);
  return Kiv::valueAs<T>(*v, t);
}

// Callers pass temporaries such as `{}` and keep using the returned interface after the entry
// itself is gone.
GenericIf::Ptr entryIf(EpochTableMapEntry const& e, bool isConst = false) {
  return EpochTableMapEntry::GenericIf_::GenericIf_Is(e, isConst);
}

TEST(EnumGenericIf, ValueAttributeGivesANonConstCopy) {
  SwiVariant v = SwiVariant::international;
  // The source interface is made const on purpose, so that a non-const copy can't owe its
  // constness to the source.
  GenericIf::Ptr const gi = _fwkType_SwiVariant()->genericIf(&v, true);
  EXPECT_EQ(gi->attributeId("value"), 1u);
  EXPECT_EQ(gi->strRep(), "'international'");
  // Id 1 is the id that "value" resolves to. A write request without a new value is not refused
  // here, even on a const interface; it hands out the copy.
  GenericIf::Ptr const copy = gi->attributeOp({1, Op::kWrite}, nullptr, nullptr);
  ASSERT_TRUE(copy);
  EXPECT_FALSE(copy->isConst());
  EXPECT_EQ(as<SwiVariant>(copy, _fwkType_SwiVariant()), SwiVariant::international);
}

TEST(EnumGenericIf, RefusesOtherIdsAndTypesWithItsShortName) {
  Mode m = Mode::enabled;
  GenericIf::Ptr const gi = RestrictionStatus::_fwkType_Mode()->genericIf(&m, false);
  // `failure` yields the exception id and its text. Id 2 is refused because "value", the attribute
  // used above, has id 1; the text is the bare "Mode", without the enclosing RestrictionStatus.
  EXPECT_EQ(failure([&] {
              gi->attributeOp({2, Op::kRead}, nullptr, nullptr);
            }),
            std::make_pair(Kiv::U32{Kiv::kUnknownAttrExceptionId}, std::string("Mode")));
  EXPECT_EQ(failure([&] { gi->voidPtrIs(_fwkType_SwiVariant()); }).second, "Mode");
  EpochFeature f = EpochFeature::vanillaCoPP;
  // Id 0 is refused for an enumeration, whereas an entry accepts it for comparing whole values.
  EXPECT_EQ(failure([&] {
              _fwkType_EpochFeature()->genericIf(&f, false)->attributeOp({0, 0}, nullptr, nullptr);
            }).second,
            "EpochFeature");
}

TEST(EnumGenericIf, DescriptorMakesValuesFromAddressesAndTexts) {
  // The cast picks the overload that takes an address, since genericIf also accepts texts and
  // lists. A null address yields the enumeration's `unknown` value, not a null interface.
  GenericIf::Ptr const fromNull =
      RestrictionStatus::_fwkType_Mode()->genericIf(static_cast<void const*>(nullptr), false);
  EXPECT_EQ(as<Mode>(fromNull, RestrictionStatus::_fwkType_Mode()), Mode::unknown);
  // The text carries its own single quotes, the same form that strRep gives.
  GenericIf::Ptr const fromText =
      _fwkType_EpochFeature()->genericIf(Kiv::String8("'loopGuard'"), true);
  EXPECT_TRUE(fromText->isConst());
  EXPECT_EQ(as<EpochFeature>(fromText, _fwkType_EpochFeature()), EpochFeature::loopGuard);
  // The quoted name is valid, but the characters after its closing quote make the whole text a
  // range error; they are not ignored.
  EXPECT_EQ(failure([] { _fwkType_SwiVariant()->genericIf(Kiv::String8("'us' x"), false); }).first,
            Kiv::kRangeExceptionId);
}

TEST(EntryGenericIf, ReadsItsFieldsAsTheirOwnTypes) {
  EpochTableMapEntry const e(SwiVariant::us, 2, EpochFeature::oldAclsTcam);
  GenericIf::Ptr const gi = entryIf(e, true);
  // The field ids run from 2 in the order of the constructor's arguments: 2 for swiVariant, 3 for
  // hwEpoch and 4 for feature. The operations below use these numbers directly.
  EXPECT_EQ(gi->attributeId("swiVariant"), 2u);
  EXPECT_EQ(gi->attributeId("hwEpoch"), 3u);
  EXPECT_EQ(gi->attributeId("feature"), 4u);
  GenericIf::Ptr const epoch = gi->attributeOp({3, Op::kRead}, nullptr, nullptr);
  EXPECT_EQ(epoch->type(), Kiv::Builtin<unsigned int>::_fwkType());
  EXPECT_EQ(as<U32>(epoch, Kiv::Builtin<unsigned int>::_fwkType()), 2u);
  // The entry's interface was made const and the field read through it is const too, unlike the
  // copy that an enumeration's value attribute gives.
  EXPECT_TRUE(epoch->isConst());
  EXPECT_EQ(
      as<SwiVariant>(gi->attributeOp({2, Op::kRead}, nullptr, nullptr), _fwkType_SwiVariant()),
      SwiVariant::us);
  EXPECT_EQ(
      as<EpochFeature>(gi->attributeOp({4, Op::kRead}, nullptr, nullptr), _fwkType_EpochFeature()),
      EpochFeature::oldAclsTcam);
}

TEST(EntryGenericIf, AnswersEquality) {
  EpochTableMapEntry const e(SwiVariant::us, 2, EpochFeature::oldAclsTcam);
  GenericIf::Ptr const gi = entryIf(e);
  // Id 0 addresses the entry as a whole. The other entry travels in the first argument, and the
  // answer comes back as a bool wrapped in an interface of its own.
  auto equals = [&](EpochTableMapEntry const& other) {
    return as<bool>(gi->attributeOp({0, Op::kEqual}, entryIf(other), nullptr),
                    Kiv::Builtin<bool>::_fwkType());
  };
  EXPECT_TRUE(equals(e));
  // Only hwEpoch differs, 1 against 2, so the comparison can't stop at the variant and the
  // feature.
  EXPECT_FALSE(equals({SwiVariant::us, 1, EpochFeature::oldAclsTcam}));
  // Without an entry to compare with, the refusal names the missing argument and not the entry
  // type.
  EXPECT_EQ(failure([&] {
              gi->attributeOp({0, Op::kEqual}, nullptr, nullptr);
            }).second,
            "kivOpArg");
}

TEST(EntryGenericIf, RefusalsNameTheField) {
  GenericIf::Ptr const gi = entryIf({});
  GenericIf::Ptr const constGi = entryIf({}, true);
  // A field is a single value, so a read that supplies an index is refused under the field's name.
  EXPECT_EQ(failure([&] {
              gi->attributeOp({3, Op::kRead}, entryIf({}), nullptr);
            }),
            std::make_pair(Kiv::U32{Kiv::kBadIndexAttrExceptionId}, std::string("hwEpoch")));
  // This entry is not const, so the refusal comes from the field not supporting writes at all.
  EXPECT_EQ(failure([&] {
              gi->attributeOp({4, Op::kWrite}, nullptr, nullptr);
            }),
            std::make_pair(Kiv::U32{Kiv::kOpNotSupportedExceptionId}, std::string("feature")));
  // On a const entry a write is refused with the id for constness, not with the one for an
  // unsupported operation.
  EXPECT_EQ(failure([&] {
              constGi->attributeOp({2, Op::kWrite}, nullptr, nullptr);
            }).first,
            Kiv::kConstExceptionId);
  EXPECT_EQ(failure([&] { gi->voidPtrIs(_fwkType_SwiVariant()); }).second, "EpochTableMapEntry");
}

TEST(EntryGenericIf, ValIsChangesTheCopyOnly) {
  Status::Ptr const s = statusFactory("status");
  GenericIf::Ptr const gi = Status::_fwkType()->genericIf_(s.ptr(), false);
  EpochTableMapEntry const key(SwiVariant::us, 1, EpochFeature::loopGuard);
  Mode const before = s->tableMap(key);
  // Attribute 400 of Status is read with an entry as its key and gives the mode that tableMap
  // holds for that key.
  GenericIf::Ptr const v = gi->attributeOp({400, Op::kRead}, entryIf(key), nullptr);
  // The new value must differ from the stored one, or a write reaching the table would go
  // unnoticed: enabled turns into disabled, and anything else into enabled.
  static_cast<RestrictionStatus::Mode_GenericIf_&>(*v).valIs(
      before == Mode::enabled ? Mode::disabled : Mode::enabled);
  EXPECT_EQ(s->tableMap(key), before);
}

// Reads hand out interfaces anew from the thread's spare one; what a holder did to a dropped
// interface never shows in the next read, and an interface of another class holding the same
// type is never handed out as the type's own.
TEST(EntryGenericIf, ReadsAfterADroppedValueAreTheirOwn) {
  Status::Ptr const s = statusFactory("status");
  GenericIf::Ptr const gi = Status::_fwkType()->genericIf_(s.ptr(), false);
  EpochTableMapEntry const key(SwiVariant::us, 1, EpochFeature::loopGuard);
  Mode const stored = s->tableMap(key);
  Mode const other = stored == Mode::enabled ? Mode::disabled : Mode::enabled;
  auto const read = [&] { return gi->attributeOp({400, Op::kRead}, entryIf(key), nullptr); };
  auto const modeType = RestrictionStatus::_fwkType_Mode();

  // The interface is a temporary, so it is dropped at the end of this statement while still
  // holding `other`. The next read must not show that value.
  static_cast<RestrictionStatus::Mode_GenericIf_&>(*read()).valIs(other);
  EXPECT_EQ(as<Mode>(read(), modeType), stored);

  // A plain value interface of the mode (not the mode's own class) takes its turn first.
  Kiv::ValueGenericIf<RestrictionStatusMode, detail::ModeTraits>::valueIs(other, true);
  GenericIf::Ptr const v = read();
  // The static_cast used on such reads is valid only if the interface really is of this class,
  // which the dynamic_cast proves.
  EXPECT_NE(dynamic_cast<RestrictionStatus::Mode_GenericIf_*>(v.ptr()), nullptr);
  EXPECT_EQ(v->attributeId("value"), 1u);
  EXPECT_EQ(as<Mode>(v, modeType), stored);
  // The plain interface before this read was made with `true` for const, so leftover constness
  // would show here just as a leftover value would.
  EXPECT_FALSE(v->isConst());
}

// Lets a test write the constructor's arguments in braces, with nullptr standing for an absent
// one.
GenericIf::Ptr listOf(std::initializer_list<GenericIf::Ptr> values) {
  return GenericIf::List_::listIs(values);
}

TEST(EntryGenericIf, ListConstructor) {
  auto const make = [](GenericIf::Ptr const& list) {
    return EpochTableMapEntry::_fwkType()->genericIf(list.ptr(), true);
  };
  GenericIf::Ptr const empty = make(listOf({}));
  // `make` passes true for const, yet the built entry is expected to be non-const.
  EXPECT_FALSE(empty->isConst());
  EXPECT_EQ(as<EpochTableMapEntry>(empty, EpochTableMapEntry::_fwkType()), EpochTableMapEntry());

  SwiVariant us = SwiVariant::us;
  EpochFeature guard = EpochFeature::loopGuard;
  GenericIf::Ptr const variant = _fwkType_SwiVariant()->genericIf(&us, false);
  GenericIf::Ptr const feature = _fwkType_EpochFeature()->genericIf(&guard, false);
  // Values are matched to constructor arguments by position: variant, epoch, feature.
  GenericIf::Ptr const full = make(listOf({variant, Kiv::u32Value(2), feature}));
  EXPECT_EQ(as<EpochTableMapEntry>(full, EpochTableMapEntry::_fwkType()),
            EpochTableMapEntry(SwiVariant::us, 2, EpochFeature::loopGuard));

  // A list may be empty, but a partly filled one is refused under the first argument it lacks.
  // With two values that is the third, feature; a null in second place names hwEpoch.
  EXPECT_EQ(failure([&] { make(listOf({variant, Kiv::u32Value(2)})); }).second, "feature");
  EXPECT_EQ(failure([&] { make(listOf({variant, nullptr, feature})); }).second, "hwEpoch");
  EXPECT_EQ(
      failure([&] {
        make(listOf({variant, Kiv::u32Value(2), feature, feature}));
      }),
      std::make_pair(Kiv::U32{Kiv::kUnknownArgExceptionId}, std::string("EpochTableMapEntry")));
  // An argument that is no list at all is refused with the name of the type that was expected.
  EXPECT_EQ(failure([&] { make(Kiv::stringValue("x")); }).second, "Kiv::GenericIf::List_");
}

// --- Entity references -----------------------------------------------------------------------

TEST(EntityReference, PrintsAndReadsBackByType) {
  Status::Ptr const s = statusFactory("status");
  CardStatus::Ptr const card = s->cardIs("Linecard3");
  GenericIf::Ptr const cardIf = CardStatus::_fwkType()->genericIf_(card.ptr(), false);
  Kiv::String8 const text = cardIf->strRep();

  GenericIf::Ptr const asBase = StatusBase::_fwkType()->genericIf(text, false);
  ASSERT_TRUE(asBase);
  EXPECT_EQ(asBase->type(), StatusBase::_fwkType());
  // The cast goes to StatusBase first because a base part may lie at another address than the
  // whole object.
  EXPECT_EQ(asBase->voidPtrIs(StatusBase::_fwkType()), static_cast<StatusBase*>(card.ptr()));

  // The null pointer only selects the result type. The same text gives back the very same card.
  EXPECT_EQ(Kiv::strepToValue(text, static_cast<CardStatus::Ptr*>(nullptr)), card);
  // The card exists, but it is no PrefdlDir, so the text is refused for this type.
  EXPECT_EQ(failure([&] { PrefdlDir::_fwkType()->genericIf(text, false); }).first,
            Kiv::kRangeExceptionId);
  // The column counts from zero, so the first character too many stands at the length of the valid
  // text.
  Kiv::String8 const junk = text + "x";
  std::string const expected =
      "junk at column " + std::to_string(text.length()) + " deserializing " + junk.stdString();
  EXPECT_EQ(failure([&] { StatusBase::_fwkType()->genericIf(junk, false); }).second, expected);
}

TEST(EntityReference, DeadOrUnknownEntitiesResolveToNone) {
  Kiv::String8 text;
  {
    // The entity is released at the closing brace while the text naming it lives on.
    Status::Ptr const s = statusFactory("gone");
    text = Kiv::valueToStrepOfRawPtr(s.ptr(), Status::_fwkType());
  }
  EXPECT_FALSE(Kiv::strepToValue(text, static_cast<Status::Ptr*>(nullptr)));
  // A well-formed number that belongs to no entity, and the explicit null form, both give an empty
  // pointer without an exception.
  EXPECT_FALSE(
      Kiv::strepToValue(Kiv::String8("Entity(#999999999)"), static_cast<Status::Ptr*>(nullptr)));
  EXPECT_FALSE(Kiv::strepToValue(Kiv::String8("Entity(null)"), static_cast<Status::Ptr*>(nullptr)));
  // A text naming none still gives an interface: one standing for no entity, which refuses.
  GenericIf::Ptr const gi = Status::_fwkType()->genericIf(text, false);
  ASSERT_TRUE(gi);
  // The refusal comes when the interface is used, not when it is made, and it names the type the
  // text was read as.
  EXPECT_EQ(failure([&] {
              gi->attributeOp({389, Op::kRead}, nullptr, nullptr);
            }),
            std::make_pair(Kiv::U32{Kiv::kTypeExceptionId}, std::string("Status")));
}

}  // namespace
