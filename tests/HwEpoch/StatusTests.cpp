// Status: its defaults, the feature table map, the system epoch and the epoch queries.
#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "HwEpoch/FeatureTables.h"
#include "HwEpoch/HwEpoch.h"
#include "support/EpochWalk.h"
#include "support/Recorders.h"
#include "support/TraceCapture.h"

using namespace HwEpoch;
using HwEpochTest::Log;
using Mode = RestrictionStatus::Mode;

namespace {

// A Status with cards placed directly (no insertion procedure), in the given order.
Status::Ptr statusWithCards(std::vector<std::pair<char const*, char const*>> const& cards) {
  Status::Ptr status = statusFactory("status");
  for (auto const& [name, epoch] : cards) status->cardIs(name)->hwEpochIs(epoch);
  return status;
}

std::vector<Mode> modesOf(StatusBase const& entity) {
  std::vector<Mode> modes;
  for (std::size_t f = 0; f < kFeatureCount; ++f) {
    RestrictionStatus::Ptr m = entity.feature(stringValue(static_cast<EpochFeature>(f)));
    modes.push_back(m ? m->mode() : Mode::unknown);
  }
  return modes;
}

constexpr Mode E = Mode::enabled;
constexpr Mode D = Mode::disabled;

}  // namespace

TEST(StatusDefaults, NewStatusShowsEveryDefault) {
  Status::Ptr s = statusFactory("status");
  EXPECT_EQ(s->name(), Kiv::Name("status"));
  EXPECT_EQ(s->configFile(), Kiv::String8("/etc/hwepoch.json"));
  EXPECT_EQ(s->swiVersionFile(), Kiv::String8("/etc/swi-version"));
  EXPECT_EQ(s->maxHwEpoch(), Kiv::String8("02.00"));
  EXPECT_EQ(s->systemHwEpoch(), Kiv::String8("00.00"));
  EXPECT_EQ(s->swiVariant(), SwiVariant::us);
  EXPECT_EQ(s->swiFlavor(), Kiv::String8("DEFAULT"));
  EXPECT_TRUE(s->serviceAclEnabled());
  EXPECT_FALSE(s->globalProtectionModeEnabled());
  EXPECT_TRUE(s->pdpModeEnabled());
  EXPECT_FALSE(s->privateVlanEnabled());
  EXPECT_TRUE(s->initialized());
  EXPECT_EQ(s->cardSize(), 0u);
  EXPECT_EQ(s->featureSize(), 0u);
}

TEST(StatusDefaults, TableMapHoldsTheThirtyBuiltInEntriesInMapOrder) {
  Status::Ptr s = statusFactory("status");
  struct Row {
    SwiVariant variant;
    U32 epoch;
    Mode modes[5];
  };
  Row const expected[] = {
      {SwiVariant::us, 0, {D, E, E, D, E}},
      {SwiVariant::us, 1, {D, E, E, D, E}},
      {SwiVariant::us, 2, {D, E, D, D, D}},
      {SwiVariant::international, 0, {E, E, E, D, E}},
      {SwiVariant::international, 1, {E, E, E, D, E}},
      {SwiVariant::international, 2, {E, E, E, D, E}},
  };
  Status::TableMapIterator it = s->tableMapIterator();
  for (Row const& row : expected) {
    for (U32 f = 0; f < 5; ++f) {
      ASSERT_TRUE(it);
      EXPECT_EQ(it->key(),
                EpochTableMapEntry(row.variant, row.epoch, static_cast<EpochFeature>(f)));
      EXPECT_EQ(it->value(), row.modes[f]) << valueToStrep(it->key());
      ++it;
    }
  }
  EXPECT_FALSE(it);
  EXPECT_EQ(s->tableMapSize(), 30u);
  EXPECT_EQ(s->tableMap(EpochTableMapEntry(SwiVariant::unknown, 0, EpochFeature::privateVlan)),
            Mode::unknown);
}

TEST(StatusHandleInitialized, TracesAndAnnouncesOnlyWhatDiffers) {
  Status::Ptr s = statusFactory("status");
  auto log = std::make_shared<Log>();
  Kiv::Ptr<HwEpochTest::StatusRecorder> r = new HwEpochTest::StatusRecorder("r", log);
  r->watch(s);
  Kiv::test::TraceCapture trace("HwEpoch/8");

  s->handleInitialized();  // unchanged: nothing announced
  EXPECT_TRUE(log->empty());
  EXPECT_EQ(trace.texts(),
            std::vector<std::string>{"handleInitialized populating global feature table map"});

  EpochTableMapEntry const k(SwiVariant::us, 1, EpochFeature::oldAclsTcam);
  s->tableMapIs(k, Mode::disabled);
  s->tableMapIs(EpochTableMapEntry(SwiVariant::unknown, 0, EpochFeature::loopGuard), D);
  s->swiFlavorIs("LAB");
  log->clear();
  s->handleInitialized();
  EXPECT_EQ(*log, (Log{"r.onSwiFlavor", "r.onTableMap(" + valueToStrep(k).stdString() + ")"}));
  EXPECT_EQ(s->tableMap(k), Mode::enabled);
  EXPECT_EQ(s->tableMapSize(), 31u);  // the map is not emptied first
}

TEST(FeatureStatus, FreshEntityGetsFiveMembersInFeatureOrder) {
  CardStatus::Ptr card = new CardStatus("Linecard1");
  auto log = std::make_shared<Log>();
  Kiv::Ptr<HwEpochTest::CardRecorder> r = new HwEpochTest::CardRecorder("r", log);
  r->watch(card);
  Kiv::test::TraceCapture trace("HwEpoch/8");
  card->doSetFeatureStatus("02.00", SwiVariant::us);
  EXPECT_EQ(*log,
            (Log{"r.onFeature(privateVlan)", "r.onFeature(loopGuard)", "r.onFeature(oldAclsTcam)",
                 "r.onFeature(permitOnlyAclsTcam)", "r.onFeature(vanillaCoPP)"}));
  EXPECT_EQ(modesOf(*card), (std::vector<Mode>{D, E, D, D, D}));
  EXPECT_EQ(trace.texts(), (std::vector<std::string>{
                               "[ 0 ] privateVlan=disabled", "[ 1 ] loopGuard=enabled",
                               "[ 2 ] oldAclsTcam=disabled", "[ 3 ] permitOnlyAclsTcam=disabled",
                               "[ 4 ] vanillaCoPP=disabled"}));
  for (auto const& rec : trace.records()) {
    EXPECT_EQ(rec.level, 8);
    EXPECT_STREQ(rec.function, "doSetFeatureStatus");
  }
}

TEST(FeatureStatus, OnlyChangedModesAreAnnounced) {
  CardStatus::Ptr card = new CardStatus("Linecard1");
  card->doSetFeatureStatus("02.00", SwiVariant::us);
  auto log = std::make_shared<Log>();
  std::vector<Kiv::Ptr<HwEpochTest::ModeRecorder>> watchers;
  for (std::size_t f = 0; f < kFeatureCount; ++f) {
    Kiv::String8 const name = stringValue(static_cast<EpochFeature>(f));
    watchers.push_back(new HwEpochTest::ModeRecorder(name.stdString(), log));
    watchers.back()->watch(card->feature(name));
  }
  Kiv::test::TraceCapture trace("HwEpoch/8");
  U32 const v0 = card->version();
  card->doSetFeatureStatus("01.03", SwiVariant::us);
  EXPECT_EQ(*log, (Log{"oldAclsTcam.onMode", "vanillaCoPP.onMode"}));
  EXPECT_EQ(trace.size(), 5u);
  EXPECT_EQ(card->version(), v0 + 5);  // each featureIs counts

  log->clear();
  card->doSetFeatureStatus("01.00", SwiVariant::us);  // same modes again
  EXPECT_TRUE(log->empty());
  EXPECT_EQ(trace.size(), 10u);
}

TEST(FeatureStatus, ModesByEpochAndVariant) {
  struct Case {
    char const* epoch;
    SwiVariant variant;
    std::vector<Mode> modes;
  };
  Case const cases[] = {
      {"00.00", SwiVariant::us, {D, E, E, D, E}},
      {"01.00", SwiVariant::us, {D, E, E, D, E}},
      {"02.00", SwiVariant::us, {D, E, D, D, D}},
      {"02.07", SwiVariant::us, {D, E, D, D, D}},
      {"02.00", SwiVariant::unknown, {D, E, D, D, D}},
      {"00.00", SwiVariant::international, {E, E, E, D, E}},
      {"07.00", SwiVariant::international, {E, E, E, D, E}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.epoch) + " " + stringValue(c.variant).stdString());
    StatusBase::Ptr entity = new StatusBase("e");
    entity->doSetFeatureStatus(c.epoch, c.variant);
    EXPECT_EQ(modesOf(*entity), c.modes);
  }
}

// Epochs the tables do not cover, and texts that are not epochs, are refused before anything
// changes.
TEST(FeatureStatus, RefusesWhatNoTableCovers) {
  for (char const* epoch : {"03.00", "-1.00", "", "02", "x2.00"}) {
    SCOPED_TRACE(epoch);
    StatusBase::Ptr entity = new StatusBase("e");
    EXPECT_THROW(entity->doSetFeatureStatus(epoch, SwiVariant::us), Kiv::RangeException);
    EXPECT_EQ(entity->featureSize(), 0u);
    EXPECT_EQ(entity->version(), 0u);
  }
}

TEST(FeatureStatus, CardAndStatusModesAreIndependent) {
  Status::Ptr s = statusFactory("status");
  s->doCalculateSystemEpoch();
  CardStatus::Ptr card = s->cardIs("Linecard1");
  card->doSetFeatureStatus("02.00", SwiVariant::us);
  EXPECT_EQ(modesOf(*card), (std::vector<Mode>{D, E, D, D, D}));
  EXPECT_EQ(modesOf(*s), (std::vector<Mode>{D, E, E, D, E}));
}

TEST(SystemEpoch, NoCardsGivesTheZeroEpochThenNothingChanges) {
  Status::Ptr s = statusFactory("status");
  auto log = std::make_shared<Log>();
  Kiv::Ptr<HwEpochTest::StatusRecorder> r = new HwEpochTest::StatusRecorder("r", log);
  r->watch(s);
  Kiv::test::TraceCapture trace("HwEpoch/8");
  s->doCalculateSystemEpoch();
  EXPECT_EQ(s->systemHwEpoch(), Kiv::String8("00.00"));
  EXPECT_EQ(s->featureSize(), 5u);
  EXPECT_EQ(trace.size(), 5u);
  U32 const v = s->version();
  s->doCalculateSystemEpoch();  // nothing changed: stops early
  EXPECT_EQ(s->version(), v);
  EXPECT_EQ(trace.size(), 5u);
}

TEST(SystemEpoch, HighestCardWinsAndRemovalRecomputes) {
  Status::Ptr s = statusWithCards({{"Linecard1", "01.00"}, {"Linecard2", "02.00"}});
  s->doCalculateSystemEpoch();
  EXPECT_EQ(s->systemHwEpoch(), Kiv::String8("02.00"));
  EXPECT_EQ(modesOf(*s), (std::vector<Mode>{D, E, D, D, D}));
  s->doRemoveCardStatus("Linecard2");
  EXPECT_EQ(s->systemHwEpoch(), Kiv::String8("01.00"));
  EXPECT_EQ(modesOf(*s), (std::vector<Mode>{D, E, E, D, E}));
  EXPECT_EQ(s->cardSize(), 1u);
}

TEST(SystemEpoch, RemovingAnAbsentCardStillRecomputes) {
  Status::Ptr s = statusWithCards({{"Linecard1", "01.00"}});
  s->doRemoveCardStatus("Linecard9");
  EXPECT_EQ(s->systemHwEpoch(), Kiv::String8("01.00"));
}

TEST(SystemEpoch, EqualMajorsKeepTheFirstMet) {
  Status::Ptr s = statusWithCards({{"Linecard1", "02.07"}, {"Linecard2", "02.00"}});
  s->doCalculateSystemEpoch();
  EXPECT_EQ(s->systemHwEpoch(), Kiv::String8("02.07"));
  EXPECT_EQ(s->getMaxCardEpoch(), Kiv::String8("02.07"));

  // Already at an epoch of the same major: it stays, whatever the order.
  Status::Ptr t = statusWithCards({{"Linecard1", "02.07"}});
  t->doCalculateSystemEpoch();
  t->systemHwEpochIs("02.00");
  t->doCalculateSystemEpoch();
  EXPECT_EQ(t->systemHwEpoch(), Kiv::String8("02.00"));
}

TEST(SystemEpoch, InternationalIsZeroWhateverTheCards) {
  Status::Ptr s = statusWithCards({{"Linecard1", "02.00"}, {"Linecard2", "05.00"}});
  s->swiVariantIs(SwiVariant::international);
  s->doCalculateSystemEpoch();
  EXPECT_EQ(s->systemHwEpoch(), Kiv::String8("00.00"));
  EXPECT_EQ(modesOf(*s), (std::vector<Mode>{E, E, E, D, E}));
}

// Cards above maxHwEpoch (placed without the insertion procedure): the system epoch would stay
// at the first one met, which no feature table covers, so the call refuses and changes nothing.
TEST(SystemEpoch, CardsAboveTheTablesAreRefusedUnchanged) {
  Status::Ptr s = statusWithCards({{"Linecard1", "03.00"}, {"Linecard2", "04.00"}});
  U32 const v = s->version();
  EXPECT_THROW(s->doCalculateSystemEpoch(), Kiv::RangeException);
  EXPECT_EQ(s->systemHwEpoch(), Kiv::String8("00.00"));
  EXPECT_EQ(s->featureSize(), 0u);
  EXPECT_EQ(s->version(), v);
  EXPECT_EQ(s->getMaxCardEpoch(), Kiv::String8("04.00"));
}

TEST(SystemEpoch, TextsThatAreNotEpochs) {
  // A card whose epoch was never set, or set to a text that is not an epoch, is not counted;
  // the latter is traced.
  Status::Ptr s = statusWithCards({{"Linecard1", "01.00"}, {"Linecard2", "garbage"}});
  s->cardIs("Linecard3");
  Kiv::test::TraceCapture trace("HwEpoch/0");
  s->doCalculateSystemEpoch();
  EXPECT_EQ(s->systemHwEpoch(), Kiv::String8("01.00"));
  EXPECT_EQ(s->getMaxCardEpoch(), Kiv::String8("01.00"));
  EXPECT_EQ(trace.texts(),
            std::vector<std::string>{
                "doCalculateSystemEpoch card Linecard2 hwEpoch=garbage is not a hardware epoch!"});
  // The card's text is read again once it changes.
  s->card("Linecard2")->hwEpochIs("02.00");
  s->doCalculateSystemEpoch();
  EXPECT_EQ(s->systemHwEpoch(), Kiv::String8("02.00"));

  // A malformed maxHwEpoch is refused before anything changes.
  s->maxHwEpochIs("");
  U32 const v = s->version();
  EXPECT_THROW(s->doCalculateSystemEpoch(), Kiv::RangeException);
  EXPECT_EQ(s->version(), v);

  // A system epoch written from outside as garbage is simply recomputed.
  s->maxHwEpochIs("02.00");
  s->systemHwEpochIs("junk");
  s->doCalculateSystemEpoch();
  EXPECT_EQ(s->systemHwEpoch(), Kiv::String8("02.00"));
}

// After a removal the system epoch and the Status's modes match the cards left, whatever the
// other cards hold; a removal after which no system epoch could be worked out is refused before
// the card leaves.
TEST(SystemEpoch, RemovalLeavesTheSystemEpochMatchingTheCards) {
  Status::Ptr s = statusWithCards({{"Linecard1", "01.00"},
                                   {"Linecard2", "02.00"},
                                   {"Linecard3", "garbage"},
                                   {"Linecard4", "00.00"}});
  s->doCalculateSystemEpoch();
  ASSERT_EQ(s->systemHwEpoch(), Kiv::String8("02.00"));
  s->doRemoveCardStatus("Linecard2");
  EXPECT_EQ(s->systemHwEpoch(), Kiv::String8("01.00"));
  EXPECT_EQ(modesOf(*s), (std::vector<Mode>{D, E, E, D, E}));

  // Linecard4 is left with an epoch, so maxHwEpoch would have to be read.
  s->maxHwEpochIs("");
  EXPECT_THROW(s->doRemoveCardStatus("Linecard1"), Kiv::RangeException);
  EXPECT_NE(s->card("Linecard1"), nullptr);
  EXPECT_EQ(s->systemHwEpoch(), Kiv::String8("01.00"));
}

// The system epoch and the highest card epoch stay what the card-by-card walk gives through a
// long run of changes: cards placed, changed, removed and placed again (so a name comes back at
// the end of the order), equal majors with other minors, cards above maxHwEpoch and above the
// tables, texts that are not epochs, maxHwEpoch moving (and not an epoch), and enough removals
// that the collection squeezes its dead entries out more than once.
TEST(SystemEpoch, MatchesTheCardByCardWalkThroughChanges) {
  using HwEpochTest::walkedMaxCardEpoch;
  using HwEpochTest::walkedSystemEpoch;
  char const* const epochs[] = {"",      "00.00", "00.05", "01.00", "01.03", "02.00",
                                "02.07", "03.00", "03.01", "04.00", "bad"};
  char const* const maxima[] = {"02.00", "02.00", "02.00", "01.00", "03.00", "00.00", "x"};
  Status::Ptr s = statusFactory("status");
  std::mt19937 random(20261226);
  auto pick = [&random](std::size_t n) { return std::size_t(random() % n); };
  for (int step = 0; step < 6000; ++step) {
    // Texts that are not epochs and big epochs come and go in phases.
    bool const plain = (step / 500) % 2 == 0;
    Kiv::String8 const name = Kiv::format("Linecard%zu", pick(step < 3000 ? 40 : 400));
    std::size_t const what = pick(20);
    if (what < 10) {
      std::size_t const e = plain ? 3 + pick(4) : pick(std::size(epochs));
      s->cardIs(name)->hwEpochIs(epochs[e]);
    } else if (what < 15) {
      s->cardDel(name);
    } else if (what < 17) {
      bool throws = false;
      Kiv::String8 expected;
      {
        // The walk without the card, as doRemoveCardStatus works it out before it removes it.
        CardStatus::Ptr const c = s->cardDel(name);
        expected = walkedSystemEpoch(*s, &throws);
        if (c) s->cardIs(name)->hwEpochIs(c->hwEpoch());  // back, now last in the order
      }
      s->systemHwEpochIs("");
      U32 major = 0;
      U32 minor = 0;
      tryParseEpoch(expected, &major, &minor);
      if (throws || major > SwiMaxHwEpoch) {
        EXPECT_THROW(s->doRemoveCardStatus(name), Kiv::RangeException) << "step " << step;
      } else {
        s->doRemoveCardStatus(name);
        EXPECT_EQ(s->systemHwEpoch(), expected) << "step " << step;
      }
      continue;
    } else if (what < 18) {
      s->maxHwEpochIs(maxima[pick(std::size(maxima))]);
    } else {
      s->maxHwEpochIs("02.00");
    }
    bool throws = false;
    Kiv::String8 const expected = walkedSystemEpoch(*s, &throws);
    U32 major = 0;
    U32 minor = 0;
    tryParseEpoch(expected, &major, &minor);
    s->systemHwEpochIs("");  // so the result shows whole, minor included
    if (throws || major > SwiMaxHwEpoch) {
      EXPECT_THROW(s->doCalculateSystemEpoch(), Kiv::RangeException) << "step " << step;
      EXPECT_EQ(s->systemHwEpoch(), Kiv::String8()) << "step " << step;
    } else {
      s->doCalculateSystemEpoch();
      EXPECT_EQ(s->systemHwEpoch(), expected) << "step " << step;
    }
    EXPECT_EQ(s->getMaxCardEpoch(), walkedMaxCardEpoch(*s)) << "step " << step;
  }
}

TEST(EpochQueries, MaxCardEpochAndCardEpoch) {
  EXPECT_EQ(statusFactory("s")->getMaxCardEpoch(), Kiv::String8("00.00"));
  Status::Ptr s = statusWithCards({{"Linecard1", "01.00"}, {"Supervisor1", "02.03"}});
  EXPECT_EQ(s->getMaxCardEpoch(), Kiv::String8("02.03"));
  EXPECT_EQ(s->getCardHwEpoch("Linecard1"), Kiv::String8("01.00"));
  EXPECT_EQ(s->getCardHwEpoch("Linecard9"), Kiv::String8());  // no such card: empty text
}

TEST(RestrictionQueries, RestrictionModeOfACardsFeature) {
  Status::Ptr s = statusWithCards({{"Linecard1", "02.00"}});
  EXPECT_EQ(s->doGetRestrictionMode("Linecard1", "oldAclsTcam"), Mode::unknown);
  s->card("Linecard1")->doSetFeatureStatus("02.00", SwiVariant::us);
  EXPECT_EQ(s->doGetRestrictionMode("Linecard1", "oldAclsTcam"), Mode::disabled);
  EXPECT_EQ(s->doGetRestrictionMode("Linecard1", "noSuchFeature"), Mode::unknown);
  EXPECT_EQ(s->doGetRestrictionMode("Linecard9", "oldAclsTcam"), Mode::unknown);
  s->card("Linecard1")->doSetFeatureStatus("02.00", SwiVariant::international);
  EXPECT_EQ(s->doGetRestrictionMode("Linecard1", "oldAclsTcam"), Mode::enabled);
}

TEST(RestrictionQueries, AclTcamRestrictionByCardNameEpochAndVariant) {
  struct Case {
    char const* card;
    char const* epoch;
    SwiVariant variant;
    bool restricted;
  };
  Case const cases[] = {
      {"Linecard3", "02.00", SwiVariant::us, true},
      {"Linecard3", "01.00", SwiVariant::us, false},
      {"Supervisor1", "02.00", SwiVariant::us, false},
      {"FixedSystem", "02.00", SwiVariant::us, true},
      {"Linecard3", "02.00", SwiVariant::international, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.card) + " " + c.epoch);
    Status::Ptr s = statusFactory("status");
    CardStatus::Ptr card = s->cardIs(c.card);
    card->hwEpochIs(c.epoch);
    card->doSetFeatureStatus(c.epoch, SwiVariant::us);  // modes as inserted under us
    s->swiVariantIs(c.variant);
    EXPECT_EQ(s->isAclTcamRestricted(), c.restricted);
  }
  EXPECT_FALSE(statusFactory("empty")->isAclTcamRestricted());
  // A line card whose features were never set does not restrict.
  Status::Ptr s = statusWithCards({{"Linecard1", "02.00"}});
  EXPECT_FALSE(s->isAclTcamRestricted());
}
