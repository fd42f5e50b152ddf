// The system epoch's walk over the cards, for the procedures that must know, before they change
// anything, that the system epoch can be worked out afterwards (card insertion).
//
// Threads: as the Status (its owning thread).
#pragma once

#include <cstdint>

#include "HwEpoch/HwEpoch.h"

namespace HwEpoch {

// The system epoch worked out for a card about to be inserted or updated, and what it was
// worked out from.
struct PlannedSystemEpoch {
  Kiv::String8 epoch;
  std::uint64_t cardChanges = 0;  // the `card` collection's change count at the time
  Kiv::String8 maxHwEpoch;
  SwiVariant swiVariant = SwiVariant::unknown;
};

// The system epoch `doCalculateSystemEpoch` would set with the card `cardName` at `epoch` (a
// well-formed epoch text): an existing card is taken at that epoch in its place, a new one last.
// Raises Kiv::RangeException when it could not be set: a `maxHwEpoch` that is not an epoch, or a
// result above what the feature tables cover. Nothing changes.
PlannedSystemEpoch planSystemEpochWithCard(Status const& status, Kiv::Name const& cardName,
                                           Kiv::String8 const& epoch);

// Once the card is in at that epoch, sets the system epoch as `doCalculateSystemEpoch` does: from
// the plan when the cards changed by exactly the caller's own `ownChanges` (the card's creation,
// its epoch) and `maxHwEpoch` and `swiVariant` are as planned, so no second walk is needed;
// otherwise (a reactor changed something meanwhile) by `doCalculateSystemEpoch` itself.
void settlePlannedSystemEpoch(Status& status, PlannedSystemEpoch const& plan,
                              std::uint64_t ownChanges);

}  // namespace HwEpoch
