// The built-in feature tables: the restriction mode of every feature, by epoch major for the
// ordinary image variants and once for the `international` variant. They are constants of the
// program; `StatusBase::doSetFeatureStatus` reads them directly and `Status::handleInitialized`
// copies them into the Status's `tableMap`.
//
// Threads: read-only data; any thread.
#pragma once

#include <array>
#include <cstddef>

#include "HwEpoch/HwEpoch.h"

namespace HwEpoch {

struct FeatureModeRow {
  EpochFeature feature;
  RestrictionStatus::Mode mode;
};

// Five rows, one per real feature, in feature order.
inline constexpr std::size_t kFeatureCount = static_cast<std::size_t>(EpochFeature::maxFeature);
using FeatureModeBlock = std::array<FeatureModeRow, kFeatureCount>;

// One block per epoch major 0 to SwiMaxHwEpoch, for every variant but `international`.
extern FeatureModeBlock const epochFeatureModes[SwiMaxHwEpoch + 1];
// The block of the `international` variant, at every epoch.
extern FeatureModeBlock const internationalFeatureModes;

// The block that applies to an epoch major and a variant, or null when no table covers it (a
// major above SwiMaxHwEpoch with a variant other than `international`).
FeatureModeBlock const* featureModeBlockFor(U32 major, SwiVariant swiVariant) noexcept;

// The block that applies to an epoch text and a variant. Refuses with a Kiv::RangeException a
// text that is not an epoch and, for variants other than `international`, a major above
// SwiMaxHwEpoch.
FeatureModeBlock const& featureModeBlock(Kiv::String8 const& epoch, SwiVariant swiVariant);

}  // namespace HwEpoch
