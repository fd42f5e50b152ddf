// The prefdl record reader: the one field walk over a card's identification record, the
// `readHeaders` function card insertion uses to learn the card's hardware epoch major, and a
// decoder that shows a whole record (with the reason a malformed one is refused) for the
// command-line tool.
//
// A prefdl record is ASCII text: a four-character format version ("0000" to "0003"), the rest of a
// fixed header whose size depends on the version (32, 45, 30 or 4 characters counted from the
// start), then fields one after another. A field is a two-character hexadecimal code, a
// four-character hexadecimal data length n and n data characters; code 0 ends the fields. Code 0x11
// holds the hardware epoch "major.minor". Both header numbers are read the way `strtol` base 16
// reads them (blanks and a sign before the digits are taken, no digits at all gives 0).
//
// Ownership: the walker and `readHeaders` only look at the caller's text and keep nothing after
// they return; the walker keeps a plain pointer to the text, which the caller keeps alive while the
// walker lives. `decodePrefdl` returns values it owns.
//
// Threads: everything here is pure; any thread may call it, on any number of records at once.
//
// Typical use:
//   int major = 0;
//   if (HwEpoch::readHeaders(record, length, &major) != 0) { /* refuse the card */ }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace HwEpoch {

// The field code of the hardware epoch.
inline constexpr int kPrefdlHwEpochCode = 0x11;

// Why a record is malformed.
enum class PrefdlError : std::uint8_t {
  none,
  unknownVersion,  // the first four characters are none of "0000".."0003", or there are fewer
  codeCutOff,      // the record ends before a field's two code characters
  lengthCutOff,    // the record ends before a field's four data-length characters
  negativeLength,  // a field's data length reads as a negative number
  dataOverrun,     // a field's declared data runs past the end of the record
  badEpoch,        // the first 0x11 field does not read as major.minor
  recordTooLong,   // (decoder only) a record longer than an int can count
};

// Where one field lies in the record. On a fault, the parts read before the fault are filled in.
struct PrefdlField {
  int offset = 0;      // position of the field's code
  int code = 0;        // as read; may be negative (a sign is taken) and is 0 for the end marker
  int length = 0;      // declared data length
  int dataOffset = 0;  // offset + 6
};

struct PrefdlEpoch {
  int major = 0;
  int minor = 0;
};

// The field walk. Each `next()` reads one field and says what it found; it never allocates, never
// reads a header character at or past `length`, and moves forward by at least six characters a
// field, so a walk is linear and ends within `length`.
//
// The first field with code 0x11 decides the hardware epoch: its first five data characters (the
// declared length does not shorten this; a zero byte does) are read with "%02d.%02d", so "1.5" in
// front of "00" reads as 1 and 50, "123.45" is malformed, "-1.05" gives -1. Such a field is
// reported as `hwEpoch` when it reads, as a `badEpoch` fault otherwise. Later 0x11 fields are plain
// fields.
//
// Precondition: `text` is not null and has a zero byte at or after `length` (the epoch copy may
// look up to five characters past a short field, but stops at that zero byte).
class PrefdlWalker {
 public:
  enum class Step : std::uint8_t {
    field,    // field() is a complete field; call next() for the one after it
    hwEpoch,  // field() is the first 0x11 field and hwEpoch() its numbers; the walk may go on
    end,      // field() is the end marker (code 0); the record is well formed
    fault,    // the record is malformed: error(), errorOffset(), and field() as far as it was read
  };

  PrefdlWalker(const char* text, int length) noexcept;

  // After `end` or `fault`, every further call gives the same step again.
  Step next() noexcept;

  int version() const noexcept { return version_; }  // 0 to 3, or -1 when unknown
  int headerSize() const noexcept;                   // 0 when the version is unknown
  const PrefdlField& field() const noexcept { return field_; }
  PrefdlEpoch hwEpoch() const noexcept { return epoch_; }
  // The up to five characters the epoch was read from (for showing a bad one).
  std::string_view epochText() const noexcept { return epochText_; }
  PrefdlError error() const noexcept { return error_; }
  // Offset of the field whose reading failed, 0 for a version fault.
  int errorOffset() const noexcept { return errorOffset_; }

 private:
  Step fault(PrefdlError error, int offset) noexcept;

  const char* text_;  // the caller's record; the caller keeps it alive while the walker lives
  int length_;
  int version_ = -1;
  long long pos_ = 0;
  bool epochSeen_ = false;
  Step last_ = Step::field;
  bool done_ = false;
  PrefdlField field_;
  PrefdlEpoch epoch_;
  char epochText_[6] = {};
  PrefdlError error_ = PrefdlError::none;
  int errorOffset_ = 0;
};

// Reads the hardware epoch major of a prefdl record.
//
// `length` is the number of characters that may be examined: the stored text's length for a
// record from the prefdl store, the buffer capacity 65536 for a record read from hardware (whose
// zero-filled tail then reads as the end code). `text` must be zero-terminated at or after
// `length`; `hwEpochMajor` must not be null.
//
// Returns 0 and stores the major of the first 0x11 field, or 0 when the fields end without one.
// Returns -1 for a malformed record, leaving *hwEpochMajor as it was. A record whose version is
// none of the four is malformed like any other, so the caller refuses the card instead of the
// process stopping on it.
int readHeaders(const char* text, int length, int* hwEpochMajor) noexcept;

// A field as the decoder shows it.
struct PrefdlDecodedField {
  int offset = 0;
  int code = 0;
  int length = 0;    // declared data length
  std::string data;  // the `length` data characters
};

struct PrefdlFault {
  PrefdlError error = PrefdlError::none;
  int offset = 0;      // as PrefdlWalker::errorOffset
  std::string reason;  // one line, see decodePrefdl
};

struct PrefdlDecoding {
  std::string version;  // the four version characters, empty when unknown
  int headerSize = 0;   // 0 when the version is unknown
  // Every complete field in record order, up to the end marker or a fault; a 0x11 field that does
  // not read as an epoch is listed too.
  std::vector<PrefdlDecodedField> fields;
  int hwEpochField = -1;  // index in `fields` of the deciding 0x11 field, -1 when none
  std::optional<PrefdlEpoch> hwEpoch;
  int endOffset = -1;  // offset of the end marker, -1 when the walk did not reach one
  // Why readHeaders refuses the record; empty when it accepts it.
  std::optional<PrefdlFault> fault;
  // The decoder walks on past the deciding 0x11 field so that a person sees every field; a flaw
  // found there is reported here and, like the fields there, never read by the system.
  std::optional<PrefdlFault> faultAfterEpoch;

  bool ok() const noexcept { return !fault.has_value(); }
  // What readHeaders stores for an accepted record.
  int hwEpochMajor() const noexcept { return hwEpoch ? hwEpoch->major : 0; }
};

// Decodes a whole record with the same walk as readHeaders, so `ok()` and `hwEpochMajor()` always
// agree with it for `length == record.size()`. The record is copied so that a zero byte follows it;
// a record read from hardware is passed with its capacity, e.g. std::string_view(buffer, 65536).
//
// Reasons, by error (offsets count from the start of the record; "remain" counts the characters
// from the part's position to the end of the record):
//   unknownVersion  record begins with "0004", which is none of the versions 0000 to 0003
//                   record is 3 characters long, too short for its 4-character version
//   codeCutOff      field at offset 4 needs 2 characters for its code but only 0 remain
//   lengthCutOff    field 0x21 at offset 4 needs 4 characters for its data length but only 2 remain
//   negativeLength  field 0x11 at offset 4 declares a negative data length (-10)
//   dataOverrun     field 0x11 at offset 4 declares 9 data bytes but only 5 remain
//   badEpoch        field 0x11 at offset 4 holds "xx.yy", which does not read as major.minor
//   recordTooLong   record is 3000000000 bytes long, more than the reader examines (2147483647)
// Characters outside printable ASCII are shown as \xNN; negative codes as e.g. -0x1.
PrefdlDecoding decodePrefdl(std::string_view record);

}  // namespace HwEpoch
