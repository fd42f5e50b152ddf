/*
 * Answers the cell number from an atomic override first and the environment second. One digit
 * parser serves the environment and text readers and reports a bad text as an empty optional.
 * cellId turns that into the default, while cellIdFromText and cellIdFromEnvironment hand the text
 * to refuse, which raises.
 */
#include "Brenvo/Cell.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <string>

#include "Kiv/core/Exception.h"

namespace Cell {

namespace {

constexpr int kDefaultCellId = 1;
// Zero can stand for "no override" because cellIdIs refuses every id below 1.
constexpr int kNoOverride = 0;
constexpr char kVariable[] = "BRENVO_CELL_ID";

std::atomic<int> overrideId{kNoOverride};

// The number, or none for a text that is not a cell number.
std::optional<int> readCellId(std::string_view text) {
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Tested after each digit, so value is at most INT_MAX before the next multiplication and
    // cannot overflow; 2147483648 is refused at its tenth digit.
    if (value > INT_MAX) return std::nullopt;
  }
  if (value <= 0) return std::nullopt;  // the empty text included
  return static_cast<int>(value);
}

[[noreturn]] void refuse(std::string_view prefix, std::string_view text) {
  Kiv::throwRangeException(std::string(prefix) + "'" + std::string(text) +
                           "' is not a positive number");
}

}  // namespace

int cellId() {
  const int id = overrideId.load(std::memory_order_relaxed);
  if (id != kNoOverride) return id;
  const char* text = std::getenv(kVariable);
  return text == nullptr ? kDefaultCellId : readCellId(text).value_or(kDefaultCellId);
}

void cellIdIs(int id) {
  if (id <= 0) refuse("cell id ", std::to_string(id));
  overrideId.store(id, std::memory_order_relaxed);
}

void cellIdReset() {
  overrideId.store(kNoOverride, std::memory_order_relaxed);
}

int cellIdFromText(std::string_view text) {
  if (std::optional<int> id = readCellId(text)) return *id;
  refuse("", text);
}

std::optional<int> cellIdFromEnvironment() {
  const char* text = std::getenv(kVariable);
  if (text == nullptr || *text == '\0') return std::nullopt;
  if (std::optional<int> id = readCellId(text)) return id;
  refuse(std::string(kVariable) + ": ", text);
}

}  // namespace Cell
