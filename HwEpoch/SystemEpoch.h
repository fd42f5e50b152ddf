// The system epoch's walk over the cards, for the procedures that must know, before they change
// anything, that the system epoch can be worked out afterwards (card insertion).
//
// Threads: as the Status (its owning thread).
#pragma once

#include "HwEpoch/HwEpoch.h"

namespace HwEpoch {

// The system epoch `doCalculateSystemEpoch` would set with the card `cardName` at `epoch` (a
// well-formed epoch text): an existing card is taken at that epoch in its place, a new one last.
// Raises Kiv::RangeException when it could not be set: a `maxHwEpoch` that is not an epoch, or a
// result above what the feature tables cover. Nothing changes.
Kiv::String8 systemEpochWithCard(Status const& status, Kiv::Name const& cardName,
                                 Kiv::String8 const& epoch);

}  // namespace HwEpoch
