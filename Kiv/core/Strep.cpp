/*
 * Converts strings and integers to a quoted or decimal text form and reads such text back. The
 * writers build a new string, and string bytes that are not printable ASCII become backslash
 * escapes that the string reader decodes again. The readers work on a private copy of the caller's
 * position and store it back only on success, so a throw leaves that position where it was. Calls
 * can therefore be chained over one text, with requireEndOfText last to reject leftovers.
 */
#include "Kiv/core/Strep.h"

#include <charconv>
#include <string>

#include "Kiv/core/Exception.h"

namespace Kiv {

namespace {

using Pos = String8::IteratorConst;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// May stop at `end`, so callers must test for that before they dereference.
void skipSpace(Pos& pos, Pos const& end) {
  while (pos != end && isSpace(*pos)) ++pos;
}

long long column(Pos const& pos) {
  return static_cast<long long>(pos.offset());
}

char const kHexDigits[] = "0123456789abcdef";

void appendEscaped(std::string& out, std::string_view bytes) {
  for (char c : bytes) {
    // Unsigned, because where char is signed a byte from 0x80 up would be negative and give a
    // wrong index into the digit table. Byte 0xe9 comes out as \xe9.
    auto const b = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (b < 0x20 || b >= 0x7f) {
          out += "\\x";
          out += kHexDigits[b >> 4];
          out += kHexDigits[b & 0xf];
        } else {
          out += c;
        }
    }
  }
}

// ", found 'x'" or ", found end of text": what a reader met where it expected something else.
String8 found(Pos const& pos, Pos const& end) {
  if (pos == end) return ", found end of text";
  std::string text = ", found '";
  appendEscaped(text, std::string_view(pos.ptr(), 1));
  text += '\'';
  return String8(text);
}

}  // namespace

String8 valueToStrep(String8 const& value) {
  std::string out;
  // Room for the two quotes only; an escaped byte takes two or four characters, so the string may
  // still grow.
  out.reserve(value.length() + 2);
  out += '\'';
  appendEscaped(out, value.view());
  out += '\'';
  return String8(out);
}

String8 valueToStrep(Name const& value) {
  // The cast selects the String8 overload; without it this function would call itself forever.
  return valueToStrep(static_cast<String8 const&>(value));
}

String8 valueToStrep(U64 value) {
  // The largest 64-bit value, 18446744073709551615, has exactly 20 digits, and to_chars writes no
  // terminating zero.
  char digits[20];
  auto const result = std::to_chars(digits, digits + sizeof digits, value);
  return String8(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

// The unnamed pointer only selects the overload by result type; its value is never read.
String8 sequenceToValue(Pos& pos, Pos const& end, String8*) {
  Pos p = pos;
  skipSpace(p, end);
  if (p == end || (*p != '\'' && *p != '"')) {
    throwRangeException(format("expected a quoted string at column %lld", column(p)) +
                        found(p, end));
  }
  Pos const open = p;
  char const quote = *p++;
  std::string value;
  for (;;) {
    // Copy the run up to the next quote or backslash in one piece.
    Pos run = p;
    while (p != end && *p != quote && *p != '\\') ++p;
    value.append(run.ptr(), static_cast<std::size_t>(p - run));
    if (p == end) {
      throwRangeException(format("unterminated string starting at column %lld", column(open)));
    }
    // Only the quote kind that opened the string closes it, so "it's" needs no escape.
    if (*p == quote) break;
    Pos const backslash = p++;
    if (p == end) {
      throwRangeException(format("unterminated string starting at column %lld", column(open)));
    }
    switch (char const c = *p++) {
      case '\\':
      case '\'':
      case '"':
        value += c;
        break;
      case 'n':
        value += '\n';
        break;
      case 't':
        value += '\t';
        break;
      case 'r':
        value += '\r';
        break;
      case 'x': {
        int const high = p != end ? hexDigitValue(*p) : -1;
        // Looks at the second digit only after a valid first one, so `p + 1` never goes beyond
        // `end`.
        int const low = high >= 0 && p + 1 != end ? hexDigitValue(*(p + 1)) : -1;
        if (low < 0) {
          throwRangeException(format("bad escape at column %lld: \\x needs two hexadecimal digits",
                                     column(backslash)));
        }
        // Exactly two digits are taken: \x414 gives 4 * 16 + 1 = 65, 'A', followed by a plain '4'.
        value += static_cast<char>(high * 16 + low);
        p += 2;
        break;
      }
      default: {
        std::string shown = "\\";
        appendEscaped(shown, std::string_view(&c, 1));
        throwRangeException(
            format("bad escape '%s' at column %lld", shown.c_str(), column(backslash)));
      }
    }
  }
  // `p` is on the closing quote here; the caller resumes just after it.
  pos = ++p;
  return String8(value);
}

S64 sequenceToValue(Pos& pos, Pos const& end, S64*) {
  Pos p = pos;
  skipSpace(p, end);
  Pos const start = p;
  bool negative = false;
  // The sign must touch the first digit: "+5" is read, "- 5" is rejected.
  if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p == end || !isDigit(*p)) {
    throwRangeException(format("expected a decimal number at column %lld", column(p)) +
                        found(p, end));
  }
  // The magnitude is gathered unsigned so that the most negative value is reachable.
  U64 const limit = negative ? U64{1} << 63 : (U64{1} << 63) - 1;
  U64 magnitude = 0;
  bool overflow = false;
  for (; p != end && isDigit(*p); ++p) {
    U64 const digit = static_cast<U64>(*p - '0');
    // Tested before multiplying, so the magnitude cannot wrap. With the positive limit
    // 9223372036854775807 and 922337203685477580 gathered, a 7 still fits, but an 8 lowers the
    // bound to 922337203685477579 and overflows.
    if (magnitude > (limit - digit) / 10) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + digit;
  }
  if (overflow) {
    throwRangeException(
        format("decimal number at column %lld is outside the signed 64-bit range", column(start)));
  }
  pos = p;
  // Negated while unsigned, since 2^63 has no positive signed counterpart to negate.
  return negative ? static_cast<S64>(U64{0} - magnitude) : static_cast<S64>(magnitude);
}

// A space in `pattern` matches any run of whitespace, even an empty one; other characters must
// match exactly. So " , " accepts a bare ",".
void needString(Pos& pos, Pos const& end, char const* pattern) {
  Pos p = pos;
  for (char const* c = pattern; *c; ++c) {
    if (*c == ' ') {
      skipSpace(p, end);
    } else if (p != end && *p == *c) {
      ++p;
    } else {
      throwRangeException(format("expected \"%s\" at column %lld", pattern, column(p)) +
                          found(p, end));
    }
  }
  pos = p;
}

// Trailing whitespace counts as junk too, unless the caller has skipped it first.
void requireEndOfText(Pos const& pos, Pos const& end, String8 const& text) {
  if (pos == end) return;
  // Appended rather than formatted with %s, so a text with zero bytes is shown whole.
  throwRangeException(format("junk at column %lld deserializing ", column(pos)) + text);
}

}  // namespace Kiv
