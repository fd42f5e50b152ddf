// The child side of RegistrationLoadBench: one process that times one dlopen of a library.
//
// The probe is linked with the libraries libHwEpoch depends on (libKiv, libBrenvo, libcrypto, and
// libstdc++ through being C++), so they are loaded and initialized before the clock starts; the
// timed dlopen then covers only the library itself: mapping, relocation and its initializers,
// with the dynamic linker's binding mode as the environment sets it (lazy unless LD_BIND_NOW).
//
//   RegistrationLoadProbe LIBRARY   prints the nanoseconds dlopen(LIBRARY, RTLD_LAZY) took, the
//                                   processor time it used in nanoseconds and the minor page
//                                   faults it caused ("NS CPU_NS FAULTS"), or a message on
//                                   standard error and exit status 1
//
// One process per measurement: a library is loaded once per process, so each figure is a first
// load, as a host component sees it.
#include <dlfcn.h>
#include <sys/resource.h>

#include <cstdio>
#include <ctime>

namespace {

long long nowNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 1;
  }
  long const faultsBefore = minorFaults();
  long long const cpuStart = nowNs(CLOCK_PROCESS_CPUTIME_ID);
  long long const start = nowNs(CLOCK_MONOTONIC);
  void* handle = dlopen(argv[1], RTLD_LAZY | RTLD_LOCAL);
  long long const end = nowNs(CLOCK_MONOTONIC);
  long long const cpuEnd = nowNs(CLOCK_PROCESS_CPUTIME_ID);
  long const faults = minorFaults() - faultsBefore;
  if (!handle) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  std::printf("%lld %lld %ld\n", end - start, cpuEnd - cpuStart, faults);
  return 0;
}
