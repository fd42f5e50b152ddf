// The Status procedures that derive and query epochs from the cards.
#include "HwEpoch/FeatureTables.h"

namespace HwEpoch {

namespace {
// A card created through `cardIs` whose epoch was never set has no epoch yet: it is not counted.
bool hasEpoch(CardStatus const& c) {
  return !c.hwEpoch().empty();
}
}  // namespace

void Status::doCalculateSystemEpoch() {
  if (swiVariant() == SwiVariant::international) {
    systemHwEpochIs("00.00");
    doSetFeatureStatus(systemHwEpoch(), swiVariant());
    return;
  }
  Kiv::String8 r = "00.00";
  for (CardIterator it = cardIterator(); it; ++it) {
    CardStatus const& c = *it.value();
    if (!hasEpoch(c)) continue;
    // Once r has risen above maxHwEpoch it stays at the epoch that first exceeded it.
    if (epochCmp(r, maxHwEpoch()) <= 0 && epochCmp(r, c.hwEpoch()) < 0) r = c.hwEpoch();
  }
  // A current value that is not an epoch (written from outside) is simply replaced.
  if (!systemHwEpoch().empty() && featureSize() != 0 && isWellFormedEpoch(systemHwEpoch()) &&
      epochCmp(r, systemHwEpoch()) == 0) {
    return;
  }
  // Refuse before changing anything an epoch that no feature table covers.
  featureModeBlock(r, swiVariant());
  systemHwEpochIs(r);
  doSetFeatureStatus(systemHwEpoch(), swiVariant());
}

Kiv::String8 Status::getMaxCardEpoch() const {
  Kiv::String8 result = "00.00";
  for (CardIterator it = cardIterator(); it; ++it) {
    CardStatus const& c = *it.value();
    if (hasEpoch(c) && epochCmp(result, c.hwEpoch()) < 0) result = c.hwEpoch();
  }
  return result;
}

Kiv::String8 Status::getCardHwEpoch(Kiv::String8 cardName) const {
  CardStatus::Ptr const c = card(cardName);
  return c ? c->hwEpoch() : Kiv::String8();
}

void Status::doRemoveCardStatus(Kiv::String8 cardName) {
  cardDel(cardName);
  doCalculateSystemEpoch();
}

// No part of this system reads the configuration or software-version files, and no card is
// removed here; these members exist so that the interface is complete for those who call them
// by name.
void Status::doRemoveAllCardStatus() {}
void Status::doLoadStatus() {}
void Status::doLoadSwiVersion() {}
void Status::doDebugLoadSwiVersion(SwiVariant, Kiv::String8) {}

}  // namespace HwEpoch
