// A replica follows its source: announced, changed, resynchronised after a disconnect; and what
// the replica's adapters do with each record a peer may send, well-formed or not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HwEpoch/replication/AttrLog.h"
#include "HwEpoch/replication/Replica.h"
#include "support/AttrLogRecords.h"
#include "support/Recorders.h"
#include "support/ReplicaState.h"

namespace {

using HwEpoch::CardStatus;
using HwEpoch::EpochFeature;
using HwEpoch::EpochTableMapEntry;
using HwEpoch::RestrictionStatus;
using HwEpoch::Status;
using HwEpoch::SwiVariant;
using ReplicaTest::Pair;
using ReplicaTest::stateOf;
using ::testing::ElementsAre;
using Mode = RestrictionStatus::Mode;

// A Status with three cards of their own epochs and feature modes.
Status::Ptr sampleStatus() {
  Status::Ptr s = HwEpoch::statusFactory("status");
  char const* const epochs[] = {"01.00", "02.00", "00.00"};
  int i = 0;
  for (char const* name : {"Linecard3", "Linecard4", "Supervisor1"}) {
    CardStatus::Ptr card = s->cardIs(name);
    card->hwEpochIs(epochs[i++]);
    card->doSetFeatureStatus(card->hwEpoch(), SwiVariant::us);
  }
  s->doCalculateSystemEpoch();
  s->swiFlavorIs("LAB");
  return s;
}

TEST(ReplicaTest, TheReplicaIsMadeFromTheCreateRecordsAndFollowsEveryChange) {
  Pair p(sampleStatus());
  p.pump();
  ASSERT_NE(p.replica(), nullptr);
  EXPECT_NE(p.replica().ptr(), p.source.status().ptr());
  EXPECT_EQ(stateOf(*p.replica()), stateOf(*p.source.status()));

  Status& s = *p.source.status();
  s.swiVariantIs(SwiVariant::international);
  s.cardDel("Linecard4");
  s.cardIs("Linecard5")->hwEpochIs("01.00");
  s.card("Linecard3")->feature("loopGuard")->modeIs(Mode::disabled);
  s.tableMapIs({SwiVariant::us, 9, EpochFeature::loopGuard}, Mode::enabled);
  s.tableMapDel(s.tableMapIterator()->key());
  s.configFileIs(std::string(70000, 'c').c_str());
  s.privateVlanEnabledIs(true);
  p.pump();
  EXPECT_EQ(stateOf(*p.replica()), stateOf(s));
}

// A follower is a reader: what it writes back to its source, for the Status or for a member,
// is refused and leaves the source as it was (a peer over TCP could be anyone).
TEST(ReplicaTest, ASourceRefusesWriteUpdatesFromItsFollower) {
  Pair p(sampleStatus());
  p.pump();
  Status& s = *p.source.status();
  auto idOn = [&p](Kiv::Entity& e) { return e.kivNboAttrLogSa(p.source.log()->out())->entityId(); };
  Kiv::NboAttrLog::Out& back = *p.follower.log()->out();
  back.nextHeaderIs(Kiv::MsgHeader::boolScalar(idOn(s), 402));  // serviceAclEnabled
  back << Kiv::TransactToken::begin() << false << Kiv::TransactToken::end();
  back.nextHeaderIs(Kiv::MsgHeader{idOn(*s.card("Linecard3")), 386, 1, 0, 0, 0});  // hwEpoch
  back << Kiv::TransactToken::begin();
  Kiv::String8 const epoch("02.00");
  Kiv::String8::IteratorConst pos = epoch.begin();
  back.writeStringPiece(epoch, pos);
  back << Kiv::TransactToken::end();
  p.pump();
  EXPECT_TRUE(s.serviceAclEnabled());
  EXPECT_EQ(s.card("Linecard3")->hwEpoch(), Kiv::String8("01.00"));
  EXPECT_EQ(p.source.log()->rejectedRecords(), 2u);
  EXPECT_EQ(stateOf(*p.replica()), stateOf(s));
}

// Create records are refused on the source's side too: a peer that sends Statuses of its own
// makes nothing there, and one that keeps at it is dropped after a bounded number of refusals.
TEST(ReplicaTest, ASourceMakesNothingFromItsFollowersCreateRecordsAndDropsAPersistentOne) {
  Pair p(sampleStatus());
  p.pump();
  std::vector<Status::Ptr> sent;
  auto sendCreate = [&] {
    sent.push_back(HwEpoch::statusFactory(("hostile" + std::to_string(sent.size())).c_str()));
    sent.back()
        ->kivNboAttrLogSaIs(Kiv::StreamAdapter::kLive, p.follower.log()->out(), nullptr)
        ->doSerializeOrphan();
    p.pump();
  };
  Kiv::U64 const limit = HwEpoch::StatusSource::kPeerRefusalLimit;
  for (Kiv::U64 i = 1; i < limit; ++i) sendCreate();
  EXPECT_TRUE(p.source.log()->demuxer().roots().empty());
  EXPECT_EQ(p.source.log()->rejectedRecords(), limit - 1);
  EXPECT_THAT(p.source.log()->lastError().stdString(),
              ::testing::HasSubstr("create record refused"));
  EXPECT_TRUE(p.source.log()->isOpen());
  sendCreate();
  EXPECT_FALSE(p.source.log()->isOpen());
  EXPECT_THAT(p.source.log()->connection()->closeReason().stdString(),
              ::testing::HasSubstr("records refused, connection dropped"));
  EXPECT_TRUE(p.source.log()->demuxer().roots().empty());
}

// A follower takes the Statuses a server announces up to its bound per connection, and no more.
TEST(ReplicaTest, AFollowerMakesABoundedNumberOfEntitiesFromOneConnection) {
  auto [a, b] = Kiv::MemoryConnection::pair(1u << 20, 1u << 20);
  Kiv::Ptr<Kiv::NboAttrLog> server = new Kiv::NboAttrLog(a);
  HwEpoch::ReplicaFollower follower;
  follower.attach(new Kiv::NboAttrLog(b));
  std::size_t const limit = HwEpoch::ReplicaFollower::kFollowerCreateLimit;
  std::vector<Status::Ptr> sent;
  for (std::size_t i = 0; i < limit + 5; ++i) {
    sent.push_back(HwEpoch::statusFactory(("s" + std::to_string(i)).c_str()));
    sent.back()
        ->kivNboAttrLogSaIs(Kiv::StreamAdapter::kLive, server->out(), nullptr)
        ->doSerializeOrphan();
    while (server->resumeFlowOuts()) follower.poll();
    follower.poll();
  }
  EXPECT_EQ(follower.log()->demuxer().roots().size(), limit);
  EXPECT_EQ(follower.log()->rejectedRecords(), 5u);
  EXPECT_TRUE(follower.log()->isOpen());
}

TEST(ReplicaTest, AResyncAfterADisconnectBringsTheReplicaBackToTheSource) {
  Pair p(sampleStatus());
  p.pump();
  Status::Ptr const replica = p.replica();
  p.disconnect();
  Status& s = *p.source.status();
  s.cardDel("Linecard3");
  s.cardDel("Linecard4");
  s.card("Supervisor1")->featureDel("loopGuard");
  s.tableMapDelAll();
  s.tableMapIs({SwiVariant::international, 1, EpochFeature::vanillaCoPP}, Mode::disabled);
  s.swiFlavorIs("DEFAULT");
  p.connect();
  p.pump();
  // The same replica, brought back: what the source no longer has is gone.
  EXPECT_EQ(p.replica().ptr(), replica.ptr());
  EXPECT_EQ(stateOf(*replica), stateOf(s));
}

TEST(ReplicaTest, AResyncThatSendsOneOfThreeCardsLeavesThatOne) {
  Pair p(sampleStatus());
  p.pump();
  auto* adapter = p.source.status()->kivNboAttrLogSa(p.source.log()->out()).ptr();
  // Deleted unseen (the adapter paused), then a resend of `card` alone.
  adapter->flagIs(Kiv::StreamAdapter::kPaused, true);
  p.source.status()->cardDel("Linecard3");
  p.source.status()->cardDel("Supervisor1");
  adapter->flagIs(Kiv::StreamAdapter::kPaused, false);
  ASSERT_EQ(p.replica()->cardSize(), 3u);
  adapter->streamDemuxer()->createFlowOut(adapter, Kiv::ConnectDesc(), false, 392);
  p.pump();
  EXPECT_EQ(p.replica()->cardSize(), 1u);
  EXPECT_NE(p.replica()->card("Linecard4"), nullptr);
}

TEST(ReplicaTest, AResyncOfTheMapWithNoEntriesEmptiesIt) {
  Pair p(sampleStatus());
  p.pump();
  ASSERT_EQ(p.replica()->tableMapSize(), 30u);
  auto* adapter = p.source.status()->kivNboAttrLogSa(p.source.log()->out()).ptr();
  adapter->flagIs(Kiv::StreamAdapter::kPaused, true);
  p.source.status()->tableMapDelAll();
  adapter->flagIs(Kiv::StreamAdapter::kPaused, false);
  adapter->streamDemuxer()->createFlowOut(adapter, Kiv::ConnectDesc(), false, 400);
  p.pump();
  EXPECT_EQ(p.replica()->tableMapSize(), 0u);
}

TEST(ReplicaTest, AMemberDeletedAndMadeAgainUnderItsNameArrivesFresh) {
  Pair p(HwEpoch::statusFactory("status"), 70000);
  Status& s = *p.source.status();
  // A long value keeps a flow-out pending; the card's delete waits in it as a dirty key, and the
  // new card under the same name goes out directly as a member add of another entity.
  s.swiFlavorIs(std::string(70000, 'f').c_str());
  p.follower.poll();
  s.cardIs("Linecard4")->hwEpochIs("01.00");
  p.source.resume();
  s.cardDel("Linecard4");
  p.follower.poll();
  s.cardIs("Linecard4");
  p.near->capacityIs(1u << 20);
  p.pump();
  EXPECT_EQ(p.replica()->card("Linecard4")->hwEpoch(), "");
  EXPECT_EQ(stateOf(*p.replica()), stateOf(s));
}

// A prefdl record may be as large as the hardware's 64 KiB: two messages' worth. Inside a store it
// travels in the member add records, announced on its own in its create records.
TEST(ReplicaTest, ALargePrefdlEntryReplicatesInsideAStoreAndOnItsOwn) {
  auto [a, b] = Kiv::MemoryConnection::pair(1u << 20, 1u << 20);
  Kiv::Ptr<Kiv::NboAttrLog> sourceLog = new Kiv::NboAttrLog(a), replicaLog = new Kiv::NboAttrLog(b);
  HwEpoch::PrefdlDir::Ptr store = new HwEpoch::PrefdlDir("prefdl");
  AttrLogTest::bind(*store, sourceLog->out())->doSerializeOrphan();
  std::string text(65536, 'p');
  text[0] = 'S';
  text[65535] = 'E';
  store->prefdlIs("Linecard3", text.c_str());
  store->prefdlIs("Linecard4", "small");
  HwEpoch::PrefdlInfo::Ptr alone = new HwEpoch::PrefdlInfo("Linecard5", text.c_str());
  Kiv::U64 const before = sourceLog->out()->recordsWritten();
  AttrLogTest::bind(*alone, sourceLog->out())->doSerializeOrphan();
  EXPECT_EQ(sourceLog->out()->recordsWritten() - before, 3u);
  HwEpoch::PrefdlInfo::Ptr small = new HwEpoch::PrefdlInfo("Linecard6", "small");
  AttrLogTest::bind(*small, sourceLog->out())->doSerializeOrphan();
  while (replicaLog->processInput() > 0 || sourceLog->resumeFlowOuts()) {
  }
  EXPECT_EQ(replicaLog->recordErrors(), 0u) << replicaLog->lastError().charPtr();
  ASSERT_EQ(replicaLog->demuxer().roots().size(), 3u);
  auto* replica = dynamic_cast<HwEpoch::PrefdlDir*>(replicaLog->demuxer().roots()[0].ptr());
  ASSERT_NE(replica, nullptr);
  ASSERT_NE(replica->prefdl("Linecard3"), nullptr);
  EXPECT_EQ(replica->prefdl("Linecard3")->prefdl().view(), text);
  EXPECT_EQ(replica->prefdl("Linecard4")->prefdl(), "small");
  auto* entry = dynamic_cast<HwEpoch::PrefdlInfo*>(replicaLog->demuxer().roots()[1].ptr());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->name(), "Linecard5");
  EXPECT_EQ(entry->prefdl().view(), text);
  auto* smallEntry = dynamic_cast<HwEpoch::PrefdlInfo*>(replicaLog->demuxer().roots()[2].ptr());
  ASSERT_NE(smallEntry, nullptr);
  EXPECT_EQ(smallEntry->prefdl(), "small");
}

// A run of create records that loses a record in the middle does not make the entity: the piece
// after the gap does not continue the text, and the peer is dropped.
TEST(ReplicaTest, ACreateRunWithARecordMissingMakesNoEntity) {
  Kiv::Ptr<Kiv::BufferConnection> buffer = new Kiv::BufferConnection;
  Kiv::Ptr<Kiv::NboAttrLog> sourceLog = new Kiv::NboAttrLog(buffer);
  HwEpoch::PrefdlInfo::Ptr alone = new HwEpoch::PrefdlInfo("Linecard5", std::string(65536, 'p'));
  AttrLogTest::bind(*alone, sourceLog->out())->doSerializeOrphan();
  std::string_view bytes = buffer->bytes();
  std::vector<std::string> frames;
  Kiv::FrameContext aliases;
  while (!bytes.empty()) {
    Kiv::AttrLogFrame frame;
    std::string error;
    ASSERT_EQ(Kiv::parseFrame(bytes, &frame, &error, &aliases), Kiv::FrameParse::ok) << error;
    frames.emplace_back(bytes.substr(0, frame.size));
    bytes.remove_prefix(frame.size);
  }
  ASSERT_EQ(frames.size(), 3u);
  auto [a, b] = Kiv::MemoryConnection::pair(1u << 20, 1u << 20);
  Kiv::Ptr<Kiv::NboAttrLog> replicaLog = new Kiv::NboAttrLog(b);
  a->send(frames[0].data(), frames[0].size());
  a->send(frames[2].data(), frames[2].size());
  replicaLog->processInput();
  EXPECT_EQ(replicaLog->recordErrors(), 1u);
  EXPECT_THAT(replicaLog->lastError().charPtr(),
              ::testing::HasSubstr("a string piece that does not continue its value"));
  EXPECT_TRUE(replicaLog->demuxer().roots().empty());
}

// --- Records a peer sends to a replica's adapters ----------------------------------------------

// A replica entity bound on one end; the test writes records to it from the other end.
template <class T>
struct Target {
  explicit Target(Kiv::Ptr<T> e) : entity(std::move(e)) {
    auto [a, b] = Kiv::MemoryConnection::pair(1u << 20, 1u << 20);
    peer = new Kiv::NboAttrLog(a);
    log = new Kiv::NboAttrLog(b);
    adapter = AttrLogTest::bind(*entity, log->out());
  }
  Kiv::NboAttrLog::Out& out() { return *peer->out(); }
  void header(Kiv::S32 id, bool isBool = false) {
    out().nextHeaderIs(isBool
                           ? Kiv::MsgHeader::boolScalar(adapter->entityId(), Kiv::AttributeId(id))
                           : Kiv::MsgHeader{adapter->entityId(), id, 1, 0, 0, 0});
    out() << Kiv::TransactToken::begin();
  }
  void end() { out() << Kiv::TransactToken::end(); }
  void marker(Kiv::AttributeId id, Kiv::U32 type) {
    out().transactionMarkerIs(adapter->entityId(), id, type, 0);
  }
  std::size_t deliver() { return log->processInput(); }

  Kiv::Ptr<T> entity;
  Kiv::Ptr<Kiv::NboAttrLog> peer;
  Kiv::Ptr<Kiv::NboAttrLog> log;
  typename T::KivNboAttrLogSa* adapter;
};

TEST(ReplicaRecordTest, AModeNumberTheEnumerationDoesNotKnowIsKeptAndCounted) {
  Target<RestrictionStatus> t(new RestrictionStatus("loopGuard"));
  t.header(258);
  t.out() << 7;
  t.end();
  t.deliver();
  EXPECT_EQ(static_cast<Kiv::U32>(t.entity->mode()), 7u);
  EXPECT_EQ(t.log->demuxer().unknownEnums(), 1u);
  EXPECT_EQ(HwEpoch::stringValue(t.entity->mode()), "RestrictionStatus::Mode(7)");
  // Applying did not write the value back.
  EXPECT_TRUE(t.peer->connection()->received().empty());
}

TEST(ReplicaRecordTest, UnknownNumbersKeptOnAReplicaPrintAndCompareSafely) {
  Status::Ptr source = sampleStatus();
  Pair p(source);
  source->swiVariantIs(SwiVariant(3));
  source->card("Linecard3")->feature("oldAclsTcam")->modeIs(Mode(7));
  source->tableMapIs({SwiVariant::us, 1, EpochFeature::loopGuard}, Mode(9));
  p.pump();
  Status& r = *p.replica();
  EXPECT_EQ(p.follower.log()->demuxer().unknownEnums(), 3u);
  EXPECT_EQ(stateOf(r), stateOf(*source));
  EXPECT_EQ(HwEpoch::stringValue(r.swiVariant()), "SwiVariant(3)");
  EXPECT_EQ(HwEpoch::valueToStrep(r.doGetRestrictionMode("Linecard3", "oldAclsTcam")),
            HwEpoch::valueToStrep(Mode(7)));
  EXPECT_EQ(r.tableMap({SwiVariant::us, 1, EpochFeature::loopGuard}), Mode(9));
  // The procedures that read them run as for any variant other than `international`.
  EXPECT_NO_THROW(r.isAclTcamRestricted());
  EXPECT_NO_THROW(r.doCalculateSystemEpoch());
}

TEST(ReplicaRecordTest, AStringInThreeRecordsIsAppliedOnceAndAnAbortDropsIt) {
  Target<Status> t(HwEpoch::statusFactory("status"));
  auto log = std::make_shared<HwEpochTest::Log>();
  auto watcher = Kiv::Ptr<HwEpochTest::StatusRecorder>(new HwEpochTest::StatusRecorder("s", log));
  watcher->watch(t.entity);
  std::string const value(80000, 'f');
  Kiv::String8 const v(value.c_str());
  auto pos = v.begin();
  int records = 0;
  for (bool complete = false; !complete; ++records) {
    t.header(386);
    complete = t.out().writeStringPiece(v, pos);
    t.end();
    t.deliver();
    if (!complete) {
      EXPECT_EQ(t.entity->configFile(), "/etc/hwepoch.json");
    }
  }
  EXPECT_EQ(records, 3);
  EXPECT_EQ(t.entity->configFile().view(), value);
  EXPECT_EQ(std::count(log->begin(), log->end(), "s.onConfigFile"), 1);

  // One piece, then an abort on the attribute: the old value stays, the rest would not fit.
  Kiv::String8 const other(std::string(80000, 'g').c_str());
  pos = other.begin();
  t.header(386);
  t.out().writeStringPiece(other, pos);
  t.end();
  t.marker(386, Kiv::StreamAdapter::attrTransactionAbort);
  t.deliver();
  EXPECT_EQ(t.entity->configFile().view(), value);
  EXPECT_EQ(t.log->demuxer().flowIn(t.adapter->entityId()), nullptr);
}

TEST(ReplicaRecordTest, ASyncModeRecordSetsTheModeAndAnUnknownModeIsRefused) {
  Target<Status> t(HwEpoch::statusFactory("status"));
  t.header(135);
  t.out() << 2u;
  t.end();
  t.deliver();
  EXPECT_EQ(t.adapter->syncMode(), Kiv::StreamAdapter::syncModeImmediate);
  EXPECT_FALSE(t.adapter->isSuppressed());
  t.header(135);
  t.out() << 7u;
  t.end();
  t.deliver();
  EXPECT_EQ(t.adapter->syncMode(), Kiv::StreamAdapter::syncModeImmediate);
  EXPECT_EQ(t.log->rejectedRecords(), 1u);
}

TEST(ReplicaRecordTest, AWriteUpdateFromAReadOnlyProxyIsRefused) {
  Target<Status> t(HwEpoch::statusFactory("status"));
  t.adapter->flagIs(Kiv::StreamAdapter::kReadOnlyProxyPeer, true);
  t.header(390);
  t.out() << 2;
  t.end();
  t.deliver();
  EXPECT_EQ(t.entity->swiVariant(), SwiVariant::us);
  EXPECT_EQ(t.log->rejectedRecords(), 1u);
  EXPECT_THAT(t.log->lastError().stdString(),
              ::testing::HasSubstr("write-update from readonly proxy: status peerName: memory"));
  EXPECT_FALSE(t.adapter->isActive());
}

TEST(ReplicaRecordTest, ADeleteOfAnAbsentMemberChangesNothing) {
  Target<Status> t(HwEpoch::statusFactory("status"));
  t.entity->cardIs("Linecard3");
  Kiv::U32 const version = t.entity->version();
  t.header(-392);
  t.out() << Kiv::String8("Linecard9");
  t.end();
  t.deliver();
  EXPECT_EQ(t.entity->version(), version);
  EXPECT_EQ(t.entity->cardSize(), 1u);
}

TEST(ReplicaRecordTest, AnIdListWithNoIdOfTheTypeGoesToTheFramework) {
  Target<Status> t(HwEpoch::statusFactory("status"));
  // u16 list end, u16 member end, then the ids (3 bytes each here): offsets count from the start
  // of the body.
  t.header(144);
  t.out().writeU16(3 + 3 + 3 + 3);
  t.out().writeU16(0);
  t.out() << 77 << 400;
  t.end();
  t.deliver();
  EXPECT_EQ(t.log->demuxer().unknownAttributeRecords(), 1u);
  // With the id of `card`, the record is a member add of a card.
  t.header(144);
  t.out().writeU16(3 + 3 + 3 + 3);
  t.out().writeU16(0);
  t.out() << 77 << 392 << 0u << Kiv::String8("Linecard3") << Kiv::EntityId(99, 0);
  t.end();
  t.deliver();
  EXPECT_NE(t.entity->card("Linecard3"), nullptr);
}

TEST(ReplicaRecordTest, ARefreshRequestChangesNothingAndWritesThePresentValue) {
  Target<Status> t(HwEpoch::statusFactory("status"));
  t.entity->swiVariantIs(SwiVariant::international);
  Kiv::U32 const version = t.entity->version();
  t.out().refreshRequestIs(t.adapter->entityId(), 390);
  t.deliver();
  EXPECT_EQ(t.entity->version(), version);
  std::string const back(t.peer->connection()->received());
  EXPECT_THAT(AttrLogTest::describeAll(back), ElementsAre("390 1/0/0/0: 2"));
}

// Malformed records: refused with the framework's record exception, counted, and the replica is
// left as it was before the record.
TEST(ReplicaRecordTest, AMalformedRecordIsCountedAndLeavesTheReplicaAsItWas) {
  struct Case {
    char const* what;
    std::function<void(Target<Status>&)> write;
  };
  std::vector<Case> const cases = {
      {"a mode where a name belongs",
       [](Target<Status>& t) {
         t.header(392);
         t.out() << 5;
         t.end();
       }},
      {"a member add without its entity id",
       [](Target<Status>& t) {
         t.header(392);
         t.out() << Kiv::String8("Linecard9");
         t.end();
       }},
      {"a map entry without its mode",
       [](Target<Status>& t) {
         t.header(400);
         t.out() << 1 << 9u << 1;
         t.end();
       }},
      {"a bool record holding an int",
       [](Target<Status>& t) {
         t.header(402, true);
         t.out() << 1;
         t.end();
       }},
      {"a map key of an unknown variant",
       [](Target<Status>& t) {
         t.header(400);
         t.out() << 9 << 1u << 1 << 1;
         t.end();
       }},
  };
  for (Case const& c : cases) {
    Target<Status> t(HwEpoch::statusFactory("status"));
    std::vector<std::string> const before = stateOf(*t.entity);
    Kiv::U32 const version = t.entity->version();
    c.write(t);
    t.deliver();
    EXPECT_EQ(t.log->recordErrors() + t.log->rejectedRecords(), 1u) << c.what;
    EXPECT_EQ(stateOf(*t.entity), before) << c.what;
    EXPECT_EQ(t.entity->version(), version) << c.what;
  }
}

}  // namespace
