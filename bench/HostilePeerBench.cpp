// What a peer that sends create records costs the side that reads them, in memory: 50,000 create
// records of Statuses, each on the attribute log it came on, read by a source (its peer only
// reads: every create is refused and the peer is dropped after a bounded number of refusals, so
// the sender connects again and goes on) beside a log that takes every create (the floor of what
// keeping each entity costs; a follower keeps at most 16 per connection). The counters give the
// resident memory before and after (rss_before_kib, rss_after_kib) and the entities kept; read the
// growth of each beside the other.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "HwEpoch/replication/Replica.h"
#include "Kiv/attrlog/Demuxer.h"

namespace {

constexpr int kCreates = 50000;

double residentKib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

// The create records of `n` Statuses, as one sender writes them.
std::vector<std::string> createRecords(int n) {
  std::vector<std::string> records;
  Kiv::Ptr<Kiv::BufferConnection> buffer = new Kiv::BufferConnection;
  Kiv::Ptr<Kiv::NboAttrLog> log = new Kiv::NboAttrLog(buffer);
  for (int i = 0; i < n; ++i) {
    HwEpoch::Status::Ptr s = HwEpoch::statusFactory(Kiv::format("hostile%d", i));
    s->kivNboAttrLogSaIs(Kiv::StreamAdapter::kLive, log->out(), nullptr)->doSerializeOrphan();
    s->kivNboAttrLogSaDel(log->out());
    records.push_back(buffer->takeBytes());
  }
  return records;
}

// Feeds the records to a reader; `source`: a StatusSource's log (a new connection whenever the
// last was dropped), else one log that keeps everything. Answers the entities kept.
std::size_t feed(std::vector<std::string> const& records, bool source,
                 std::vector<Kiv::Ptr<Kiv::NboAttrLog>>& kept) {
  HwEpoch::StatusSource server(HwEpoch::statusFactory("status"));
  Kiv::Ptr<Kiv::MemoryConnection> sender;
  Kiv::Ptr<Kiv::NboAttrLog> reader;
  auto connect = [&] {
    auto [a, b] = Kiv::MemoryConnection::pair();
    sender = a;
    reader = new Kiv::NboAttrLog(b);
    if (source) {
      server.attach(reader);
    } else {
      reader->demuxer().createLimitIs(~std::size_t(0));
      kept.push_back(reader);
    }
  };
  connect();
  for (std::string const& r : records) {
    if (!reader->isOpen()) connect();
    sender->send(r.data(), r.size());
    reader->processInput();
  }
  std::size_t entities = 0;
  for (Kiv::Ptr<Kiv::NboAttrLog> const& l : kept) entities += l->demuxer().roots().size();
  return entities;
}

void run(benchmark::State& state, bool source) {
  std::vector<std::string> const records = createRecords(kCreates);
  double before = 0, after = 0;
  std::size_t entities = 0;
  for (auto _ : state) {
    std::vector<Kiv::Ptr<Kiv::NboAttrLog>> kept;
    before = residentKib();
    entities = feed(records, source, kept);
    after = residentKib();
  }
  state.counters["rss_before_kib"] = before;
  state.counters["rss_after_kib"] = after;
  state.counters["entities_kept"] = double(entities);
  state.SetItemsProcessed(state.iterations() * kCreates);
}

void BM_SourceRefusesHostileCreates(benchmark::State& state) {
  run(state, true);
}
BENCHMARK(BM_SourceRefusesHostileCreates)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LogKeepingEveryCreate(benchmark::State& state) {
  run(state, false);
}
BENCHMARK(BM_LogKeepingEveryCreate)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
