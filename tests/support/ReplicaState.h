// Test support: the whole replicated state of a Status as sorted lines of text ("swiFlavor =
// 'LAB'", "card Linecard3 feature loopGuard = disabled"), the one walk over the attribute tables
// that the tool shows too, so that a test compares a replica with its source attribute by attribute
// and a failure shows what differs; and a source and a follower on one in-memory connection, moved
// until both are at rest.
//
// Threads: the test's.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HwEpoch/StateLines.h"
#include "HwEpoch/replication/AttrLog.h"
#include "HwEpoch/replication/Replica.h"

namespace ReplicaTest {

// Every line of the state (HwEpoch/StateLines.h), as "KEY = VALUE".
template <class T>
std::vector<std::string> stateOf(T const& s) {
  std::vector<std::string> lines;
  for (auto const& [key, line] : HwEpoch::stateLinesOf(s)) lines.push_back(key + " = " + line.text);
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
