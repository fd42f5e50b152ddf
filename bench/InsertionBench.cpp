// Card insertion on the store path beside its floor: every insertion runs the boot-loader probe
// through the shell, so one system("true") is the least it can cost.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "HwEpoch/HwEpoch.h"
#include "HwEpoch/prefdl/HardwareReader.h"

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

void BM_SystemTrue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::system("true"));
}
BENCHMARK(BM_SystemTrue)->Unit(benchmark::kMicrosecond);

}  // namespace
