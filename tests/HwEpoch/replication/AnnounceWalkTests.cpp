// The announce's walk without flow-outs: while the log has room an entity is walked without one,
// and where the walk stops its flow-out is made as the walk would have left it. Every record, its
// order, and what the resumes and later changes write must be those of the walk that makes its
// flow-out at the start (`Demuxer::directWalksIs(false)`), stall by stall.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "HwEpoch/replication/AttrLog.h"
#include "support/AttrLogRecords.h"
#include "support/SampleStatus.h"

namespace {

using HwEpoch::Status;
using Mode = HwEpoch::RestrictionStatus::Mode;

struct Stalls {
  std::size_t room = 0;                  // bytes the log takes beyond one record of any size
  std::size_t idLimit = 0;               // the most adapters the log holds until the first resume
  std::function<void(Status&)> between;  // a change made while the announce waits
};

struct Result {
  std::string bytes;  // everything the follower received, in order
  Kiv::U64 flowOutsMade = 0;
};

// Announces a fresh sample Status of three cards on a log of `run.room` bytes beyond a record,
// draining the far end between resumes, then makes a few changes; `direct` says whether walks may
// go without flow-outs.
Result announce(Stalls const& run, bool direct, Kiv::String8 const& configFile = "") {
  Status::Ptr status = HwEpochSample::statusWithCards(3);
  if (!configFile.empty()) status->configFileIs(configFile);
  AttrLogTest::SourceLog log(Kiv::NboAttrLog::Out::kMaxMessageSize + run.room);
  Kiv::Demuxer& d = log.log->demuxer();
  d.directWalksIs(direct);
  if (run.idLimit) d.entityIdLimitIs(run.idLimit);
  Result r;
  AttrLogTest::bind(*status, log.out())->doSerializeOrphan();
  r.bytes += log.takeBytes();
  for (int resumes = 0; log.log->resumeFlowOuts(); ++resumes) {
    if (resumes == 0) {
      if (run.between) run.between(*status);
      d.entityIdLimitIs(~std::size_t(0));
    }
    r.bytes += log.takeBytes();
    if (resumes > 100000) {
      ADD_FAILURE() << "the announce does not end";
      break;
    }
  }
  r.bytes += log.takeBytes();
  // Live changes after the announce.
  status->card("Linecard2")->feature("loopGuard")->modeIs(Mode::disabled);
  status->cardIs("Linecard7")->hwEpochIs("03.00");
  status->swiFlavorIs("LAB");
  r.bytes += log.takeBytes();
  r.flowOutsMade = d.flowOutsMade();
  status->kivNboAttrLogSaDel(log.out());
  return r;
}

void expectSameAnnounce(Stalls const& run, Kiv::String8 const& configFile = "") {
  Result const direct = announce(run, true, configFile);
  Result const walked = announce(run, false, configFile);
  ASSERT_FALSE(walked.bytes.empty());
  EXPECT_EQ(direct.bytes, walked.bytes) << "room " << run.room << ", id limit " << run.idLimit;
  // Each flow-out a direct walk makes stands for one of the other walk's.
  EXPECT_LE(direct.flowOutsMade, walked.flowOutsMade);
}

// The changes made while the announce waits: a mode, a scalar, a card gone and a new one.
void changeWhileWaiting(Status& s) {
  s.card("Linecard1")->feature("loopGuard")->modeIs(Mode::disabled);
  s.swiVariantIs(HwEpoch::SwiVariant::international);
  s.cardDel("Linecard3");
  s.cardIs("Linecard9")->hwEpochIs("01.00");
}

TEST(AnnounceWalkTest, OnARoomyLogNoFlowOutIsMade) {
  Result const direct = announce(Stalls{1u << 20, 0, nullptr}, true);
  Result const walked = announce(Stalls{1u << 20, 0, nullptr}, false);
  EXPECT_EQ(direct.bytes, walked.bytes);
  EXPECT_EQ(direct.flowOutsMade, 0u);
  EXPECT_GT(walked.flowOutsMade, 20u);  // one per entity
}

// The log takes `room` more bytes after each drain: the walk stops at every record boundary the
// announce has, in the middle of every level, collection and member, and resumes from there.
TEST(AnnounceWalkTest, EveryStallResumesAsTheFlowOutWalkDoes) {
  std::size_t const whole = announce(Stalls{1u << 20, 0, nullptr}, false).bytes.size();
  for (std::size_t room = 0; room <= whole; ++room) {
    expectSameAnnounce(Stalls{room, 0, nullptr});
    expectSameAnnounce(Stalls{room, 0, changeWhileWaiting});
    if (HasFailure()) return;
  }
}

// A string too long for one record stops the walk at it; a member without an entity id stalls
// the walk in its collection's pass.
TEST(AnnounceWalkTest, ALongStringAndAMemberWithoutAnIdStopTheWalkWhereTheyAre) {
  Kiv::String8 const longText(std::string(40000, 'c'));
  for (std::size_t room : {0u, 50u, 200u, 1000u, 1u << 20}) {
    expectSameAnnounce(Stalls{room, 0, changeWhileWaiting}, longText);
  }
  // The Status, its features, then the first card: the second card's adapter finds no id.
  for (std::size_t limit : {2u, 7u, 8u, 13u}) {
    for (std::size_t room : {0u, 100u, 1u << 20}) {
      expectSameAnnounce(Stalls{room, limit, nullptr});
      expectSameAnnounce(Stalls{room, limit, changeWhileWaiting});
    }
  }
}

}  // namespace
