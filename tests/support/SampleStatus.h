// A Status of `cards` cards named "Linecard1", "Linecard2", ..., the odd ones at epoch "01.00" and
// the even ones at "02.00", each with its features set for the us variant and the system epoch
// worked out: the state the announce benchmarks and the announce heap test replicate.
#pragma once

#include "HwEpoch/HwEpoch.h"
#include "Kiv/core/String8.h"

namespace HwEpochSample {

inline HwEpoch::Status::Ptr statusWithCards(int cards) {
  HwEpoch::Status::Ptr status = HwEpoch::statusFactory("status");
  for (int i = 1; i <= cards; ++i) {
    HwEpoch::CardStatus::Ptr card = status->cardIs(Kiv::format("Linecard%d", i));
    card->hwEpochIs(i % 2 ? "01.00" : "02.00");
    card->doSetFeatureStatus(card->hwEpoch(), HwEpoch::SwiVariant::us);
  }
  status->doCalculateSystemEpoch();
  return status;
}

}  // namespace HwEpochSample
