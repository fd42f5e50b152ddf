/*
 * Checks that three enumerations convert consistently between number, name, quoted text form and
 * stream output. The suite is typed: each test body is compiled once per enumeration, and
 * Expected<E> supplies the converters, the name table and the refusal texts it compares against. A
 * further enumeration needs both an Expected specialization and an entry in the type list.
 * Refusals are compared by their message through rangeMessage, so changed wording fails as a
 * changed value does.
 */
#include "HwEpoch/Enums.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Kiv/core/Exception.h"
#include "support/RangeMessage.h"

namespace {

using Kiv::test::rangeMessage;

using HwEpoch::EpochFeature;
using HwEpoch::RestrictionStatusMode;
using HwEpoch::SwiVariant;
using HwEpoch::U32;
using Kiv::String8;

// What each enumeration must look like from outside: its names by value, the refusal texts and
// a few values outside the table with their numbered forms.
template <class E>
struct Expected;

template <>
struct Expected<SwiVariant> {
  static SwiVariant fromNumber(U32 n) { return HwEpoch::SwiVariantInstance(n); }
  static SwiVariant fromName(String8 const& s) { return HwEpoch::SwiVariantInstance(s); }
  // The position in this list is the enumerator's number, since the tests cast the index to the
  // enumeration; reordering it breaks them.
  static inline std::vector<char const*> const names{"unknown", "us", "international"};
  static constexpr char const* numberRefusal = "SwiVariant";
  static constexpr char const* nameRefusal = "SwiVariant";
  // The numbered form prints the value as a signed 32-bit number: 0x80000000 appears as
  // -2147483648, though fromNumber takes it unsigned.
  static inline std::vector<std::pair<U32, char const*>> const outside{
      {3, "SwiVariant(3)"}, {0x80000000u, "SwiVariant(-2147483648)"}};
};

template <>
struct Expected<EpochFeature> {
  static EpochFeature fromNumber(U32 n) { return HwEpoch::EpochFeatureInstance(n); }
  static EpochFeature fromName(String8 const& s) { return HwEpoch::EpochFeatureInstance(s); }
  // maxFeature is itself a named enumerator with number 5, so the first refused number is 6.
  static inline std::vector<char const*> const names{
      "privateVlan", "loopGuard", "oldAclsTcam", "permitOnlyAclsTcam", "vanillaCoPP", "maxFeature"};
  static constexpr char const* numberRefusal = "EpochFeature";
  static constexpr char const* nameRefusal = "EpochFeature";
  static inline std::vector<std::pair<U32, char const*>> const outside{
      {6, "EpochFeature(6)"}, {0xffffffffu, "EpochFeature(-1)"}};
};

template <>
struct Expected<RestrictionStatusMode> {
  static RestrictionStatusMode fromNumber(U32 n) {
    return HwEpoch::RestrictionStatusModeInstance(n);
  }
  static RestrictionStatusMode fromName(String8 const& s) {
    return HwEpoch::RestrictionStatusModeInstance(s);
  }
  static inline std::vector<char const*> const names{"unknown", "enabled", "disabled"};
  // Here the two refusals differ: a bad number reports RestrictionStatus::Mode, a bad name just
  // Mode. That is why Expected keeps two texts.
  static constexpr char const* numberRefusal = "RestrictionStatus::Mode";
  static constexpr char const* nameRefusal = "Mode";
  static inline std::vector<std::pair<U32, char const*>> const outside{
      {3, "RestrictionStatus::Mode(3)"}, {7, "RestrictionStatus::Mode(7)"}};
};

std::string quoted(char const* name) {
  std::string q = "'";
  q += name;
  q += '\'';
  return q;
}

template <class E>
class EnumConversions : public testing::Test {
 protected:
  // The null pointer carries only the type, to choose the overload.
  static E read(String8 const& text) { return Kiv::strepToValue(text, static_cast<E*>(nullptr)); }
};

using Enumerations = testing::Types<SwiVariant, EpochFeature, RestrictionStatusMode>;
TYPED_TEST_SUITE(EnumConversions, Enumerations);

TYPED_TEST(EnumConversions, EveryEnumeratorConvertsBothWays) {
  using X = Expected<TypeParam>;
  for (U32 n = 0; n < X::names.size(); ++n) {
    char const* name = X::names[n];
    TypeParam const e = static_cast<TypeParam>(n);
    EXPECT_EQ(X::fromNumber(n), e) << name;
    EXPECT_EQ(X::fromName(name), e) << name;
    EXPECT_EQ(HwEpoch::stringValue(e), name);
    EXPECT_EQ(HwEpoch::valueToStrep(e), quoted(name));
    std::ostringstream os;
    os << e;
    EXPECT_EQ(os.str(), name);
    // The this-> is required: the fixture base depends on TypeParam, so an unqualified read would
    // not be looked up there.
    EXPECT_EQ(this->read(HwEpoch::valueToStrep(e)), e) << name;
  }
  // The description the registry will read is the same table.
  auto const& d = HwEpoch::enumDescription(static_cast<TypeParam*>(nullptr));
  // An ASSERT, because with a longer table the loop below would index past the end of names.
  ASSERT_EQ(d.count, X::names.size());
  for (std::size_t i = 0; i < d.count; ++i) {
    EXPECT_STREQ(d.enumerators[i].name, X::names[i]);
    EXPECT_EQ(d.enumerators[i].value, i);
  }
}

TYPED_TEST(EnumConversions, ValuesOutsideTheTablePrintNumberedAndAreRefused) {
  using X = Expected<TypeParam>;
  EXPECT_EQ(rangeMessage([] { X::fromNumber(static_cast<U32>(X::names.size())); }),
            X::numberRefusal);
  for (auto const& [n, numbered] : X::outside) {
    TypeParam const e = static_cast<TypeParam>(n);
    EXPECT_EQ(HwEpoch::stringValue(e), numbered);
    EXPECT_EQ(HwEpoch::valueToStrep(e), quoted(numbered));
    std::ostringstream os;
    os << e;
    EXPECT_EQ(os.str(), numbered);
    // The init capture copies n, because a lambda cannot capture a structured binding by name
    // before C++20.
    EXPECT_EQ(rangeMessage([n = n] { X::fromNumber(n); }), X::numberRefusal);
    // A numbered form is no name: it does not read back.
    EXPECT_EQ(rangeMessage([&] { this->read(HwEpoch::valueToStrep(e)); }), X::nameRefusal);
  }
}

TYPED_TEST(EnumConversions, NamesMatchExactly) {
  using X = Expected<TypeParam>;
  std::string const first = X::names[1];
  std::string capitalized = first;
  // Works because names[1] starts with a lower-case letter in all three tables: us, loopGuard,
  // enabled.
  capitalized[0] = static_cast<char>(capitalized[0] - 'a' + 'A');
  for (std::string const& near :
       {capitalized, " " + first, first + " ", first.substr(0, first.size() - 1),
        first + std::string(1, '\0'), std::string()}) {
    // Going through string_view keeps the length, so the case ending in a NUL byte stays distinct
    // from the name itself.
    EXPECT_EQ(rangeMessage([&] { X::fromName(String8(std::string_view(near))); }), X::nameRefusal)
        << near;
  }
}

TYPED_TEST(EnumConversions, ReaderStopsAfterTheNameAndRefusesJunk) {
  using X = Expected<TypeParam>;
  std::string const name = quoted(X::names[1]);
  // Columns count from 0, so the quoted length is the column just after the closing quote: 4 for
  // 'us'.
  auto const junkColumn = static_cast<long long>(name.size());

  String8 const list(" " + name + ", 'next'");
  auto pos = list.begin();
  EXPECT_EQ(HwEpoch::sequenceToValue(pos, list.end(), static_cast<TypeParam*>(nullptr)),
            static_cast<TypeParam>(1));
  // One more for the leading blank, which the reader skips: with 'us' the position is 5, at the
  // comma.
  EXPECT_EQ(pos.offset(), junkColumn + 1);

  // A bad name leaves the position where the name begins.
  String8 const bad("'nonesuch', 'next'");
  pos = bad.begin();
  EXPECT_EQ(rangeMessage([&] {
              HwEpoch::sequenceToValue(pos, bad.end(), static_cast<TypeParam*>(nullptr));
            }),
            X::nameRefusal);
  EXPECT_EQ(pos, bad.begin());

  // Reading a whole text tolerates nothing after the name, not even one blank, whereas
  // sequenceToValue leaves the rest to its caller.
  for (char const* tail : {"x", " ", ", 'us'"}) {
    std::string const text = name + tail;
    EXPECT_EQ(rangeMessage([&] { this->read(String8(text)); }),
              "junk at column " + std::to_string(junkColumn) + " deserializing " + text);
  }
  // Unquoted names are refused by the string reader.
  EXPECT_EQ(rangeMessage([&] { this->read(String8(X::names[1])); }),
            "expected a quoted string at column 0, found '" + std::string(X::names[1], 1) + "'");
}

}  // namespace
