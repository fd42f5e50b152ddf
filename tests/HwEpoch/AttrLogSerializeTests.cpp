// The serialization side of the replication adapters: what each change writes (record kinds,
// headers, field order), what a full log leaves dirty and what a resumed flow-out writes later.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AttrLogRecords.h"
#include "HwEpoch/AttrLog.h"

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
  explicit BoundStatus(std::size_t capacity = 1u << 20) : log(capacity) {
    adapter = bind(*status, log.out());
    adapter->doSerializeOrphan();
    log.take();
  }
  SourceLog log;
  Status::Ptr status = HwEpoch::statusFactory("status");
  Status::KivNboAttrLogSa* adapter = nullptr;
};

TEST(AttrLogSerializeTest, CreateRecordsListTheTypeAndItsBasesThenNameAndId) {
  SourceLog log;
  CardStatus::Ptr card = new CardStatus("Linecard3");
  RestrictionStatus::Ptr feature = new RestrictionStatus("loopGuard");
  bind(*card, log.out())->doSerializeOrphan();
  bind(*feature, log.out())->doSerializeOrphan();
  std::vector<std::string> const lines = log.take();
  EXPECT_THAT(lines, ::testing::Contains(
                         "136 1/0/0/0: §1 <HwEpoch::CardStatus> <HwEpoch::StatusBase> §3 "
                         "'Linecard3' §4 #eid"));
  EXPECT_THAT(lines,
              ::testing::Contains("136 1/0/0/0: §1 <HwEpoch::RestrictionStatus> §3 'loopGuard' §4 #eid"));
}

TEST(AttrLogSerializeTest, ScalarRecordsOfEachKind) {
  BoundStatus s;
  s.status->swiVariantIs(HwEpoch::SwiVariant::international);
  s.status->pdpModeEnabledIs(false);
  s.status->swiFlavorIs("LAB");
  s.status->tableMapIs({HwEpoch::SwiVariant::us, 7, HwEpoch::EpochFeature::loopGuard},
                       Mode::disabled);
  s.status->tableMapDel({HwEpoch::SwiVariant::us, 7, HwEpoch::EpochFeature::loopGuard});
  // An enumeration and a string carry first flag 1, word 0; a bool first flag 0, word 1. A map
  // entry set carries key and mode, its delete the key alone.
  EXPECT_THAT(s.log.take(), ElementsAre("390 1/0/0/0: 2", "404 0/1/0/0: false",
                                        "391 1/0/0/0: piece(0+3/3)", "400 1/0/0/0: 1 7u 1 2",
                                        "-400 1/0/0/0: 1 7u 1"));
}

TEST(AttrLogSerializeTest, MemberRecordsCarryTheCollectionIdAndTheMembersId) {
  BoundStatus s;
  CardStatus::Ptr card = s.status->cardIs("Linecard3");
  card->featureIs("loopGuard");
  s.status->featureIs("privateVlan");
  s.status->cardDel("Linecard3");
  s.status->featureDel("privateVlan");
  std::vector<std::string> const lines = s.log.take();
  EXPECT_THAT(lines, ElementsAre("392 1/0/151/0: 'Linecard3' #eid", "258 1/0/151/0: 'loopGuard' #eid",
                                 "258 1/0/151/0: 'privateVlan' #eid", "-392 1/0/0/0: 'Linecard3'",
                                 "-258 1/0/0/0: 'privateVlan'"));
}

TEST(AttrLogSerializeTest, AChangeOnAFullLogIsMarkedDirtyAndWrittenOnResume) {
  BoundStatus s(40000);
  std::string filler(30000, 'x');
  s.status->configFileIs(filler.c_str());  // goes through a flow-out: needs 32768 free
  s.log.near->capacityIs(s.log.near->sendPending() + 100);
  s.status->swiVariantIs(HwEpoch::SwiVariant::international);
  s.status->initializedIs(false);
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

}  // namespace
