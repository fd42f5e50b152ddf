// A Status's whole replicated state as sorted key/value lines, so that two states compare line by
// line and a change shows as the lines that differ.
//
// Keys: the Status's scalars by name ("swiFlavor"), "feature <name>" for its own feature modes,
// "card <name> hwEpoch" and "card <name> feature <feature>" for each card, "tableMap <key>" for
// each map entry (the key in its text form). Values are text forms: strings between apostrophes,
// enumerations by name, flags true/false.
//
// Ownership: plain values. Threads: the Status's.
#pragma once

#include <map>
#include <ostream>
#include <string>

#include "HwEpoch/HwEpoch.h"

namespace HwEpochTool {

using StateLines = std::map<std::string, std::string>;

StateLines stateLinesOf(HwEpoch::Status const& status);

// Writes the state: "KEY = VALUE" lines, or one JSON object {"state": {KEY: VALUE...}}.
void writeState(std::ostream& out, StateLines const& state, bool json);

// Writes what changed from `before` to `after`, one line per key: "set KEY = VALUE" (new or
// changed) and "unset KEY" (gone), or as JSON objects {"change":"set","key":...,"value":...}.
// Returns the number of lines written.
std::size_t writeChanges(std::ostream& out, StateLines const& before, StateLines const& after,
                         bool json);

}  // namespace HwEpochTool
