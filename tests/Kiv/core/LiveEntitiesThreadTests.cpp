// The table of live entities from several threads at once: entities made and dropped on some
// threads while others look them up by number and by path and drop what they found. A lookup
// must hand out live entities only, each entity must die exactly once, and the table must end
// as it began. Run under the ThreadSanitizer and AddressSanitizer builds too.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Kiv/core/Entity.h"
#include "Kiv/core/LiveEntities.h"

namespace {

constexpr int kMakers = 3;
constexpr int kFinders = 3;
constexpr int kEntitiesPerMaker = 4000;

std::atomic<int> made{0};
std::atomic<int> destroyed{0};
std::atomic<int> zeroCalls{0};

// An entity whose own destructor does some work after its last reference went, which widens the
// window in which a lookup could take a reference to it: that reference's drop would then use
// freed memory, or destroy the entity a second time.
class Dying : public Kiv::Entity {
 public:
  explicit Dying(Kiv::Name const& name)
      : Entity(name), payload_(std::make_unique<std::string>(64, 'x')) {
    made.fetch_add(1);
  }
  ~Dying() override {
    std::this_thread::yield();
    payload_.reset();
    destroyed.fetch_add(1);
  }
  void zeroReferencesIs(bool) override {
    zeroCalls.fetch_add(1);
    Entity::zeroReferencesIs(true);
  }

 private:
  std::unique_ptr<std::string> payload_;
};

class LiveEntitiesThreads : public ::testing::Test {
 protected:
  void SetUp() override { wasOn_ = Kiv::VFPtrInterface::enableThreadSafePointers.exchange(true); }
  void TearDown() override { Kiv::VFPtrInterface::enableThreadSafePointers = wasOn_; }

 private:
  bool wasOn_ = false;
};

TEST_F(LiveEntitiesThreads, LookupsNeverHandOutADyingEntity) {
  std::size_t const before = Kiv::liveEntityCount();
  made = destroyed = zeroCalls = 0;
  // The number of each maker's latest entity, for the finders to look up.
  std::atomic<Kiv::U64> latest[kMakers] = {};
  std::atomic<int> makersDone{0};
  std::atomic<int> found{0};
  std::atomic<int> broken{0};

  std::vector<std::thread> threads;
  for (int m = 0; m < kMakers; ++m) {
    threads.emplace_back([&, m] {
      Kiv::Name const name("stress" + std::to_string(m));
      for (int i = 0; i < kEntitiesPerMaker; ++i) {
        Kiv::Ptr<Dying> e = new Dying(name);
        latest[m].store(Kiv::entityRefNumber(e.ptr()));
        e = nullptr;  // the last reference: the entity dies here, on this thread
      }
      makersDone.fetch_add(1);
    });
  }
  for (int f = 0; f < kFinders; ++f) {
    threads.emplace_back([&] {
      while (makersDone.load() < kMakers) {
        for (int m = 0; m < kMakers; ++m) {
          Kiv::Ptr<Kiv::Entity> byNumber = Kiv::entityOfRefNumber(latest[m].load());
          Kiv::Ptr<Kiv::Entity> byPath =
              Kiv::entityOfPath(Kiv::String8("stress" + std::to_string(m)));
          // A finder only holds and drops what it found, and reads its name (set before the
          // entity entered the table): the rest of an entity is its owning thread's.
          for (Kiv::Entity* e : {byNumber.ptr(), byPath.ptr()}) {
            if (!e) continue;
            found.fetch_add(1);
            if (e->name() != "stress" + std::to_string(m)) broken.fetch_add(1);
          }
          // Dropping them may end them here, on a finder's thread.
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(made.load(), kMakers * kEntitiesPerMaker);
  EXPECT_EQ(destroyed.load(), made.load()) << "every entity dies exactly once";
  EXPECT_EQ(zeroCalls.load(), made.load()) << "the last reference goes once per entity";
  EXPECT_EQ(Kiv::liveEntityCount(), before);
  // Not a condition of the test (the threads may never meet), only what it saw.
  RecordProperty("found", found.load());
}

// A reactor that keeps its entity as the last reference goes: the entity lives on, is found
// again by its number, and leaves the table when it finally goes.
class Keeper : public Kiv::Entity::NotifieeConst {
 public:
  void onZeroReferences() override {
    if (!kept) kept = const_cast<Kiv::Entity*>(notifier());
  }
  Kiv::Ptr<Kiv::Entity> kept;
};

TEST(LiveEntities, AnEntityKeptByItsReactorIsFoundAgainThenGoes) {
  std::size_t const before = Kiv::liveEntityCount();
  Kiv::Ptr<Keeper> keeper = new Keeper;
  Kiv::Ptr<Kiv::Entity> e = new Kiv::Entity("kept");
  keeper->notifierIs(e);
  keeper->isRegisteredNotifieeIs(true);
  Kiv::U64 const number = Kiv::entityRefNumber(e.ptr());
  e = nullptr;
  ASSERT_TRUE(keeper->kept);
  EXPECT_EQ(Kiv::entityOfRefNumber(number), keeper->kept);
  EXPECT_EQ(Kiv::liveEntityCount(), before + 1);
  keeper->notifierIs(nullptr);
  keeper->kept = nullptr;
  EXPECT_EQ(Kiv::entityOfRefNumber(number), nullptr);
  EXPECT_EQ(Kiv::liveEntityCount(), before);
}

}  // namespace
