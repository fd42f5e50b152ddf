/*
 * Tests reference-counted pointers on an object that tallies its live instances and its
 * zeroReferencesIs calls in static counters. The fixture zeroes both before a test and requires no
 * live object after it, so a leak leaves the tally above zero and a second delete takes it below.
 * The pointers are locals of the test bodies and are gone before TearDown looks.
 */
#include "Kiv/core/Ptr.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace {

// A counted object that records how it ends: live instances, zeroReferencesIs calls, and an
// optional hook run inside zeroReferencesIs.
class Counted : public Kiv::PtrInterface {
 public:
  static inline int live = 0;
  static inline int zeroCalls = 0;

  Counted() { ++live; }
  // The hook is not copied, so a copy starts with an empty onZero.
  Counted(Counted const& o) : Kiv::PtrInterface(o) { ++live; }
  ~Counted() override { --live; }

  // Neither deletes nor calls the base: the release that led here deletes afterwards, unless the
  // hook left a new reference behind.
  void zeroReferencesIs(bool) override {
    ++zeroCalls;
    if (onZero) onZero(this);
  }
  std::function<void(Counted*)> onZero;
};

class Derived : public Counted {};
class Other : public Counted {};

class PtrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Counted::live = 0;
    Counted::zeroCalls = 0;
  }
  void TearDown() override { EXPECT_EQ(Counted::live, 0) << "a counted object leaked"; }
};

TEST_F(PtrTest, CopiesAndMovesCountAndTheLastReleaseDeletesOnce) {
  Kiv::Ptr<Counted> a = new Counted;
  EXPECT_EQ(a->references(), 1u);
  {
    Kiv::Ptr<Counted> b = a;
    Kiv::Ptr<Counted> c;
    c = b;
    EXPECT_EQ(a->references(), 3u);
    // The move hands b's reference to d, so the count stays 3: a, c and d.
    Kiv::Ptr<Counted> d = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(a->references(), 3u);
    Kiv::Ptr<Counted>& alias = c;
    c = alias;  // self-assignment keeps the reference
    EXPECT_EQ(a->references(), 3u);
  }
  EXPECT_EQ(a->references(), 1u);
  EXPECT_EQ(Counted::zeroCalls, 0);
  a = nullptr;
  EXPECT_EQ(Counted::live, 0);
  EXPECT_EQ(Counted::zeroCalls, 1);
}

TEST_F(PtrTest, AssigningAnotherObjectReleasesTheFirst) {
  Kiv::Ptr<Counted> p = new Counted;
  Counted* second = new Counted;
  p = second;
  EXPECT_EQ(Counted::live, 1);
  EXPECT_EQ(p.ptr(), second);
  Kiv::Ptr<Counted> q = new Counted;
  p.swap(q);
  EXPECT_NE(p.ptr(), second);
  EXPECT_EQ(q.ptr(), second);
}

TEST_F(PtrTest, ReleaseHandsTheReferenceToTheCaller) {
  Kiv::Ptr<Counted> p = new Counted;
  Counted* raw = p.release();
  EXPECT_FALSE(p);
  EXPECT_EQ(raw->references(), 1u);
  // After release() the caller owns the one reference and must drop it by hand, which here deletes
  // the object.
  raw->delRef();
  EXPECT_EQ(Counted::live, 0);
}

TEST_F(PtrTest, ConvertsToBaseAndToConstAndCastsBack) {
  Kiv::Ptr<Derived> d = new Derived;
  Kiv::Ptr<Counted> base = d;
  Kiv::PtrConst<Counted> readOnly = base;
  EXPECT_EQ(d->references(), 3u);
  EXPECT_TRUE(base == d);
  EXPECT_TRUE(readOnly == base.ptr());
  EXPECT_EQ(Kiv::ptrCast<Derived>(base), d);
  EXPECT_EQ(Kiv::ptrCast<Other>(base), nullptr);
  Kiv::Ptr<Counted> moved = std::move(d);
  EXPECT_FALSE(d);
  EXPECT_EQ(moved->references(), 3u);
}

TEST_F(PtrTest, ACopiedObjectStartsWithoutReferences) {
  Kiv::Ptr<Counted> a = new Counted;
  Kiv::Ptr<Counted> b = a;
  Kiv::Ptr<Counted> copy = new Counted(*a);
  // The new object counts only its own holder; copying a's count of 2 would give 3 here and leak
  // the copy.
  EXPECT_EQ(copy->references(), 1u);
  EXPECT_EQ(a->references(), 2u);
}

TEST_F(PtrTest, AReferenceTakenAndDroppedInZeroReferencesDoesNotDeleteTwice) {
  Kiv::Ptr<Counted> p = new Counted;
  p->onZero = [](Counted* self) {
    Kiv::Ptr<Counted> again = self;  // a reactor looking at the dying object
  };
  // Inside the hook the count goes from 0 to 1 and back to 0. That inner drop must not start a
  // second round, so zeroCalls stays 1.
  p = nullptr;
  EXPECT_EQ(Counted::zeroCalls, 1);
  EXPECT_EQ(Counted::live, 0);
}

TEST_F(PtrTest, AReferenceKeptInZeroReferencesKeepsTheObjectAlive) {
  Kiv::Ptr<Counted> keeper;
  Kiv::Ptr<Counted> p = new Counted;
  p->onZero = [&keeper](Counted* self) {
    // zeroCalls is raised before the hook runs, so it is 1 only on the first release; on the
    // second the hook takes nothing and the object can go.
    if (!keeper && Counted::zeroCalls == 1) keeper = self;
  };
  p = nullptr;
  EXPECT_EQ(Counted::live, 1);
  EXPECT_EQ(keeper->references(), 1u);
  keeper = nullptr;  // the second last release tells the object again, then deletes it
  EXPECT_EQ(Counted::zeroCalls, 2);
  EXPECT_EQ(Counted::live, 0);
}

TEST_F(PtrTest, ALeakedObjectIsNeverDeleted) {
  Counted singleton;  // lives on the stack, so deleting it would be a fault the sanitizers see
  singleton.referencesLeak();
  {
    Kiv::Ptr<Counted> a = &singleton;
    Kiv::Ptr<Counted> b = a;
  }
  // The count is still 1 after both pointers went, so no release reached zero. The object's own
  // scope then ends it before TearDown counts.
  EXPECT_EQ(singleton.references(), 1u);
  EXPECT_EQ(Counted::zeroCalls, 0);
}

}  // namespace
