// The walks over a Status's cards as the system describes them, card by card in the `card`
// collection's order, for tests that hold the procedures' results to them.
#pragma once

#include "HwEpoch/HwEpoch.h"

namespace HwEpochTest {

using HwEpoch::Status;
using HwEpoch::tryParseEpoch;
using HwEpoch::U32;

// The system epoch's walk as it is described, card by card in the collection's order: the
// running value rises to a card's epoch while it is not above maxHwEpoch and the card's major is
// above it. Gives "00.00" when no card raises it; `throws` when maxHwEpoch is not an epoch and
// some card has one.
inline Kiv::String8 walkedSystemEpoch(Status const& s, bool* throws) {
  U32 maxMajor = 0;
  U32 minor = 0;
  bool const maxIsEpoch = tryParseEpoch(s.maxHwEpoch(), &maxMajor, &minor);
  U32 r = 0;
  Kiv::String8 text("00.00");
  *throws = false;
  for (auto it = s.cardIterator(); it; ++it) {
    U32 major = 0;
    if (!tryParseEpoch(it.value()->hwEpoch(), &major, &minor)) continue;
    if (!maxIsEpoch) *throws = true;
    if (r <= maxMajor && r < major) {
      r = major;
      text = it.value()->hwEpoch();
    }
  }
  return text;
}

inline Kiv::String8 walkedMaxCardEpoch(Status const& s) {
  U32 best = 0;
  U32 minor = 0;
  Kiv::String8 text("00.00");
  for (auto it = s.cardIterator(); it; ++it) {
    U32 major = 0;
    if (tryParseEpoch(it.value()->hwEpoch(), &major, &minor) && best < major) {
      best = major;
      text = it.value()->hwEpoch();
    }
  }
  return text;
}

}  // namespace HwEpochTest
