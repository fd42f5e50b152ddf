/*
 * Pins down how hardware epoch texts are read, compared and refused. There are two standards of
 * acceptance: parseEpoch and isWellFormedEpoch follow the lenient reader, while isEpochText takes
 * plain digits, a point and digits. epochCmp and mostRestrictiveEpoch look at the parsed major
 * alone, yet raise RangeException for a malformed minor too. Each test walks a table of cases.
 */
#include "HwEpoch/EpochStrings.h"

#include <gtest/gtest.h>

#include <string>

#include "Kiv/core/Exception.h"

namespace {

using HwEpoch::U32;
using Kiv::String8;

TEST(EpochStrings, ParseReadsMajorAndMinor) {
  // The expected numbers are unsigned while the text is read as signed, so -1 becomes 0xffffffff
  // and -2 becomes 0xfffffffe. Blanks and a sign may precede either number, and text after the
  // minor is ignored.
  struct Case {
    char const* text;
    U32 major;
    U32 minor;
  } const cases[] = {
      {"02.00", 2, 0},
      {"2.0", 2, 0},
      {"02.07", 2, 7},
      {"100.00", 100, 0},
      {" 02.00", 2, 0},
      {"02.00abc", 2, 0},
      {"02. 05", 2, 5},
      {"-1.00", 0xffffffffu, 0},
      {"03.-2", 3, 0xfffffffeu},
      {"+4.+1", 4, 1},
      // The int range, whatever the count of leading zeros.
      {"2147483647.00", 0x7fffffffu, 0},
      {"-2147483648.2147483647", 0x80000000u, 0x7fffffffu},
      {"000000000000002.00", 2, 0},
  };
  for (auto const& c : cases) {
    // No case expects 77, so an output that parseEpoch failed to write shows up.
    U32 major = 77;
    U32 minor = 77;
    HwEpoch::parseEpoch(c.text, &major, &minor);
    EXPECT_EQ(major, c.major) << c.text;
    EXPECT_EQ(minor, c.minor) << c.text;
    EXPECT_TRUE(HwEpoch::isWellFormedEpoch(c.text)) << c.text;
  }
}

// What a person may hand in: digits, a point, digits. The readers' leniency (blanks, signs,
// trailing text) is refused here, as are texts the readers refuse.
TEST(EpochStrings, EpochTextIsDigitsPointDigits) {
  // The text is a std::string so that the last case can carry a NUL byte: its 7 bytes must not be
  // cut to the acceptable 02.00.
  struct Case {
    std::string text;
    bool accepted;
  } const cases[] = {
      {"02.00", true},
      {"2.0", true},
      {"100.00", true},
      {"01.03", true},
      {" 02.00", false},
      {"02.00 ", false},
      {"02.00abc", false},
      {"-1.00", false},
      {"+2.00", false},
      {"02. 05", false},
      {"02.-1", false},
      {"02", false},
      {"02.", false},
      {".00", false},
      {"", false},
      {"zz", false},
      {"4294967296.00", false},
      {std::string("02.00\0x", 7), false},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(HwEpoch::isEpochText(String8(c.text)), c.accepted) << '"' << c.text << '"';
  }
}

TEST(EpochStrings, CmpOrdersByMajorAlone) {
  // The major compares as an unsigned number: 2.0 equals 02.00, and -1.00 ranks above 99.00
  // because its major is 0xffffffff. The minor does not break a tie.
  struct Case {
    char const* a;
    char const* b;
    int result;
  } const cases[] = {
      {"03.00", "02.00", 1},  {"02.00", "03.00", -1},    {"02.00", "02.00", 0},
      {"02.00", "02.05", 0},  {"02.05", "02.00", 0},     {"10.00", "09.00", 1},
      {"09.00", "10.00", -1}, {"2.0", "02.00", 0},       {"-1.00", "99.00", 1},
      {"00.00", "-1.00", -1}, {" 02.00", "02.00abc", 0},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(HwEpoch::epochCmp(c.a, c.b), c.result) << c.a << " vs " << c.b;
  }
}

TEST(EpochStrings, MostRestrictiveReturnsOneOfItsArguments) {
  // The higher major wins and a tie gives b, even when a has the higher minor, as with 02.05 and
  // 02.00. Comparison as text would choose 9.00 over 10.00; by number 10.00 wins.
  struct Case {
    char const* a;
    char const* b;
    bool first;  // whether a (else b) is the result
  } const cases[] = {
      {"03.00", "02.00", true},  {"02.00", "03.00", false}, {"02.05", "02.00", false},
      {"02.00", "02.05", false}, {"00.00", "00.00", false}, {"00.00", "04.01", false},
      {"04.01", "00.00", true},  {"10.00", "9.00", true},
  };
  for (auto const& c : cases) {
    String8 const a(c.a);
    String8 const b(c.b);
    String8 const result = HwEpoch::mostRestrictiveEpoch(a, b);
    // Sharing data shows that an argument itself came back, not an equal text built anew.
    EXPECT_TRUE(result.sharesDataWith(c.first ? a : b)) << c.a << " vs " << c.b;
    // (Short equal texts are the same data whichever one comes back.)
    if (a != b) {
      EXPECT_FALSE(result.sharesDataWith(c.first ? b : a)) << c.a << " vs " << c.b;
    }
  }
}

TEST(EpochStrings, MalformedTextsRaiseAndNeverAbort) {
  // Messages quote the text with newline, NUL and quote escaped. Without the range check
  // 4294967296 would wrap to major 0, and the minor 4294967297 to 1.
  struct Case {
    std::string text;
    char const* message;
  } const cases[] = {
      {"", "malformed hardware epoch ''"},
      {"02", "malformed hardware epoch '02'"},
      {"02.", "malformed hardware epoch '02.'"},
      {"x2.00", "malformed hardware epoch 'x2.00'"},
      {"02.xx", "malformed hardware epoch '02.xx'"},
      {"02 .00", "malformed hardware epoch '02 .00'"},
      {"02\n", "malformed hardware epoch '02\\n'"},
      {"it's", "malformed hardware epoch 'it\\'s'"},
      {std::string("02\0.00", 6), "malformed hardware epoch '02\\x00.00'"},
      // Numbers that do not fit an int would wrap to another epoch.
      {"4294967296.00", "malformed hardware epoch '4294967296.00'"},
      {"2147483648.00", "malformed hardware epoch '2147483648.00'"},
      {"-2147483649.00", "malformed hardware epoch '-2147483649.00'"},
      {"02.4294967297", "malformed hardware epoch '02.4294967297'"},
      {"99999999999999999999.00", "malformed hardware epoch '99999999999999999999.00'"},
  };
  String8 const good("02.00");
  for (auto const& c : cases) {
    String8 const bad{std::string_view(c.text)};
    EXPECT_FALSE(HwEpoch::isWellFormedEpoch(bad)) << c.message;
    U32 major = 77;
    U32 minor = 77;
    try {
      HwEpoch::parseEpoch(bad, &major, &minor);
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (Kiv::RangeException const& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // Both outputs stay untouched even if the major was readable, as in 02.xx, so a caller is not
    // left with half an epoch.
    EXPECT_EQ(major, 77u) << "written on a refusal: " << c.message;
    EXPECT_EQ(minor, 77u) << "written on a refusal: " << c.message;
    EXPECT_THROW(HwEpoch::epochCmp(bad, good), Kiv::RangeException) << c.message;
    EXPECT_THROW(HwEpoch::epochCmp(good, bad), Kiv::RangeException) << c.message;
    EXPECT_THROW(HwEpoch::mostRestrictiveEpoch(bad, good), Kiv::RangeException) << c.message;
    EXPECT_THROW(HwEpoch::mostRestrictiveEpoch(good, bad), Kiv::RangeException) << c.message;
  }
}

}  // namespace
