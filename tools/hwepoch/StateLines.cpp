// A Status's state as lines (StateLines.h).
#include "StateLines.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "Commands.h"
#include "Kiv/core/Strep.h"
#include "Output.h"

namespace HwEpochTool {

namespace {

// Key order in the output is the order of insertion here: entity, attribute, index if the line has
// one, then value.
nlohmann::ordered_json jsonOf(StateLine const& line) {
  nlohmann::ordered_json j{{"entity", escapedBytes(line.entity)}, {"attribute", line.attribute}};
  if (!line.index.empty()) j["index"] = escapedBytes(line.index);
  if (bool const* b = std::get_if<bool>(&line.data)) {
    j["value"] = *b;
  } else if (Kiv::U32 const* n = std::get_if<Kiv::U32>(&line.data)) {
    j["value"] = *n;
  } else {
    j["value"] = escapedBytes(std::get<std::string>(line.data));
  }
  return j;
}

}  // namespace

void writeState(std::ostream& out, StateLines const& state, bool json) {
  if (json) {
    nlohmann::ordered_json j;
    // Set before the loop so that an empty state still writes {"state":{}}; without it j would
    // stay null and print as "null".
    j["state"] = nlohmann::ordered_json::object();
    for (auto const& [key, line] : state) j["state"][escapedBytes(key)] = jsonOf(line);
    out << j.dump() << '\n';
    return;
  }
  for (auto const& [key, line] : state)
    out << escapedBytes(key) << " = " << escapedBytes(line.text) << '\n';
}

std::size_t writeChanges(std::ostream& out, StateLines const& before, StateLines const& after,
                         bool json, ChangeRank const& rank) {
  // The changed keys, found in key order: null `now` for a key that is gone, `was` its line.
  struct Change {
    // These point into `before` and `after`, which outlive the call, so no line is copied.
    std::string const* key;
    StateLine const* now;
    StateLine const* was;
  };
  std::vector<Change> changes;
  auto b = before.begin();
  auto a = after.begin();
  // Merges two key-ordered sequences in one pass. With keys a, b before and b, c after: a is gone,
  // b is compared, c is new.
  while (b != before.end() || a != after.end()) {
    // The end checks come first, so neither iterator is read past its end.
    if (a == after.end() || (b != before.end() && b->first < a->first)) {
      changes.push_back({&b->first, nullptr, &b->second});
      ++b;
    } else if (b == before.end() || a->first < b->first) {
      changes.push_back({&a->first, &a->second, nullptr});
      ++a;
    } else {
      if (!(a->second == b->second)) changes.push_back({&a->first, &a->second, &b->second});
      ++a;
      ++b;
    }
  }
  // An empty `rank` tests false and leaves key order. Otherwise each key is ranked once, and the
  // stable sort keeps key order within a rank: a, b, c ranked 1, 0, 1 come out b, a, c.
  if (rank) {
    std::vector<std::pair<std::size_t, Change>> ranked;
    ranked.reserve(changes.size());
    for (Change const& c : changes) ranked.emplace_back(rank(*c.key), c);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](auto const& x, auto const& y) { return x.first < y.first; });
    for (std::size_t i = 0; i < ranked.size(); ++i) changes[i] = ranked[i].second;
  }
  for (Change const& c : changes) {
    std::string const key = escapedBytes(*c.key);
    if (json) {
      nlohmann::ordered_json j{{"change", c.now ? "set" : "unset"}, {"key", key}};
      // A gone key takes its entity, attribute and index from the old line; its old value is
      // dropped, since nothing replaces it.
      nlohmann::ordered_json where = jsonOf(c.now ? *c.now : *c.was);
      if (!c.now) where.erase("value");
      j.update(where);
      out << j.dump() << '\n';
    } else if (c.now) {
      out << "set " << key << " = " << escapedBytes(c.now->text) << '\n';
    } else {
      out << "unset " << key << '\n';
    }
  }
  return changes.size();
}

}  // namespace HwEpochTool
