#include "Brenvo/Cell.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace Cell {

namespace {

constexpr int kDefaultCellId = 1;
constexpr int kNoOverride = 0;

std::atomic<int> overrideId{kNoOverride};

int cellIdFromEnvironment() {
  const char* text = std::getenv("BRENVO_CELL_ID");
  if (text == nullptr || *text == '\0') return kDefaultCellId;
  long long value = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return kDefaultCellId;
    value = value * 10 + (*at - '0');
    if (value > INT_MAX) return kDefaultCellId;
  }
  return value > 0 ? static_cast<int>(value) : kDefaultCellId;
}

}  // namespace

int cellId() {
  const int id = overrideId.load(std::memory_order_relaxed);
  return id != kNoOverride ? id : cellIdFromEnvironment();
}

void cellIdIs(int id) {
  if (id <= 0) {
    throw std::invalid_argument("cell id must be a positive number, not " + std::to_string(id));
  }
  overrideId.store(id, std::memory_order_relaxed);
}

void cellIdReset() {
  overrideId.store(kNoOverride, std::memory_order_relaxed);
}

}  // namespace Cell
