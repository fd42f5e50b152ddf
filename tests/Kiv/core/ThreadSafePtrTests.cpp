// With the thread-safe pointer switch on, counted objects and strings shared between threads keep
// exact counts and die exactly once. Run under -fsanitize=thread (the TSan preset), these tests
// also prove that the counting is free of data races.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "Kiv/core/Ptr.h"
#include "Kiv/core/String8.h"

namespace {

constexpr int kThreads = 8;

class Shared : public Kiv::PtrInterface {
 public:
  static inline std::atomic<int> destroyed{0};
  static inline std::atomic<int> zeroCalls{0};
  ~Shared() override { destroyed.fetch_add(1); }
  void zeroReferencesIs(bool) override { zeroCalls.fetch_add(1); }
};

class ThreadSafePtrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wasOn_ = Kiv::VFPtrInterface::enableThreadSafePointers.exchange(true);
    Shared::destroyed = 0;
    Shared::zeroCalls = 0;
  }
  void TearDown() override { Kiv::VFPtrInterface::enableThreadSafePointers = wasOn_; }

  template <class Body>
  static void onThreads(Body body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
    for (std::thread& t : threads) t.join();
  }

 private:
  bool wasOn_ = false;
};

TEST_F(ThreadSafePtrTest, ConcurrentCopiesLeaveTheCountExact) {
  Kiv::Ptr<Shared> const shared = new Shared;
  constexpr int kRounds = 20000;
  onThreads([&shared](int) {
    std::vector<Kiv::Ptr<Shared>> held;
    for (int i = 0; i < kRounds; ++i) {
      Kiv::Ptr<Shared> copy = shared;
      Kiv::Ptr<Kiv::PtrInterface> base = copy;
      if (i % 64 == 0) held.push_back(std::move(copy));
    }
  });
  EXPECT_EQ(shared->references(), 1u);
  EXPECT_EQ(Shared::zeroCalls.load(), 0);
  EXPECT_EQ(Shared::destroyed.load(), 0);
}

TEST_F(ThreadSafePtrTest, TheLastReleaseOnAnyThreadDeletesOnce) {
  constexpr int kObjects = 500;
  std::vector<Kiv::Ptr<Shared>> objects;
  for (int i = 0; i < kObjects; ++i) objects.push_back(new Shared);
  // Every thread takes its own reference on every object; then the main thread lets go, and all
  // threads drop theirs at once, racing for the last release.
  std::vector<std::vector<Kiv::Ptr<Shared>>> perThread(kThreads, objects);
  objects.clear();
  std::barrier start(kThreads);
  onThreads([&](int t) {
    start.arrive_and_wait();
    for (Kiv::Ptr<Shared>& p : perThread[t]) p = nullptr;
  });
  EXPECT_EQ(Shared::destroyed.load(), kObjects);
  EXPECT_EQ(Shared::zeroCalls.load(), kObjects);
}

TEST_F(ThreadSafePtrTest, SharedStringsKeepTheirBytesAndDieOnce) {
  std::string const text(64, 'e');
  constexpr int kRounds = 20000;
  Kiv::Name const shared(text);
  Kiv::String8 other(text + "!");
  std::vector<Kiv::String8> lastCopies(kThreads, other);
  other = Kiv::String8();
  std::barrier start(kThreads);
  std::atomic<int> wrong{0};
  onThreads([&](int t) {
    for (int i = 0; i < kRounds; ++i) {
      Kiv::String8 copy = shared;
      Kiv::Name name = copy;
      if (!name.sharesDataWith(shared) || name.hash() != shared.hash()) wrong.fetch_add(1);
    }
    // The last copies of another buffer race to free it.
    start.arrive_and_wait();
    lastCopies[t] = Kiv::String8();
  });
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(shared, text);
}

}  // namespace
