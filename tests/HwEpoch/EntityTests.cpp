// The generated shape of the entity types: scalars, name-keyed collections, the value-keyed map,
// version counting, attributeString and the destruction order.
#include <gtest/gtest.h>

#include <functional>

#include "HwEpoch/HwEpoch.h"
#include "support/Recorders.h"

using namespace HwEpoch;
using HwEpochTest::Log;
using Mode = RestrictionStatus::Mode;

namespace {

// The argument order follows the constructor of the map key: variant, epoch, feature. Keys built
// from equal triples compare equal, which the replacement test further down relies on.
EpochTableMapEntry key(SwiVariant v, U32 epoch, EpochFeature f) {
  return EpochTableMapEntry(v, epoch, f);
}

}  // namespace

// Every scalar setter: the held value changes nothing; a new value raises the version by one
// and calls the attribute's handler once.
TEST(EntityScalar, SetterComparesStoresCountsAndAnnounces) {
  // One row per setter. `setSame` has to pass the value a Status fresh from statusFactory already
  // holds, so the table also pins the defaults: maxHwEpoch "02.00", variant us, flavor "DEFAULT".
  // If a default changes, its row fails at the first version check until the row is changed too.
  struct Case {
    char const* handler;
    std::function<void(Status&)> setSame;
    std::function<void(Status&)> setNew;
  };
  Case const cases[] = {
      {"onConfigFile", [](Status& s) { s.configFileIs("/etc/hwepoch.json"); },
       [](Status& s) { s.configFileIs("/tmp/x.json"); }},
      {"onSwiVersionFile", [](Status& s) { s.swiVersionFileIs("/etc/swi-version"); },
       [](Status& s) { s.swiVersionFileIs("/tmp/v"); }},
      {"onSystemHwEpoch", [](Status& s) { s.systemHwEpochIs("00.00"); },
       [](Status& s) { s.systemHwEpochIs("01.00"); }},
      {"onMaxHwEpoch", [](Status& s) { s.maxHwEpochIs(Kiv::String8("02.00")); },
       [](Status& s) { s.maxHwEpochIs("03.00"); }},
      {"onSwiVariant", [](Status& s) { s.swiVariantIs(SwiVariant::us); },
       [](Status& s) { s.swiVariantIs(SwiVariant::international); }},
      {"onSwiFlavor", [](Status& s) { s.swiFlavorIs("DEFAULT"); },
       [](Status& s) { s.swiFlavorIs("LAB"); }},
      {"onServiceAclEnabled", [](Status& s) { s.serviceAclEnabledIs(true); },
       [](Status& s) { s.serviceAclEnabledIs(false); }},
      {"onGlobalProtectionModeEnabled", [](Status& s) { s.globalProtectionModeEnabledIs(false); },
       [](Status& s) { s.globalProtectionModeEnabledIs(true); }},
      {"onPdpModeEnabled", [](Status& s) { s.pdpModeEnabledIs(true); },
       [](Status& s) { s.pdpModeEnabledIs(false); }},
      {"onPrivateVlanEnabled", [](Status& s) { s.privateVlanEnabledIs(false); },
       [](Status& s) { s.privateVlanEnabledIs(true); }},
      {"onInitialized", [](Status& s) { s.initializedIs(true); },
       [](Status& s) { s.initializedIs(false); }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.handler);
    // Each row gets its own Status, log and recorder, so neither counts nor announcements carry
    // over from the row before.
    Status::Ptr status = statusFactory("status");
    auto log = std::make_shared<Log>();
    Kiv::Ptr<HwEpochTest::StatusRecorder> r = new HwEpochTest::StatusRecorder("r", log);
    r->watch(status);
    // Baselines are read after the factory has run, so the checks measure differences and do not
    // depend on the count the factory leaves behind.
    U32 const v0 = status->version();
    U32 const l0 = status->lookups();
    c.setSame(*status);
    EXPECT_EQ(status->version(), v0);
    EXPECT_TRUE(log->empty());
    c.setNew(*status);
    EXPECT_EQ(status->version(), v0 + 1);
    EXPECT_EQ(status->lookups(), l0);  // a setter reads its slot without counting a lookup
    // The whole log is compared, so a second call of the handler fails the row just as a call of
    // some other handler would. The "r." in front is the name given to the recorder.
    EXPECT_EQ(*log, Log{std::string("r.") + c.handler});
  }
}

// A new member starts at mode unknown and version 0. Setting unknown again is therefore no change,
// and the step to enabled is the first one counted, with nobody watching.
TEST(EntityScalar, ModeWithoutReactorsCountsOnly) {
  RestrictionStatus::Ptr rs = new RestrictionStatus("loopGuard");
  EXPECT_EQ(rs->mode(), Mode::unknown);
  rs->modeIs(Mode::unknown);
  EXPECT_EQ(rs->version(), 0u);
  rs->modeIs(Mode::enabled);
  EXPECT_EQ(rs->mode(), Mode::enabled);
  EXPECT_EQ(rs->version(), 1u);
}

TEST(EntityScalar, ReadsRaiseTheLookupCounter) {
  CardStatus::Ptr card = new CardStatus("Linecard3");
  U32 const l0 = card->lookups();
  (void)card->hwEpoch();
  (void)card->feature("loopGuard");
  // One step for the scalar read and one for the collection read. The sum holds because calling
  // lookups() does not itself count as a lookup.
  EXPECT_EQ(card->lookups(), l0 + 2);
}

// For a collection, a higher version does not prove that something changed: asking again for a
// member that exists raises it too. Only the announcement tells a creation from a repeat.
TEST(EntityCollection, FeatureIsCreatesOnceAndCountsEveryCall) {
  StatusBase::Ptr base = new StatusBase("base");
  auto log = std::make_shared<Log>();
  Kiv::Ptr<HwEpochTest::StatusBaseRecorder> r = new HwEpochTest::StatusBaseRecorder("r", log);
  r->watch(base);

  RestrictionStatus::Ptr m = base->featureIs("loopGuard");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->parent(), base.ptr());
  // 258 is the id of the `feature` collection in its owner, the same id that attributeString turns
  // into "feature" for a Status.
  EXPECT_EQ(m->parentAttrId(), 258u);
  EXPECT_EQ(m->name(), Kiv::Name("loopGuard"));
  EXPECT_EQ(base->version(), 1u);
  EXPECT_EQ(*log, Log{"r.onFeature(loopGuard)"});

  EXPECT_EQ(base->featureIs("loopGuard"), m);  // the same member, counted, not announced
  EXPECT_EQ(base->version(), 2u);
  EXPECT_EQ(log->size(), 1u);
  EXPECT_EQ(base->feature("loopGuard"), m);
  EXPECT_EQ(base->featureSize(), 1u);
}

// The member is still linked to its parent, only without a version step or a handler call. That is
// why later tests fill collections with newFeature and newCard: the versions and logs they check
// then hold just what the tested call does.
TEST(EntityCollection, NewFeatureNeitherCountsNorAnnounces) {
  StatusBase::Ptr base = new StatusBase("base");
  auto log = std::make_shared<Log>();
  Kiv::Ptr<HwEpochTest::StatusBaseRecorder> r = new HwEpochTest::StatusBaseRecorder("r", log);
  r->watch(base);
  RestrictionStatus::Ptr m = base->newFeature("vanillaCoPP");
  EXPECT_EQ(m->parent(), base.ptr());
  EXPECT_EQ(base->version(), 0u);
  EXPECT_TRUE(log->empty());
}

TEST(EntityCollection, DelOfAbsentNameIsNoError) {
  StatusBase::Ptr base = new StatusBase("base");
  auto log = std::make_shared<Log>();
  Kiv::Ptr<HwEpochTest::StatusBaseRecorder> r = new HwEpochTest::StatusBaseRecorder("r", log);
  r->watch(base);
  EXPECT_FALSE(base->featureDel("nothing"));
  // A default-constructed iterator stands at no member; deleting through it gives null, like
  // deleting an absent name.
  StatusBase::FeatureIterator none;
  EXPECT_FALSE(base->featureDel(none));
  EXPECT_EQ(base->version(), 0u);
  EXPECT_TRUE(log->empty());
}

TEST(EntityCollection, RemovedMemberLivesOnWithoutParent) {
  StatusBase::Ptr base = new StatusBase("base");
  RestrictionStatus::Ptr m = base->featureIs("loopGuard");
  m->modeIs(Mode::enabled);
  RestrictionStatus::Ptr removed = base->featureDel("loopGuard");
  EXPECT_EQ(removed, m);
  EXPECT_EQ(m->parent(), nullptr);
  EXPECT_EQ(m->mode(), Mode::enabled);
  EXPECT_FALSE(base->feature("loopGuard"));
  // One step for featureIs and one for featureDel. The modeIs call between them counts on the
  // member's own version and not on its parent's.
  EXPECT_EQ(base->version(), 2u);
}

TEST(EntityCollection, DelAllAnnouncesEachMemberOnce) {
  StatusBase::Ptr base = new StatusBase("base");
  // Filled quietly and before the recorder watches, so the version is still 0 and the three steps
  // and three announcements below come from the removals alone.
  for (char const* n : {"privateVlan", "loopGuard", "oldAclsTcam"}) base->newFeature(n);
  auto log = std::make_shared<Log>();
  Kiv::Ptr<HwEpochTest::StatusBaseRecorder> r = new HwEpochTest::StatusBaseRecorder("r", log);
  r->watch(base);
  base->featureDelAll();
  EXPECT_EQ(base->version(), 3u);
  EXPECT_EQ(base->featureSize(), 0u);
  // The expected order is the order of insertion, not the alphabetical one.
  EXPECT_EQ(*log, (Log{"r.onFeature(privateVlan)", "r.onFeature(loopGuard)",
                       "r.onFeature(oldAclsTcam)"}));
}

// A reactor that adds and removes members while the collection is being emptied: the walk
// stays valid and every member that was removed is announced once.
TEST(EntityCollection, DelAllSurvivesReactorsThatChangeTheCollection) {
  class Meddler : public HwEpoch::StatusBase::NotifieeConst {
   public:
    // The log is borrowed, not owned. In the test it is declared before the Meddler's pointer and
    // so is destroyed after it.
    explicit Meddler(Log* log) : log_(log) {}
    using StatusBase::NotifieeConst::onFeature;
    void onFeature(Kiv::Name n) override {
      // The name is logged before the collection is touched, because featureDel calls this handler
      // again from inside. Logged afterwards, "b" would come out ahead of "a".
      log_->push_back(n.stdString());
      // A const notifiee sees its notifier as const. The cast is well defined here because the
      // StatusBase was created as a non-const object.
      StatusBase* base = const_cast<StatusBase*>(notifier());
      if (n == Kiv::Name("a")) base->featureDel("b");  // a later member goes early
      if (n == Kiv::Name("c")) base->newFeature("late");
    }
    Log* log_;
  };
  StatusBase::Ptr base = new StatusBase("base");
  for (char const* n : {"a", "b", "c"}) base->newFeature(n);
  Log log;
  Kiv::Ptr<Meddler> m = new Meddler(&log);
  m->notifierIs(base);
  m->isRegisteredNotifieeIs(true);
  base->featureDelAll();
  // Removing "a" makes the handler delete "b", which is announced from within that call. The walk
  // goes on to "c", whose handler adds "late" without an announcement; the same walk then reaches
  // "late" and announces its removal.
  EXPECT_EQ(log, (Log{"a", "b", "c", "late"}));
  EXPECT_EQ(base->featureSize(), 0u);
}

TEST(EntityValueMap, TableMapIsDelAndNotify) {
  Status::Ptr status = statusFactory("status");
  auto log = std::make_shared<Log>();
  Kiv::Ptr<HwEpochTest::StatusRecorder> r = new HwEpochTest::StatusRecorder("r", log);
  r->watch(status);
  EpochTableMapEntry const k = key(SwiVariant::us, 2, EpochFeature::loopGuard);
  U32 const v0 = status->version();

  status->tableMapIs(k, Mode::enabled);  // the mode it holds: nothing
  EXPECT_EQ(status->version(), v0);
  EXPECT_TRUE(log->empty());

  status->tableMapIs(k, Mode::disabled);
  EXPECT_EQ(status->tableMap(k), Mode::disabled);
  EXPECT_EQ(status->version(), v0 + 1);
  ASSERT_EQ(log->size(), 1u);
  EXPECT_EQ((*log)[0], "r.onTableMap(" + valueToStrep(k).stdString() + ")");

  // No entry has this key. The deletion reports unknown and leaves the version where it was.
  EpochTableMapEntry const absent = key(SwiVariant::unknown, 0, EpochFeature::privateVlan);
  EXPECT_EQ(status->tableMapDel(absent), Mode::unknown);
  EXPECT_EQ(status->version(), v0 + 1);

  EXPECT_EQ(status->tableMapDel(k), Mode::disabled);
  // Reading a missing key also gives unknown, so this line alone could not tell a removed entry
  // from one that holds unknown. The size settles it: the factory's 30 entries less one.
  EXPECT_EQ(status->tableMap(k), Mode::unknown);
  EXPECT_EQ(status->tableMapSize(), 29u);
  EXPECT_EQ(status->version(), v0 + 2);
  // Setting and deleting go through the same handler, one call each; the deletion of the absent
  // key added none.
  EXPECT_EQ(log->size(), 2u);
}

TEST(EntityValueMap, NewTableMapReplacesAnEqualKeyQuietly) {
  Status::Ptr status = statusFactory("status");
  EpochTableMapEntry const k = key(SwiVariant::us, 0, EpochFeature::privateVlan);
  U32 const v0 = status->version();
  auto node = status->newTableMap(k, Mode::enabled);
  EXPECT_EQ(node->key(), k);
  EXPECT_EQ(status->tableMap(k), Mode::enabled);
  // The size staying at the factory's 30 shows that the key was already in the table and that its
  // node was replaced, not joined by a second one.
  EXPECT_EQ(status->tableMapSize(), 30u);
  EXPECT_EQ(status->version(), v0);
}

TEST(EntityValueMap, DelAllRemovesEveryEntryOneByOne) {
  Status::Ptr status = statusFactory("status");
  auto log = std::make_shared<Log>();
  Kiv::Ptr<HwEpochTest::StatusRecorder> r = new HwEpochTest::StatusRecorder("r", log);
  r->watch(status);
  U32 const v0 = status->version();
  status->tableMapDelAll();
  EXPECT_EQ(status->tableMapSize(), 0u);
  // Emptying the map is not one bulk change: each of the 30 entries has its own announcement and
  // its own version step.
  EXPECT_EQ(log->size(), 30u);
  EXPECT_EQ(status->version(), v0 + 30);
}

// An id means something only together with its type: 258 is "mode" in a RestrictionStatus but
// "feature" in a Status, and 386 is "configFile" in a Status but "hwEpoch" in a CardStatus. Id 259
// gives the same name for Status and CardStatus, which share StatusBase. An id nobody knows gives
// an empty string, not an error.
TEST(EntityAttributeString, OwnIdsThenTheBase) {
  struct Case {
    Kiv::Ptr<Kiv::Entity> entity;
    Kiv::AttributeId id;
    char const* name;
  };
  Status::Ptr status = statusFactory("s");
  Case const cases[] = {
      {new RestrictionStatus("m"), 258, "mode"},
      {status, 258, "feature"},
      {status, 259, "doSetFeatureStatus"},
      {status, 386, "configFile"},
      {status, 389, "maxHwEpoch"},
      {status, 392, "card"},
      {status, 394, "doInsertCardStatus"},
      {status, 400, "tableMap"},
      {status, 401, "isAclTcamRestricted"},
      {status, 409, "initialized"},
      {status, 410, "handleInitialized"},
      {new CardStatus("c"), 386, "hwEpoch"},
      {new CardStatus("c"), 259, "doSetFeatureStatus"},
      {new PrefdlInfo("p", "t"), 258, "prefdl"},
      {new PrefdlDir("d"), 258, "prefdl"},
      {new PrefdlDir("d"), 154, "kivHasAttrLogInterface"},
      {new PrefdlDir("d"), 411, ""},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(c.entity->attributeString(c.id), Kiv::String8(c.name)) << c.id;
  }
}

TEST(EntityNames, FullNameFollowsTheParents) {
  Status::Ptr status = statusFactory("status");
  CardStatus::Ptr card = status->cardIs("Linecard3");
  RestrictionStatus::Ptr m = card->featureIs("loopGuard");
  // The path alternates entity names with the names of the collections that hold them, from the
  // root down.
  EXPECT_EQ(m->fullName(), Kiv::String8("status/card/Linecard3/feature/loopGuard"));
}

// A Status that goes announces its cards leaving first, then its own features; the table map
// goes silently.
TEST(EntityDestruction, StatusEmptiesCardsThenFeatures) {
  auto log = std::make_shared<Log>();
  // The recorder lives outside the block, so it is still there to hear the Status go. Watching
  // does not keep the Status alive; otherwise the end of the block would destroy nothing.
  Kiv::Ptr<HwEpochTest::StatusRecorder> r = new HwEpochTest::StatusRecorder("r", log);
  {
    Status::Ptr status = statusFactory("status");
    status->newCard("Linecard1");
    status->newFeature("loopGuard");
    r->watch(status);
  }
  EXPECT_EQ(*log, (Log{"r.onZeroReferences", "r.onCard(Linecard1)", "r.onFeature(loopGuard)"}));
  // The recorder's pointer is cleared, so it does not dangle once the Status is gone.
  EXPECT_EQ(r->notifier(), nullptr);
}

TEST(EntityDestruction, MembersHeldElsewhereOutliveTheirParent) {
  CardStatus::Ptr card;
  {
    Status::Ptr status = statusFactory("status");
    card = status->cardIs("Linecard1");
    card->hwEpochIs("01.00");
  }
  // The outer pointer keeps the card alive past its Status. Its parent link is cleared on the way
  // out, while its own values stay readable.
  EXPECT_EQ(card->parent(), nullptr);
  EXPECT_EQ(card->hwEpoch(), Kiv::String8("01.00"));
}
