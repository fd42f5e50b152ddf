// A property of replication: whatever the source does, through full buffers, disconnects and
// resynchronisations, once everything is delivered the replica equals the source, attribute by
// attribute. RapidCheck draws the sequences; a failing run prints its seed and the shrunk
// sequence.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/ReplicaState.h"

namespace {

using HwEpoch::EpochFeature;
using HwEpoch::EpochTableMapEntry;
using HwEpoch::Status;
using HwEpoch::SwiVariant;
using Mode = HwEpoch::RestrictionStatus::Mode;

enum class Kind {
  variant,     // swiVariant, 3 being a number the enumeration does not know
  flavor,      // swiFlavor, from empty to longer than two records
  flag,        // one of the five bools
  card,        // a card created
  cardEpoch,   // a card's hwEpoch
  cardMode,    // a card's feature mode
  cardDel,     // a card deleted
  mapSet,      // a tableMap entry set
  mapDel,      // a tableMap entry deleted
  feature,     // a Status feature mode
  featureDel,  // a Status feature deleted
  deliver,     // the follower reads what arrived
  resume,      // the source writes what waited
  capacity,    // the connection's capacity changes
  disconnect,  // the connection goes; changes go unseen until the next reconnect
  reconnect,   // a new connection (when disconnected)
};
constexpr int kKinds = int(Kind::reconnect) + 1;

struct Op {
  Kind kind;
  int a;
  int b;
};

std::ostream& operator<<(std::ostream& os, Op const& op) {
  static char const* const names[] = {"variant",   "flavor",   "flag",       "card",
                                      "cardEpoch", "cardMode", "cardDel",    "mapSet",
                                      "mapDel",    "feature",  "featureDel", "deliver",
                                      "resume",    "capacity", "disconnect", "reconnect"};
  return os << names[int(op.kind)] << "(" << op.a << "," << op.b << ")";
}

char const* const kCards[] = {"Linecard3", "Linecard4", "Supervisor1"};
char const* const kFeatures[] = {"privateVlan", "loopGuard", "oldAclsTcam", "permitOnlyAclsTcam",
                                 "vanillaCoPP"};
std::size_t const kCapacities[] = {33000, 40000, 70000, 1u << 20};

EpochTableMapEntry keyOf(int a) {
  return {SwiVariant(a % 3), Kiv::U32(a / 3 % 4), EpochFeature(a / 12 % 5)};
}

// Applies one step; `connected` follows the disconnects.
void apply(ReplicaTest::Pair& p, Op const& op, bool& connected) {
  Status& s = *p.source.status();
  unsigned const a = unsigned(op.a), b = unsigned(op.b);
  switch (op.kind) {
    case Kind::variant:
      s.swiVariantIs(SwiVariant(a % 4));
      break;
    case Kind::flavor: {
      std::size_t const lengths[] = {0, 5, 40000, 70000};
      s.swiFlavorIs(std::string(lengths[a % 4], char('a' + b % 26)).c_str());
      break;
    }
    case Kind::flag:
      switch (a % 5) {
        case 0:
          s.serviceAclEnabledIs(b % 2);
          break;
        case 1:
          s.globalProtectionModeEnabledIs(b % 2);
          break;
        case 2:
          s.pdpModeEnabledIs(b % 2);
          break;
        case 3:
          s.privateVlanEnabledIs(b % 2);
          break;
        default:
          s.initializedIs(b % 2);
          break;
      }
      break;
    case Kind::card:
      s.cardIs(kCards[a % 3]);
      break;
    case Kind::cardEpoch:
      if (auto c = s.card(kCards[a % 3])) c->hwEpochIs(Kiv::format("%02u.00", b % 3));
      break;
    case Kind::cardMode:
      if (auto c = s.card(kCards[a % 3])) c->featureIs(kFeatures[b % 5])->modeIs(Mode(b / 5 % 4));
      break;
    case Kind::cardDel:
      s.cardDel(kCards[a % 3]);
      break;
    case Kind::mapSet:
      s.tableMapIs(keyOf(int(a % 60)), Mode(b % 3));
      break;
    case Kind::mapDel:
      s.tableMapDel(keyOf(int(a % 60)));
      break;
    case Kind::feature:
      s.featureIs(kFeatures[a % 5])->modeIs(Mode(b % 3));
      break;
    case Kind::featureDel:
      s.featureDel(kFeatures[a % 5]);
      break;
    case Kind::deliver:
      if (connected) p.follower.poll();
      break;
    case Kind::resume:
      if (connected) p.source.resume();
      break;
    case Kind::capacity:
      if (connected) p.near->capacityIs(kCapacities[a % 4]);
      break;
    case Kind::disconnect:
      if (connected) p.disconnect();
      connected = false;
      break;
    case Kind::reconnect:
      if (!connected) p.connect(kCapacities[a % 4]);
      connected = true;
      break;
  }
}

RC_GTEST_PROP(ReplicaProperty, TheReplicaEqualsTheSourceOnceEverythingIsDelivered, ()) {
  auto const ops = *rc::gen::container<std::vector<Op>>(rc::gen::build<Op>(
      rc::gen::set(&Op::kind,
                   rc::gen::map(rc::gen::inRange(0, kKinds), [](int k) { return Kind(k); })),
      rc::gen::set(&Op::a, rc::gen::inRange(0, 1000)),
      rc::gen::set(&Op::b, rc::gen::inRange(0, 1000))));
  std::size_t const capacity =
      *rc::gen::elementOf(std::vector<std::size_t>(std::begin(kCapacities), std::end(kCapacities)));
  ReplicaTest::Pair p(HwEpoch::statusFactory("status"), capacity);
  bool connected = true;
  for (Op const& op : ops) apply(p, op, connected);
  if (!connected) p.connect();
  p.near->capacityIs(1u << 20);
  p.pump();
  RC_ASSERT(p.replica() != nullptr);
  RC_ASSERT(ReplicaTest::stateOf(*p.replica()) == ReplicaTest::stateOf(*p.source.status()));
}

}  // namespace
