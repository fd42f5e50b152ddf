/*
 * Walks a prefdl record one field at a time, and gets both the hardware epoch major and the full
 * decoding from that single walk. The walker holds all the state: a position that moves only once
 * a field is known to fit, the field last read, and a latch that makes the end or a fault final.
 * `readHeaders` stops at the first step that decides the answer, while `decodePrefdl` goes on to
 * the end marker or a fault and copies out what it passes. The walker records only an error code
 * and offsets; the one-line reasons are worded afterwards from its state.
 */
#include "HwEpoch/prefdl/PrefdlReader.h"

#include <cassert>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Kiv/core/Strep.h"

namespace HwEpoch {

namespace {

// Header size of each format version, counted from offset 0 with the version included.
constexpr unsigned char kHeaderSizes[4] = {32, 45, 30, 4};

constexpr int kVersionLength = 4;
constexpr int kCodeLength = 2;
constexpr int kLengthLength = 4;
// `epochText_` holds six characters, so copying five leaves the terminating zero that sscanf
// needs. Change the two sizes together.
constexpr int kEpochTextLength = 5;

// A header number: its characters copied into a zero-filled scratch area (stopping at a zero
// byte), then read by strtol base 16 with all of strtol's leniency. When every character is a
// hexadecimal digit (the usual record) strtol would read them all, so they are read directly.
int readHexNumber(const char* at, int count) noexcept {
  int value = 0;
  int digits = 0;
  for (; digits < count; ++digits) {
    int const d = Kiv::hexDigitValue(at[digits]);
    if (d < 0) break;
    value = value * 16 + d;
  }
  // Falling short of `count` discards the partial value and lets strtol start over: " 5" gives 5,
  // "-00A" gives -10, "0x1F" gives 31, and "zz" gives 0.
  if (digits == count) return value;
  char scratch[6] = {};
  for (int i = 0; i < count && at[i] != '\0'; ++i) scratch[i] = at[i];
  // At most four characters: the value always fits an int.
  return static_cast<int>(std::strtol(scratch, nullptr, 16));
}

}  // namespace

PrefdlWalker::PrefdlWalker(const char* text, int length) noexcept : text_(text), length_(length) {
  assert(text != nullptr);
  // The length test comes first so that the comparison stays within the record.
  if (length_ >= kVersionLength && std::memcmp(text_, "000", 3) == 0 && text_[3] >= '0' &&
      text_[3] <= '3') {
    version_ = text_[3] - '0';
    // The header's length is not checked here. A four-character "0001" starts the walk at 45, and
    // the first `next()` then reports codeCutOff.
    pos_ = kHeaderSizes[version_];
  }
}

int PrefdlWalker::headerSize() const noexcept {
  return version_ < 0 ? 0 : kHeaderSizes[version_];
}

// Leaves `field_` alone, because the reason text is built from whatever had been read before the
// fault.
PrefdlWalker::Step PrefdlWalker::fault(PrefdlError error, int offset) noexcept {
  error_ = error;
  errorOffset_ = offset;
  done_ = true;
  last_ = Step::fault;
  return last_;
}

PrefdlWalker::Step PrefdlWalker::next() noexcept {
  if (done_) return last_;
  if (version_ < 0) return fault(PrefdlError::unknownVersion, 0);

  // pos_ never passes length_ (checked below before it moves), so it fits an int.
  const int p = static_cast<int>(pos_);
  // Starting from a fresh field keeps the previous field's code and length out of a fault report.
  field_ = PrefdlField{p, 0, 0, p + 6};
  // Both code characters must lie inside the record: with the field at 4, length 5 is refused and
  // length 6 passes.
  if (length_ <= pos_ + (kCodeLength - 1)) return fault(PrefdlError::codeCutOff, p);
  field_.code = readHexNumber(text_ + p, kCodeLength);
  // The end marker is tested before the length characters are required, so a record may stop right
  // after its "00".
  if (field_.code == 0) {
    done_ = true;
    last_ = Step::end;
    return last_;
  }
  if (length_ <= pos_ + (kCodeLength + kLengthLength - 1)) {
    return fault(PrefdlError::lengthCutOff, p);
  }
  field_.length = readHexNumber(text_ + p + kCodeLength, kLengthLength);
  // Must come before the position moves: a length of "-006" would cancel the six header characters
  // and leave the walk on the same field for ever.
  if (field_.length < 0) return fault(PrefdlError::negativeLength, p);
  // Computed as long long because the sum could overflow an int when the record is nearly INT_MAX
  // long.
  const long long nextPos = pos_ + field_.length + kCodeLength + kLengthLength;
  // Data may end exactly at the record's end, but the next call then reports codeCutOff, since an
  // end marker is still required.
  if (length_ < nextPos) return fault(PrefdlError::dataOverrun, p);
  pos_ = nextPos;

  if (field_.code != kPrefdlHwEpochCode || epochSeen_) return Step::field;
  epochSeen_ = true;
  const char* data = text_ + field_.dataOffset;
  for (int i = 0; i < kEpochTextLength && data[i] != '\0'; ++i) epochText_[i] = data[i];
  int major = 0;
  int minor = 0;
  // Both numbers must convert. On failure `field_` is already complete and within bounds, which
  // `decodePrefdl` relies on to list it.
  if (std::sscanf(epochText_, "%02d.%02d", &major, &minor) != 2) {
    return fault(PrefdlError::badEpoch, p);
  }
  epoch_ = PrefdlEpoch{major, minor};
  return Step::hwEpoch;
}

// Returns at the deciding epoch field, so flaws in later fields do not affect the result. The
// output is written only on the paths that return 0.
int readHeaders(const char* text, int length, int* hwEpochMajor) noexcept {
  assert(hwEpochMajor != nullptr);
  PrefdlWalker walker(text, length);
  for (;;) {
    switch (walker.next()) {
      case PrefdlWalker::Step::field:
        break;
      case PrefdlWalker::Step::hwEpoch:
        *hwEpochMajor = walker.hwEpoch().major;
        return 0;
      case PrefdlWalker::Step::end:
        *hwEpochMajor = 0;
        return 0;
      case PrefdlWalker::Step::fault:
        return -1;
    }
  }
}

namespace {

std::string printable(std::string_view text) {
  std::string out;
  // Taking each byte as unsigned keeps values from 0x80 up positive, so the escape has exactly two
  // digits. Quotes and backslashes are escaped too, as the result is shown between quotes.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

std::string codeText(int code) {
  char text[16];
  // Two characters give at least -15 ("-f"), so negating the code cannot overflow.
  if (code < 0) {
    std::snprintf(text, sizeof text, "-0x%x", -code);
  } else {
    std::snprintf(text, sizeof text, "0x%02x", code);
  }
  return text;
}

// `record` must be the text that was walked, since the remaining counts combine its size with the
// walker's offsets. With data at offset 10 in a 15-character record, 5 remain.
std::string faultReason(const PrefdlWalker& walker, std::string_view record) {
  const PrefdlField& f = walker.field();
  const long long size = static_cast<long long>(record.size());
  char line[256];
  switch (walker.error()) {
    case PrefdlError::unknownVersion:
      if (record.size() < static_cast<std::size_t>(kVersionLength)) {
        std::snprintf(line, sizeof line,
                      "record is %lld characters long, too short for its 4-character version",
                      size);
        return line;
      }
      return "record begins with \"" + printable(record.substr(0, kVersionLength)) +
             "\", which is none of the versions 0000 to 0003";
    case PrefdlError::codeCutOff:
      std::snprintf(line, sizeof line,
                    "field at offset %d needs 2 characters for its code but only %lld remain",
                    f.offset, size - f.offset);
      return line;
    case PrefdlError::lengthCutOff:
      std::snprintf(line, sizeof line,
                    "field %s at offset %d needs 4 characters for its data length but only "
                    "%lld remain",
                    codeText(f.code).c_str(), f.offset, size - f.offset - kCodeLength);
      return line;
    case PrefdlError::negativeLength:
      std::snprintf(line, sizeof line, "field %s at offset %d declares a negative data length (%d)",
                    codeText(f.code).c_str(), f.offset, f.length);
      return line;
    case PrefdlError::dataOverrun:
      std::snprintf(line, sizeof line,
                    "field %s at offset %d declares %d data bytes but only %lld remain",
                    codeText(f.code).c_str(), f.offset, f.length, size - f.dataOffset);
      return line;
    case PrefdlError::badEpoch:
      return "field " + codeText(f.code) + " at offset " + std::to_string(f.offset) + " holds \"" +
             printable(walker.epochText()) + "\", which does not read as major.minor";
    // Listed so that the switch names every error; `decodePrefdl` reports recordTooLong itself
    // before it creates a walker.
    case PrefdlError::none:
    case PrefdlError::recordTooLong:
      break;
  }
  assert(false && "the walker reports no such fault");
  return {};
}

}  // namespace

PrefdlDecoding decodePrefdl(std::string_view record) {
  PrefdlDecoding out;
  // Checked before the size is narrowed to the int the walker takes.
  if (record.size() > static_cast<std::size_t>(INT_MAX)) {
    out.fault = PrefdlFault{PrefdlError::recordTooLong, 0,
                            "record is " + std::to_string(record.size()) +
                                " bytes long, more than the reader examines (" +
                                std::to_string(INT_MAX) + ")"};
    return out;
  }
  // The walk may look at the zero byte that ends the text; a string_view promises none.
  const std::string text(record);
  PrefdlWalker walker(text.c_str(), static_cast<int>(text.size()));
  if (walker.version() >= 0) {
    out.version = text.substr(0, kVersionLength);
    out.headerSize = walker.headerSize();
  }
  // Call only when the walker's field is complete, because the substring relies on the bounds the
  // walk has already checked.
  auto addField = [&] {
    const PrefdlField& f = walker.field();
    out.fields.push_back(PrefdlDecodedField{
        f.offset, f.code, f.length,
        text.substr(static_cast<std::size_t>(f.dataOffset), static_cast<std::size_t>(f.length))});
  };
  for (;;) {
    switch (walker.next()) {
      case PrefdlWalker::Step::field:
        addField();
        continue;
      case PrefdlWalker::Step::hwEpoch:
        addField();
        out.hwEpochField = static_cast<int>(out.fields.size()) - 1;
        out.hwEpoch = walker.hwEpoch();
        continue;
      case PrefdlWalker::Step::end:
        out.endOffset = walker.field().offset;
        return out;
      case PrefdlWalker::Step::fault: {
        // The only fault raised after the field's data was found to fit; for the others the length
        // may be unread, negative or too large.
        if (walker.error() == PrefdlError::badEpoch) addField();
        PrefdlFault fault{walker.error(), walker.errorOffset(), faultReason(walker, record)};
        // Once the epoch is known `readHeaders` would already have returned 0, so a later fault is
        // kept apart and `ok()` stays true.
        if (out.hwEpoch) {
          out.faultAfterEpoch = std::move(fault);
        } else {
          out.fault = std::move(fault);
        }
        return out;
      }
    }
  }
}

}  // namespace HwEpoch
