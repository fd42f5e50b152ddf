// The restriction query `doGetRestrictionMode` in C++: the floor that the Python module's call of
// the same query is measured against (bench/python_call_bench.py runs this program and the Python
// loop one after the other and prints the ratio), beside a std::unordered_map lookup of a card's
// feature mode, the least any such query can cost.
//
// Both take the card and feature names as fresh strings each call, as a caller from Python hands
// them in.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "HwEpoch/HwEpoch.h"

namespace {

using HwEpoch::RestrictionStatus;

HwEpoch::Status::Ptr insertedStatus() {
  HwEpoch::Status::Ptr status = HwEpoch::statusFactory("status");
  HwEpoch::PrefdlDir::Ptr store = new HwEpoch::PrefdlDir("prefdl");
  store->prefdlIs("Linecard3", "000303000ASN24110011040008LC48X-R111000502.0000");
  status->doInsertCardStatus("Linecard3", "", store);
  return status;
}

void BM_DoGetRestrictionMode(benchmark::State& state) {
  HwEpoch::Status::Ptr status = insertedStatus();
  std::string const card = "Linecard3";
  std::string const feature = "oldAclsTcam";
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        status->doGetRestrictionMode(Kiv::String8(card), Kiv::String8(feature)));
  }
}
BENCHMARK(BM_DoGetRestrictionMode);

void BM_UnorderedMapPeer(benchmark::State& state) {
  std::unordered_map<std::string, std::unordered_map<std::string, RestrictionStatus::Mode>> cards;
  cards["Linecard3"]["oldAclsTcam"] = RestrictionStatus::Mode::disabled;
  std::string const card = "Linecard3";
  std::string const feature = "oldAclsTcam";
  for (auto _ : state) {
    auto c = cards.find(std::string(card));
    benchmark::DoNotOptimize(c->second.find(std::string(feature))->second);
  }
}
BENCHMARK(BM_UnorderedMapPeer);

}  // namespace
