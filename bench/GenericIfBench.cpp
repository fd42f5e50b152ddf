// The generic interface beside protobuf's Reflection, and beside the typed API it stands for.
//
// - A string scalar (`maxHwEpoch`) and a bool scalar (`initialized`) read by id through
//   `attributeOp`, beside Reflection::GetString / GetBool of the same field of a message.
// - A `tableMap` entry read by key through `attributeOp`, beside Reflection reading the mode
//   of one entry of a repeated message field (GetRepeatedMessage + GetInt32) and beside a
//   protobuf map lookup by key (the generated accessor: protobuf's Reflection has no keyed
//   map read).
// - `doGetRestrictionMode` called through the generic argument list, beside the typed call.
// Allocations per iteration are reported as the counter "allocs" (operator new is counted in
// this program): each generic read hands out a value interface of its own (the thread's spare
// one of its class, reset, when the previous read's value was dropped), and none allocates.
#include <benchmark/benchmark.h>

#include "CountingAllocator.h"
#include "GenericPeers.pb.h"
#include "HwEpoch/HwEpoch.h"
#include "HwEpoch/generic/GenericIf.h"
#include "HwEpoch/types/Types.h"
#include "Kiv/generic/GenericIf.h"
#include "Kiv/types/KivType.h"

namespace {

using HwEpoch::EpochTableMapEntry;
using HwEpoch::Status;
using Kiv::GenericIf;
using Op = GenericIf::AttributeOp;

EpochTableMapEntry const kKey(HwEpoch::SwiVariant::us, 1, HwEpoch::EpochFeature::oldAclsTcam);

hwepoch_bench::GenericStatus peerMessage() {
  hwepoch_bench::GenericStatus m;
  m.set_maxhwepoch("02.00");
  m.set_initialized(true);
  Status::Ptr const s = HwEpoch::statusFactory("status");
  for (auto it = s->tableMapIterator(); it; ++it) {
    EpochTableMapEntry const& k = it->key();
    std::uint64_t const packed = (std::uint64_t{static_cast<Kiv::U32>(k.swiVariant())} << 40) |
                                 (std::uint64_t{k.hwEpoch()} << 8) |
                                 static_cast<Kiv::U32>(k.feature());
    (*m.mutable_tablemap())[packed] = static_cast<int>(it->value());
    auto* e = m.add_entries();
    e->set_swivariant(static_cast<int>(k.swiVariant()));
    e->set_hwepoch(k.hwEpoch());
    e->set_feature(static_cast<int>(k.feature()));
    e->set_mode(static_cast<int>(it->value()));
  }
  return m;
}

void BM_GenericReadString(benchmark::State& state) {
  Status::Ptr const s = HwEpoch::statusFactory("status");
  GenericIf::Ptr const gi = Status::_fwkType()->genericIf_(s.ptr(), false);
  Kiv::AttributeId const id = gi->attributeId("maxHwEpoch");
  // Looked up once, as the peer looks up its field descriptor once.
  Kiv::Ptr<Kiv::KivType const> const type = Kiv::Builtin<Kiv::String8>::_fwkType();
  long const before = allocations.load();
  for (auto _ : state) {
    GenericIf::Ptr v = gi->attributeOp({id, Op::kRead}, nullptr, nullptr);
    benchmark::DoNotOptimize(Kiv::valueAs<Kiv::String8>(*v, type).length());
  }
  reportAllocations(state, before);
}
BENCHMARK(BM_GenericReadString);

void BM_ProtobufReflectionReadString(benchmark::State& state) {
  hwepoch_bench::GenericStatus const m = peerMessage();
  auto const* field = m.GetDescriptor()->FindFieldByName("maxHwEpoch");
  auto const* reflection = m.GetReflection();
  long const before = allocations.load();
  for (auto _ : state) {
    std::string v = reflection->GetString(m, field);
    benchmark::DoNotOptimize(v.size());
  }
  reportAllocations(state, before);
}
BENCHMARK(BM_ProtobufReflectionReadString);

void BM_GenericReadBool(benchmark::State& state) {
  Status::Ptr const s = HwEpoch::statusFactory("status");
  GenericIf::Ptr const gi = Status::_fwkType()->genericIf_(s.ptr(), false);
  Kiv::AttributeId const id = gi->attributeId("initialized");
  Kiv::Ptr<Kiv::KivType const> const type = Kiv::Builtin<bool>::_fwkType();
  long const before = allocations.load();
  for (auto _ : state) {
    GenericIf::Ptr v = gi->attributeOp({id, Op::kRead}, nullptr, nullptr);
    benchmark::DoNotOptimize(Kiv::valueAs<bool>(*v, type));
  }
  reportAllocations(state, before);
}
BENCHMARK(BM_GenericReadBool);

void BM_ProtobufReflectionReadBool(benchmark::State& state) {
  hwepoch_bench::GenericStatus const m = peerMessage();
  auto const* field = m.GetDescriptor()->FindFieldByName("initialized");
  auto const* reflection = m.GetReflection();
  for (auto _ : state) benchmark::DoNotOptimize(reflection->GetBool(m, field));
}
BENCHMARK(BM_ProtobufReflectionReadBool);

void BM_GenericReadMapEntry(benchmark::State& state) {
  Status::Ptr const s = HwEpoch::statusFactory("status");
  GenericIf::Ptr const gi = Status::_fwkType()->genericIf_(s.ptr(), false);
  Kiv::AttributeId const id = gi->attributeId("tableMap");
  GenericIf::Ptr const key = EpochTableMapEntry::GenericIf_::GenericIf_Is(kKey, true);
  Kiv::Ptr<Kiv::KivType const> const type = HwEpoch::RestrictionStatus::_fwkType_Mode();
  long const before = allocations.load();
  for (auto _ : state) {
    GenericIf::Ptr v = gi->attributeOp({id, Op::kRead}, key, nullptr);
    benchmark::DoNotOptimize(Kiv::valueAs<HwEpoch::RestrictionStatusMode>(*v, type));
  }
  reportAllocations(state, before);
}
BENCHMARK(BM_GenericReadMapEntry);

void BM_ProtobufReflectionReadRepeatedEntry(benchmark::State& state) {
  hwepoch_bench::GenericStatus const m = peerMessage();
  auto const* entries = m.GetDescriptor()->FindFieldByName("entries");
  auto const* mode = hwepoch_bench::GenericTableMapEntry::descriptor()->FindFieldByName("mode");
  auto const* reflection = m.GetReflection();
  int const index = 12;
  for (auto _ : state) {
    auto const& entry = reflection->GetRepeatedMessage(m, entries, index);
    benchmark::DoNotOptimize(entry.GetReflection()->GetInt32(entry, mode));
  }
}
BENCHMARK(BM_ProtobufReflectionReadRepeatedEntry);

void BM_ProtobufMapLookup(benchmark::State& state) {
  hwepoch_bench::GenericStatus const m = peerMessage();
  std::uint64_t const packed = (std::uint64_t{1} << 40) | (std::uint64_t{1} << 8) | 2;
  for (auto _ : state) benchmark::DoNotOptimize(m.tablemap().at(packed));
}
BENCHMARK(BM_ProtobufMapLookup);

void BM_TypedReadMapEntry(benchmark::State& state) {
  Status::Ptr const s = HwEpoch::statusFactory("status");
  for (auto _ : state) benchmark::DoNotOptimize(s->tableMap(kKey));
}
BENCHMARK(BM_TypedReadMapEntry);

void BM_GenericCallGetRestrictionMode(benchmark::State& state) {
  Status::Ptr const s = HwEpoch::statusFactory("status");
  s->cardIs("Linecard3")->doSetFeatureStatus("01.00", HwEpoch::SwiVariant::us);
  GenericIf::Ptr const gi = Status::_fwkType()->genericIf_(s.ptr(), false);
  Kiv::AttributeId const id = gi->attributeId("doGetRestrictionMode");
  GenericIf::Ptr const args =
      GenericIf::List_::listIs({Kiv::stringValue("Linecard3"), Kiv::stringValue("privateVlan")});
  long const before = allocations.load();
  for (auto _ : state) {
    GenericIf::Ptr v = gi->attributeOp({id, Op::kRead}, args, nullptr);
    benchmark::DoNotOptimize(v.ptr());
  }
  reportAllocations(state, before);
}
BENCHMARK(BM_GenericCallGetRestrictionMode);

void BM_TypedCallGetRestrictionMode(benchmark::State& state) {
  Status::Ptr const s = HwEpoch::statusFactory("status");
  s->cardIs("Linecard3")->doSetFeatureStatus("01.00", HwEpoch::SwiVariant::us);
  Kiv::String8 const card = "Linecard3";
  Kiv::String8 const feature = "privateVlan";
  for (auto _ : state) benchmark::DoNotOptimize(s->doGetRestrictionMode(card, feature));
}
BENCHMARK(BM_TypedCallGetRestrictionMode);

}  // namespace
