// A Status's state as lines (StateLines.h).
#include "StateLines.h"

#include <nlohmann/json.hpp>

#include "Kiv/core/Strep.h"
#include "Output.h"

namespace HwEpochTool {

namespace {

std::string quoted(Kiv::String8 const& s) {
  return Kiv::valueToStrep(s).stdString();
}

std::string flag(bool b) {
  return b ? "true" : "false";
}

void addFeatures(StateLines& lines, std::string const& prefix, HwEpoch::StatusBase const& s) {
  for (auto it = s.featureIterator(); it; ++it) {
    lines[prefix + "feature " + it.key().stdString()] =
        HwEpoch::stringValue(it.value()->mode()).stdString();
  }
}

}  // namespace

StateLines stateLinesOf(HwEpoch::Status const& s) {
  StateLines lines;
  lines["configFile"] = quoted(s.configFile());
  lines["swiVersionFile"] = quoted(s.swiVersionFile());
  lines["systemHwEpoch"] = quoted(s.systemHwEpoch());
  lines["maxHwEpoch"] = quoted(s.maxHwEpoch());
  lines["swiVariant"] = HwEpoch::stringValue(s.swiVariant()).stdString();
  lines["swiFlavor"] = quoted(s.swiFlavor());
  lines["serviceAclEnabled"] = flag(s.serviceAclEnabled());
  lines["globalProtectionModeEnabled"] = flag(s.globalProtectionModeEnabled());
  lines["pdpModeEnabled"] = flag(s.pdpModeEnabled());
  lines["privateVlanEnabled"] = flag(s.privateVlanEnabled());
  lines["initialized"] = flag(s.initialized());
  addFeatures(lines, "", s);
  for (auto it = s.cardIterator(); it; ++it) {
    std::string const prefix = "card " + it.key().stdString() + " ";
    lines[prefix + "hwEpoch"] = quoted(it.value()->hwEpoch());
    addFeatures(lines, prefix, *it.value());
  }
  for (auto it = s.tableMapIterator(); it; ++it) {
    lines["tableMap " + HwEpoch::valueToStrep(it->key()).stdString()] =
        HwEpoch::stringValue(it->value()).stdString();
  }
  return lines;
}

void writeState(std::ostream& out, StateLines const& state, bool json) {
  if (json) {
    nlohmann::ordered_json j;
    j["state"] = nlohmann::ordered_json::object();
    for (auto const& [key, value] : state) j["state"][escapedBytes(key)] = escapedBytes(value);
    out << j.dump() << '\n';
    return;
  }
  for (auto const& [key, value] : state)
    out << escapedBytes(key) << " = " << escapedBytes(value) << '\n';
}

std::size_t writeChanges(std::ostream& out, StateLines const& before, StateLines const& after,
                         bool json) {
  std::size_t n = 0;
  auto set = [&](std::string const& key, std::string const& value) {
    if (json) {
      out << nlohmann::ordered_json{{"change", "set"},
                                    {"key", escapedBytes(key)},
                                    {"value", escapedBytes(value)}}
                 .dump()
          << '\n';
    } else {
      out << "set " << escapedBytes(key) << " = " << escapedBytes(value) << '\n';
    }
    ++n;
  };
  auto unset = [&](std::string const& key) {
    if (json) {
      out << nlohmann::ordered_json{{"change", "unset"}, {"key", escapedBytes(key)}}.dump() << '\n';
    } else {
      out << "unset " << escapedBytes(key) << '\n';
    }
    ++n;
  };
  auto b = before.begin();
  auto a = after.begin();
  while (b != before.end() || a != after.end()) {
    if (a == after.end() || (b != before.end() && b->first < a->first)) {
      unset(b->first);
      ++b;
    } else if (b == before.end() || a->first < b->first) {
      set(a->first, a->second);
      ++a;
    } else {
      if (a->second != b->second) set(a->first, a->second);
      ++a;
      ++b;
    }
  }
  return n;
}

}  // namespace HwEpochTool
