// The replication adapters' announcement of a Status beside protobuf encoding the same state, in
// one run; read the results as ratios.
//   A Status with 16 cards (each with its five feature modes) and its 30-entry map announced
//   whole into a log: the create record and every attribute, member and entry record (counter
//   bytes: what it wrote) vs protobuf: the same state gathered from the entities into one message
//   and encoded (counter bytes: the encoded size): as `BM_ProtobufEncodeStatus16Cards`, whose
//   message names every feature mode, and as `BM_ProtobufEncodeStatus16CardsIdiomatic`, whose
//   message gives each of the five modes a field of its own (the peer the announce is held to).
//   A Status whose map holds 10, 1,000 or 100,000 entries announced through a connection of 64 KiB
//   that the far end drains between resumes, so a large map is resent across many resumes from
//   its bookmark: the time per entry should stay flat as the map grows.
//   The same Status announced again and again, each time to a new log on a connection of 64 KiB
//   that the far end drains (a follower connecting), bound, announced and unbound:
//   BM_RepeatedAnnounce/<cards>/<announces>. A long-running server must not slow down or grow with
//   the announces it made: the counters time_growth and rss_growth are the last tenth's time and
//   resident size over the first tenth's, bytes_growth the last announce's size over the first's.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "CountingAllocator.h"
#include "HwEpoch/replication/AttrLog.h"
#include "Kiv/attrlog/Connection.h"
#include "StatusSnapshotPeer.h"
#include "tests/support/SampleStatus.h"

namespace {

using HwEpoch::Status;
using Mode = HwEpoch::RestrictionStatus::Mode;

using HwEpochSample::statusWithCards;

Status::Ptr statusWith16Cards() {
  return statusWithCards(16);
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
  status.kivNboAttrLogSaIs(Kiv::StreamAdapter::kLive, log->out(), nullptr)->doSerializeOrphan();
  drain();
  while (log->resumeFlowOuts()) drain();
  drain();
  return log;
}

void BM_AdapterAnnounceStatus16Cards(benchmark::State& state) {
  Status::Ptr const status = statusWith16Cards();
  std::size_t bytes = 0;
  long const before = allocations.load();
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
  reportAllocations(state, before);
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

void BM_ProtobufEncodeStatus16CardsIdiomatic(benchmark::State& state) {
  Status::Ptr const status = statusWith16Cards();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string const encoded = benchpeer::encodeIdiomatic(*status);
    bytes = encoded.size();
    benchmark::DoNotOptimize(encoded);
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_ProtobufEncodeStatus16CardsIdiomatic)->Unit(benchmark::kMicrosecond);

// The process's resident size in bytes.
double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0;
  double resident = 0;
  statm >> pages >> resident;
  return resident * double(sysconf(_SC_PAGESIZE));
}

void BM_RepeatedAnnounce(benchmark::State& state) {
  Status::Ptr const status = statusWithCards(int(state.range(0)));
  auto const announces = std::size_t(state.range(1));
  std::vector<double> seconds;
  std::vector<double> resident;
  std::vector<double> inUse;  // the allocator's bytes in use
  std::vector<std::size_t> bytes;
  double phases[2] = {0, 0};  // [1]: unbinding
  std::vector<double> announcing;
  std::vector<double> dropping;
  for (auto _ : state) {
    for (std::size_t i = 0; i < announces; ++i) {
      auto const t0 = std::chrono::steady_clock::now();
      auto [near, far] = Kiv::MemoryConnection::pair(65536, 65536);
      std::size_t sent = 0;
      Kiv::Ptr<Kiv::NboAttrLog> log = announce(*status, near, far, &sent);
      bytes.push_back(sent);
      auto const t1 = std::chrono::steady_clock::now();
      status->kivNboAttrLogSaDel(log->out());
      auto const t2 = std::chrono::steady_clock::now();
      log = nullptr;
      near = nullptr;
      far = nullptr;
      auto const t3 = std::chrono::steady_clock::now();
      announcing.push_back(std::chrono::duration<double>(t1 - t0).count());
      phases[1] += std::chrono::duration<double>(t2 - t1).count();
      dropping.push_back(std::chrono::duration<double>(t3 - t2).count());
      seconds.push_back(std::chrono::duration<double>(t3 - t0).count());
      resident.push_back(residentBytes());
      inUse.push_back(double(mallinfo2().uordblks));
    }
  }
  std::size_t const tenth = std::max<std::size_t>(1, announces / 10);
  auto tenthSum = [tenth](std::vector<double> const& v, std::size_t from) {
    return std::accumulate(v.begin() + long(from), v.begin() + long(from + tenth), 0.0);
  };
  state.counters["time_growth"] = tenthSum(seconds, announces - tenth) / tenthSum(seconds, 0);
  state.counters["rss_growth"] = tenthSum(resident, announces - tenth) / tenthSum(resident, 0);
  state.counters["heap_growth"] = tenthSum(inUse, announces - tenth) / tenthSum(inUse, 0);
  state.counters["bytes_growth"] = double(bytes.back()) / double(bytes.front());
  state.counters["first_ms"] = seconds.front() * 1e3;
  state.counters["last_ms"] = seconds.back() * 1e3;
  state.counters["bytes"] = double(bytes.back());
  state.counters["announce_ms"] =
      std::accumulate(announcing.begin(), announcing.end(), 0.0) * 1e3 / double(announces);
  state.counters["unbind_ms"] = phases[1] * 1e3 / double(announces);
  state.counters["drop_ms"] =
      std::accumulate(dropping.begin(), dropping.end(), 0.0) * 1e3 / double(announces);
  state.counters["announce_growth"] =
      tenthSum(announcing, announces - tenth) / tenthSum(announcing, 0);
  state.counters["drop_growth"] = tenthSum(dropping, announces - tenth) / tenthSum(dropping, 0);
}
BENCHMARK(BM_RepeatedAnnounce)
    ->Args({16, 1000})
    ->Args({100000, 20})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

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
