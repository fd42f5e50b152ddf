// Replication end to end beside protobuf doing the same work over the same kind of transport, in
// one run; read the results as ratios.
//   A Status with 16 cards replicated from scratch: the source announces it and a follower builds
//   its replica (in-memory pair, Unix socket pair) vs protobuf: the same state encoded as one
//   message, written, read, decoded and applied to a new Status.
//   10,000 mode changes of a card's feature, each followed until the replica holds it (in-memory
//   pair, Unix socket pair) vs protobuf: one message per change, written, read, decoded and
//   applied. Items per second give the throughput; the counters p50_ns and p99_ns the latency of
//   one change, from the change to the replica holding it.
// Both ends run on this one thread: the library takes no locks, and the socket's kernel buffer
// sits between them.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "AttrLogPeers.pb.h"
#include "HwEpoch/replication/Replica.h"
#include "Kiv/attrlog/Connection.h"
#include "StatusSnapshotPeer.h"

namespace {

using Clock = std::chrono::steady_clock;
using HwEpoch::RestrictionStatus;
using Mode = RestrictionStatus::Mode;
using benchpeer::encodeSnapshot;
constexpr int kChanges = 10000;
// Runs of kChanges per measure. A run through the memory pair takes about a millisecond, a run
// through a socket pair about twenty: a measure holds enough of them that one preemption of the
// pinned processor does not decide the ratio to the peer, which runs as many.
constexpr int kMemoryRuns = 30;
constexpr int kSocketRuns = 10;
char const* const kRecord = "000303000ASN24110011040008LC48X-R111000501.0000";

HwEpoch::Status::Ptr statusWith16Cards() {
  HwEpoch::Status::Ptr status = HwEpoch::statusFactory("status");
  HwEpoch::PrefdlDir::Ptr dir = new HwEpoch::PrefdlDir("prefdl");
  for (int i = 1; i <= 16; ++i) dir->prefdlIs(Kiv::format("Linecard%d", i), kRecord);
  for (int i = 1; i <= 16; ++i) status->doInsertCardStatus(Kiv::format("Linecard%d", i), "", dir);
  return status;
}

// Two connected ends: a memory pair or a Unix socket pair.
std::pair<Kiv::Ptr<Kiv::Connection>, Kiv::Ptr<Kiv::Connection>> transport(bool socket) {
  if (!socket) {
    auto [a, b] = Kiv::MemoryConnection::pair();
    return {a, b};
  }
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  return {new Kiv::StreamConnection(fds[0], "bench"), new Kiv::StreamConnection(fds[1], "bench")};
}

// Works both ends until the follower has a replica and nothing waits.
void settle(HwEpoch::StatusSource& source, HwEpoch::ReplicaFollower& follower) {
  for (int round = 0; round < 100000; ++round) {
    bool const waiting = source.resume();
    std::size_t const handled = follower.poll();
    if (!waiting && handled == 0 && follower.replica() &&
        source.log()->connection()->sendPending() == 0) {
      return;
    }
  }
}

void replicateFromScratch(benchmark::State& state, bool socket) {
  HwEpoch::Status::Ptr const status = statusWith16Cards();
  for (auto _ : state) {
    auto [a, b] = transport(socket);
    HwEpoch::StatusSource source(status);
    HwEpoch::ReplicaFollower follower;
    follower.attach(new Kiv::NboAttrLog(b));
    source.attach(new Kiv::NboAttrLog(a));
    settle(source, follower);
    if (!follower.replica() || follower.replica()->cardSize() != 16) {
      state.SkipWithError("the replica is incomplete");
      break;
    }
  }
}

BENCHMARK_CAPTURE(replicateFromScratch, Memory, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(replicateFromScratch, UnixSocket, true)->Unit(benchmark::kMicrosecond);
// --- The protobuf peer ---

void applyFeatures(google::protobuf::RepeatedPtrField<hwepoch_bench::FeatureMode> const& in,
                   HwEpoch::StatusBase& s) {
  for (hwepoch_bench::FeatureMode const& f : in) s.featureIs(f.name())->modeIs(Mode(f.mode()));
}

HwEpoch::Status::Ptr decodeSnapshot(std::string const& bytes) {
  hwepoch_bench::StatusSnapshot m;
  if (!m.ParseFromString(bytes)) return nullptr;
  HwEpoch::Status::Ptr s = new HwEpoch::Status(m.name());
  s->configFileIs(m.configfile());
  s->swiVersionFileIs(m.swiversionfile());
  s->systemHwEpochIs(m.systemhwepoch());
  s->maxHwEpochIs(m.maxhwepoch());
  s->swiVariantIs(HwEpoch::SwiVariant(m.swivariant()));
  s->swiFlavorIs(m.swiflavor());
  s->serviceAclEnabledIs(m.serviceaclenabled());
  s->globalProtectionModeEnabledIs(m.globalprotectionmodeenabled());
  s->pdpModeEnabledIs(m.pdpmodeenabled());
  s->privateVlanEnabledIs(m.privatevlanenabled());
  s->initializedIs(m.initialized());
  applyFeatures(m.features(), *s);
  for (hwepoch_bench::CardSnapshot const& c : m.cards()) {
    HwEpoch::CardStatus::Ptr card = s->cardIs(c.name());
    card->hwEpochIs(c.hwepoch());
    applyFeatures(c.features(), *card);
  }
  for (hwepoch_bench::TableMapEntry const& e : m.tablemap()) {
    s->tableMapIs(HwEpoch::EpochTableMapEntry(HwEpoch::SwiVariant(e.swivariant()), e.hwepoch(),
                                              HwEpoch::EpochFeature(e.feature())),
                  Mode(e.mode()));
  }
  return s;
}

// Length-prefixed messages over a socket pair or a string, read back whole.
class MessagePipe {
 public:
  explicit MessagePipe(bool socket) {
    if (socket && ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) std::abort();
  }
  ~MessagePipe() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  void write(std::string const& message) {
    char prefix[4] = {char(message.size() >> 24), char(message.size() >> 16),
                      char(message.size() >> 8), char(message.size())};
    if (fds_[0] < 0) {
      memory_.append(prefix, 4).append(message);
      return;
    }
    std::string frame = std::string(prefix, 4) + message;
    for (std::size_t at = 0; at < frame.size();) {
      ssize_t const n = ::write(fds_[0], frame.data() + at, frame.size() - at);
      if (n <= 0) std::abort();
      at += std::size_t(n);
    }
  }
  // The next whole message.
  std::string read() {
    if (fds_[0] >= 0) {
      while (!whole()) {
        char chunk[65536];
        ssize_t const n = ::read(fds_[1], chunk, sizeof chunk);
        if (n <= 0) std::abort();
        memory_.append(chunk, std::size_t(n));
      }
    }
    std::size_t const size = (std::size_t(std::uint8_t(memory_[0])) << 24) |
                             (std::size_t(std::uint8_t(memory_[1])) << 16) |
                             (std::size_t(std::uint8_t(memory_[2])) << 8) |
                             std::size_t(std::uint8_t(memory_[3]));
    std::string message = memory_.substr(4, size);
    memory_.erase(0, 4 + size);
    return message;
  }

 private:
  bool whole() const {
    if (memory_.size() < 4) return false;
    std::size_t const size = (std::size_t(std::uint8_t(memory_[0])) << 24) |
                             (std::size_t(std::uint8_t(memory_[1])) << 16) |
                             (std::size_t(std::uint8_t(memory_[2])) << 8) |
                             std::size_t(std::uint8_t(memory_[3]));
    return memory_.size() >= 4 + size;
  }
  int fds_[2] = {-1, -1};
  std::string memory_;
};

void protobufFromScratch(benchmark::State& state, bool socket) {
  HwEpoch::Status::Ptr const status = statusWith16Cards();
  MessagePipe pipe(socket);
  for (auto _ : state) {
    pipe.write(encodeSnapshot(*status));
    HwEpoch::Status::Ptr replica = decodeSnapshot(pipe.read());
    if (!replica || replica->cardSize() != 16) {
      state.SkipWithError("the replica is incomplete");
      break;
    }
  }
}

BENCHMARK_CAPTURE(protobufFromScratch, Memory, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(protobufFromScratch, UnixSocket, true)->Unit(benchmark::kMicrosecond);
// --- Mode changes ---

void reportLatency(benchmark::State& state, std::vector<double>& samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["p50_ns"] = samples[samples.size() / 2];
  state.counters["p99_ns"] = samples[samples.size() * 99 / 100];
  state.SetItemsProcessed(int64_t(samples.size()));
}

double nanosSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

void modeChanges(benchmark::State& state, bool socket) {
  HwEpoch::Status::Ptr const status = statusWith16Cards();
  auto [a, b] = transport(socket);
  HwEpoch::StatusSource source(status);
  HwEpoch::ReplicaFollower follower;
  follower.attach(new Kiv::NboAttrLog(b));
  source.attach(new Kiv::NboAttrLog(a));
  settle(source, follower);
  RestrictionStatus::Ptr const feature = status->card("Linecard7")->feature("privateVlan");
  RestrictionStatus::Ptr const replica =
      follower.replica()->card("Linecard7")->feature("privateVlan");
  std::vector<double> samples;
  samples.reserve(std::size_t(kChanges) * std::size_t(state.max_iterations));
  for (auto _ : state) {
    for (int i = 0; i < kChanges; ++i) {
      Mode const mode = (i & 1) ? Mode::enabled : Mode::disabled;
      Clock::time_point const t0 = Clock::now();
      feature->modeIs(mode);
      for (int spin = 0; replica->mode() != mode && spin < 1000; ++spin) {
        source.resume();
        follower.poll();
      }
      samples.push_back(nanosSince(t0));
    }
  }
  if (replica->mode() != feature->mode()) state.SkipWithError("the replica fell behind");
  reportLatency(state, samples);
}

BENCHMARK_CAPTURE(modeChanges, Memory, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kMemoryRuns);
BENCHMARK_CAPTURE(modeChanges, UnixSocket, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kSocketRuns);
void protobufModeChanges(benchmark::State& state, bool socket) {
  HwEpoch::Status::Ptr const status = statusWith16Cards();
  HwEpoch::Status::Ptr const replicaStatus = decodeSnapshot(encodeSnapshot(*status));
  RestrictionStatus::Ptr const feature = status->card("Linecard7")->feature("privateVlan");
  // The peer finds the entity a change is for by its id, as the log's demuxer does.
  std::unordered_map<std::uint64_t, RestrictionStatus::Ptr> byId;
  byId[7] = replicaStatus->card("Linecard7")->feature("privateVlan");
  MessagePipe pipe(socket);
  hwepoch_bench::ModeChange out, in;
  std::vector<double> samples;
  samples.reserve(std::size_t(kChanges) * std::size_t(state.max_iterations));
  for (auto _ : state) {
    for (int i = 0; i < kChanges; ++i) {
      Mode const mode = (i & 1) ? Mode::enabled : Mode::disabled;
      Clock::time_point const t0 = Clock::now();
      feature->modeIs(mode);
      out.set_entity(7);
      out.set_attribute(258);
      out.set_mode(int(feature->mode()));
      pipe.write(out.SerializeAsString());
      if (!in.ParseFromString(pipe.read())) std::abort();
      byId[in.entity()]->modeIs(Mode(in.mode()));
      samples.push_back(nanosSince(t0));
    }
  }
  reportLatency(state, samples);
}

BENCHMARK_CAPTURE(protobufModeChanges, Memory, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kMemoryRuns);
BENCHMARK_CAPTURE(protobufModeChanges, UnixSocket, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kSocketRuns);
}  // namespace
