// Memory a benchmark's caller holds while it measures: a number of MiB of heap, every page
// written. A cost that grows with the caller's address space (page tables copied on a process
// start, say) shows as a benchmark's time growing with it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

class ResidentHeap {
 public:
  explicit ResidentHeap(std::int64_t mebibytes)
      : bytes_(static_cast<std::size_t>(mebibytes) << 20) {
    std::memset(bytes_.data(), 1, bytes_.size());
    benchmark::DoNotOptimize(bytes_.data());
  }

 private:
  std::vector<char> bytes_;
};
