// The cost of making and destroying entities, beside a standard container doing the same amount
// of bookkeeping: a feature member created and taken out again (each time a new entity), and a
// bare entity made and released, beside inserting and erasing one key of a std::unordered_map
// and a plain allocation of the same size. Heap allocations per iteration are reported as the
// counter "allocs".
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "CountingAllocator.h"
#include "HwEpoch/HwEpoch.h"

namespace {

void BM_FeatureCreateDelete(benchmark::State& state) {
  HwEpoch::StatusBase::Ptr const base = new HwEpoch::StatusBase("base");
  Kiv::Name const name("loopGuard");
  long const before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(base->featureIs(name).ptr());
    base->featureDel(name);
  }
  reportAllocations(state, before);
}
BENCHMARK(BM_FeatureCreateDelete);

void BM_EntityCreateRelease(benchmark::State& state) {
  Kiv::Name const name("loopGuard");
  long const before = allocations.load();
  for (auto _ : state) {
    Kiv::Ptr<Kiv::Entity> e = new HwEpoch::RestrictionStatus(name);
    benchmark::DoNotOptimize(e.ptr());
  }
  reportAllocations(state, before);
}
BENCHMARK(BM_EntityCreateRelease);

void BM_UnorderedMapInsertErase(benchmark::State& state) {
  std::unordered_map<std::string, int> map;
  std::string const name = "loopGuard";
  long const before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.emplace(name, 1).first);
    map.erase(name);
  }
  reportAllocations(state, before);
}
BENCHMARK(BM_UnorderedMapInsertErase);

// The floor: one allocation of an entity's size, released.
void BM_PlainAllocation(benchmark::State& state) {
  for (auto _ : state) {
    auto p = std::make_unique<char[]>(sizeof(HwEpoch::RestrictionStatus));
    benchmark::DoNotOptimize(p.get());
  }
}
BENCHMARK(BM_PlainAllocation);

}  // namespace
