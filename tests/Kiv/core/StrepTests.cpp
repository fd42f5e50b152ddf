/*
 * Checks the text form of strings and numbers: writing it, reading it back from a moving position,
 * matching fixed patterns, and reading a whole text as one value. Most tests run a table of cases
 * that gives either the value and the bytes consumed, or the exact error message. Two rules run
 * through the readers: success leaves the position just past what was read, and a refusal throws a
 * range exception and leaves the position where it was. Columns count bytes from 0 at the start of
 * the text, leading white space included.
 */
#include "Kiv/core/Strep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Kiv/core/Exception.h"
#include "support/RangeMessage.h"

namespace {

using Kiv::test::rangeMessage;

using Kiv::S64;
using Kiv::String8;

// The view carries the length, so zero bytes inside the string survive; a plain character pointer
// would end at the first one.
String8 bytes(std::string const& s) {
  return String8(std::string_view(s));
}

// Null pointers that only pick the overload by their type; there is no object behind them.
String8* const kString = nullptr;
S64* const kS64 = nullptr;

std::string allBytes() {
  std::string s;
  // The counter is an int because a char could never reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

TEST(StrepString, WritesTheQuotedForm) {
  struct Case {
    // A std::string, so that a case can hold a zero byte. In the written form the single quote and
    // the backslash are escaped but the double quote is not, and bytes without a short escape that
    // are below a space or from 0x7f up become two lowercase hex digits.
    std::string value;
    char const* text;
  } const cases[] = {
      {"", "''"},
      {"us", "'us'"},
      {"it's", R"('it\'s')"},
      {"a\\b", R"('a\\b')"},
      {"say \"hi\"", R"('say "hi"')"},
      {"l1\nl2\tx\r", R"('l1\nl2\tx\r')"},
      {std::string("\0a", 2), R"('\x00a')"},
      {"\x1f\x7f\x80\xff", R"('\x1f\x7f\x80\xff')"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(Kiv::valueToStrep(bytes(c.value)), c.text) << c.text;
    // A Name must be written just like a string of the same bytes.
    EXPECT_EQ(Kiv::valueToStrep(Kiv::Name(bytes(c.value))), c.text) << c.text;
  }
}

TEST(StrepString, EveryByteStringRoundTrips) {
  std::string const every = allBytes();
  // The doubled string puts byte 0 right after byte 255, and the last one sets quotes and
  // backslashes side by side, where a reader that is one byte off would end the string too early.
  for (std::string const& value :
       {std::string(), every, every + every, std::string(3, '\0'), std::string("\\'\\\"")}) {
    String8 const text = Kiv::valueToStrep(bytes(value));
    auto pos = text.begin();
    EXPECT_EQ(Kiv::sequenceToValue(pos, text.end(), kString).stdString(), value);
    EXPECT_EQ(pos, text.end());
  }
}

TEST(StrepString, ReaderAcceptsTheDocumentedExtras) {
  struct Case {
    char const* text;
    std::string value;
    // Where reading must stop: in the first case three white space bytes and the four of 'us' make
    // 7, and the comma is left for the next reader.
    long long consumed;
  } const cases[] = {
      {" \t\n'us', 'x'", "us", 7},
      {"\"us\"", "us", 4},
      {R"("it's")", "it's", 6},
      {R"('say \"x\"')", "say \"x\"", 11},
      {R"('\xC3\xa9')", "\xc3\xa9", 10},
      {"'raw\x01\xfe'", "raw\x01\xfe", 7},
      {"''tail", "", 2},
  };
  for (auto const& c : cases) {
    String8 const text(c.text);
    auto pos = text.begin();
    EXPECT_EQ(Kiv::sequenceToValue(pos, text.end(), kString).stdString(), c.value) << c.text;
    EXPECT_EQ(pos.offset(), c.consumed) << c.text;
  }
}

TEST(StrepString, RefusalsNameTheFaultAndLeaveThePosition) {
  struct Case {
    char const* text;
    // An unterminated string is reported at its opening quote and a bad escape at its backslash:
    // in 'ab\q' the backslash is byte 3. A double quote does not close a string opened with a
    // single one.
    char const* message;
  } const cases[] = {
      {"", "expected a quoted string at column 0, found end of text"},
      {"   ", "expected a quoted string at column 3, found end of text"},
      {"  us", "expected a quoted string at column 2, found 'u'"},
      {"\x01", "expected a quoted string at column 0, found '\\x01'"},
      {"'us", "unterminated string starting at column 0"},
      {" 'us\"", "unterminated string starting at column 1"},
      {"'us\\", "unterminated string starting at column 0"},
      {"'a\\'", "unterminated string starting at column 0"},
      {"'ab\\q'", "bad escape '\\q' at column 3"},
      {"'\\0'", "bad escape '\\0' at column 1"},
      {"'\\x4'", "bad escape at column 1: \\x needs two hexadecimal digits"},
      {"'\\xg0'", "bad escape at column 1: \\x needs two hexadecimal digits"},
      {"'\\x", "bad escape at column 1: \\x needs two hexadecimal digits"},
  };
  for (auto const& c : cases) {
    String8 const text(c.text);
    auto pos = text.begin();
    EXPECT_EQ(rangeMessage([&] { Kiv::sequenceToValue(pos, text.end(), kString); }), c.message)
        << c.text;
    // Holds even when the fault came after several good bytes, so a caller can try another reading
    // from the same place.
    EXPECT_EQ(pos, text.begin()) << c.text;
  }
}

TEST(StrepNumber, WritesDecimalDigits) {
  EXPECT_EQ(Kiv::valueToStrep(Kiv::U64{0}), "0");
  EXPECT_EQ(Kiv::valueToStrep(Kiv::U64{2}), "2");
  // The largest unsigned value is written in full, but it lies beyond what the signed reader
  // accepts.
  EXPECT_EQ(Kiv::valueToStrep(~Kiv::U64{0}), "18446744073709551615");
}

TEST(StrepNumber, ReadsSignedDecimal) {
  struct Case {
    char const* text;
    S64 value;
    // Reading stops at the first byte that is not a digit, so a tab and -7 make 3 and the brace
    // stays. Leading zeros do not change the base: 007 is 7.
    long long consumed;
  } const cases[] = {
      {"0", 0, 1},
      {"  42", 42, 4},
      {"\t-7}", -7, 3},
      {"+7", 7, 2},
      {"007", 7, 3},
      {"12abc", 12, 2},
      {"9223372036854775807", INT64_MAX, 19},
      {"-9223372036854775808", INT64_MIN, 20},
      {"-0", 0, 2},
  };
  for (auto const& c : cases) {
    String8 const text(c.text);
    auto pos = text.begin();
    EXPECT_EQ(Kiv::sequenceToValue(pos, text.end(), kS64), c.value) << c.text;
    EXPECT_EQ(pos.offset(), c.consumed) << c.text;
  }
}

TEST(StrepNumber, RefusesNoDigitsAndOverflow) {
  struct Case {
    char const* text;
    // A missing digit is reported where it was expected, after any sign, and no space may follow
    // the sign. An overflow is reported where the number starts, sign included, so with one
    // leading space it is column 1.
    char const* message;
  } const cases[] = {
      {"", "expected a decimal number at column 0, found end of text"},
      {"  ", "expected a decimal number at column 2, found end of text"},
      {" -", "expected a decimal number at column 2, found end of text"},
      {"x1", "expected a decimal number at column 0, found 'x'"},
      {"- 1", "expected a decimal number at column 1, found ' '"},
      {"+-1", "expected a decimal number at column 1, found '-'"},
      {"9223372036854775808", "decimal number at column 0 is outside the signed 64-bit range"},
      {" -9223372036854775809", "decimal number at column 1 is outside the signed 64-bit range"},
      {"99999999999999999999999", "decimal number at column 0 is outside the signed 64-bit range"},
  };
  for (auto const& c : cases) {
    String8 const text(c.text);
    auto pos = text.begin();
    EXPECT_EQ(rangeMessage([&] { Kiv::sequenceToValue(pos, text.end(), kS64); }), c.message)
        << c.text;
    EXPECT_EQ(pos, text.begin()) << c.text;
  }
}

TEST(StrepNeedString, BlankStandsForOptionalWhiteSpace) {
  struct Case {
    char const* text;
    char const* pattern;
    // A blank in the pattern matches any run of white space, even none. For the text ": 2" and the
    // pattern " : " the first blank takes nothing, the colon one byte and the last blank one more,
    // which makes 2.
    long long consumed;
  } const cases[] = {
      {"(", " (", 1},          {" \t\n(x", " (", 4}, {"} ) ", "} ", 2},
      {"}", "} ", 1},          {": 2", " : ", 2},    {"  :2", " : ", 3},
      {"Value(", " Value", 5}, {"", " ", 0},         {"abc", "", 0},
  };
  for (auto const& c : cases) {
    String8 const text(c.text);
    auto pos = text.begin();
    Kiv::needString(pos, text.end(), c.pattern);
    EXPECT_EQ(pos.offset(), c.consumed) << c.text << " / " << c.pattern;
  }
}

TEST(StrepNeedString, MismatchNamesPatternAndColumn) {
  struct Case {
    char const* text;
    char const* pattern;
    // The whole pattern is quoted, but the column is that of the first byte that differs: Valve
    // agrees with Value up to column 3. White space is skipped only where the pattern has a blank,
    // so a newline between two stars is refused.
    char const* message;
  } const cases[] = {
      {"Valve(", " Value", "expected \" Value\" at column 3, found 'v'"},
      {"  [", " (", "expected \" (\" at column 2, found '['"},
      {"Val", " Value", "expected \" Value\" at column 3, found end of text"},
      {" *\n*", " **", "expected \" **\" at column 2, found '\\n'"},
  };
  for (auto const& c : cases) {
    String8 const text(c.text);
    auto pos = text.begin();
    EXPECT_EQ(rangeMessage([&] { Kiv::needString(pos, text.end(), c.pattern); }), c.message);
    EXPECT_EQ(pos, text.begin()) << c.text;
  }
}

TEST(StrepToValue, ReadsTheWholeTextOrNamesTheJunk) {
  EXPECT_EQ(Kiv::strepToValue(String8("'a b'"), kString), "a b");
  EXPECT_EQ(Kiv::strepToValue(String8(" -12"), kS64), -12);
  EXPECT_EQ(rangeMessage([] { Kiv::strepToValue(String8("'a' x"), kString); }),
            "junk at column 3 deserializing 'a' x");
  // White space is accepted before a value but not after it, so the trailing blank counts as junk.
  EXPECT_EQ(rangeMessage([] { Kiv::strepToValue(String8("12 "), kS64); }),
            "junk at column 2 deserializing 12 ");
  // The whole text is named, zero bytes included.
  try {
    Kiv::strepToValue(bytes(std::string("''\0z", 4)), kString);
    ADD_FAILURE() << "no range exception";
  } catch (Kiv::RangeException const& e) {
    // Compared as strings with an explicit length of 4, because a literal without it would end at
    // the zero byte and hide a message that was cut short.
    EXPECT_EQ(e.message().stdString(), "junk at column 2 deserializing " + std::string("''\0z", 4));
  }
}

}  // namespace
