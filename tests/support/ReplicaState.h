// Test support: the whole replicated state of a Status as sorted lines of text ("swiFlavor=LAB",
// "card Linecard3 feature loopGuard=disabled", "tableMap <entry>=enabled"), so that a test
// compares a replica with its source attribute by attribute and a failure shows what differs;
// and a source and a follower on one in-memory connection, moved until both are at rest.
//
// Threads: the test's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "HwEpoch/replication/AttrLog.h"
#include "HwEpoch/replication/Replica.h"

namespace ReplicaTest {

inline void addFeatures(std::vector<std::string>& lines, std::string const& prefix,
                        HwEpoch::StatusBase const& owner) {
  for (auto it = owner.featureIterator(); it; ++it) {
    lines.push_back(prefix + "feature " + it.key().stdString() + "=" +
                    HwEpoch::stringValue(it.value()->mode()).stdString());
  }
}

inline std::vector<std::string> stateOf(HwEpoch::Status const& s) {
  std::vector<std::string> lines;
  auto add = [&](char const* name, auto const& value) {
    std::ostringstream os;
    os << name << "=" << value;
    lines.push_back(os.str());
  };
  add("configFile", s.configFile());
  add("swiVersionFile", s.swiVersionFile());
  add("systemHwEpoch", s.systemHwEpoch());
  add("maxHwEpoch", s.maxHwEpoch());
  add("swiVariant", HwEpoch::stringValue(s.swiVariant()));
  add("swiFlavor", s.swiFlavor());
  add("serviceAclEnabled", s.serviceAclEnabled());
  add("globalProtectionModeEnabled", s.globalProtectionModeEnabled());
  add("pdpModeEnabled", s.pdpModeEnabled());
  add("privateVlanEnabled", s.privateVlanEnabled());
  add("initialized", s.initialized());
  addFeatures(lines, "", s);
  for (auto it = s.cardIterator(); it; ++it) {
    std::string const prefix = "card " + it.key().stdString() + " ";
    lines.push_back(prefix + "hwEpoch=" + it.value()->hwEpoch().stdString());
    addFeatures(lines, prefix, *it.value());
  }
  for (auto it = s.tableMapIterator(); it; ++it) {
    std::ostringstream os;
    os << "tableMap " << it->key() << "=" << HwEpoch::stringValue(it->value());
    lines.push_back(os.str());
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A source and a follower on one in-memory connection of the given capacities.
struct Pair {
  explicit Pair(HwEpoch::Status::Ptr status, std::size_t capacity = 1u << 20)
      : source(std::move(status)) {
    connect(capacity);
  }
  // A new connection for both (the old one is let go): the follower keeps its replica.
  void connect(std::size_t capacity = 1u << 20) {
    auto [a, b] = Kiv::MemoryConnection::pair(capacity, capacity);
    near = a;
    follower.attach(new Kiv::NboAttrLog(b));
    source.attach(new Kiv::NboAttrLog(a));
  }
  void disconnect() {
    source.detach();
    follower.detach();
  }
  // Moves records both ways until neither side has anything left.
  void pump() {
    for (int round = 0; round < 100000; ++round) {
      std::size_t const handled = follower.poll();
      bool const sourceLeft = source.resume();
      std::size_t const back = source.log() ? source.log()->processInput() : 0;
      bool const followerLeft = follower.resume();
      bool const inFlight = (follower.log() && !follower.log()->connection()->received().empty()) ||
                            (source.log() && !source.log()->connection()->received().empty());
      if (handled == 0 && back == 0 && !sourceLeft && !followerLeft && !inFlight) return;
    }
    FAIL() << "the logs did not come to rest";
  }
  HwEpoch::Status::Ptr replica() const { return follower.replica(); }

  HwEpoch::StatusSource source;
  HwEpoch::ReplicaFollower follower;
  Kiv::Ptr<Kiv::MemoryConnection> near;
};

}  // namespace ReplicaTest
