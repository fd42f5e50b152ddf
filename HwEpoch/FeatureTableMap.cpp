// Status::handleInitialized (the defaults and the global feature table map) and the restriction
// queries doGetRestrictionMode and isAclTcamRestricted.
#include <cassert>
#include <string_view>

#include "HwEpoch/FeatureTables.h"
#include "HwEpoch/HwEpochTrace.h"

namespace HwEpoch {

void Status::handleInitialized() {
  HWEPOCH_TRACE(8, "handleInitialized"
                       << " populating global feature table map");
  maxHwEpochIs(majorEpoch(SwiMaxHwEpoch));
  swiVariantIs(SwiVariant::us);
  serviceAclEnabledIs(true);
  globalProtectionModeEnabledIs(false);
  pdpModeEnabledIs(true);
  privateVlanEnabledIs(false);
  swiFlavorIs("DEFAULT");
  systemHwEpochIs("00.00");
  doLoadStatus();
  initializedIs(true);
  // The map is not emptied first: entries others added stay, and only what differs from the
  // built-in tables is changed and announced.
  for (U32 major = 0; major <= SwiMaxHwEpoch; ++major) {
    for (std::size_t i = 0; i < kFeatureCount; ++i) {
      FeatureModeRow const& us = epochFeatureModes[major][i];
      tableMapIs(EpochTableMapEntry(SwiVariant::us, major, us.feature), us.mode);
      FeatureModeRow const& intl = internationalFeatureModes[i];
      tableMapIs(EpochTableMapEntry(SwiVariant::international, major, intl.feature), intl.mode);
    }
  }
}

RestrictionStatus::Mode Status::doGetRestrictionMode(Kiv::String8 cardName,
                                                     Kiv::String8 featureName) const {
  return restrictionMode(cardName, featureName);
}

bool Status::isAclTcamRestricted() const {
  if (swiVariant() == SwiVariant::international) return false;
  Kiv::String8 const oldAclsTcam = stringValue(EpochFeature::oldAclsTcam);
  for (CardIterator it = cardIterator(); it; ++it) {
    CardStatus const* c = it.value();
    std::string_view const name = c->name().view();
    if (!name.starts_with("FixedSystem") && !name.starts_with("Linecard")) continue;
    RestrictionStatus::Ptr const member = c->feature(oldAclsTcam);
    RestrictionStatus::Mode const mode = member ? member->mode() : RestrictionStatus::Mode::unknown;
    assert(mode == doGetRestrictionMode(c->name(), oldAclsTcam));
    if (mode == RestrictionStatus::Mode::disabled) return true;
  }
  return false;
}

}  // namespace HwEpoch
