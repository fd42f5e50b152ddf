// The framework's string and number readers on arbitrary bytes.
//
// Properties: any byte string written with valueToStrep reads back whole and equal, consuming
// the whole text; on arbitrary input every reader gives a value or a Kiv::RangeException and never
// moves the position on a refusal; a number it reads agrees with std::from_chars.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Kiv/core/Exception.h"
#include "Kiv/core/Strep.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void readStrings(Kiv::String8 const& input) {
  auto pos = input.begin();
  try {
    Kiv::String8 const value =
        Kiv::sequenceToValue(pos, input.end(), static_cast<Kiv::String8*>(nullptr));
    check(pos > input.begin() && pos <= input.end());
    // What was read once writes and reads back to the same bytes.
    Kiv::String8 const again =
        Kiv::strepToValue(Kiv::valueToStrep(value), static_cast<Kiv::String8*>(nullptr));
    check(again == value);
  } catch (Kiv::RangeException const&) {
    check(pos == input.begin());
  }
}

void readNumbers(Kiv::String8 const& input) {
  auto pos = input.begin();
  try {
    Kiv::S64 const value = Kiv::sequenceToValue(pos, input.end(), static_cast<Kiv::S64*>(nullptr));
    // The same digits, after white space and a '+', read by the standard library.
    char const* first = input.charPtr();
    while (first < pos.ptr() && (*first == ' ' || (*first >= '\t' && *first <= '\r'))) ++first;
    if (*first == '+') ++first;
    Kiv::S64 expected = 0;
    auto const result = std::from_chars(first, pos.ptr(), expected);
    check(result.ec == std::errc() && result.ptr == pos.ptr() && expected == value);
  } catch (Kiv::RangeException const&) {
    check(pos == input.begin());
  }
}

void matchPatterns(Kiv::String8 const& input) {
  for (char const* pattern : {" Value", " ( ", "} ", " : "}) {
    auto pos = input.begin();
    try {
      Kiv::needString(pos, input.end(), pattern);
      check(pos <= input.end());
    } catch (Kiv::RangeException const&) {
      check(pos == input.begin());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string_view const bytes(reinterpret_cast<char const*>(data), size);
  Kiv::String8 const input(bytes);

  // Round trip: every byte string.
  Kiv::String8 const text = Kiv::valueToStrep(input);
  auto pos = text.begin();
  Kiv::String8 const back =
      Kiv::sequenceToValue(pos, text.end(), static_cast<Kiv::String8*>(nullptr));
  check(back == input && pos == text.end());
  for (char c : text.view()) check(c >= 0x20 && c < 0x7f);

  readStrings(input);
  readNumbers(input);
  matchPatterns(input);
  return 0;
}
