// readHeaders over a hardware-sized record beside memchr over the same buffer, the floor of any
// pass over 64 KiB. The record is many short fields with the epoch field last, so the walk reads
// every field header. Read the result as the ratio of the two times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "HwEpoch/prefdl/HardwareReader.h"
#include "HwEpoch/prefdl/PrefdlReader.h"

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

}  // namespace
