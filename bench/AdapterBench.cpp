// The replication adapters' announcement of a Status beside protobuf encoding the same state, in
// one run; read the results as ratios.
//   A Status with 16 cards (each with its five feature modes) and its 30-entry map announced
//   whole into a log: the create record and every attribute, member and entry record (counter
//   bytes: what it wrote) vs protobuf: the same state gathered from the entities into one message
//   and encoded (counter bytes: the encoded size).
//   A Status whose map holds 10, 1,000 or 100,000 entries announced through a connection of 64 KiB
//   that the far end drains between resumes, so a large map is resent across many resumes from
//   its bookmark: the time per entry should stay flat as the map grows.
#include <benchmark/benchmark.h>

#include <string>

#include "HwEpoch/replication/AttrLog.h"
#include "Kiv/attrlog/Connection.h"
#include "StatusSnapshotPeer.h"

namespace {

using HwEpoch::CardStatus;
using HwEpoch::Status;
using Mode = HwEpoch::RestrictionStatus::Mode;

Status::Ptr statusWith16Cards() {
  Status::Ptr status = HwEpoch::statusFactory("status");
  for (int i = 1; i <= 16; ++i) {
    CardStatus::Ptr card = status->cardIs(Kiv::format("Linecard%d", i));
    card->hwEpochIs(i % 2 ? "01.00" : "02.00");
    card->doSetFeatureStatus(card->hwEpoch(), HwEpoch::SwiVariant::us);
  }
  status->doCalculateSystemEpoch();
  return status;
}

// Binds the Status to a new log on `connection` and announces it; the far end (if any) is drained
// between resumes and the bytes it took are added to `*bytes`. Returns the log, still bound.
Kiv::Ptr<Kiv::NboAttrLog> announce(Status& status, Kiv::Ptr<Kiv::Connection> const& connection,
                                   Kiv::Ptr<Kiv::Connection> const& far,
                                   std::size_t* bytes = nullptr) {
  Kiv::Ptr<Kiv::NboAttrLog> log = new Kiv::NboAttrLog(connection);
  auto drain = [&] {
    if (!far) return;
    *bytes += far->received().size();
    far->consume(far->received().size());
  };
  status.kivNboAttrLogSaIs(Kiv::StreamAdapter::kLive, 1, log->out(), nullptr)->doSerializeOrphan();
  drain();
  while (log->resumeFlowOuts()) drain();
  drain();
  return log;
}

void BM_AdapterAnnounceStatus16Cards(benchmark::State& state) {
  Status::Ptr const status = statusWith16Cards();
  std::size_t bytes = 0;
  for (auto _ : state) {
    Kiv::Ptr<Kiv::BufferConnection> buffer = new Kiv::BufferConnection;
    Kiv::Ptr<Kiv::NboAttrLog> log = announce(*status, buffer, nullptr);
    bytes = buffer->bytes().size();
    benchmark::DoNotOptimize(bytes);
    // Unbinding the 113 adapters is not part of the announcement.
    state.PauseTiming();
    status->kivNboAttrLogSaDel(log->out());
    log = nullptr;
    state.ResumeTiming();
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_AdapterAnnounceStatus16Cards)->Unit(benchmark::kMicrosecond);

void BM_ProtobufEncodeStatus16Cards(benchmark::State& state) {
  Status::Ptr const status = statusWith16Cards();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string const encoded = benchpeer::encodeSnapshot(*status);
    bytes = encoded.size();
    benchmark::DoNotOptimize(encoded);
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_ProtobufEncodeStatus16Cards)->Unit(benchmark::kMicrosecond);

void BM_AdapterAnnounceMapThroughResumes(benchmark::State& state) {
  Status::Ptr const status = HwEpoch::statusFactory("status");
  status->tableMapDelAll();
  auto const n = Kiv::U32(state.range(0));
  for (Kiv::U32 i = 0; i < n; ++i) {
    status->tableMapIs({HwEpoch::SwiVariant::us, i / 5, HwEpoch::EpochFeature(i % 5)},
                       Mode::enabled);
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto [a, b] = Kiv::MemoryConnection::pair(65536, 65536);
    bytes = 0;
    Kiv::Ptr<Kiv::NboAttrLog> log = announce(*status, a, b, &bytes);
    state.PauseTiming();
    status->kivNboAttrLogSaDel(log->out());
    log = nullptr;
    state.ResumeTiming();
  }
  state.counters["bytes"] = double(bytes);
  state.SetItemsProcessed(state.iterations() * std::int64_t(n));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AdapterAnnounceMapThroughResumes)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

}  // namespace
