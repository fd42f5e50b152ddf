// The demuxer: adapters by entity id, what it counts and skips, refresh requests, transaction
// markers, flow-ins, flow-out scheduling, entity ids running out; and the entity-level lookups.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "support/AttrLogGauge.h"

using namespace Kiv;
using AttrLogTest::Gauge;
using AttrLogTest::GaugeRegistration;
using AttrLogTest::kLabelId;
using AttrLogTest::kLevelId;
using ::testing::HasSubstr;

namespace {

class DemuxerTest : public ::testing::Test {
 protected:
  DemuxerTest() {
    auto [a, b] = MemoryConnection::pair(40000, 40000);
    source = new NboAttrLog(a);
    replica = new NboAttrLog(b);
    gauge = new Gauge("g1");
    adapter = gauge->kivNboAttrLogSaIs(StreamAdapter::kLive, source->out(), nullptr);
    adapter->doSerializeOrphan();
    replica->processInput();
  }
  Gauge* replicaGauge() const {
    auto const& roots = replica->demuxer().roots();
    return roots.empty() ? nullptr : static_cast<Gauge*>(roots.back().ptr());
  }
  // A record from the source side addressed to `eid`, with one int.
  void sendInt(EntityId eid, S32 attr, int value) {
    source->out()->nextHeaderIs(MsgHeader{eid, attr, 1, 0, 0, 0});
    *source->out() << TransactToken::begin() << value << TransactToken::end();
  }

  GaugeRegistration registration;
  Ptr<NboAttrLog> source, replica;
  Ptr<Gauge> gauge;
  Ptr<Entity::KivNboAttrLogSa> adapter;
};

TEST_F(DemuxerTest, TheCreateRecordMakesTheEntityAndBindsItUnderTheSameId) {
  ASSERT_NE(replicaGauge(), nullptr);
  Entity::KivNboAttrLogSa* bound = replica->demuxer().reactor(adapter->entityId());
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bound->notifier(), replicaGauge());
  EXPECT_TRUE(adapter->hasUnifiedEntityId());
  // The entity's own lookup finds the same adapter.
  EXPECT_EQ(replicaGauge()->kivNboAttrLogSa(replica->out()).ptr(), bound);
  EXPECT_EQ(gauge->kivNboAttrLogSa(source->out()), adapter);
  EXPECT_EQ(gauge->kivNboAttrLogSa(nullptr), adapter);  // the first with a unified id
  EXPECT_EQ(gauge->kivNboAttrLogSa(replica->out()), nullptr);
}

TEST_F(DemuxerTest, RecordsItCannotPlaceAreCountedAndSkipped) {
  sendInt(EntityId(999, 1), S32(kLevelId), 5);  // nobody holds that id
  sendInt(adapter->entityId(), 300, 5);         // an id the type does not know
  sendInt(adapter->entityId(), S32(kLevelId), 6);
  EXPECT_EQ(replica->processInput(), 3u);
  EXPECT_EQ(replica->demuxer().unknownEntityRecords(), 1u);
  EXPECT_EQ(replica->demuxer().unknownAttributeRecords(), 1u);
  EXPECT_EQ(replicaGauge()->level(), 6);
  EXPECT_TRUE(replica->isOpen());
}

// Records for one entity come in runs, and the demuxer keeps the adapter it found last at hand:
// each record still goes to the adapter registered under its id when it arrives.
TEST_F(DemuxerTest, ARecordGoesToTheAdapterRegisteredUnderItsIdWhenItArrives) {
  EntityId const eid = adapter->entityId();
  gauge->levelIs(1);
  replica->processInput();
  ASSERT_EQ(replicaGauge()->level(), 1);
  Ptr<Gauge> other = new Gauge("g2");
  Ptr<Entity::KivNboAttrLogSa> otherAdapter =
      other->kivNboAttrLogSaIs(StreamAdapter::kLive, replica->out(), nullptr);
  replica->demuxer().reactorIs(eid, otherAdapter.ptr());
  gauge->levelIs(2);
  replica->processInput();
  EXPECT_EQ(other->level(), 2);
  EXPECT_EQ(replicaGauge()->level(), 1);
  replica->demuxer().reactorDel(eid);
  gauge->levelIs(3);
  replica->processInput();
  EXPECT_EQ(other->level(), 2);
  EXPECT_EQ(replica->demuxer().unknownEntityRecords(), 1u);
}

TEST_F(DemuxerTest, ARecordItsAdapterRefusesIsCountedAndTheStreamGoesOn) {
  // A create record for a type nobody registered.
  source->out()->nextHeaderIs(MsgHeader::create());
  *source->out() << TransactToken::begin();
  source->out()->currentPayloadSectionIs(1);
  *source->out() << TypeId("Test::Nothing");
  source->out()->currentPayloadSectionIs(3);
  *source->out() << String8("x");
  source->out()->currentPayloadSectionIs(4);
  *source->out() << EntityId(77, 1) << TransactToken::end();
  sendInt(adapter->entityId(), S32(kLevelId), 8);
  EXPECT_EQ(replica->processInput(), 2u);
  EXPECT_EQ(replica->rejectedRecords(), 1u);
  EXPECT_THAT(replica->lastError().charPtr(), HasSubstr("no type named Test::Nothing"));
  EXPECT_EQ(replicaGauge()->level(), 8);
  EXPECT_EQ(replica->recordErrors(), 0u);
}

TEST_F(DemuxerTest, ARefreshRequestMakesThePeerWriteItsPresentValue) {
  gauge->levelIs(3);
  replica->processInput();
  {
    // A local change of the replica that its adapter does not send.
    SuppressedAnchor quiet(replica->demuxer().reactor(adapter->entityId()));
    replicaGauge()->levelIs(99);
  }
  replica->out()->refreshRequestIs(adapter->entityId(), S32(kLevelId));
  source->processInput();  // the source's adapter answers with its value
  replica->processInput();
  EXPECT_EQ(replicaGauge()->level(), 3);
}

TEST_F(DemuxerTest, AnAbortDropsAPartlyReceivedValue) {
  gauge->labelIs("old");
  source->resumeFlowOuts();  // a string waits for more room than this connection has
  replica->processInput();
  ASSERT_EQ(replicaGauge()->label(), "old");
  // The first of two pieces, then an abort of that attribute.
  String8 const value(std::string(50000, 'n'));
  String8::IteratorConst pos = value.begin();
  source->out()->nextHeaderIs(MsgHeader::scalar(adapter->entityId(), kLabelId));
  *source->out() << TransactToken::begin();
  ASSERT_FALSE(source->out()->writeStringPiece(value, pos));
  *source->out() << TransactToken::end();
  replica->processInput();
  ASSERT_NE(replica->demuxer().flowIn(adapter->entityId()), nullptr);
  source->out()->transactionMarkerIs(adapter->entityId(), kLabelId,
                                     StreamAdapter::attrTransactionAbort, 0);
  replica->processInput();
  EXPECT_EQ(replica->demuxer().flowIn(adapter->entityId()), nullptr);
  EXPECT_EQ(replicaGauge()->label(), "old");
}

TEST_F(DemuxerTest, DroppingAnAdapterGivesUpItsFlowOutAndUnbindsIt) {
  for (int i = 0; i < 3000; ++i) gauge->levelIs(i);  // fills the connection
  ASSERT_TRUE(adapter->isFlowOutPending());
  EXPECT_EQ(source->demuxer().scheduledFlowOuts(), 1u);
  Ptr<Entity::KivNboAttrLogSa> removed = gauge->kivNboAttrLogSaDel(source->out());
  EXPECT_EQ(removed, adapter);
  EXPECT_FALSE(adapter->isFlowOutPending());
  EXPECT_EQ(adapter->flowOut(), nullptr);
  EXPECT_EQ(source->demuxer().scheduledFlowOuts(), 0u);
  EXPECT_EQ(source->demuxer().reactor(adapter->entityId()), nullptr);
  EXPECT_EQ(gauge->kivNboAttrLogSa(source->out()), nullptr);
  EXPECT_EQ(gauge->notifieeCount(), 0u);  // the adapter's reactor left with it
}

// An adapter keeps its first two reactors in place and all of them in a list once it has more;
// either way, a demuxer that drops it takes them all off the entity, and a new log puts back
// exactly those that were on it.
TEST_F(DemuxerTest, ADroppedAdapterPutsBackTheReactorsThatWereOnTheEntity) {
  using Reactor = Gauge::KivNboAttrLogSa::Reactor;
  for (std::size_t extra : {0u, 1u, 4u}) {
    SCOPED_TRACE(extra);
    Ptr<Gauge> g = new Gauge("many");
    Ptr<Entity::KivNboAttrLogSa> a =
        g->kivNboAttrLogSaIs(StreamAdapter::kLive, source->out(), nullptr);
    std::vector<Ptr<Reactor>> reactors;
    for (std::size_t i = 0; i < extra; ++i) {
      reactors.push_back(new Reactor(a.ptr()));
      a->kivReactorIs(reactors.back());
    }
    ASSERT_EQ(a->kivReactors().size(), 1 + extra);
    if (extra > 0) reactors.back()->isRegisteredNotifieeIs(false);  // off the list by hand
    std::size_t const listed = g->notifieeCount();
    EXPECT_EQ(listed, extra == 0 ? 1u : extra);

    source->demuxer().reactorDel(a->entityId());
    EXPECT_EQ(g->notifieeCount(), 0u);
    for (auto const& r : a->kivReactors()) EXPECT_FALSE(r->isRegisteredNotifiee());

    Ptr<NboAttrLog> other = new NboAttrLog(new BufferConnection);
    a->doRemountSelf(other->out());
    EXPECT_EQ(g->notifieeCount(), listed);
    if (extra > 0) {
      EXPECT_FALSE(reactors.back()->isRegisteredNotifiee());
    }
    EXPECT_EQ(g->kivNboAttrLogSa(other->out()), a);
    a->doRemountSelf(nullptr);
  }
}

TEST_F(DemuxerTest, BindingTwiceGivesTheSameAdapterAndNullLogIsRefused) {
  Ptr<Entity::KivNboAttrLogSa> again = gauge->kivNboAttrLogSaIs(
      StreamAdapter::kLive | StreamAdapter::kHoldingWrites, source->out(), nullptr);
  EXPECT_EQ(again, adapter);
  EXPECT_TRUE(adapter->isHoldingWrites());  // the flags under the notification mask follow
  EXPECT_THROW(gauge->kivNboAttrLogSaIs(StreamAdapter::kLive, nullptr, nullptr), RangeException);
}

TEST_F(DemuxerTest, NoEntityIdLeftRefusesANewAdapter) {
  source->demuxer().entityIdLimitIs(source->demuxer().reactorCount());
  Ptr<Gauge> other = new Gauge("g2");
  EXPECT_THROW(other->kivNboAttrLogSaIs(StreamAdapter::kLive, source->out(), nullptr),
               EntityIdUnavailableException);
  EXPECT_EQ(other->notifieeCount(), 0u);
  source->demuxer().entityIdLimitIs(~std::size_t(0));
  EXPECT_TRUE(other->kivNboAttrLogSaIs(StreamAdapter::kLive, source->out(), nullptr));
}

// The serial an entity id carries above its unified bit.
U32 serialOf(EntityId eid) {
  return eid.word0 >> 1;
}

TEST_F(DemuxerTest, EveryLogGivesOutSmallEntityIdsHoweverManyWereGivenBefore) {
  for (int i = 0; i < 300; ++i) {
    Ptr<NboAttrLog> log = new NboAttrLog(new BufferConnection);
    Ptr<Gauge> g = new Gauge("churn");
    ASSERT_TRUE(g->kivNboAttrLogSaIs(StreamAdapter::kLive, log->out(), nullptr));
    g->kivNboAttrLogSaDel(log->out());
  }
  Ptr<NboAttrLog> fresh = new NboAttrLog(new BufferConnection);
  Ptr<Gauge> g = new Gauge("g2");
  Ptr<Entity::KivNboAttrLogSa> a =
      g->kivNboAttrLogSaIs(StreamAdapter::kLive, fresh->out(), nullptr);
  EXPECT_EQ(serialOf(a->entityId()), 1u);
  EXPECT_TRUE(a->hasUnifiedEntityId());
}

TEST_F(DemuxerTest, AfterTheSerialsWrapNoLiveAdapterSharesAnId) {
  Demuxer& d = source->demuxer();
  std::vector<Ptr<Gauge>> gauges;
  std::vector<Ptr<Entity::KivNboAttrLogSa>> adapters{adapter};
  auto bind = [&](char const* name) {
    gauges.push_back(new Gauge(name));
    adapters.push_back(
        gauges.back()->kivNboAttrLogSaIs(StreamAdapter::kLive, source->out(), nullptr));
    return serialOf(adapters.back()->entityId());
  };
  EXPECT_EQ(serialOf(adapter->entityId()), 1u);
  EXPECT_EQ(bind("g2"), 2u);
  EXPECT_EQ(bind("g3"), 3u);
  gauges[1]->kivNboAttrLogSaDel(source->out());  // serial 3 is free again
  d.nextEntitySerialIs(Demuxer::kMaxEntitySerial - 1);
  EXPECT_EQ(bind("g4"), Demuxer::kMaxEntitySerial - 1);
  EXPECT_EQ(bind("g5"), Demuxer::kMaxEntitySerial);
  EXPECT_EQ(bind("g6"), 3u);  // 1 and 2 are still held
  EXPECT_EQ(bind("g7"), 4u);
  std::set<std::pair<U32, U32>> live;
  for (auto const& a : adapters) {
    if (d.reactor(a->entityId()) != a.ptr()) continue;  // unbound
    EXPECT_TRUE(a->hasUnifiedEntityId());
    EXPECT_TRUE(live.insert({a->entityId().word0, a->entityId().word1}).second);
  }
  EXPECT_EQ(live.size(), 6u);
}

TEST_F(DemuxerTest, AnAdapterLeavesItsDemuxerWithItsEntity) {
  EntityId const eid = adapter->entityId();
  adapter = nullptr;
  gauge = nullptr;
  EXPECT_EQ(source->demuxer().reactor(eid), nullptr);
}

TEST_F(DemuxerTest, ConditionsKeepChangesOffTheLog) {
  struct Case {
    char const* name;
    StreamAdapter::Flags flag;
  };
  for (Case c :
       {Case{"suppressed", StreamAdapter::kSuppressed}, Case{"paused", StreamAdapter::kPaused},
        Case{"peer paused", StreamAdapter::kPeerPaused}, Case{"active", StreamAdapter::kActive}}) {
    U64 const before = source->out()->recordsWritten();
    adapter->flagIs(c.flag, true);
    gauge->levelIs(gauge->level() + 1);
    adapter->flagIs(c.flag, false);
    EXPECT_EQ(source->out()->recordsWritten(), before) << c.name;
    EXPECT_FALSE(adapter->isFlowOutPending()) << c.name;
  }
  adapter->liveIs(false);
  gauge->levelIs(gauge->level() + 1);
  adapter->liveIs(true);
  EXPECT_FALSE(adapter->isFlowOutPending());
}

TEST(AttrLogAnchorTest, AnchorsRestoreTheirConditionOnEveryExit) {
  auto [a, b] = MemoryConnection::pair();
  Ptr<NboAttrLog> log = new NboAttrLog(a);
  Ptr<Gauge> g = new Gauge("g");
  Ptr<Entity::KivNboAttrLogSa> adapter =
      g->kivNboAttrLogSaIs(StreamAdapter::kLive, log->out(), nullptr);
  try {
    IsActiveAnchor outer(adapter.ptr(), true);
    HandlingScheduledFlowOutAnchor scheduled(adapter.ptr());
    EXPECT_TRUE(adapter->isHandlingScheduledFlowOut());
    IsActiveAnchor inner(adapter.ptr(), true);  // refused: already active
    FAIL() << "no exception";
  } catch (InternalException const& e) {
    EXPECT_STREQ(e.what(), "entity reactor is already active");
  }
  EXPECT_FALSE(adapter->isActive());
  EXPECT_FALSE(adapter->isHandlingScheduledFlowOut());
}

}  // namespace
