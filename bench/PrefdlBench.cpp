// readHeaders over a hardware-sized record beside memchr over the same buffer, the floor of any
// pass over 64 KiB. The record is many short fields with the epoch field last, so the walk reads
// every field header. Read the result as the ratio of the two times.
//
// BM_HardwareRead/M: getPrefdlFromHardware against a fake reading tool, from a caller holding
// M MiB: the platform probe (twice, as it does not match) and the tool, three shell commands.
// Beside it BM_HardwareReadFloor/M, the same three commands started and waited for without the
// library.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "HwEpoch/prefdl/HardwareReader.h"
#include "HwEpoch/prefdl/PrefdlReader.h"
#include "ResidentHeap.h"

namespace {

// "0003", then fields "21" "0003" "abc" up to the end, then the epoch field and the end code.
std::vector<char> manyShortFields() {
  std::vector<char> buffer(HwEpoch::kPrefdlBufferSize, '\0');
  const char field[] = "210003abc";
  const char last[] = "11000502.0000";
  const std::size_t fieldSize = sizeof field - 1;
  const std::size_t lastSize = sizeof last - 1;
  std::size_t at = 0;
  std::memcpy(buffer.data(), "0003", 4);
  at = 4;
  while (at + fieldSize + lastSize <= static_cast<std::size_t>(HwEpoch::kPrefdlReadLength)) {
    std::memcpy(buffer.data() + at, field, fieldSize);
    at += fieldSize;
  }
  std::memcpy(buffer.data() + at, last, lastSize);
  return buffer;
}

const std::vector<char>& record() {
  static const std::vector<char> buffer = manyShortFields();
  return buffer;
}

void BM_ReadHeaders(benchmark::State& state) {
  const std::vector<char>& buffer = record();
  int major = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        HwEpoch::readHeaders(buffer.data(), HwEpoch::kPrefdlReadLength, &major));
    benchmark::DoNotOptimize(major);
  }
  if (major != 2) state.SkipWithError("the record did not read as epoch 02");
  state.SetBytesProcessed(static_cast<long long>(state.iterations()) * HwEpoch::kPrefdlReadLength);
}
BENCHMARK(BM_ReadHeaders);

// The floor: one scan of the same 64 KiB for a byte it does not hold.
void BM_MemchrFloor(benchmark::State& state) {
  const std::vector<char>& buffer = record();
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memchr(buffer.data(), '\x01', HwEpoch::kPrefdlReadLength));
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations()) * HwEpoch::kPrefdlReadLength);
}
BENCHMARK(BM_MemchrFloor);

// A folder of its own with a kernel command line that names no platform and a romgrab that
// writes a short record, the reader's settings pointing there while it lives.
class FakeHardware {
 public:
  FakeHardware() {
    char root[] = "/tmp/hwepoch-bench-hardware-XXXXXX";
    if (mkdtemp(root) == nullptr) std::perror("mkdtemp");
    dir_ = root;
    std::ofstream(cmdline()) << "console=ttyS0 quiet\n";
    std::ofstream(tool()) << "#!/bin/sh\nprintf '0003110005%s00' 01.00 > \"$3\"\n";
    chmod(tool().c_str(), 0700);
    HwEpoch::kernelCmdlinePathIs(cmdline());
    HwEpoch::tempFileTemplateIs(dir_ + "/veltorXXXXXX");
    HwEpoch::ToolTable table = HwEpoch::toolTable();
    table[HwEpoch::kRomgrabRow].path = tool();
    HwEpoch::toolTableIs(table);
  }
  ~FakeHardware() {
    HwEpoch::toolTableReset();
    HwEpoch::tempFileTemplateReset();
    HwEpoch::kernelCmdlinePathReset();
    unlink(tool().c_str());
    unlink(cmdline().c_str());
    unlink(record().c_str());
    rmdir(dir_.c_str());
  }
  std::string cmdline() const { return dir_ + "/cmdline"; }
  std::string tool() const { return dir_ + "/romgrab"; }
  std::string record() const { return dir_ + "/record"; }

 private:
  std::string dir_;
};

// Standard output to /dev/null while it lives: the reader prints its tool command on every read.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    int const null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_ = -1;
};

void BM_HardwareRead(benchmark::State& state) {
  FakeHardware hardware;
  ResidentHeap heap(state.range(0));
  std::vector<char> buffer(HwEpoch::kPrefdlBufferSize);
  int got = 0;
  {
    QuietStdout quiet;
    for (auto _ : state)
      benchmark::DoNotOptimize(got = HwEpoch::getPrefdlFromHardware(buffer.data()));
  }
  if (got != 17) state.SkipWithError("the fake tool's record was not read");
}
BENCHMARK(BM_HardwareRead)->Arg(0)->Arg(512)->Unit(benchmark::kMicrosecond);

void BM_HardwareReadFloor(benchmark::State& state) {
  FakeHardware hardware;
  ResidentHeap heap(state.range(0));
  std::string probe = "fgrep -q 'platform=tarn' " + hardware.cmdline();
  std::string read = hardware.tool() + " -r prefdl " + hardware.record();
  char shell[] = "sh";
  char dashC[] = "-c";
  for (auto _ : state) {
    for (std::string* command : {&probe, &probe, &read}) {
      char* argv[] = {shell, dashC, command->data(), nullptr};
      pid_t pid = -1;
      if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) {
        state.SkipWithError("posix_spawn failed");
        return;
      }
      int status = 0;
      waitpid(pid, &status, 0);
      benchmark::DoNotOptimize(status);
    }
  }
}
BENCHMARK(BM_HardwareReadFloor)->Arg(0)->Arg(512)->Unit(benchmark::kMicrosecond);

}  // namespace
