// The entity mechanics beside their peers: a setter given its own value, a changing setter with
// 1, 8 and 64 reactors beside boost::signals2 and a plain loop over std::function, tearing down
// many reactors (the cost per reactor should not grow with their number), and collection lookups
// beside std::unordered_map. Heap allocations per iteration are reported as the counter
// "allocs" (operator new is counted in this program).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "CountingAllocator.h"
#include "HwEpoch/HwEpoch.h"

#if __has_include(<boost/signals2.hpp>)
#include <boost/signals2.hpp>
// Gates the one benchmark that needs Boost, so the program still builds and runs the rest where
// the header is absent.
#define HAVE_SIGNALS2 1
#endif

namespace {

using HwEpoch::RestrictionStatus;
using Mode = RestrictionStatus::Mode;

int sink = 0;

// The reactor does the same single increment as the lambdas given to the std::function and
// signals2 peers, so the times differ by the dispatch and not by the work done.
class CountingReactor : public RestrictionStatus::NotifieeConst {
 public:
  void onMode() override { benchmark::DoNotOptimize(++sink); }
};

void BM_SetterSameValue(benchmark::State& state) {
  RestrictionStatus::Ptr e = new RestrictionStatus("loopGuard");
  Kiv::Ptr<CountingReactor> r = new CountingReactor;
  r->notifierIs(e);
  r->isRegisteredNotifieeIs(true);
  // Stores the value before timing starts, so even the first timed call passes what is already
  // held.
  e->modeIs(Mode::enabled);
  // Read after the setup, so that building the entity and registering the reactor do not count
  // towards the allocations per iteration.
  long const before = allocations.load();
  for (auto _ : state) e->modeIs(Mode::enabled);
  reportAllocations(state, before);
}
BENCHMARK(BM_SetterSameValue);

// The floor for the same-value setter: one comparison of a stored enum.
void BM_PlainCompare(benchmark::State& state) {
  Mode stored = Mode::enabled;
  for (auto _ : state) {
    // Forces the compiler to treat the value as possibly changed; otherwise it could prove the
    // comparison false and drop it.
    benchmark::DoNotOptimize(stored);
    if (stored != Mode::enabled) stored = Mode::enabled;
  }
}
BENCHMARK(BM_PlainCompare);

void BM_SetterChanging(benchmark::State& state) {
  RestrictionStatus::Ptr e = new RestrictionStatus("loopGuard");
  std::vector<Kiv::Ptr<CountingReactor>> reactors;
  for (int i = 0; i < state.range(0); ++i) {
    reactors.push_back(new CountingReactor);
    reactors.back()->notifierIs(e);
    reactors.back()->isRegisteredNotifieeIs(true);
  }
  bool flip = false;
  long const before = allocations.load();
  for (auto _ : state) {
    // The flag toggles before it is read, giving enabled, disabled, enabled and so on: no two
    // successive calls pass the same value.
    e->modeIs((flip = !flip) ? Mode::enabled : Mode::disabled);
  }
  reportAllocations(state, before);
}
BENCHMARK(BM_SetterChanging)->Arg(1)->Arg(8)->Arg(64);

void BM_StdFunctionLoop(benchmark::State& state) {
  std::vector<std::function<void()>> slots;
  for (int i = 0; i < state.range(0); ++i)
    slots.emplace_back([] { benchmark::DoNotOptimize(++sink); });
  // Starts at neither of the two alternating values, so the first iteration also runs the slots.
  Mode stored = Mode::unknown;
  bool flip = false;
  long const before = allocations.load();
  for (auto _ : state) {
    Mode const next = (flip = !flip) ? Mode::enabled : Mode::disabled;
    benchmark::DoNotOptimize(stored);
    // Not taken in practice, since the values alternate, but it keeps the peer paying for the
    // same-value check that a setter makes.
    if (stored == next) continue;
    stored = next;
    for (auto& f : slots) f();
  }
  reportAllocations(state, before);
}
BENCHMARK(BM_StdFunctionLoop)->Arg(1)->Arg(8)->Arg(64);

#ifdef HAVE_SIGNALS2
void BM_Signals2(benchmark::State& state) {
  boost::signals2::signal<void()> signal;
  // The returned connection can be dropped: a signals2 connection does not disconnect its slot
  // when destroyed.
  for (int i = 0; i < state.range(0); ++i) signal.connect([] { benchmark::DoNotOptimize(++sink); });
  Mode stored = Mode::unknown;
  bool flip = false;
  long const before = allocations.load();
  for (auto _ : state) {
    Mode const next = (flip = !flip) ? Mode::enabled : Mode::disabled;
    benchmark::DoNotOptimize(stored);
    if (stored == next) continue;
    stored = next;
    signal();
  }
  reportAllocations(state, before);
}
BENCHMARK(BM_Signals2)->Arg(1)->Arg(8)->Arg(64);
#endif

// N reactors registered, then released in registration order; the time is per reactor.
void BM_ReactorTeardown(benchmark::State& state) {
  RestrictionStatus::Ptr e = new RestrictionStatus("loopGuard");
  auto const n = static_cast<std::size_t>(state.range(0));
  std::vector<Kiv::Ptr<CountingReactor>> reactors;
  // clear() keeps the capacity, so this one reservation serves every iteration and the vector
  // never reallocates.
  reactors.reserve(n);
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < n; ++i) {
      reactors.push_back(new CountingReactor);
      reactors.back()->notifierIs(e);
      reactors.back()->isRegisteredNotifieeIs(true);
    }
    state.ResumeTiming();
    // Releasing by index fixes the order, which clear() alone would leave to the library; clear()
    // then destroys only null pointers.
    for (auto& r : reactors) r = nullptr;
    reactors.clear();
  }
  // The rate divides the reactor count by the timed seconds and the inversion makes it seconds per
  // reactor: 1000 iterations of 100 reactors in 0.01 s give 100 ns.
  state.counters["perReactor"] =
      benchmark::Counter(static_cast<double>(state.iterations() * n),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReactorTeardown)->Arg(100)->Arg(10000);

char const* const kFeatures[] = {"privateVlan", "loopGuard", "oldAclsTcam", "permitOnlyAclsTcam",
                                 "vanillaCoPP"};

// An entity holding the five feature members, and their names as keys.
struct FeatureFixture {
  // The member initializers below run before this body, so base already exists here.
  FeatureFixture() {
    for (char const* f : kFeatures) {
      base->featureIs(f);
      names.emplace_back(f);
    }
  }
  HwEpoch::StatusBase::Ptr base = new HwEpoch::StatusBase("base");
  std::vector<Kiv::Name> names;
};

void BM_FeatureLookup(benchmark::State& state) {
  FeatureFixture fixture;
  auto& [base, names] = fixture;
  std::size_t i = 0;
  for (auto _ : state) {
    // The index cycles through the names, so with five of them i = 7 reads names[2], and every
    // lookup asks for a member the fixture added.
    benchmark::DoNotOptimize(base->feature(names[i++ % names.size()]).ptr());
  }
}
BENCHMARK(BM_FeatureLookup);

void BM_FeatureIsExisting(benchmark::State& state) {
  FeatureFixture fixture;
  auto& [base, names] = fixture;
  std::size_t i = 0;
  for (auto _ : state) {
    // The fixture has already added each name, so this times the call on members that exist, not
    // their creation.
    benchmark::DoNotOptimize(base->featureIs(names[i++ % names.size()]).ptr());
  }
}
BENCHMARK(BM_FeatureIsExisting);

void BM_UnorderedMapFind(benchmark::State& state) {
  std::unordered_map<std::string, int> map;
  std::vector<std::string> names;
  for (char const* f : kFeatures) {
    map.emplace(f, 1);
    names.emplace_back(f);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    // Every key was inserted above, so only successful finds are timed, as in the feature lookups.
    auto it = map.find(names[i++ % names.size()]);
    benchmark::DoNotOptimize(it);
  }
}
BENCHMARK(BM_UnorderedMapFind);

}  // namespace
