// The reactor classes and the notification pass: registration, order, filtering by reactor class,
// and the hazards of reactors that throw, release or register others during a pass.
#include <gtest/gtest.h>

#include "HwEpoch/HwEpoch.h"
#include "Kiv/StreamAdapter.h"
#include "Recorders.h"

using namespace HwEpoch;
using HwEpochTest::Log;
using HwEpochTest::ModeRecorder;
using Mode = RestrictionStatus::Mode;

namespace {

// A replication adapter stand-in: its reactor acts for it, so it goes to the head of the list.
// Bound to no log: it has no entity id and writes nothing.
class Adapter : public Kiv::Entity::KivNboAttrLogSa {
 public:
  Adapter() : KivNboAttrLogSa(0, nullptr, 0, nullptr, nullptr) {}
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

class ReactorTest : public ::testing::Test {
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

TEST_F(ReactorTest, RegistrationInEitherOrder) {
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

TEST_F(ReactorTest, UnregisteringAndDestroyingLeaveTheList) {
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

TEST_F(ReactorTest, MovingToAnotherNotifier) {
  auto a = watcher<ModeRecorder>("a", log);
  RestrictionStatus::Ptr other = new RestrictionStatus("other");
  a->notifierIs(other);
  EXPECT_EQ(entity->notifieeCount(), 0u);
  EXPECT_EQ(other->notifieeCount(), 1u);
  other->modeIs(Mode::disabled);
  EXPECT_EQ(*log, Log{"a.onMode"});
}

TEST_F(ReactorTest, NotifierOfAnotherTypeCountsAsNone) {
  auto a = watcher<ModeRecorder>("a", log);
  a->notifierIs(Kiv::Ptr<Kiv::PtrInterface const>(new PrefdlDir("d")));
  EXPECT_EQ(a->notifier(), nullptr);
  EXPECT_EQ(a->name(), Kiv::String8());
  EXPECT_EQ(entity->notifieeCount(), 0u);
}

TEST_F(ReactorTest, ThrowingHandlerDoesNotStopThePass) {
  auto a = watcher<Thrower>("a", log);
  auto b = watcher<ModeRecorder>("b", log);
  entity->modeIs(Mode::enabled);
  EXPECT_EQ(entity->mode(), Mode::enabled);
  EXPECT_EQ(*log, (Log{"a.onMode", "a.onNotificationException(258)", "b.onMode"}));
}

// An exception from onNotificationException itself leaves the pass and the setter; the change
// is stored and the reactors after it are not called.
TEST_F(ReactorTest, ThrowingExceptionHandlerLeavesThePass) {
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

TEST_F(ReactorTest, ReactorReleasedDuringThePassIsSkipped) {
  auto a = watcher<Releaser>("a", log);
  a->victim = watcher<ModeRecorder>("victim", log);
  auto c = watcher<ModeRecorder>("c", log);
  entity->modeIs(Mode::enabled);
  EXPECT_EQ(*log, (Log{"a.onMode", "c.onMode"}));
  EXPECT_EQ(entity->notifieeCount(), 2u);
}

TEST_F(ReactorTest, ReactorThatUnregistersItselfIsHeardOnce) {
  auto a = watcher<SelfRemover>("a", log);
  auto b = watcher<ModeRecorder>("b", log);
  entity->modeIs(Mode::enabled);
  entity->modeIs(Mode::disabled);
  EXPECT_EQ(*log, (Log{"a.onMode", "b.onMode", "b.onMode"}));
}

TEST_F(ReactorTest, ReactorAddedDuringAPassWaitsForTheNext) {
  auto a = watcher<Adder>("a", log);
  entity->modeIs(Mode::enabled);
  EXPECT_EQ(*log, Log{"a.onMode"});
  a->isRegisteredNotifieeIs(false);
  entity->modeIs(Mode::disabled);
  EXPECT_EQ(*log, (Log{"a.onMode", "added.onMode"}));
}

TEST_F(ReactorTest, HandlerMayChangeTheEntity) {
  class Resetter : public ModeRecorder {
   public:
    using ModeRecorder::ModeRecorder;
    void onMode() override {
      note("onMode");
      auto* e = const_cast<RestrictionStatus*>(notifier());
      if (e->mode() == Mode::disabled) e->modeIs(Mode::enabled);
    }
  };
  auto a = watcher<Resetter>("a", log);
  entity->modeIs(Mode::disabled);
  EXPECT_EQ(entity->mode(), Mode::enabled);
  EXPECT_EQ(entity->version(), 2u);
  EXPECT_EQ(*log, (Log{"a.onMode", "a.onMode"}));
}

TEST_F(ReactorTest, AdapterRegisteredLastIsCalledFirst) {
  auto a = watcher<ModeRecorder>("a", log);
  auto b = watcher<ModeRecorder>("b", log);
  Kiv::Ptr<AdapterReactor> adapter = new AdapterReactor(log, new Adapter);
  adapter->watch(entity);
  entity->modeIs(Mode::enabled);
  EXPECT_EQ(*log, (Log{"adapter.onMode", "a.onMode", "b.onMode"}));
}

TEST_F(ReactorTest, ManyReactorsAreAllCalledInOrder) {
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

TEST_F(ReactorTest, ZeroReferencesIsAnnounced) {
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
