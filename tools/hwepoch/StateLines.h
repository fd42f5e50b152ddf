// A Status's whole replicated state as key/value lines (HwEpoch/StateLines.h), as the tool writes
// it, so that two states compare line by line and a change shows as the lines that differ.
//
// Keys: the Status's scalars by name ("swiFlavor"), "feature <name>" for its own feature modes,
// "card <name> hwEpoch" and "card <name> feature <feature>" for each card, "tableMap <key>" for
// each map entry (the key in its text form). Each line also names where its value lives: the
// entity's path as `hwepoch get` takes it ("card/Linecard1", "feature/loopGuard"; empty for the
// Status itself), the attribute ("hwEpoch", "mode", "tableMap") and, for a map entry, the entry's
// key. Values have two forms: text (strings between apostrophes, enumerations by name, flags
// true/false) and data for JSON (strings and names as JSON strings, flags as booleans, numbers as
// numbers).
//
// Ownership: plain values. Threads: the Status's.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <variant>

#include "HwEpoch/StateLines.h"

namespace HwEpochTool {

// The lines come from the one walk over the attribute tables (HwEpoch/StateLines.h).
using HwEpoch::StateLine;
using HwEpoch::StateLines;
using HwEpoch::stateLinesOf;

// Writes the state: "KEY = VALUE" lines, or one JSON object {"state": {KEY: {"entity":...,
// "attribute":..., ["index":...,] "value":...}...}}.
void writeState(std::ostream& out, StateLines const& state, bool json);

// Where a changed key goes among the changes it is written with: keys of lower rank first, keys
// of equal rank in key order.
using ChangeRank = std::function<std::size_t(std::string const& key)>;

// Writes what changed from `before` to `after`, one line per key: "set KEY = VALUE" (new or
// changed) and "unset KEY" (gone), or as JSON objects {"change":"set","key":...,"entity":...,
// "attribute":..., ["index":...,] "value":...}. Without `rank`, in key order. Returns the number
// of lines written.
std::size_t writeChanges(std::ostream& out, StateLines const& before, StateLines const& after,
                         bool json, ChangeRank const& rank = {});

}  // namespace HwEpochTool
