// Why a card was refused, in plain words for the person reading `hwepoch status`.
//
// Card insertion reports a refusal only through its level-0 trace records, whose texts are fixed
// (and shown as they are with --trace). From those records and from what the tool can see for
// itself (the tool files, the tool table, the stored record, the Status's settings) this says
// what happened: a tool file missing or not the expected build, the reading tool failing or
// running out of time, a malformed record and where it came from, the card's epoch against
// maxHwEpoch, the other supervisor given no epoch.
//
// Ownership: plain values; the Status is only read. Threads: the tool's one thread.
#pragma once

#include <string>
#include <vector>

#include "HwEpoch/HwEpoch.h"
#include "Store.h"

namespace HwEpochTool {

struct RefusedCard {
  std::string card;
  std::string callerEpoch;    // the epoch given with the card, empty when none
  StoreRecord const* stored;  // the store's record of the card; null when it has none
  std::string storeName;      // the store, for messages: "store <dir>" or the sample chassis
};

// The reason, from the level-0 records `traces` of the card's insertion into `status`.
std::string plainRefusalReason(RefusedCard const& refused, HwEpoch::Status const& status,
                               std::vector<std::string> const& traces);

}  // namespace HwEpochTool
