/*
 * Checks that an exception keeps its dynamic class and text through the throw helpers and the
 * attribute rethrow, and that Expect scopes are counted per thread. The first two tests catch by
 * the base class and compare typeid, so an exception sliced to its base would fail. Tests on one
 * thread share the scope count, so each Expect test must bring it back to zero.
 */
#include "Kiv/core/Exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <typeinfo>

namespace {

struct Raise {
  char const* what;
  std::function<void()> raise;
  Kiv::U32 id;
  // A reference suffices: type_info cannot be copied, and typeid results live until the program
  // ends.
  std::type_info const& type;
};

TEST(ExceptionTest, EachThrowFunctionRaisesItsClassWithTheText) {
  Raise const cases[] = {
      {"range", [] { Kiv::throwRangeException("bad epoch"); }, Kiv::kRangeExceptionId,
       typeid(Kiv::RangeException)},
      {"name in use", [] { Kiv::throwNameInUseException("bad epoch"); }, Kiv::kNameInUseExceptionId,
       typeid(Kiv::NameInUseException)},
      {"internal", [] { Kiv::throwInternalException("bad epoch"); }, Kiv::kInternalExceptionId,
       typeid(Kiv::InternalException)},
  };
  for (Raise const& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.raise();
      // Without this, a helper that returned normally would pass its case unnoticed.
      ADD_FAILURE() << "nothing was thrown";
    } catch (Kiv::Exception const& e) {
      EXPECT_EQ(typeid(e), c.type);
      EXPECT_EQ(e.exceptionId(), c.id);
      EXPECT_EQ(e.message(), "bad epoch");
      EXPECT_STREQ(static_cast<std::exception const&>(e).what(), "bad epoch");
    }
  }
}

TEST(ExceptionTest, RethrowFromDeserializeAttrKeepsTheClassAndNamesTheAttribute) {
  Kiv::RangeException const range("value 7 out of range");
  Kiv::NameInUseException const inUse("prefdl differs");
  Kiv::Exception const* originals[] = {&range, &inUse};
  for (Kiv::Exception const* original : originals) {
    SCOPED_TRACE(typeid(*original).name());
    try {
      // Only the base type is visible here, so the callee must recover the dynamic class; the
      // first text becomes "mode: value 7 out of range".
      Kiv::rethrowFromDeserializeAttr(*original, "mode");
      ADD_FAILURE() << "nothing was thrown";
    } catch (Kiv::Exception const& e) {
      EXPECT_EQ(typeid(e), typeid(*original));
      EXPECT_EQ(e.message(), Kiv::String8("mode: ") + original->message());
    }
  }
}

TEST(ExceptionTest, ExpectScopesNestPerThread) {
  EXPECT_EQ(Kiv::Expect::depth(), 0u);
  EXPECT_FALSE(Kiv::Expect::isExpected(0));
  {
    Kiv::Expect outer(0);
    {
      Kiv::Expect inner(Kiv::kRangeExceptionId);
      EXPECT_EQ(Kiv::Expect::depth(), 2u);
      EXPECT_TRUE(Kiv::Expect::isExpected(0));
      EXPECT_TRUE(Kiv::Expect::isExpected(Kiv::kRangeExceptionId));
      // Both start at values the checks reject, so they pass only if the thread wrote them.
      bool seenOnOtherThread = true;
      std::size_t depthOnOtherThread = 99;
      std::thread([&] {
        seenOnOtherThread = Kiv::Expect::isExpected(0);
        depthOnOtherThread = Kiv::Expect::depth();
      }).join();
      EXPECT_FALSE(seenOnOtherThread);
      EXPECT_EQ(depthOnOtherThread, 0u);
    }
    // The outer scope's 0 is no wildcard: it does not cover the range id.
    EXPECT_FALSE(Kiv::Expect::isExpected(Kiv::kRangeExceptionId));
    EXPECT_EQ(Kiv::Expect::depth(), 1u);
  }
  EXPECT_EQ(Kiv::Expect::depth(), 0u);
}

TEST(ExceptionTest, ExpectScopeClosesWhenAnExceptionLeavesIt) {
  try {
    Kiv::Expect scope(0);
    // Unwinding destroys the scope before the handler is entered.
    Kiv::throwRangeException("out");
  } catch (Kiv::RangeException const&) {
  }
  EXPECT_EQ(Kiv::Expect::depth(), 0u);
  EXPECT_FALSE(Kiv::Expect::isExpected(0));
}

}  // namespace
