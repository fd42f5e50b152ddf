// readHeaders and decodePrefdl over records from the store and from hardware. Each record is
// copied into a heap block of exactly its size plus the terminating zero, so that under
// AddressSanitizer a read past the end fails the test.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HwEpoch/prefdl/HardwareReader.h"
#include "HwEpoch/prefdl/PrefdlReader.h"

namespace {

using HwEpoch::decodePrefdl;
using HwEpoch::PrefdlError;
using HwEpoch::readHeaders;

// Preset into the major before each call, so that a refused record shows whether readHeaders left
// its out parameter alone. No case expects 77 as a real major, so the two cannot be confused.
constexpr int kUntouched = 77;

struct Parsed {
  int result;
  int major;
};

Parsed parse(const std::string& record) {
  // The length passed on leaves out the added zero, so an empty record becomes a block of one byte
  // examined with length 0.
  auto block = std::make_unique<char[]>(record.size() + 1);
  std::memcpy(block.get(), record.data(), record.size());
  block[record.size()] = '\0';
  int major = kUntouched;
  const int result = readHeaders(block.get(), static_cast<int>(record.size()), &major);
  return {result, major};
}

// A record as card insertion reads it from hardware: the buffer, zero beyond the record, examined
// to its capacity.
struct HardwareRecord {
  std::vector<char> buffer = std::vector<char>(HwEpoch::kPrefdlBufferSize, '\0');
  explicit HardwareRecord(const std::string& record) {
    // Nothing here bounds the copy: the record must fit the buffer. The capacity cases below
    // assert that before they construct this type.
    std::memcpy(buffer.data(), record.data(), record.size());
  }
  // The view spans the whole read length, zeros included, so the decoder has to find the record's
  // end by itself. It points into this object's buffer and must not outlive it.
  std::string_view view() const { return {buffer.data(), HwEpoch::kPrefdlReadLength}; }
  Parsed parse() const {
    int major = kUntouched;
    const int result = readHeaders(buffer.data(), HwEpoch::kPrefdlReadLength, &major);
    return {result, major};
  }
};

struct RecordCase {
  const char* name;
  std::string record;
  int result;
  int major;  // kUntouched where the result is -1
};

// A field is two characters of hexadecimal code, four of hexadecimal length, then the data:
// "210003abc" is code 0x21 with three bytes. Code 0x11 holds the epoch, and the first one decides
// the verdict, which is why a record may end straight after it while one that ends after another
// field is refused. A record without an epoch that reaches its end marker is accepted with major
// 0.
TEST(ReadHeaders, RecordCases) {
  // The fillers bring the headers to 32, 45 and 30 characters, and the first field starts right
  // after. A 0000 record with its fields at offset 4 is therefore refused: its 17 characters do
  // not even fill the header.
  const std::string header0000 = "0000" + std::string(28, 'h');
  const std::string header0001 = "0001" + std::string(41, 'h');
  const std::string header0002 = "0002" + std::string(26, 'h');
  const RecordCase cases[] = {
      {"epoch field",
       "0003"
       "110005"
       "02.00"
       "00",
       0, 2},
      {"other field skipped",
       "0003"
       "210003abc"
       "110005"
       "03.07"
       "00",
       0, 3},
      {"no epoch field",
       "0003"
       "00",
       0, 0},
      {"version alone", "0003", -1, kUntouched},
      {"declared length past the end",
       "0003"
       "110009"
       "02.00",
       -1, kUntouched},
      {"epoch not numbers",
       "0003"
       "110005"
       "xx.yy"
       "00",
       -1, kUntouched},
      {"0000 header skipped",
       header0000 + "110005"
                    "01.00"
                    "00",
       0, 1},
      {"0000 fields inside the header",
       "0000"
       "110005"
       "01.00"
       "00",
       -1, kUntouched},
      {"0001 header skipped",
       header0001 + "110005"
                    "04.00"
                    "00",
       0, 4},
      {"0002 header skipped",
       header0002 + "110005"
                    "05.00"
                    "00",
       0, 5},
      {"short epoch read past its field",
       "0003"
       "110003"
       "1.5"
       "00",
       0, 1},
      {"negative data length",
       "0003"
       "11-00A"
       "02.00"
       "00",
       -1, kUntouched},
      {"blank code ends the fields",
       "0003"
       "  ",
       0, 0},
      {"only the first epoch field counts",
       "0003"
       "110005"
       "03.00"
       "110005"
       "xx.yy"
       "00",
       0, 3},
      {"three-digit major",
       "0003"
       "110006"
       "123.45"
       "00",
       -1, kUntouched},
      {"text after the minor's digits",
       "0003"
       "110005"
       "1.5x0"
       "00",
       0, 1},
      {"signed major",
       "0003"
       "110005"
       "-1.05"
       "00",
       0, -1},
      {"epoch field ends at the length",
       "0003"
       "110005"
       "02.00",
       0, 2},
      {"no room for the data length",
       "0003"
       "21",
       -1, kUntouched},
      {"no room for the code",
       "0003"
       "2",
       -1, kUntouched},
      {"field without end marker",
       "0003"
       "210002"
       "ab",
       -1, kUntouched},
      {"length with leading blanks",
       "0003"
       "21  03"
       "abc"
       "110005"
       "02.00"
       "00",
       0, 2},
      {"signed code skipped",
       "0003"
       "-10000"
       "110005"
       "02.00"
       "00",
       0, 2},
      {"unknown version",
       "0004"
       "110005"
       "02.00"
       "00",
       -1, kUntouched},
      {"version digit out of range",
       "000a"
       "00",
       -1, kUntouched},
      {"shorter than a version", "000", -1, kUntouched},
      {"empty", "", -1, kUntouched},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed got = parse(c.record);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.major, c.major);
    // The decoder reaches the same verdict over the same walk.
    const HwEpoch::PrefdlDecoding decoded = decodePrefdl(c.record);
    EXPECT_EQ(decoded.ok(), c.result == 0);
    // A refused record has no major to compare; for an accepted one without an epoch field the
    // decoder must give 0, as readHeaders does.
    if (c.result == 0) {
      EXPECT_EQ(decoded.hwEpochMajor(), c.major);
    }
  }
}

// The zeros behind the record do the work of an end marker, so a record cut after a whole field is
// accepted here, though RecordCases refuses one at its exact length. With nothing read the version
// itself is zeros, which fails. When ordinary fields fill the whole capacity, no zero is left to
// end the walk and the record is refused.
TEST(ReadHeaders, HardwareBufferEndsAtTheZeroTail) {
  struct Case {
    const char* name;
    std::string record;
    int result;
    int major;
  };
  // 0xFFEB is 65515, and 4 characters of version plus 6 of code and length precede the data. That
  // leaves room for exactly one more field of 6 + 5 characters, ending at 65536.
  const std::string filler =
      "21"
      "FFEB" +
      std::string(0xFFEB, 'f');  // ends at offset 65525
  const Case cases[] = {
      {"epoch field, no end marker",
       "0003"
       "110005"
       "01.00",
       0, 1},
      {"no epoch field, no end marker",
       "0003"
       "210003abc",
       0, 0},
      {"nothing read", "", -1, kUntouched},
      {"epoch field ends at the capacity",
       "0003" + filler +
           "110005"
           "02.00",
       0, 2},
      {"fields fill the capacity",
       "0003" + filler +
           "300005"
           "02.00",
       -1, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.record.size(), static_cast<std::size_t>(HwEpoch::kPrefdlReadLength));
    const HardwareRecord hw(c.record);
    const Parsed got = hw.parse();
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.major, c.major);
    EXPECT_EQ(decodePrefdl(hw.view()).ok(), c.result == 0);
  }
}

struct FaultCase {
  std::string record;
  PrefdlError error;
  // Where the faulty field starts, not where the characters run out; 0 when the version is at
  // fault. Behind "0003" and the 9 characters of "210003abc" the next field is at 13.
  int offset;
  const char* reason;
};

// Remaining characters are counted from the point the walk has reached: in "0003" "21" "00" the
// code is already consumed, so 2 remain for the length. Codes and lengths are read with their
// sign, so "-00A" is -10 and "-1" is shown as -0x1. In quoted data a control character or a quote
// appears as a hexadecimal escape.
TEST(DecodePrefdl, FaultsHaveReasonAndOffset) {
  const FaultCase cases[] = {
      {"0004"
       "00",
       PrefdlError::unknownVersion, 0,
       "record begins with \"0004\", which is none of the versions 0000 to 0003"},
      {"000", PrefdlError::unknownVersion, 0,
       "record is 3 characters long, too short for its 4-character version"},
      {"0003", PrefdlError::codeCutOff, 4,
       "field at offset 4 needs 2 characters for its code but only 0 remain"},
      {"0003"
       "210003abc"
       "1",
       PrefdlError::codeCutOff, 13,
       "field at offset 13 needs 2 characters for its code but only 1 remain"},
      {"0003"
       "21"
       "00",
       PrefdlError::lengthCutOff, 4,
       "field 0x21 at offset 4 needs 4 characters for its data length but only 2 remain"},
      {"0003"
       "-1",
       PrefdlError::lengthCutOff, 4,
       "field -0x1 at offset 4 needs 4 characters for its data length but only 0 remain"},
      {"0003"
       "11-00A"
       "02.00"
       "00",
       PrefdlError::negativeLength, 4,
       "field 0x11 at offset 4 declares a negative data length (-10)"},
      {"0003"
       "110009"
       "02.00",
       PrefdlError::dataOverrun, 4,
       "field 0x11 at offset 4 declares 9 data bytes but only 5 remain"},
      {"0003"
       "210003abc"
       "110005"
       "02.0",
       PrefdlError::dataOverrun, 13,
       "field 0x11 at offset 13 declares 5 data bytes but only 4 remain"},
      {"0003"
       "110005"
       "xx.yy"
       "00",
       PrefdlError::badEpoch, 4,
       "field 0x11 at offset 4 holds \"xx.yy\", which does not read as major.minor"},
      {"0003"
       "110005"
       "\x01x\"yy"
       "00",
       PrefdlError::badEpoch, 4,
       "field 0x11 at offset 4 holds \"\\x01x\\x22yy\", which does not read as major.minor"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.record);
    const HwEpoch::PrefdlDecoding decoded = decodePrefdl(c.record);
    // Ends the test here if the record was accepted, since the checks below dereference the fault.
    ASSERT_TRUE(decoded.fault.has_value());
    EXPECT_EQ(decoded.fault->error, c.error);
    EXPECT_EQ(decoded.fault->offset, c.offset);
    EXPECT_EQ(decoded.fault->reason, c.reason);
    EXPECT_EQ(parse(c.record).result, -1);
  }
}

TEST(DecodePrefdl, ShowsEveryField) {
  const HwEpoch::PrefdlDecoding d = decodePrefdl(
      "0003"
      "210003abc"
      "110005"
      "03.07"
      "300002xy"
      "00");
  EXPECT_TRUE(d.ok());
  EXPECT_EQ(d.version, "0003");
  EXPECT_EQ(d.headerSize, 4);
  ASSERT_EQ(d.fields.size(), 3u);
  // The fields take 9, 11 and 8 characters, so they start at 4, 4 + 9 = 13 and 13 + 11 = 24.
  EXPECT_EQ(d.fields[0].offset, 4);
  EXPECT_EQ(d.fields[0].code, 0x21);
  EXPECT_EQ(d.fields[0].data, "abc");
  EXPECT_EQ(d.fields[1].offset, 13);
  EXPECT_EQ(d.fields[1].length, 5);
  EXPECT_EQ(d.fields[1].data, "03.07");
  EXPECT_EQ(d.fields[2].offset, 24);
  EXPECT_EQ(d.fields[2].code, 0x30);
  EXPECT_EQ(d.fields[2].data, "xy");
  EXPECT_EQ(d.hwEpochField, 1);
  ASSERT_TRUE(d.hwEpoch.has_value());
  EXPECT_EQ(d.hwEpoch->major, 3);
  EXPECT_EQ(d.hwEpoch->minor, 7);
  // The offset of the end marker itself, 24 + 8 = 32, and not of the record's end at 34.
  EXPECT_EQ(d.endOffset, 32);
  EXPECT_FALSE(d.faultAfterEpoch.has_value());
}

// The system stops reading at the deciding epoch field; what lies after it is shown, and a flaw
// there does not turn an accepted record into a refused one.
TEST(DecodePrefdl, FlawAfterTheEpochLeavesTheVerdict) {
  const std::string record =
      "0003"
      "110005"
      "02.00"
      "21FFFF"
      "short";
  // The epoch field takes 11 characters from offset 4, so the flawed one starts at 15; it declares
  // 0xFFFF = 65535 bytes where 5 remain. No end is found, hence endOffset -1.
  const HwEpoch::PrefdlDecoding d = decodePrefdl(record);
  EXPECT_TRUE(d.ok());
  EXPECT_EQ(d.hwEpochMajor(), 2);
  EXPECT_EQ(d.endOffset, -1);
  ASSERT_TRUE(d.faultAfterEpoch.has_value());
  EXPECT_EQ(d.faultAfterEpoch->error, PrefdlError::dataOverrun);
  EXPECT_EQ(d.faultAfterEpoch->offset, 15);
  EXPECT_EQ(parse(record).result, 0);
}

TEST(DecodePrefdl, HardwareRecordEndsAtTheZeroTail) {
  const HardwareRecord hw(
      "0003"
      "210003abc"
      "110005"
      "01.00");
  // The end is the first zero, at 4 + 9 + 11 = 24, and the tail is not listed as a field.
  const HwEpoch::PrefdlDecoding d = decodePrefdl(hw.view());
  EXPECT_TRUE(d.ok());
  EXPECT_EQ(d.fields.size(), 2u);
  EXPECT_EQ(d.hwEpochMajor(), 1);
  EXPECT_EQ(d.endOffset, 24);
}

}  // namespace
