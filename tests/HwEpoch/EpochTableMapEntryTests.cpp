/*
 * Covers EpochTableMapEntry as a key and as text: its defaults, its ordering and hashing, and the
 * writer and parser of its Value form. The two are checked against each other by the round trip
 * and against literal texts, so a format change made in both at once still fails. Parsing is
 * entered in two ways: the constructor reads one value and leaves the position after it, while
 * parse, built on strepToValue, demands that the whole text be used up.
 */
#include "HwEpoch/EpochTableMapEntry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "Kiv/core/Exception.h"
#include "support/RangeMessage.h"

namespace {

using Kiv::test::rangeMessage;

using HwEpoch::EpochFeature;
using HwEpoch::EpochTableMapEntry;
using HwEpoch::SwiVariant;
using HwEpoch::U32;
using Kiv::String8;

EpochTableMapEntry parse(String8 const& text) {
  return Kiv::strepToValue(text, static_cast<EpochTableMapEntry*>(nullptr));
}

// All bits set reads as -1 in a signed comparison, so these sort before the enumerators numbered
// 0.
SwiVariant const kMinusOneVariant = static_cast<SwiVariant>(0xffffffffu);
EpochFeature const kMinusOneFeature = static_cast<EpochFeature>(0xffffffffu);

TEST(EpochTableMapEntry, DefaultIsUnknownZeroPrivateVlan) {
  // Parsing relies on these defaults too: an attribute missing from the text keeps its default
  // value.
  EpochTableMapEntry const e;
  EXPECT_EQ(e.swiVariant(), SwiVariant::unknown);
  EXPECT_EQ(e.hwEpoch(), 0u);
  EXPECT_EQ(e.feature(), EpochFeature::privateVlan);
  EXPECT_EQ(e, EpochTableMapEntry(SwiVariant::unknown, 0, EpochFeature::privateVlan));
}

// The map's order: variant (signed), then epoch (unsigned), then feature (signed).
TEST(EpochTableMapEntry, OrderIsVariantThenEpochThenFeature) {
  // The first entry leads on variant -1 despite its large epoch and feature. Epoch 10 follows 2 as
  // a number, and 0xffffffff comes last among the us entries because it is unsigned; international
  // with epoch 0 still follows it, as the variant decides first.
  std::vector<EpochTableMapEntry> const ascending{
      {kMinusOneVariant, 0xffffffffu, EpochFeature::maxFeature},
      {SwiVariant::unknown, 0, EpochFeature::vanillaCoPP},
      {SwiVariant::us, 2, kMinusOneFeature},
      {SwiVariant::us, 2, EpochFeature::privateVlan},
      {SwiVariant::us, 2, EpochFeature::loopGuard},
      {SwiVariant::us, 10, EpochFeature::privateVlan},
      {SwiVariant::us, 0xffffffffu, EpochFeature::privateVlan},
      {SwiVariant::international, 0, EpochFeature::privateVlan},
  };
  // The index is the oracle: all 64 pairs, each entry with itself included, must compare as their
  // positions do under all six operators.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      auto const& a = ascending[i];
      auto const& b = ascending[j];
      EXPECT_EQ(a == b, i == j) << i << " " << j;
      EXPECT_EQ(a != b, i != j) << i << " " << j;
      EXPECT_EQ(a < b, i < j) << i << " " << j;
      EXPECT_EQ(a <= b, i <= j) << i << " " << j;
      EXPECT_EQ(a > b, i > j) << i << " " << j;
      EXPECT_EQ(a >= b, i >= j) << i << " " << j;
    }
  }
  // The eight distinct entries must not merge, and the lookup with a freshly built key finds its
  // match only if equal entries hash alike.
  std::unordered_set<EpochTableMapEntry> const set(ascending.begin(), ascending.end());
  EXPECT_EQ(set.size(), ascending.size());
  EXPECT_EQ(set.count({SwiVariant::us, 10, EpochFeature::privateVlan}), 1u);
}

TEST(EpochTableMapEntry, WritesItsTextForm) {
  EpochTableMapEntry const e(SwiVariant::us, 2, EpochFeature::loopGuard);
  char const* const text =
      "Value('HwEpoch::EpochTableMapEntry', ** {'swiVariant': 'us', 'hwEpoch': 2, "
      "'feature': 'loopGuard'})";
  EXPECT_EQ(HwEpoch::valueToStrep(e), text);
  std::ostringstream os;
  os << e;
  EXPECT_EQ(os.str(), text);
  // Out-of-table fields still print; the largest epoch prints unsigned.
  EXPECT_EQ(HwEpoch::valueToStrep(EpochTableMapEntry(static_cast<SwiVariant>(9), 0xffffffffu,
                                                     EpochFeature::maxFeature)),
            "Value('HwEpoch::EpochTableMapEntry', ** {'swiVariant': 'SwiVariant(9)', "
            "'hwEpoch': 4294967295, 'feature': 'maxFeature'})");
}

TEST(EpochTableMapEntry, TextFormRoundTrips) {
  // The largest epoch is written as 4294967295 and must come back unchanged. The enumerators here
  // are all named ones, since a numbered form such as SwiVariant(9) prints but is refused on
  // reading.
  for (auto const& e :
       {EpochTableMapEntry(),
        EpochTableMapEntry(SwiVariant::international, 0xffffffffu, EpochFeature::vanillaCoPP),
        EpochTableMapEntry(SwiVariant::us, 2, EpochFeature::permitOnlyAclsTcam)}) {
    EXPECT_EQ(parse(HwEpoch::valueToStrep(e)), e) << e;
  }
}

TEST(EpochTableMapEntry, ParsesLayoutVariants) {
  EpochTableMapEntry const us2Loop(SwiVariant::us, 2, EpochFeature::loopGuard);
  // White space between tokens is free, enumerator names may use double quotes, and attributes may
  // come in another order, be missing or repeat, the last one winning. An epoch is reduced to its
  // low 32 bits: -1 gives 4294967295, and 4294967298, which is 2^32 + 2, gives 2.
  struct Case {
    char const* text;
    EpochTableMapEntry entry;
  } const cases[] = {
      {"Value('HwEpoch::EpochTableMapEntry', ** {'swiVariant': 'us', 'hwEpoch': 2, "
       "'feature': 'loopGuard'})",
       us2Loop},
      {"  Value ( 'HwEpoch::EpochTableMapEntry' , ** { 'swiVariant' :  'us' ,  'hwEpoch' : 2 "
       ",\n\t'feature' : \"loopGuard\" } )  ",
       us2Loop},
      {"Value('HwEpoch::EpochTableMapEntry',**{'swiVariant':'us','hwEpoch':2,'feature':"
       "'loopGuard'})",
       us2Loop},
      {"Value('HwEpoch::EpochTableMapEntry', ** {'feature': 'loopGuard', 'hwEpoch': 2, "
       "'swiVariant': 'us'})",
       us2Loop},
      {"Value('HwEpoch::EpochTableMapEntry', ** {})", EpochTableMapEntry()},
      {"Value('HwEpoch::EpochTableMapEntry', ** {'hwEpoch': 7, 'hwEpoch': 3})",
       {SwiVariant::unknown, 3, EpochFeature::privateVlan}},
      {"Value('HwEpoch::EpochTableMapEntry', ** {'hwEpoch': -1})",
       {SwiVariant::unknown, 0xffffffffu, EpochFeature::privateVlan}},
      {"Value('HwEpoch::EpochTableMapEntry', ** {'hwEpoch': 4294967298})",
       {SwiVariant::unknown, 2, EpochFeature::privateVlan}},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(parse(c.text), c.entry) << c.text;
  }
}

TEST(EpochTableMapEntry, ParserStopsAfterTheValue) {
  String8 const text("Value('HwEpoch::EpochTableMapEntry', ** {'hwEpoch': 5}) , next");
  auto pos = text.begin();
  EXPECT_EQ(EpochTableMapEntry(pos, text.end()).hwEpoch(), 5u);
  // The opening up to the brace takes 41 characters, the attribute 12, the closing marks 2 and the
  // skipped blank 1, so 56 is the comma.
  EXPECT_EQ(pos.offset(), 56);
}

TEST(EpochTableMapEntry, RefusalsCarryTheirMessages) {
  // This opening is 41 characters long, so a first key starts at column 41 and, after a
  // 9-character quoted key, colon and blank, its value at column 52. The columns in the messages
  // below depend on it.
  std::string const head = "Value('HwEpoch::EpochTableMapEntry', ** {";
  // A blank inside an expected token stands for optional white space. Errors in a value carry the
  // attribute's name in front, as in feature: EpochFeature; errors in the layout do not. Attribute
  // and enumerator names are case-sensitive, and the type name must be in single quotes.
  struct Case {
    std::string text;
    std::string message;
  } const cases[] = {
      {head + "'epoch': 2})", "EpochTableMapEntry has no such attribute: epoch"},
      {head + "'SwiVariant': 'us'})", "EpochTableMapEntry has no such attribute: SwiVariant"},
      {head + "'swiVariant': 'us', 'hwEpoch': 2", "premature end of value type EpochTableMapEntry"},
      {head, "premature end of value type EpochTableMapEntry"},
      {head + "'swiVariant': 'uk'})", "swiVariant: SwiVariant"},
      {head + "'feature': 'loopguard'})", "feature: EpochFeature"},
      {head + "'feature': loopGuard})",
       "feature: expected a quoted string at column 52, found 'l'"},
      {head + "'hwEpoch': two})", "hwEpoch: expected a decimal number at column 52, found 't'"},
      {head + "'hwEpoch': 99999999999999999999})",
       "hwEpoch: decimal number at column 52 is outside the signed 64-bit range"},
      {head + "'hwEpoch': 2 'feature': 'loopGuard'})", "expected \", \" at column 54, found '\\''"},
      {head + "'hwEpoch' 2})", "expected \" : \" at column 51, found '2'"},
      {head + "'hwEpoch': 2,})", "expected a quoted string at column 54, found '}'"},
      {head + "'hwEpoch': 2}", "expected \") \" at column 54, found end of text"},
      {"Value(\"HwEpoch::EpochTableMapEntry\", ** {})",
       "expected \" 'HwEpoch::EpochTableMapEntry'\" at column 6, found '\"'"},
      {"Value('HwEpoch::Other', ** {})",
       "expected \" 'HwEpoch::EpochTableMapEntry'\" at column 16, found 'O'"},
      {"Value('HwEpoch::EpochTableMapEntry', * * {})", "expected \" **\" at column 38, found ' '"},
      {"", "expected \" Value\" at column 0, found end of text"},
      {head + "})x", "junk at column 43 deserializing " + head + "})x"},
      {head + "}) )", "junk at column 44 deserializing " + head + "}) )"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(rangeMessage([&] { parse(String8(c.text)); }), c.message) << c.text;
  }
}

}  // namespace
