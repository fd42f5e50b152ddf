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

// The kinds of refusal: a few fixed names, so that monitoring can count and label them (a
// label's values must stay few).
enum class RefusalClass {
  toolFile,            // a tool file missing, unreadable or not the build the tool table expects
  toolFailed,          // the reading tool failed
  toolTimedOut,        // the reading tool ran past its time limit and was killed
  malformedRecord,     // the card's record (stored or read from the hardware) is malformed
  aboveMaxHwEpoch,     // the card's epoch is above maxHwEpoch
  epochNotGiven,       // the other supervisor, given no epoch
  noRecord,            // the store has no record for the card
  unreadableEntry,     // the store's entry for the card cannot be read as a record (a link, a
                       // special file, one too large)
  aboveFeatureTables,  // the card's epoch is above the highest epoch the feature tables cover
  other,               // none of these (the last trace record says what)
};

// "tool_file", "tool_failed", "tool_timeout", "malformed_record", "above_max_hw_epoch",
// "epoch_not_given", "no_record", "unreadable_entry", "above_feature_tables", "other".
char const* refusalClassName(RefusalClass c);

// The class, from the level-0 records `traces` of the refused insertion.
RefusalClass refusalClassOf(std::vector<std::string> const& traces);

// Whether the level-0 records of one insertion end in a refusal. (A card inserted before and
// refused now stays as it was, so its presence afterwards does not tell.)
bool insertionRefused(std::vector<std::string> const& traces);

// The reason, from the level-0 records `traces` of the card's insertion into `status`.
std::string plainRefusalReason(RefusedCard const& refused, HwEpoch::Status const& status,
                               std::vector<std::string> const& traces);

// Where an inserted card's epoch came from: the boot loader named on the kernel command line (every
// card 02.00), the card's record read from the hardware, its record in the store, or the epoch
// the caller gave with it (the other supervisor's only source, and the winner over a record whose
// epoch is not higher).
enum class EpochSource { bootLoader, hardware, store, caller };

// "boot_loader", "hardware", "store", "caller".
char const* epochSourceName(EpochSource s);

// The source of the epoch of `card`, inserted with the caller's `callerEpoch` (empty: none), from
// the level-0 records `traces` of its insertion.
EpochSource epochSourceOf(std::string const& card, std::string const& callerEpoch,
                          std::vector<std::string> const& traces);

}  // namespace HwEpochTool
