// Card insertion on the store path beside its floor: every insertion runs the boot-loader probe
// through the shell, so one system("true") is the least it can cost.
//
// How insertion grows with the number of cards is measured without the probe: this program
// answers the probe's fgrep itself (no match, at once), so BM_InsertAmongCards/N times the
// procedure's own work at N cards. BM_SystemEpochWalk/N is the system epoch's walk over N cards
// (a recomputation that changes nothing), beside BM_IntegerWalkFloor/N, the same walk over a plain
// array of majors: two integer comparisons per card.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "HwEpoch/HwEpoch.h"
#include "HwEpoch/prefdl/HardwareReader.h"

namespace {
// While set, the probes' "fgrep -q" commands answer "no match" without a shell.
bool answerProbes = false;
}  // namespace

// The library's calls of system() come here first (the program's own definition wins).
extern "C" int system(char const* command) {
  if (answerProbes && command && std::strncmp(command, "fgrep -q ", 9) == 0) return 1 << 8;
  using SystemFn = int (*)(char const*);
  static auto const real = reinterpret_cast<SystemFn>(dlsym(RTLD_NEXT, "system"));
  return real(command);
}

namespace {

// A kernel command line of the benchmark's own, so the host's never matters.
class CmdlineFile {
 public:
  CmdlineFile() {
    char path[] = "/tmp/hwepoch-bench-cmdline-XXXXXX";
    int const fd = mkstemp(path);
    if (fd >= 0) {
      static char const text[] = "console=ttyS0 quiet\n";
      if (write(fd, text, sizeof text - 1) < 0) std::perror("write");
      close(fd);
    }
    path_ = path;
    HwEpoch::kernelCmdlinePathIs(path_);
  }
  ~CmdlineFile() {
    HwEpoch::kernelCmdlinePathReset();
    unlink(path_.c_str());
  }

 private:
  std::string path_;
};

void BM_InsertFromStore(benchmark::State& state) {
  CmdlineFile cmdline;
  HwEpoch::Status::Ptr status = HwEpoch::statusFactory("status");
  HwEpoch::PrefdlDir::Ptr store = new HwEpoch::PrefdlDir("prefdl");
  store->prefdlIs("Linecard1",
                  "0003"
                  "03"
                  "0008"
                  "SN000001"
                  "11"
                  "0005"
                  "01.00"
                  "00");
  store->prefdlIs("Linecard2",
                  "0003"
                  "03"
                  "0008"
                  "SN000002"
                  "11"
                  "0005"
                  "02.00"
                  "00");
  bool flip = false;
  for (auto _ : state) {
    status->doInsertCardStatus((flip = !flip) ? "Linecard1" : "Linecard2", "", store);
  }
}
BENCHMARK(BM_InsertFromStore)->Unit(benchmark::kMicrosecond);

std::string recordWithEpoch(char const* epoch) {
  return std::string(
             "0003"
             "11"
             "0005") +
         epoch + "00";
}

// N cards from the store, all at 01.00; the last one is inserted again with the caller's epoch
// alternating between none and 02.00, so its epoch, the system epoch and both sets of feature
// modes change on every insertion.
void BM_InsertAmongCards(benchmark::State& state) {
  answerProbes = true;
  HwEpoch::Status::Ptr status = HwEpoch::statusFactory("status");
  HwEpoch::PrefdlDir::Ptr store = new HwEpoch::PrefdlDir("prefdl");
  auto const n = static_cast<int>(state.range(0));
  std::string const record = recordWithEpoch("01.00");
  std::vector<Kiv::String8> names;
  for (int i = 0; i < n; ++i) {
    names.push_back(Kiv::format("Linecard%d", i));
    store->prefdlIs(names.back(), record);
    status->doInsertCardStatus(names.back(), "", store);
  }
  bool flip = false;
  for (auto _ : state) {
    status->doInsertCardStatus(names.back(), (flip = !flip) ? "02.00" : "", store);
  }
  answerProbes = false;
  if (status->cardSize() != static_cast<std::size_t>(n)) state.SkipWithError("cards missing");
  state.counters["perCard"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InsertAmongCards)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);

void BM_SystemEpochWalk(benchmark::State& state) {
  HwEpoch::Status::Ptr status = HwEpoch::statusFactory("status");
  auto const n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i)
    status->cardIs(Kiv::format("Linecard%d", i))->hwEpochIs(i % 3 ? "01.00" : "02.00");
  status->doCalculateSystemEpoch();
  for (auto _ : state) status->doCalculateSystemEpoch();
  state.counters["perCard"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SystemEpochWalk)->Arg(10)->Arg(10000);

void BM_IntegerWalkFloor(benchmark::State& state) {
  auto const n = static_cast<int>(state.range(0));
  std::vector<unsigned> majors;
  for (int i = 0; i < n; ++i) majors.push_back(i % 3 ? 1 : 2);
  unsigned maxMajor = 2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(maxMajor);
    unsigned r = 0;
    for (unsigned m : majors) {
      benchmark::DoNotOptimize(m);
      if (r <= maxMajor && r < m) r = m;
    }
    benchmark::DoNotOptimize(r);
  }
  state.counters["perCard"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IntegerWalkFloor)->Arg(10)->Arg(10000);

void BM_SystemTrue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::system("true"));
}
BENCHMARK(BM_SystemTrue)->Unit(benchmark::kMicrosecond);

}  // namespace
