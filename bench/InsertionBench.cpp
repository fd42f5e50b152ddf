// Card insertion beside its floors, and the boot-loader probe on a line of its own.
//
// Every insertion runs the boot-loader probe: a shell started for fgrep on the kernel command
// line. BM_InsertFromStore times insertion as a host sees it, probe included; BM_BootLoaderProbe/M
// times the probe alone from a caller holding M MiB (a start whose cost grows with the caller's
// size shows as the probe's growing with M), beside BM_ProbeCommandFloor/M, the probe's command
// started and waited for without the library (a shell, fgrep and what fgrep runs).
//
// The procedure's own work is measured without the probe: while `answerProbes` is set, this
// program answers the probes' "fgrep -q" commands itself (no match, at once) in place of starting
// a shell: its clone and waitpid are the ones the library calls (the program's own definitions
// win), and they pass everything on while probes are not answered. So BM_InsertAmongCards/N times
// the procedure at N cards (it should not grow with N), BM_BuildStatus/N the insertion of N cards
// into a new Status, and BM_SystemEpochWalk/N the system epoch's recomputation over N cards, beside
// BM_IntegerWalkFloor/N, the same walk over a plain array of majors.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "HwEpoch/HwEpoch.h"
#include "HwEpoch/prefdl/HardwareReader.h"
#include "ResidentHeap.h"

namespace {
// While set, the probes' "fgrep -q" commands answer "no match" without a shell.
bool answerProbes = false;
// The process id an answered probe is given: above any the kernel hands out (pid_max is at most
// 2^22), so it names no real process.
constexpr pid_t kAnsweredProbe = 0x3ffffff0;
}  // namespace

// The library's shell runs come here first: it clones a child that execs the shell. While probes
// are answered the only shell runs of an insertion are probes (the cards come from a store, no
// tool is run), so no process is made: the library gets a process id that names none, and the
// waitpid below answers for it. Its process-descriptor call on that id fails, as it would for a
// shell that already ended, and the library then waits with waitpid alone.
extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) noexcept {
  if (answerProbes) return kAnsweredProbe;
  using CloneFn = int (*)(int (*)(void*), void*, int, void*, ...);
  static auto const real = reinterpret_cast<CloneFn>(dlsym(RTLD_NEXT, "clone"));
  constexpr int kMoreArguments =
      CLONE_PARENT_SETTID | CLONE_SETTLS | CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID | CLONE_PIDFD;
  if ((flags & kMoreArguments) == 0) return real(fn, stack, flags, arg);
  va_list more;
  va_start(more, arg);
  pid_t* const parentTid = va_arg(more, pid_t*);
  void* const tls = va_arg(more, void*);
  pid_t* const childTid = va_arg(more, pid_t*);
  va_end(more);
  return real(fn, stack, flags, arg, parentTid, tls, childTid);
}

extern "C" pid_t waitpid(pid_t pid, int* status, int options) {
  if (pid == kAnsweredProbe) {
    if (status) *status = 1 << 8;  // fgrep's "no match"
    return pid;
  }
  using WaitFn = pid_t (*)(pid_t, int*, int);
  static auto const real = reinterpret_cast<WaitFn>(dlsym(RTLD_NEXT, "waitpid"));
  return real(pid, status, options);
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
  std::string const& path() const { return path_; }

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

void BM_BootLoaderProbe(benchmark::State& state) {
  CmdlineFile cmdline;
  ResidentHeap heap(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(HwEpoch::bootLoaderProbeMatches());
}
BENCHMARK(BM_BootLoaderProbe)->Arg(0)->Arg(512)->Unit(benchmark::kMicrosecond);

// The probe's own command, started the same way and waited for at once: what the probe costs
// without the library around it.
void BM_ProbeCommandFloor(benchmark::State& state) {
  CmdlineFile cmdline;
  ResidentHeap heap(state.range(0));
  std::string command = "fgrep -q 'Lirra=Lirra-pelu5' " + HwEpoch::shellWord(cmdline.path());
  char shell[] = "sh";
  char dashC[] = "-c";
  char* argv[] = {shell, dashC, command.data(), nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_ProbeCommandFloor)->Arg(0)->Arg(512)->Unit(benchmark::kMicrosecond);

// N cards from the store, each with its own record, inserted one by one into a new Status.
void BM_BuildStatus(benchmark::State& state) {
  auto const n = static_cast<int>(state.range(0));
  HwEpoch::PrefdlDir::Ptr store = new HwEpoch::PrefdlDir("prefdl");
  std::vector<Kiv::String8> names;
  for (int i = 0; i < n; ++i) {
    names.push_back(Kiv::format("Linecard%d", i));
    store->prefdlIs(names.back(), recordWithEpoch(i % 3 ? "01.00" : "02.00"));
  }
  answerProbes = true;
  std::size_t cards = 0;
  for (auto _ : state) {
    HwEpoch::Status::Ptr status = HwEpoch::statusFactory("status");
    for (Kiv::String8 const& name : names) status->doInsertCardStatus(name, "", store);
    cards = status->cardSize();
    state.PauseTiming();
    status = nullptr;
    state.ResumeTiming();
  }
  answerProbes = false;
  if (cards != names.size()) state.SkipWithError("cards missing");
}
BENCHMARK(BM_BuildStatus)->Arg(1000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
