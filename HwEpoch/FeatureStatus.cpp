// The built-in feature tables and StatusBase::doSetFeatureStatus.
#include "HwEpoch/FeatureTables.h"
#include "HwEpoch/HwEpochTrace.h"

namespace HwEpoch {

namespace {
using F = EpochFeature;
using M = RestrictionStatus::Mode;
}  // namespace

// The major is the index, so the blocks must stay in rising order. A row left out still compiles:
// it is zero-filled as privateVlan with mode unknown, and doSetFeatureStatus, applying rows in
// order, would overwrite the real privateVlan mode with it.
FeatureModeBlock const epochFeatureModes[SwiMaxHwEpoch + 1] = {
    // major 0
    {{{F::privateVlan, M::disabled},
      {F::loopGuard, M::enabled},
      {F::oldAclsTcam, M::enabled},
      {F::permitOnlyAclsTcam, M::disabled},
      {F::vanillaCoPP, M::enabled}}},
    // major 1
    {{{F::privateVlan, M::disabled},
      {F::loopGuard, M::enabled},
      {F::oldAclsTcam, M::enabled},
      {F::permitOnlyAclsTcam, M::disabled},
      {F::vanillaCoPP, M::enabled}}},
    // major 2
    {{{F::privateVlan, M::disabled},
      {F::loopGuard, M::enabled},
      {F::oldAclsTcam, M::disabled},
      {F::permitOnlyAclsTcam, M::disabled},
      {F::vanillaCoPP, M::disabled}}},
};

// Differs from the blocks of majors 0 and 1 only in privateVlan, which is enabled here.
FeatureModeBlock const internationalFeatureModes = {{{F::privateVlan, M::enabled},
                                                     {F::loopGuard, M::enabled},
                                                     {F::oldAclsTcam, M::enabled},
                                                     {F::permitOnlyAclsTcam, M::disabled},
                                                     {F::vanillaCoPP, M::enabled}}};

FeatureModeBlock const* featureModeBlockFor(U32 major, SwiVariant swiVariant) noexcept {
  // The variant is tested before the major, so international gets its block even for a major
  // beyond the array. For the others the bound check guards the index.
  if (swiVariant == SwiVariant::international) return &internationalFeatureModes;
  return major <= SwiMaxHwEpoch ? &epochFeatureModes[major] : nullptr;
}

FeatureModeBlock const& featureModeBlock(Kiv::String8 const& epoch, SwiVariant swiVariant) {
  U32 major = 0;
  U32 minor = 0;
  // Parsing comes before the choice of block, so a malformed text is refused even for
  // international, whose block ignores the epoch.
  parseEpoch(epoch, &major, &minor);  // refuses a text that is not an epoch
  FeatureModeBlock const* block = featureModeBlockFor(major, swiVariant);
  // Reached by "-1.00" with variant us, for example: its major reads as 4294967295.
  if (!block) {
    Kiv::throwRangeException(Kiv::format(
        "hardware epoch %s is above %02u.00, the highest epoch the feature tables cover",
        epoch.charPtr(), SwiMaxHwEpoch));
  }
  return *block;
}

void StatusBase::doSetFeatureStatus(Kiv::String8 epoch, SwiVariant swiVariant) {
  // The block is found before the loop touches a member, so a refused epoch leaves the modes as
  // they were.
  FeatureModeBlock const& block = featureModeBlock(epoch, swiVariant);
  for (std::size_t i = 0; i < block.size(); ++i) {
    FeatureModeRow const& row = block[i];
    RestrictionStatus::Ptr member = featureIs(stringValue(row.feature));
    member->modeIs(row.mode);
    HWEPOCH_TRACE(8, "[ " << i << " ] " << row.feature << "=" << row.mode);
  }
}

}  // namespace HwEpoch
