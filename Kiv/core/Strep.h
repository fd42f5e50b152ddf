// The framework's text forms ("streps"): how values are written as text and read back.
//
// Writers (`valueToStrep`) turn a value into its text form; readers (`sequenceToValue`,
// `needString`) read from a byte range [pos, end) of a string, move `pos` past what they consumed
// on success and leave it unchanged on failure. `strepToValue` reads one value from a whole text
// and refuses text left over after it. Every reader failure is a `Kiv::RangeException` whose
// message names what was expected and the 0-based byte column, counted from the start of the
// string the positions were taken from. Readers never abort on bad input: texts come from peers,
// callers and files.
//
// Quoted strings. The text form of a string is the string between apostrophes, with these escapes:
//   \\  backslash          \'  apostrophe
//   \n  newline (0x0a)     \t  tab (0x09)         \r  carriage return (0x0d)
//   \xHH  any other byte below 0x20, 0x7f and every byte 0x80..0xff (two lowercase hex digits)
// Every other byte, the double quote included, is written as it is, so every byte string, zero
// bytes included, has a text form made of printable ASCII only.
// The reader accepts more than the writer writes:
//   - optional white space (space, \t, \n, \v, \f, \r) before the opening quote;
//   - apostrophes or double quotes as delimiters (the other quote stands for itself inside);
//   - the escape \" as well, and upper- or lowercase hex digits after \x;
//   - any raw byte other than the closing quote and the backslash, including control bytes.
// It refuses a missing opening quote, an unterminated string and any other escape.
//
// Numbers. `valueToStrep(U64)` writes decimal digits. The signed reader takes optional white
// space, an optional sign (+ or -) and at least one decimal digit; it stops at the first byte that
// is not a digit. A value outside the signed 64-bit range is refused, never wrapped.
//
// Threads: every function is pure and may run on any thread. Positions do not keep their string
// alive: the caller keeps the string for as long as it reads.
//
//   Kiv::String8 text = Kiv::valueToStrep(Kiv::String8("it's"));   // 'it\'s'
//   auto pos = text.begin();
//   Kiv::String8 back = Kiv::sequenceToValue(pos, text.end(), static_cast<Kiv::String8*>(nullptr));
//   Kiv::S64 n = Kiv::strepToValue(Kiv::String8(" -42"), static_cast<Kiv::S64*>(nullptr));
#pragma once

#include "Kiv/core/String8.h"

namespace Kiv {

// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int hexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

String8 valueToStrep(String8 const& value);
String8 valueToStrep(Name const& value);
String8 valueToStrep(U64 value);

// Reads one quoted string (see above). The tag is not used; it selects the type.
String8 sequenceToValue(String8::IteratorConst& pos, String8::IteratorConst const& end,
                        String8* tag);
// Reads one signed 64-bit decimal number (see above). The tag is not used.
S64 sequenceToValue(String8::IteratorConst& pos, String8::IteratorConst const& end, S64* tag);

// Matches `pattern` at pos: each blank of the pattern skips optional white space, every other
// character must be there exactly. On a mismatch the message quotes the whole pattern and gives
// the column of the first byte that did not match.
void needString(String8::IteratorConst& pos, String8::IteratorConst const& end,
                char const* pattern);

// Raises "junk at column <offset of pos> deserializing <text>" unless pos has reached end. The one
// check behind every `strepToValue`.
void requireEndOfText(String8::IteratorConst const& pos, String8::IteratorConst const& end,
                      String8 const& text);

// Reads one value from the whole of `text` with `read(pos, end)` and refuses what is left over.
template <class Read>
auto strepToValueWith(String8 const& text, Read&& read) {
  String8::IteratorConst pos = text.begin();
  String8::IteratorConst const end = text.end();
  auto value = read(pos, end);
  requireEndOfText(pos, end, text);
  return value;
}

// The value that the whole of `text` holds. Generic over every type with a `sequenceToValue`
// (found in Kiv or by argument-dependent lookup); a type's header may declare an explicit
// specialization instead, defined in its library with `strepToValueWith`.
template <class T>
T strepToValue(String8 const& text, T* tag) {
  return strepToValueWith(
      text, [tag](String8::IteratorConst& pos, String8::IteratorConst const& end) -> T {
        return sequenceToValue(pos, end, tag);
      });
}

}  // namespace Kiv
