// Counts the heap allocations of a benchmark program: the global allocation functions are
// replaced by counting ones (malloc and free underneath), and `reportAllocations` reports the
// allocations per iteration as the counter "allocs".
//
// Include it in exactly one source of a program (it defines the replacements).
//
//   long const before = allocations.load();
//   for (auto _ : state) { ... }
//   reportAllocations(state, before);
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};
}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

[[maybe_unused]] void reportAllocations(benchmark::State& state, long before) {
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations.load() - before),
                                                benchmark::Counter::kAvgIterations);
}

}  // namespace
