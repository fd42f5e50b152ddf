// The serialization side of the replication adapters: what each change writes (record kinds,
// headers, field order), what a full log leaves dirty and what a resumed flow-out writes later.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HwEpoch/replication/AttrLog.h"
#include "HwEpoch/types/Types.h"
#include "support/AttrLogRecords.h"

namespace {

using AttrLogTest::bind;
using AttrLogTest::SourceLog;
using HwEpoch::CardStatus;
using HwEpoch::RestrictionStatus;
using HwEpoch::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Mode = HwEpoch::RestrictionStatus::Mode;

// A Status with no cards, bound to a log that took its announcement; `log.take()` then shows only
// what later changes write.
struct BoundStatus {
  // doSerializeOrphan writes the whole announcement and take() then discards it, so a test begins
  // with an empty log. The capacity has to hold that announcement; the tests that fill the log
  // pass 40000.
  explicit BoundStatus(std::size_t capacity = 1u << 20) : log(capacity) {
    adapter = bind(*status, log.out());
    adapter->doSerializeOrphan();
    log.take();
  }
  // Declared before the status so that it is built first and destroyed last: the status, whose
  // adapter is bound to it, goes before it.
  SourceLog log;
  Status::Ptr status = HwEpoch::statusFactory("status");
  Status::KivNboAttrLogSa* adapter = nullptr;
};

// The entities are bound directly, with no owner, so each announces itself with a 136 record
// rather than as a member. Contains is used because the entity's state is written as well.
TEST(AttrLogSerializeTest, CreateRecordsListTheTypeAndItsBasesThenNameAndId) {
  SourceLog log;
  CardStatus::Ptr card = new CardStatus("Linecard3");
  RestrictionStatus::Ptr feature = new RestrictionStatus("loopGuard");
  bind(*card, log.out())->doSerializeOrphan();
  bind(*feature, log.out())->doSerializeOrphan();
  std::vector<std::string> const lines = log.take();
  EXPECT_THAT(lines,
              ::testing::Contains("136 1/0/0/0: §1 <HwEpoch::CardStatus> <HwEpoch::StatusBase> §3 "
                                  "'Linecard3' §4 #eid"));
  EXPECT_THAT(lines, ::testing::Contains(
                         "136 1/0/0/0: §1 <HwEpoch::RestrictionStatus> §3 'loopGuard' §4 #eid"));
}

TEST(AttrLogSerializeTest, ScalarRecordsOfEachKind) {
  BoundStatus s;
  // Each setter writes its record at once, so the lines come in the order of the calls.
  // piece(0+3/3) reads as offset 0, 3 characters, 3 in all; a negative id marks a delete.
  s.status->swiVariantIs(HwEpoch::SwiVariant::international);
  s.status->pdpModeEnabledIs(false);
  s.status->swiFlavorIs("LAB");
  s.status->tableMapIs({HwEpoch::SwiVariant::us, 7, HwEpoch::EpochFeature::loopGuard},
                       Mode::disabled);
  s.status->tableMapDel({HwEpoch::SwiVariant::us, 7, HwEpoch::EpochFeature::loopGuard});
  // An enumeration and a string carry first flag 1, word 0; a bool first flag 0, word 1. A map
  // entry set carries key and mode, its delete the key alone.
  EXPECT_THAT(s.log.take(),
              ElementsAre("390 1/0/0/0: 2", "404 0/1/0/0: false", "391 1/0/0/0: piece(0+3/3)",
                          "400 1/0/0/0: 1 7u 1 2", "-400 1/0/0/0: 1 7u 1"));
}

// The body of a map entry set, byte for byte: every number most significant group first.
TEST(AttrLogSerializeTest, AMapEntryBodyReadsMostSignificantFirst) {
  BoundStatus s;
  s.status->tableMapIs({HwEpoch::SwiVariant::us, 0x00010203, HwEpoch::EpochFeature::loopGuard},
                       Mode::disabled);
  std::vector<Kiv::AttrLogFrame> frames;
  std::string const bytes = s.log.takeBytes();
  Kiv::FrameContext aliases = s.log.aliases;
  AttrLogTest::describeAll(bytes, &frames, &aliases);
  ASSERT_EQ(frames.size(), 1u);
  // int us (1, zigzag 2, in the value's lead byte), unsigned 0x00010203 (above 14: a varint in
  // three groups of seven bits after its lead byte), int loopGuard (1), int disabled (2).
  EXPECT_EQ(frames[0].body, std::string_view("\x22"
                                             "\x3f\x84\x84\x03"
                                             "\x22"
                                             "\x24",
                                             7));
}

// The first 258 is the card's feature and the second the Status's own: both entities use the same
// attribute id, and these lines do not show which one a record addresses. A delete needs just the
// key, so it carries neither the collection id nor the member's.
TEST(AttrLogSerializeTest, MemberRecordsCarryTheCollectionIdAndTheMembersId) {
  BoundStatus s;
  CardStatus::Ptr card = s.status->cardIs("Linecard3");
  card->featureIs("loopGuard");
  s.status->featureIs("privateVlan");
  s.status->cardDel("Linecard3");
  s.status->featureDel("privateVlan");
  std::vector<std::string> const lines = s.log.take();
  EXPECT_THAT(lines,
              ElementsAre("392 1/0/151/0: 'Linecard3' #eid", "258 1/0/151/0: 'loopGuard' #eid",
                          "258 1/0/151/0: 'privateVlan' #eid", "-392 1/0/0/0: 'Linecard3'",
                          "-258 1/0/0/0: 'privateVlan'"));
}

// The adapter of a type with a base level (a Status, its cards) hears both levels' changes through
// a single reactor of its own type.
TEST(AttrLogSerializeTest, AnAdapterWithABaseLevelHoldsOneReactor) {
  BoundStatus s;
  CardStatus::Ptr card = s.status->cardIs("Linecard3");
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> const cardAdapter = card->kivNboAttrLogSa(s.log.out());
  ASSERT_NE(cardAdapter, nullptr);
  // The cast gives both elements the one pointer type that the range needs; without it the
  // initializer list's type could not be deduced.
  for (Kiv::Entity::KivNboAttrLogSa* a :
       {static_cast<Kiv::Entity::KivNboAttrLogSa*>(s.adapter), cardAdapter.ptr()}) {
    ASSERT_EQ(a->kivReactors().size(), 1u);
    EXPECT_TRUE(a->kivReactors()[0]->isRegisteredNotifiee());
  }
  EXPECT_NE(dynamic_cast<Status::KivNboAttrLogSa::Reactor*>(s.adapter->kivReactors()[0].ptr()),
            nullptr);
  EXPECT_NE(
      dynamic_cast<CardStatus::KivNboAttrLogSa::Reactor*>(cardAdapter->kivReactors()[0].ptr()),
      nullptr);
}

TEST(AttrLogSerializeTest, AChangeOnAFullLogIsMarkedDirtyAndWrittenOnResume) {
  BoundStatus s(40000);
  std::string filler(30000, 'x');
  s.status->configFileIs(filler.c_str());  // goes through a flow-out: needs 32768 free
  // Leaves 100 bytes beyond what is pending, too few for the two changes that follow, so they can
  // only be marked in the flow-out.
  s.log.near->capacityIs(s.log.near->sendPending() + 100);
  s.status->swiVariantIs(HwEpoch::SwiVariant::international);
  s.status->initializedIs(false);
  // The cast relies on the Status adapter making flow-outs of its own class, whose dirty flags are
  // read below.
  auto* flowOut = static_cast<Status::KivNboAttrLogSa::FlowOut*>(s.adapter->flowOut());
  ASSERT_NE(flowOut, nullptr);
  EXPECT_TRUE(flowOut->kivIsSwiVariantDirty());
  EXPECT_TRUE(flowOut->kivIsInitializedDirty());
  EXPECT_THAT(s.log.take(), IsEmpty());
  s.log.near->capacityIs(1u << 20);
  while (s.log.log->resumeFlowOuts()) {
  }
  std::vector<std::string> const lines = s.log.take();
  EXPECT_THAT(lines, ElementsAre("386 1/0/0/0: piece(0+30000/30000)", "390 1/0/0/0: 2",
                                 "409 0/1/0/0: false"));
}

// The attribute ids of the records and markers addressed to `eid`, in order.
// `log` is the source log the bytes were taken from (it knows the entity aliases defined before).
std::vector<std::string> idsFor(AttrLogTest::SourceLog& log, std::string const& bytes,
                                Kiv::EntityId eid) {
  // describeAll fills frames and returns lines in step, so index i is the same record in both; the
  // loop takes the entity from the frame and the id from the line.
  std::vector<Kiv::AttrLogFrame> frames;
  std::vector<std::string> const lines = AttrLogTest::describeAll(bytes, &frames, &log.aliases);
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (!(frames[i].header.entityId == eid)) continue;
    std::string const& line = lines[i];
    // An "open 392" or "close 392" marker is kept whole: the search for a zero finds nothing, and
    // substr then runs to the end of the line. Other lines are cut at the first space, so "390
    // 1/0/0/0: 2" gives "390".
    ids.push_back(line.substr(0, line.find(line[0] == 'o' || line[0] == 'c' ? '\0' : ' ')));
  }
  return ids;
}

// Resends an entity's state from attribute `start` upward. The flow-out has to be created before
// runFlowOut can work it off.
void resync(Kiv::Entity::KivNboAttrLogSa* adapter, Kiv::AttributeId start) {
  adapter->streamDemuxer()->createFlowOut(adapter, Kiv::ConnectDesc(), false, start);
  adapter->streamDemuxer()->runFlowOut(adapter);
}

TEST(AttrLogSerializeTest, AFlowOutFromAnAttributeResendsThatAttributeAndEverythingAbove) {
  BoundStatus s;
  s.status->featureIs("loopGuard");
  CardStatus::Ptr a = s.status->cardIs("Linecard3");
  a->hwEpochIs("01.00");
  s.status->cardIs("Linecard4");
  s.log.take();
  resync(s.adapter, 390);
  std::string const bytes = s.log.takeBytes();
  std::vector<std::string> expected = {"390", "391",       "open 392", "392",
                                       "392", "close 392", "open 400"};
  // A new Status already has entries in its table, so their number is taken from it rather than
  // fixed here.
  expected.insert(expected.end(), s.status->tableMapSize(), "400");
  expected.insert(expected.end(), {"close 400", "402", "403", "404", "405", "409"});
  EXPECT_EQ(idsFor(s.log, bytes, s.adapter->entityId()), expected);
  // Each card sent in the resend streams its whole state too.
  auto* cardAdapter = a->kivNboAttrLogSa(s.log.out()).ptr();
  ASSERT_NE(cardAdapter, nullptr);
  // The card has no features, so its collection 258 is just the two markers. 386 is its hwEpoch
  // here, while on a Status the same id is configFile.
  EXPECT_THAT(idsFor(s.log, bytes, cardAdapter->entityId()),
              ElementsAre("open 258", "close 258", "386"));
  EXPECT_EQ(s.adapter->flowOut(), nullptr);  // worked off
}

TEST(AttrLogSerializeTest, AnEmptyCollectionNotYetSyncedWritesItsMarkersOnly) {
  BoundStatus s;
  resync(s.adapter, 392);
  std::vector<std::string> const ids = idsFor(s.log, s.log.takeBytes(), s.adapter->entityId());
  ASSERT_GE(ids.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(ids.begin(), ids.begin() + 3),
              ElementsAre("open 392", "close 392", "open 400"));
}

TEST(AttrLogSerializeTest, AStringLongerThanTheRoomGoesInPiecesAndResumesWhereItStopped) {
  BoundStatus s(40000);
  std::string const value(100000, 'v');
  s.status->configFileIs(value.c_str());
  std::vector<std::string> lines = s.log.take();  // the first piece
  // The bound of 10 rounds turns a flow-out that never finishes into a failure instead of a hang.
  for (int round = 0; round < 10 && s.log.log->resumeFlowOuts(); ++round) {
    for (std::string const& l : s.log.take()) lines.push_back(l);
  }
  // The resume that returned false may have written too, and the loop ended before taking that.
  for (std::string const& l : s.log.take()) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u);
  std::size_t offset = 0;
  for (std::string const& line : lines) {
    // One header for every piece; each piece starts where the one before it ended.
    EXPECT_EQ(line.substr(0, 12), "386 1/0/0/0:");
    std::string const expectStart = "piece(" + std::to_string(offset) + "+";
    ASSERT_EQ(line.substr(13, expectStart.size()), expectStart) << line;
    // The header and a space fill the first 13 characters. In "piece(0+N/100000)" stoul starts
    // behind the plus sign and stops at the slash, so offset grows by the N characters of this
    // piece.
    offset += std::stoul(line.substr(13 + expectStart.size()));
  }
  EXPECT_EQ(offset, value.size());
}

TEST(AttrLogSerializeTest, BindingReturnsTheBoundAdapterAndReplacesOneOfAnotherClass) {
  SourceLog log;
  Status::Ptr status = HwEpoch::statusFactory("status");
  // The framework's own adapter class, bound first, is replaced.
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> plain =
      status->Kiv::Entity::kivNboAttrLogSaIs(Kiv::StreamAdapter::kLive, log.out(), nullptr);
  Status::KivNboAttrLogSa* first = bind(*status, log.out());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(bind(*status, log.out()), first);
  // `plain` still holds the replaced adapter, so its address cannot have been reused and the
  // comparison means something.
  EXPECT_NE(status->kivNboAttrLogSa(log.out()).ptr(), plain.ptr());
  EXPECT_EQ(status->kivNboAttrLogSa(log.out()).ptr(), first);
  EXPECT_THROW(
      {
        try {
          // The inner catch checks the message and rethrows, so that EXPECT_THROW still sees the
          // exception's type.
          status->kivNboAttrLogSaIs(Kiv::StreamAdapter::kLive, nullptr, nullptr);
        } catch (Kiv::RangeException const& e) {
          EXPECT_STREQ(e.what(), "null ValidPtr");
          throw;
        }
      },
      Kiv::RangeException);
  EXPECT_THAT(log.take(), IsEmpty());
}

// The setters themselves do not throw: a refused handler is counted on the adapter, once for
// swiFlavor and once for the card, while a direct call to a handler lets the exception out. No
// flow-out is made, so nothing waits to be sent later.
TEST(AttrLogSerializeTest, AReadOnlyMountThatCannotBeConvertedRefusesAndMarksNothing) {
  SourceLog log;
  Status::Ptr status = HwEpoch::statusFactory("status");
  auto* adapter =
      bind(*status, log.out(), Kiv::StreamAdapter::kLive | Kiv::StreamAdapter::kReadOnlyMount);
  status->swiFlavorIs("LAB");
  status->cardIs("Linecard3");
  EXPECT_EQ(adapter->notificationExceptions(), 2u);
  EXPECT_THROW(adapter->onSwiVariant(), Kiv::ReadOnlyException);
  EXPECT_EQ(adapter->flowOut(), nullptr);
  EXPECT_THAT(log.take(), IsEmpty());
  // A convertible mount becomes writable at the first change.
  Status::Ptr other = HwEpoch::statusFactory("other");
  bind(*other, log.out(),
       Kiv::StreamAdapter::kLive | Kiv::StreamAdapter::kReadOnlyMount |
           Kiv::StreamAdapter::kConvertibleMount);
  other->swiFlavorIs("LAB");
  EXPECT_THAT(log.take(), ElementsAre("391 1/0/0/0: piece(0+3/3)"));
}

// The null flow-out matters as much as the empty log: a change missed in these states is not
// remembered for a later resume.
TEST(AttrLogSerializeTest, SuppressedPausedOrNotLiveWritesNothingAndMarksNothing) {
  struct Case {
    char const* what;
    Kiv::StreamAdapter::Flags flags;
  };
  for (Case c : {Case{"not live", 0u},
                 Case{"paused", Kiv::StreamAdapter::kLive | Kiv::StreamAdapter::kPaused}}) {
    SourceLog log;
    Status::Ptr status = HwEpoch::statusFactory("status");
    auto* adapter = bind(*status, log.out(), c.flags);
    status->swiVariantIs(HwEpoch::SwiVariant::international);
    status->cardIs("Linecard3");
    EXPECT_THAT(log.take(), IsEmpty()) << c.what;
    EXPECT_EQ(adapter->flowOut(), nullptr) << c.what;
  }
}

// A dirty member is kept by its key alone, so creating and deleting Linecard3 leave one entry.
// What to write is settled on resume: the key is no longer in the collection, so a delete goes out
// even though the follower was never told of the card.
TEST(AttrLogSerializeTest, AMemberDeletedWhileDirtyIsWrittenAsADelete) {
  BoundStatus s(40000);
  std::string filler(30000, 'x');
  s.status->configFileIs(filler.c_str());
  s.log.near->capacityIs(s.log.near->sendPending() + 100);
  s.status->cardIs("Linecard3");
  s.status->cardDel("Linecard3");
  auto* flowOut = static_cast<Status::KivNboAttrLogSa::FlowOut*>(s.adapter->flowOut());
  ASSERT_NE(flowOut, nullptr);
  EXPECT_EQ(flowOut->kivIsCardDirty().count(Kiv::Name("Linecard3")), 1u);
  s.log.near->capacityIs(1u << 20);
  while (s.log.log->resumeFlowOuts()) {
  }
  EXPECT_THAT(s.log.take(),
              ElementsAre("386 1/0/0/0: piece(0+30000/30000)", "-392 1/0/0/0: 'Linecard3'"));
}

// Scalars need no key and get an empty name; a member or map entry is named by its key, the map's
// in string form. Linecard9 was never created, and its notification still writes a delete.
TEST(AttrLogSerializeTest, ANotificationByIdWritesThatAttributeOrMember) {
  BoundStatus s;
  s.status->cardIs("Linecard3");
  s.log.take();
  Kiv::Name const entry = HwEpoch::valueToStrep(s.status->tableMapIterator()->key());
  s.adapter->doNotification(390, Kiv::Name());
  s.adapter->doNotification(Kiv::AttributeId(-392), Kiv::Name("Linecard9"));
  s.adapter->doNotification(400, entry);
  s.adapter->doNotification(393, Kiv::Name());  // a procedure: nothing
  EXPECT_THAT(s.log.take(),
              ElementsAre("390 1/0/0/0: 1", "-392 1/0/0/0: 'Linecard9'", "400 1/0/0/0: 1 0u 0 2"));
}

// An adapter class that overrides the attribute handlers: a notification by id reaches the
// handler through its attribute's row and must run the override, with the key.
class RecordingStatusAdapter : public Status::KivNboAttrLogSa {
 public:
  using KivNboAttrLogSa::KivNboAttrLogSa;
  // The overrides note the call and leave out the base handler, so an adapter of this class writes
  // nothing for these three attributes.
  void onSwiVariant() override { heard.push_back("swiVariant"); }
  // Receives the key but not the sign of the id: a notification for -392 is heard as plain "card
  // Linecard9".
  void onCard(Kiv::Name key) override { heard.push_back("card " + std::string(key.view())); }
  void onTableMap(HwEpoch::EpochTableMapEntry const& key) override {
    heard.push_back("tableMap " + std::string(HwEpoch::valueToStrep(key).view()));
  }
  std::vector<std::string> heard;
};

TEST(AttrLogSerializeTest, ANotificationByIdRunsTheAdaptersOverridingHandlers) {
  SourceLog log;
  Status::Ptr status = HwEpoch::statusFactory("status");
  Kiv::Ptr<RecordingStatusAdapter> adapter =
      new RecordingStatusAdapter(Kiv::StreamAdapter::kLive, status.ptr(), log.out(), nullptr);
  HwEpoch::EpochTableMapEntry const entry = status->tableMapIterator()->key();
  adapter->doNotification(390, Kiv::Name());
  adapter->doNotification(Kiv::AttributeId(-392), Kiv::Name("Linecard9"));
  adapter->doNotification(400, HwEpoch::valueToStrep(entry));
  EXPECT_THAT(adapter->heard,
              ElementsAre("swiVariant", "card Linecard9",
                          "tableMap " + std::string(HwEpoch::valueToStrep(entry).view())));
  EXPECT_THAT(log.take(), IsEmpty());
}

// While an adapter applies a record its own class's handlers write nothing, and its reactor
// answers for them; an adapter of a class that overrides them still hears every change then.
TEST(AttrLogSerializeTest, AnOverridingHandlerHearsTheChangesOfARecordBeingApplied) {
  SourceLog log;
  Status::Ptr status = HwEpoch::statusFactory("status");
  Kiv::Ptr<RecordingStatusAdapter> adapter =
      new RecordingStatusAdapter(Kiv::StreamAdapter::kLive, status.ptr(), log.out(), nullptr);
  adapter->flagIs(Kiv::StreamAdapter::kNotificationActive, true);
  using HwEpoch::SwiVariant;
  // Picked to differ from the present value, so that each of the three sets below is a real change
  // whichever variant the Status starts with.
  SwiVariant const other =
      status->swiVariant() == SwiVariant::us ? SwiVariant::international : SwiVariant::us;
  SwiVariant const first = status->swiVariant();
  adapter->activeIs(true);
  status->swiVariantIs(other);
  status->swiVariantIs(first);
  adapter->activeIs(false);
  status->swiVariantIs(other);
  // Two of the changes fall inside the active span and one after it; three entries show that none
  // was held back.
  EXPECT_THAT(adapter->heard, ElementsAre("swiVariant", "swiVariant", "swiVariant"));
  EXPECT_THAT(log.take(), IsEmpty());
}

TEST(AttrLogSerializeTest, InTheImmediateSyncModeANewMemberSendsItsWholeStateAtOnce) {
  BoundStatus s;
  CardStatus::Ptr card = s.status->cardIs("Linecard3");
  card->hwEpochIs("01.00");
  s.log.take();
  // In the mode the adapter starts in, a new card writes just its member record, and its state
  // follows only as it changes.
  s.adapter->syncModeIs(Kiv::StreamAdapter::syncModeImmediate);
  s.status->cardDel("Linecard3");
  s.log.take();
  // The new card's whole state (its defaults) follows its member record at once.
  s.status->cardIs("Linecard4");
  // The empty hwEpoch is not left out: it goes as a piece of 0 characters out of 0.
  EXPECT_THAT(s.log.take(), ElementsAre("392 1/0/151/0: 'Linecard4' #eid", "open 258", "close 258",
                                        "386 1/0/0/0: piece(0+0/0)"));
}

TEST(AttrLogSerializeTest, RemountingTakesTheMembersOffTheOldLog) {
  BoundStatus s;
  CardStatus::Ptr card = s.status->cardIs("Linecard3");
  ASSERT_NE(card->kivNboAttrLogSa(s.log.out()), nullptr);
  SourceLog other;
  // Moving the owner must also take the card's adapter off the old log; otherwise the card's
  // changes could still go there.
  s.adapter->doRemountSelf(other.out());
  EXPECT_EQ(s.adapter->nboAttrLogOut(), other.out());
  EXPECT_EQ(card->kivNboAttrLogSa(s.log.out()), nullptr);
}

TEST(AttrLogSerializeTest, TheDescriptorBindsAMemberThroughItsOwnersAdapter) {
  BoundStatus s;
  s.adapter->flagIs(Kiv::StreamAdapter::kPaused, true);  // the card's own change is not sent
  CardStatus::Ptr card = s.status->cardIs("Linecard3");
  RestrictionStatus::Ptr feature = s.status->featureIs("loopGuard");
  s.adapter->flagIs(Kiv::StreamAdapter::kPaused, false);
  // The descriptor finds an attribute by name and binds the member, which writes the member
  // record. swiFlavor is a scalar, so that call must have no effect: two records are expected from
  // three calls.
  Status::_Type const* type = Status::_fwkType();
  type->childAttrLogIs(type->attr(Kiv::Name("card")), card, s.log.out());
  type->childAttrLogIs(type->attr(Kiv::Name("feature")), feature, s.log.out());
  type->childAttrLogIs(type->attr(Kiv::Name("swiFlavor")), card, s.log.out());  // not a collection
  EXPECT_THAT(s.log.take(),
              ElementsAre("392 1/0/151/0: 'Linecard3' #eid", "258 1/0/151/0: 'loopGuard' #eid"));
  EXPECT_NE(card->kivNboAttrLogSa(s.log.out()), nullptr);
}

TEST(AttrLogSerializeTest, AMemberWithoutAnEntityIdStaysDirtyAndIsBoundOnALaterResume) {
  BoundStatus s;
  Kiv::Demuxer* d = s.adapter->streamDemuxer();
  // Sets the limit to the number now in use, so the next adapter, the card's, gets no id.
  d->entityIdLimitIs(d->reactorCount());
  CardStatus::Ptr card = s.status->cardIs("Linecard3");
  auto* flowOut = static_cast<Status::KivNboAttrLogSa::FlowOut*>(s.adapter->flowOut());
  ASSERT_NE(flowOut, nullptr);
  EXPECT_TRUE(flowOut->isStalled());
  EXPECT_EQ(flowOut->kivIsCardDirty().count(Kiv::Name("Linecard3")), 1u);
  EXPECT_THAT(s.log.take(), IsEmpty());
  s.log.log->resumeFlowOuts();  // still no id: nothing, and nothing lost
  EXPECT_THAT(s.log.take(), IsEmpty());
  // The largest size_t lifts the limit. The resumes can then give the card its id, and the member
  // record that introduces it has to come before the card's own state.
  d->entityIdLimitIs(~std::size_t(0));
  while (s.log.log->resumeFlowOuts()) {
  }
  std::vector<std::string> const lines = s.log.take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "392 1/0/151/0: 'Linecard3' #eid");
  EXPECT_NE(card->kivNboAttrLogSa(s.log.out()), nullptr);
}

}  // namespace
