// The reactor classes and the notification pass: registration, order, filtering by reactor class,
// and the hazards of reactors that throw, release or register others during a pass. The pass has
// a form for single-thread counting and one for thread-safe counting: every case runs under both.
#include <gtest/gtest.h>

#include <algorithm>

#include "HwEpoch/HwEpoch.h"
#include "Kiv/attrlog/StreamAdapter.h"
#include "support/Recorders.h"

using namespace HwEpoch;
using HwEpochTest::Log;
using HwEpochTest::ModeRecorder;
using Mode = RestrictionStatus::Mode;

namespace {

// A replication adapter stand-in: its reactor acts for it, so it goes to the head of the list.
// Bound to no log: it has no entity id and writes nothing.
class Adapter : public Kiv::Entity::KivNboAttrLogSa {
 public:
  Adapter() : KivNboAttrLogSa(0, nullptr, nullptr, nullptr) {}
};

class AdapterReactor : public ModeRecorder {
 public:
  AdapterReactor(std::shared_ptr<Log> log, Kiv::Ptr<Adapter> owner)
      : ModeRecorder("adapter", log), owner_(owner) {}
  Kiv::PtrInterface const* kivReactor() const override { return owner_.ptr(); }
  Kiv::Ptr<Adapter> owner_;
};

class Thrower : public ModeRecorder {
 public:
  using ModeRecorder::ModeRecorder;
  void onMode() override {
    note("onMode");
    throw std::runtime_error("handler failed");
  }
};

// Releases another reactor (its only other holder) when told of a change.
class Releaser : public ModeRecorder {
 public:
  using ModeRecorder::ModeRecorder;
  void onMode() override {
    note("onMode");
    victim = nullptr;
  }
  Kiv::Ptr<ModeRecorder> victim;
};

// Unregisters itself when told of a change.
class SelfRemover : public ModeRecorder {
 public:
  using ModeRecorder::ModeRecorder;
  void onMode() override {
    note("onMode");
    isRegisteredNotifieeIs(false);
  }
};

// Puts a disabled mode back to enabled when told of a change: a pass inside the pass.
class Resetter : public ModeRecorder {
 public:
  using ModeRecorder::ModeRecorder;
  void onMode() override {
    note("onMode");
    auto* e = const_cast<RestrictionStatus*>(notifier());
    if (e->mode() == Mode::disabled) e->modeIs(Mode::enabled);
  }
};

// Registers a new reactor when told of a change.
class Adder : public ModeRecorder {
 public:
  using ModeRecorder::ModeRecorder;
  void onMode() override {
    note("onMode");
    added = new ModeRecorder("added", log_);
    added->watch(Kiv::Ptr<Kiv::PtrInterface const>(notifier()));
  }
  Kiv::Ptr<ModeRecorder> added;
};

// Runs a test with the thread-safe pointer switch set to the parameter, and puts it back.
class CountingMode : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    was_ = Kiv::VFPtrInterface::enableThreadSafePointers.exchange(GetParam());
  }
  void TearDown() override { Kiv::VFPtrInterface::enableThreadSafePointers = was_; }

 private:
  bool was_ = false;
};

std::string countingName(::testing::TestParamInfo<bool> const& info) {
  return info.param ? "ThreadSafeCounting" : "SingleThreadCounting";
}

class ReactorTest : public CountingMode {
 protected:
  RestrictionStatus::Ptr entity = new RestrictionStatus("loopGuard");
  std::shared_ptr<Log> log = std::make_shared<Log>();

  template <class R, class... Args>
  Kiv::Ptr<R> watcher(Args&&... args) {
    Kiv::Ptr<R> r = new R(std::forward<Args>(args)...);
    r->watch(entity);
    return r;
  }
};

}  // namespace

TEST_P(ReactorTest, RegistrationInEitherOrder) {
  Kiv::Ptr<ModeRecorder> a = new ModeRecorder("a", log);
  a->notifierIs(entity);
  a->isRegisteredNotifieeIs(true);
  Kiv::Ptr<ModeRecorder> b = new ModeRecorder("b", log);
  b->isRegisteredNotifieeIs(true);
  b->notifierIs(entity);
  EXPECT_EQ(entity->notifieeCount(), 2u);
  EXPECT_EQ(a->name(), Kiv::String8("loopGuard"));
  entity->modeIs(Mode::enabled);
  EXPECT_EQ(*log, (Log{"a.onMode", "b.onMode"}));
}

TEST_P(ReactorTest, UnregisteringAndDestroyingLeaveTheList) {
  auto a = watcher<ModeRecorder>("a", log);
  auto b = watcher<ModeRecorder>("b", log);
  U32 const changes = entity->notifieeChanges();
  a->isRegisteredNotifieeIs(false);
  b = nullptr;
  EXPECT_EQ(entity->notifieeCount(), 0u);
  EXPECT_EQ(entity->notifieeChanges(), changes + 2);
  entity->modeIs(Mode::enabled);
  EXPECT_TRUE(log->empty());
}

TEST_P(ReactorTest, MovingToAnotherNotifier) {
  auto a = watcher<ModeRecorder>("a", log);
  RestrictionStatus::Ptr other = new RestrictionStatus("other");
  a->notifierIs(other);
  EXPECT_EQ(entity->notifieeCount(), 0u);
  EXPECT_EQ(other->notifieeCount(), 1u);
  other->modeIs(Mode::disabled);
  EXPECT_EQ(*log, Log{"a.onMode"});
}

TEST_P(ReactorTest, NotifierOfAnotherTypeCountsAsNone) {
  auto a = watcher<ModeRecorder>("a", log);
  a->notifierIs(Kiv::Ptr<Kiv::PtrInterface const>(new PrefdlDir("d")));
  EXPECT_EQ(a->notifier(), nullptr);
  EXPECT_EQ(a->name(), Kiv::String8());
  EXPECT_EQ(entity->notifieeCount(), 0u);
}

TEST_P(ReactorTest, ThrowingHandlerDoesNotStopThePass) {
  auto a = watcher<Thrower>("a", log);
  auto b = watcher<ModeRecorder>("b", log);
  entity->modeIs(Mode::enabled);
  EXPECT_EQ(entity->mode(), Mode::enabled);
  EXPECT_EQ(*log, (Log{"a.onMode", "a.onNotificationException(258)", "b.onMode"}));
}

// An exception from onNotificationException itself leaves the pass and the setter; the change
// is stored and the reactors after it are not called.
TEST_P(ReactorTest, ThrowingExceptionHandlerLeavesThePass) {
  class DoubleThrower : public Thrower {
   public:
    using Thrower::Thrower;
    void onNotificationException(Kiv::AttributeId id) override {
      Thrower::onNotificationException(id);
      throw std::logic_error("cannot recover");
    }
  };
  auto a = watcher<DoubleThrower>("a", log);
  auto b = watcher<ModeRecorder>("b", log);
  EXPECT_THROW(entity->modeIs(Mode::enabled), std::logic_error);
  EXPECT_EQ(entity->mode(), Mode::enabled);
  EXPECT_EQ(*log, (Log{"a.onMode", "a.onNotificationException(258)"}));
  EXPECT_EQ(a->references(), 1u);  // the pass dropped its references
  EXPECT_EQ(b->references(), 1u);
}

TEST_P(ReactorTest, ReactorReleasedDuringThePassIsSkipped) {
  auto a = watcher<Releaser>("a", log);
  a->victim = watcher<ModeRecorder>("victim", log);
  auto c = watcher<ModeRecorder>("c", log);
  entity->modeIs(Mode::enabled);
  EXPECT_EQ(*log, (Log{"a.onMode", "c.onMode"}));
  EXPECT_EQ(entity->notifieeCount(), 2u);
}

TEST_P(ReactorTest, ReactorThatUnregistersItselfIsHeardOnce) {
  auto a = watcher<SelfRemover>("a", log);
  auto b = watcher<ModeRecorder>("b", log);
  entity->modeIs(Mode::enabled);
  entity->modeIs(Mode::disabled);
  EXPECT_EQ(*log, (Log{"a.onMode", "b.onMode", "b.onMode"}));
}

TEST_P(ReactorTest, ReactorAddedDuringAPassWaitsForTheNext) {
  auto a = watcher<Adder>("a", log);
  entity->modeIs(Mode::enabled);
  EXPECT_EQ(*log, Log{"a.onMode"});
  a->isRegisteredNotifieeIs(false);
  entity->modeIs(Mode::disabled);
  EXPECT_EQ(*log, (Log{"a.onMode", "added.onMode"}));
}

TEST_P(ReactorTest, HandlerMayChangeTheEntity) {
  auto a = watcher<Resetter>("a", log);
  entity->modeIs(Mode::disabled);
  EXPECT_EQ(entity->mode(), Mode::enabled);
  EXPECT_EQ(entity->version(), 2u);
  EXPECT_EQ(*log, (Log{"a.onMode", "a.onMode"}));
}

TEST_P(ReactorTest, AdapterRegisteredLastIsCalledFirst) {
  auto a = watcher<ModeRecorder>("a", log);
  auto b = watcher<ModeRecorder>("b", log);
  Kiv::Ptr<AdapterReactor> adapter = new AdapterReactor(log, new Adapter);
  adapter->watch(entity);
  entity->modeIs(Mode::enabled);
  EXPECT_EQ(*log, (Log{"adapter.onMode", "a.onMode", "b.onMode"}));
}

TEST_P(ReactorTest, ManyReactorsAreAllCalledInOrder) {
  std::vector<Kiv::Ptr<ModeRecorder>> reactors;
  Log expected;
  for (int i = 0; i < 12; ++i) {  // more than the snapshot holds inline
    std::string const tag = "r" + std::to_string(i);
    reactors.push_back(watcher<ModeRecorder>(tag, log));
    expected.push_back(tag + ".onMode");
  }
  entity->modeIs(Mode::enabled);
  EXPECT_EQ(*log, expected);
}

TEST_P(ReactorTest, ZeroReferencesIsAnnounced) {
  auto a = watcher<ModeRecorder>("a", log);
  entity = nullptr;
  EXPECT_EQ(*log, Log{"a.onZeroReferences"});
  EXPECT_EQ(a->notifier(), nullptr);
}

// A plain StatusBase reactor on a Status hears the StatusBase changes only.
TEST(DerivedReactors, PlainStatusBaseReactorHearsFeaturesOnly) {
  auto log = std::make_shared<Log>();
  Status::Ptr status = statusFactory("status");
  Kiv::Ptr<HwEpochTest::StatusBaseRecorder> plain =
      new HwEpochTest::StatusBaseRecorder("plain", log);
  Kiv::Ptr<HwEpochTest::StatusRecorder> full = new HwEpochTest::StatusRecorder("full", log);
  plain->watch(status);
  full->watch(status);
  status->featureIs("loopGuard");
  status->cardIs("Linecard1");
  status->swiFlavorIs("LAB");
  status->tableMapIs(EpochTableMapEntry(SwiVariant::us, 0, EpochFeature::loopGuard),
                     Mode::disabled);
  ASSERT_EQ(log->size(), 5u);
  EXPECT_EQ((*log)[0], "plain.onFeature(loopGuard)");
  EXPECT_EQ((*log)[1], "full.onFeature(loopGuard)");
  EXPECT_EQ((*log)[2], "full.onCard(Linecard1)");
  EXPECT_EQ((*log)[3], "full.onSwiFlavor");
}

// Alone on a card's list, a plain StatusBase reactor hears the card's features, not its epoch.
TEST(DerivedReactors, LonePlainReactorOnACardHearsFeaturesOnly) {
  auto log = std::make_shared<Log>();
  CardStatus::Ptr card = new CardStatus("Linecard1");
  Kiv::Ptr<HwEpochTest::StatusBaseRecorder> plain =
      new HwEpochTest::StatusBaseRecorder("plain", log);
  plain->watch(card);
  card->hwEpochIs("01.00");
  card->featureIs("loopGuard");
  EXPECT_EQ(*log, Log{"plain.onFeature(loopGuard)"});
  EXPECT_EQ(card->hwEpoch(), Kiv::String8("01.00"));
}

TEST(DerivedReactors, CardReactorHearsTheCardsEpoch) {
  auto log = std::make_shared<Log>();
  CardStatus::Ptr card = new CardStatus("Linecard1");
  Kiv::Ptr<HwEpochTest::StatusBaseRecorder> plain =
      new HwEpochTest::StatusBaseRecorder("plain", log);
  Kiv::Ptr<HwEpochTest::CardRecorder> full = new HwEpochTest::CardRecorder("card", log);
  plain->watch(card);
  full->watch(card);
  card->hwEpochIs("01.00");
  card->featureIs("loopGuard");
  EXPECT_EQ(*log,
            (Log{"card.onHwEpoch", "plain.onFeature(loopGuard)", "card.onFeature(loopGuard)"}));
  // A card reactor refuses a Status, and a Status reactor a card.
  full->notifierIs(Kiv::Ptr<Kiv::PtrInterface const>(statusFactory("s")));
  EXPECT_EQ(full->notifier(), nullptr);
}

// Large passes (more reactors than the snapshot holds inline) nest: a handler that changes the
// entity starts a second large pass inside the first, and the outer pass still reaches every
// reactor it took, in order.
TEST_P(ReactorTest, NestedLargePassesKeepTheirOwnSnapshots) {
  std::vector<Kiv::Ptr<ModeRecorder>> reactors;
  reactors.push_back(watcher<Resetter>("r0", log));
  for (int i = 1; i < 12; ++i)
    reactors.push_back(watcher<ModeRecorder>("r" + std::to_string(i), log));
  entity->modeIs(Mode::disabled);
  // r0's handler runs the inner pass whole before the outer one goes on to r1.
  Log expected{"r0.onMode"};
  for (int i = 0; i < 12; ++i) expected.push_back("r" + std::to_string(i) + ".onMode");
  for (int i = 1; i < 12; ++i) expected.push_back("r" + std::to_string(i) + ".onMode");
  EXPECT_EQ(*log, expected);
  EXPECT_EQ(entity->mode(), Mode::enabled);
}

TEST_P(ReactorTest, ForEachReactorWalksInListOrder) {
  auto a = watcher<SelfRemover>("a", log);
  auto b = watcher<ModeRecorder>("b", log);
  Kiv::Ptr<AdapterReactor> adapter = new AdapterReactor(log, new Adapter);
  adapter->watch(entity);
  std::vector<Kiv::Entity::NotifieeConst const*> seen;
  // The walk may take the reactor it is given off the list.
  entity->kivForEachReactor([&](Kiv::Entity::NotifieeConst* r) {
    seen.push_back(r);
    if (r == a.ptr()) r->isRegisteredNotifieeIs(false);
  });
  EXPECT_EQ(seen,
            (std::vector<Kiv::Entity::NotifieeConst const*>{adapter.ptr(), a.ptr(), b.ptr()}));
  EXPECT_EQ(entity->notifieeCount(), 2u);
}

// Reactors leave from the head, the middle and the tail of the list; the others keep their order
// and a reactor registered again goes to the tail.
TEST_P(ReactorTest, RemovalFromAnyPlaceKeepsTheOrder) {
  auto a = watcher<ModeRecorder>("a", log);
  auto b = watcher<ModeRecorder>("b", log);
  auto c = watcher<ModeRecorder>("c", log);
  auto d = watcher<ModeRecorder>("d", log);
  b->isRegisteredNotifieeIs(false);
  a->isRegisteredNotifieeIs(false);
  d = nullptr;
  a->isRegisteredNotifieeIs(true);
  entity->modeIs(Mode::enabled);
  EXPECT_EQ(*log, (Log{"c.onMode", "a.onMode"}));
  EXPECT_EQ(entity->notifieeCount(), 2u);
}

namespace {

// An entity that counts its destructions, to catch a second one.
class CountedStatusBase : public StatusBase {
 public:
  explicit CountedStatusBase(int* destroyed) : StatusBase("base"), destroyed_(destroyed) {}
  ~CountedStatusBase() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

// Takes (and drops) a counted reference to its notifier in every handler, including those the
// notifier's destructor runs.
class NotifierKeeper : public HwEpochTest::StatusBaseRecorder {
 public:
  using StatusBaseRecorder::onFeature;
  using StatusBaseRecorder::StatusBaseRecorder;
  void onFeature(Kiv::Name n) override {
    StatusBaseRecorder::onFeature(n);
    Kiv::Ptr<StatusBase const> keep(notifier());
  }
};

// Holds the last reference to its notifier and drops it on the first removal it hears of.
class OwnerDropper : public HwEpochTest::StatusRecorder {
 public:
  using StatusRecorder::onFeature;
  using StatusRecorder::StatusRecorder;
  void onFeature(Kiv::Name n) override {
    StatusRecorder::onFeature(n);
    owner = nullptr;
  }
  using StatusRecorder::onTableMap;
  void onTableMap(EpochTableMapEntry const& k) override {
    StatusRecorder::onTableMap(k);
    owner = nullptr;
  }
  Status::Ptr owner;
};

}  // namespace

class ReactorHazards : public CountingMode {};

TEST_P(ReactorHazards, ReferenceTakenWhileTheNotifierIsDestroyed) {
  auto log = std::make_shared<Log>();
  int destroyed = 0;
  Kiv::Ptr<StatusBase> base = new CountedStatusBase(&destroyed);
  base->featureIs("loopGuard");
  base->featureIs("privateVlan");
  Kiv::Ptr<NotifierKeeper> keeper = new NotifierKeeper("keeper", log);
  keeper->watch(base);
  log->clear();
  base = nullptr;
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(*log, (Log{"keeper.onZeroReferences", "keeper.onFeature(loopGuard)",
                       "keeper.onFeature(privateVlan)"}));
  EXPECT_EQ(keeper->notifier(), nullptr);
}

TEST_P(ReactorHazards, ReactorDropsTheOwnerDuringADeleteAll) {
  struct Case {
    char const* what;
    void (*fill)(Status&);
    void (*deleteAll)(Status&);
    std::size_t announced;
  };
  Case const cases[] = {
      {"feature",
       [](Status& s) {
         s.featureIs("loopGuard");
         s.featureIs("privateVlan");
         s.featureIs("vanillaCoPP");
       },
       [](Status& s) { s.featureDelAll(); }, 3},
      // The built-in table map has 30 entries.
      {"tableMap", [](Status&) {}, [](Status& s) { s.tableMapDelAll(); }, 30},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    auto log = std::make_shared<Log>();
    Status::Ptr status = statusFactory("status");
    c.fill(*status);
    Kiv::Ptr<OwnerDropper> dropper = new OwnerDropper("dropper", log);
    dropper->watch(status);
    Status* const raw = status.ptr();
    dropper->owner = std::move(status);
    log->clear();
    c.deleteAll(*raw);  // the walk goes on after the first handler dropped the last reference
    // Every member was announced by the delete-all, then the Status went.
    ASSERT_GE(log->size(), c.announced + 1);
    EXPECT_EQ((*log)[c.announced], "dropper.onZeroReferences");
    EXPECT_EQ(dropper->notifier(), nullptr);
  }
}

// Holds the last reference to itself and drops it in its handler, then throws: it must live on
// through its own exception handler and go only when the pass is done with it.
class SelfReleaser : public ModeRecorder {
 public:
  SelfReleaser(std::string tag, std::shared_ptr<Log> log, bool* gone)
      : ModeRecorder(std::move(tag), log), gone_(gone) {}
  ~SelfReleaser() override { *gone_ = true; }
  void onMode() override {
    note("onMode");
    self = nullptr;
    throw std::runtime_error("after letting go");
  }
  Kiv::Ptr<SelfReleaser> self;

 private:
  bool* gone_;
};

TEST_P(ReactorHazards, ReactorReleasesItselfInItsHandler) {
  auto log = std::make_shared<Log>();
  RestrictionStatus::Ptr entity = new RestrictionStatus("loopGuard");
  bool gone = false;
  Kiv::Ptr<SelfReleaser> r = new SelfReleaser("self", log, &gone);
  r->watch(entity);
  Kiv::Ptr<ModeRecorder> after = new ModeRecorder("after", log);
  after->watch(entity);
  r->self = r;
  r = nullptr;
  entity->modeIs(Mode::enabled);
  EXPECT_TRUE(gone);
  EXPECT_EQ(*log, (Log{"self.onMode", "self.onNotificationException(258)", "after.onMode"}));
  EXPECT_EQ(entity->notifieeCount(), 1u);
}

// A reactor released during a pass by another reactor's handler, ahead of the pass, lives until
// the pass is done and is not called by it. A nested pass started after the release still finds
// it in the list and calls it; it is freed once, when the outer pass is done with it.
TEST_P(ReactorHazards, ReleasedAheadOfNestedPasses) {
  class NestingReleaser : public Resetter {
   public:
    using Resetter::Resetter;
    void onMode() override {
      victim = nullptr;
      Resetter::onMode();
    }
    Kiv::Ptr<ModeRecorder> victim;
  };
  auto log = std::make_shared<Log>();
  RestrictionStatus::Ptr entity = new RestrictionStatus("loopGuard");
  Kiv::Ptr<NestingReleaser> a = new NestingReleaser("a", log);
  a->watch(entity);
  int victims = 0;
  class CountedVictim : public ModeRecorder {
   public:
    CountedVictim(std::shared_ptr<Log> l, int* count) : ModeRecorder("victim", l), count_(count) {}
    ~CountedVictim() override { ++*count_; }

   private:
    int* count_;
  };
  a->victim = new CountedVictim(log, &victims);
  a->victim->watch(entity);
  entity->modeIs(Mode::disabled);
  EXPECT_EQ(victims, 1);
  EXPECT_EQ(*log, (Log{"a.onMode", "a.onMode", "victim.onMode"}));
  EXPECT_EQ(entity->notifieeCount(), 1u);
}

// A reactor alone on its entity's list that drops its last reference in its handler lives until
// the call is done with it (through its exception handler, and through an outer call of a nested
// pass) and goes once, after the setter's pass.
TEST_P(ReactorHazards, LoneReactorReleasedDuringItsCall) {
  class LoneReleaser : public ModeRecorder {
   public:
    LoneReleaser(std::shared_ptr<Log> l, bool throws, bool nests)
        : ModeRecorder("lone", l), throws_(throws), nests_(nests) {}
    ~LoneReleaser() override { note("gone"); }
    void onMode() override {
      note("onMode");
      auto* e = const_cast<RestrictionStatus*>(notifier());
      if (nests_ && e->mode() == Mode::disabled) {
        e->modeIs(Mode::enabled);  // the inner call releases
        note("back");
        return;
      }
      self = nullptr;
      note("released");
      if (throws_) throw std::runtime_error("after letting go");
    }
    Kiv::Ptr<LoneReleaser> self;

   private:
    bool throws_;
    bool nests_;
  };
  struct Case {
    char const* what;
    bool throws;
    bool nests;
    Log expected;
  };
  Case const cases[] = {
      {"returns", false, false, {"lone.onMode", "lone.released", "lone.gone"}},
      {"throws",
       true,
       false,
       {"lone.onMode", "lone.released", "lone.onNotificationException(258)", "lone.gone"}},
      {"nested",
       false,
       true,
       {"lone.onMode", "lone.onMode", "lone.released", "lone.back", "lone.gone"}},
      {"nested, throws",
       true,
       true,
       {"lone.onMode", "lone.onMode", "lone.released", "lone.onNotificationException(258)",
        "lone.back", "lone.gone"}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    auto log = std::make_shared<Log>();
    RestrictionStatus::Ptr entity = new RestrictionStatus("loopGuard");
    Kiv::Ptr<LoneReleaser> r = new LoneReleaser(log, c.throws, c.nests);
    r->watch(entity);
    r->self = r;
    r = nullptr;
    entity->modeIs(Mode::disabled);
    EXPECT_EQ(*log, c.expected);
    EXPECT_EQ(entity->notifieeCount(), 0u);
  }
}

// A lone reactor's handler registers an adapter and changes the entity: the nested pass calls the
// adapter first, whose handler drops the lone reactor's last reference. The nested pass passes
// over it, and it lives on until its own call is done. (Single-thread counting, the default.)
TEST(OneReactorPass, ReleasedAheadOfANestedPass) {
  class AdapterReleaser : public AdapterReactor {
   public:
    using AdapterReactor::AdapterReactor;
    void onMode() override {
      AdapterReactor::onMode();
      victim = nullptr;
    }
    Kiv::Ptr<ModeRecorder> victim;
  };
  class Host : public ModeRecorder {
   public:
    Host(std::shared_ptr<Log> l, AdapterReleaser* adapter)
        : ModeRecorder("host", l), adapter_(adapter) {}
    ~Host() override { note("gone"); }
    void onMode() override {
      note("onMode");
      auto* e = const_cast<RestrictionStatus*>(notifier());
      adapter_->watch(Kiv::Ptr<Kiv::PtrInterface const>(e));
      e->modeIs(Mode::disabled);
      note("back");
    }

   private:
    AdapterReleaser* adapter_;
  };
  auto log = std::make_shared<Log>();
  RestrictionStatus::Ptr entity = new RestrictionStatus("loopGuard");
  Kiv::Ptr<AdapterReleaser> adapter = new AdapterReleaser(log, new Adapter);
  Kiv::Ptr<Host> host = new Host(log, adapter.ptr());
  host->watch(entity);
  adapter->victim = host;
  host = nullptr;
  entity->modeIs(Mode::enabled);
  EXPECT_EQ(*log, (Log{"host.onMode", "adapter.onMode", "host.back", "host.gone"}));
  EXPECT_EQ(entity->notifieeCount(), 1u);
}

// Every handler call runs in an expectation scope for id 0, alone on the list or not; the scope
// is closed while the reactor hears of its handler's exception, and after the pass.
TEST_P(ReactorTest, HandlersRunInAnExpectationScope) {
  class ScopeProbe : public ModeRecorder {
   public:
    using ModeRecorder::ModeRecorder;
    void onMode() override {
      note("onMode " + scope());
      throw std::runtime_error("probe");
    }
    void onNotificationException(Kiv::AttributeId) override {
      note("onNotificationException " + scope());
    }

   private:
    static std::string scope() {
      return std::string(Kiv::Expect::isExpected(0) ? "expected" : "unexpected") + " depth " +
             std::to_string(Kiv::Expect::depth());
    }
  };
  for (int reactors : {1, 2, 12}) {
    SCOPED_TRACE(reactors);
    log->clear();
    std::vector<Kiv::Ptr<ScopeProbe>> probes;
    for (int i = 0; i < reactors; ++i) probes.push_back(watcher<ScopeProbe>("p", log));
    Log expected;
    for (int i = 0; i < reactors; ++i) {
      expected.push_back("p.onMode expected depth 1");
      expected.push_back("p.onNotificationException unexpected depth 0");
    }
    entity->modeIs(entity->mode() == Mode::enabled ? Mode::disabled : Mode::enabled);
    EXPECT_EQ(*log, expected);
    EXPECT_EQ(Kiv::Expect::depth(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Counting, ReactorTest, ::testing::Bool(), countingName);
INSTANTIATE_TEST_SUITE_P(Counting, ReactorHazards, ::testing::Bool(), countingName);

// A large pass that an exception leaves early, with two reactors released during it whose
// destructors run large passes of their own: both are freed once, and the other entity's
// reactors hear of its change.
TEST_P(ReactorHazards, ExceptionLeavesALargePassWithReleasedReactors) {
  auto log = std::make_shared<Log>();
  RestrictionStatus::Ptr entity = new RestrictionStatus("loopGuard");
  RestrictionStatus::Ptr other = new RestrictionStatus("privateVlan");
  std::vector<Kiv::Ptr<ModeRecorder>> others;
  for (int i = 0; i < 10; ++i) {
    others.push_back(new ModeRecorder("o" + std::to_string(i), log));
    others.back()->watch(other);
  }
  int freed = 0;
  class PassingVictim : public ModeRecorder {
   public:
    PassingVictim(std::shared_ptr<Log> l, RestrictionStatus::Ptr o, int* freed)
        : ModeRecorder("victim", l), other_(o), freed_(freed) {}
    ~PassingVictim() override {
      ++*freed_;
      other_->modeIs(other_->mode() == Mode::enabled ? Mode::disabled : Mode::enabled);
    }

   private:
    RestrictionStatus::Ptr other_;
    int* freed_;
  };
  class ReleasingThrower : public ModeRecorder {
   public:
    using ModeRecorder::ModeRecorder;
    void onMode() override {
      note("onMode");
      victims.clear();
      throw std::runtime_error("handler failed");
    }
    void onNotificationException(Kiv::AttributeId id) override {
      ModeRecorder::onNotificationException(id);
      throw std::logic_error("cannot recover");
    }
    std::vector<Kiv::Ptr<ModeRecorder>> victims;
  };
  Kiv::Ptr<ReleasingThrower> thrower = new ReleasingThrower("thrower", log);
  thrower->watch(entity);
  std::vector<Kiv::Ptr<ModeRecorder>> rest;
  for (int i = 0; i < 9; ++i) {
    Kiv::Ptr<ModeRecorder> r = i < 2 ? new PassingVictim(log, other, &freed)
                                     : new ModeRecorder("r" + std::to_string(i), log);
    r->watch(entity);
    (i < 2 ? thrower->victims : rest).push_back(r);
  }
  EXPECT_THROW(entity->modeIs(Mode::enabled), std::logic_error);
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(std::count(log->begin(), log->end(), "o9.onMode"), 2);
  EXPECT_EQ(entity->notifieeCount(), 8u);
}
