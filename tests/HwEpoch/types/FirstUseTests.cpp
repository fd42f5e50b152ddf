// Loading the library registers nothing: the types are registered, all at once, by the first
// question that needs them, whichever it is, and a question asked from several threads at once
// sees them all registered. Each case runs in a fresh process (a test of its own, re-executed by
// the death-test machinery), where nothing has asked yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "HwEpoch/types/Types.h"

namespace HwEpoch {
namespace {

using Kiv::KivType;

// Exits with 0 when `ask` found the types registered: the answer it gives, and then the registry
// as a whole (the Status type's attributes by name, the handles, the type tree).
void firstQuestion(std::function<bool()> const& ask) {
  if (kivInitHwEpochDone()) std::exit(2);  // registered at load, or asked before
  if (!ask()) std::exit(3);
  if (!kivInitHwEpochDone()) std::exit(4);
  KivType const* status = KivType::typeNode("HwEpoch::Status");
  if (!status || status != Status::_fwkType()) std::exit(5);
  if (!status->attr(Kiv::Name("maxHwEpoch")) || status->attr(Kiv::Name("maxHwEpoch"))->id() != 389)
    std::exit(6);
  if (!Status::_Type::kivAttrHandle(389)) std::exit(7);
  std::exit(0);
}

bool derivesFromEntity(char const* shortName) {
  for (KivType::PtrConst const& d : Kiv::Entity::_fwkType()->derivedTypes()) {
    if (d->shortName() == Kiv::Name(shortName)) return true;
  }
  return false;
}

TEST(FirstUseTest, AnyQuestionRegistersEveryType) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    char const* question;
    std::function<bool()> ask;
  };
  Case const cases[] = {
      {"a type by name", [] { return KivType::typeNode("HwEpoch::PrefdlInfo") != nullptr; }},
      {"every type",
       [] {
         std::vector<KivType const*> const all = KivType::typeNodes();
         return std::find(all.begin(), all.end(), KivType::typeNode("HwEpoch::Status")) !=
                all.end();
       }},
      {"the framework's derived types", [] { return derivesFromEntity("PrefdlDir"); }},
      {"the root scope",
       [] {
         return Kiv::IntrospectionReactor::global()->rootScope()->attr(Kiv::Name("HwEpoch")) !=
                nullptr;
       }},
      {"an attribute handle", [] { return CardStatus::_Type::kivAttrHandle(386) != nullptr; }},
      {"an instance's descriptor",
       [] {
         PrefdlDir::Ptr dir = new PrefdlDir("prefdl");
         return dir->fwkType()->qualifiedName() == Kiv::String8("HwEpoch::PrefdlDir");
       }},
      {"an enumeration's descriptor",
       [] { return _fwkType_SwiVariant()->attr(Kiv::Name("international")) != nullptr; }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.question);
    EXPECT_EXIT(firstQuestion(c.ask), testing::ExitedWithCode(0), "");
  }
}

TEST(FirstUseTest, ThreadsAskingAtOnceSeeOneCompleteRegistry) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto race = [] {
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<KivType const*> seen(kThreads);
    std::vector<std::size_t> attributes(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        KivType const* t = i % 2 ? KivType::typeNode("HwEpoch::Status")
                                 : static_cast<KivType const*>(Status::_fwkType());
        seen[i] = t;
        attributes[i] = t ? t->attributes().size() : 0;
      });
    }
    for (std::thread& t : threads) t.join();
    std::size_t const expected = Status::_fwkType()->attributes().size();
    for (int i = 0; i < kThreads; ++i) {
      if (seen[i] != Status::_fwkType() || attributes[i] != expected) std::exit(1);
    }
    std::exit(expected > 20 ? 0 : 2);
  };
  EXPECT_EXIT(race(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace HwEpoch
