// epochCmp beside two floors: the majors read with strtoul and compared, and a plain
// std::string comparison of the texts (which orders wrongly, "10.00" < "9.00", but bounds what
// any text comparison can cost). Read the results as ratios to the floors.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "HwEpoch/EpochStrings.h"

namespace {

// Pairs that cover the usual cases: equal, differing majors, differing minors only, three digits.
std::vector<std::pair<std::string, std::string>> const kPairs{
    {"02.00", "02.00"}, {"03.00", "02.00"}, {"01.00", "02.05"},
    {"10.00", "09.00"}, {"02.07", "02.00"}, {"100.00", "02.00"},
};

void BM_epochCmp(benchmark::State& state) {
  std::vector<std::pair<Kiv::String8, Kiv::String8>> pairs;
  for (auto const& [a, b] : kPairs) pairs.emplace_back(Kiv::String8(a), Kiv::String8(b));
  std::size_t i = 0;
  for (auto _ : state) {
    auto const& [a, b] = pairs[i++ % pairs.size()];
    benchmark::DoNotOptimize(HwEpoch::epochCmp(a, b));
  }
}
BENCHMARK(BM_epochCmp);

void BM_mostRestrictiveEpoch(benchmark::State& state) {
  std::vector<std::pair<Kiv::String8, Kiv::String8>> pairs;
  for (auto const& [a, b] : kPairs) pairs.emplace_back(Kiv::String8(a), Kiv::String8(b));
  std::size_t i = 0;
  for (auto _ : state) {
    auto const& [a, b] = pairs[i++ % pairs.size()];
    benchmark::DoNotOptimize(HwEpoch::mostRestrictiveEpoch(a, b));
  }
}
BENCHMARK(BM_mostRestrictiveEpoch);

void BM_floorStrtoul(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    auto const& [a, b] = kPairs[i++ % kPairs.size()];
    unsigned long const ma = std::strtoul(a.c_str(), nullptr, 10);
    unsigned long const mb = std::strtoul(b.c_str(), nullptr, 10);
    benchmark::DoNotOptimize(static_cast<int>(ma > mb) - static_cast<int>(ma < mb));
  }
}
BENCHMARK(BM_floorStrtoul);

void BM_floorStringCompare(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    auto const& [a, b] = kPairs[i++ % kPairs.size()];
    benchmark::DoNotOptimize(a.compare(b));
  }
}
BENCHMARK(BM_floorStringCompare);

}  // namespace
