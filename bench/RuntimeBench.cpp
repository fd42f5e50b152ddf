// The framework runtime beside its standard peers, in one run; read the results as ratios.
//   Ptr copy (plain and thread-safe counting)   vs std::shared_ptr copy
//   String8 copy of a 64-byte text              vs std::string copy
//   Name built from a 5-byte text               vs std::string built from it
//   HashMap<T>::find by Name                    vs std::unordered_map<std::string, ...>::find
//   the same with the key built from text       vs the same with a std::string built from text
//   RbTreeMap<Node>::find                       vs std::map::find
// Every copy benchmark makes one copy and drops it per iteration.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Kiv/core/HashMap.h"
#include "Kiv/core/Ptr.h"
#include "Kiv/core/RbTreeMap.h"
#include "Kiv/core/String8.h"

namespace {

class Object : public Kiv::PtrInterface {
 public:
  int payload = 0;
};

void kivPtrCopy(benchmark::State& state, bool threadSafe) {
  bool const was = Kiv::VFPtrInterface::enableThreadSafePointers.exchange(threadSafe);
  Kiv::Ptr<Object> const p = new Object;
  for (auto _ : state) {
    Kiv::Ptr<Object> copy = p;
    benchmark::DoNotOptimize(copy);
  }
  Kiv::VFPtrInterface::enableThreadSafePointers = was;
}

void BM_KivPtrCopy(benchmark::State& state) {
  kivPtrCopy(state, false);
}
BENCHMARK(BM_KivPtrCopy);

void BM_KivPtrCopyThreadSafe(benchmark::State& state) {
  kivPtrCopy(state, true);
}
BENCHMARK(BM_KivPtrCopyThreadSafe);

void BM_SharedPtrCopy(benchmark::State& state) {
  auto const p = std::make_shared<Object>();
  for (auto _ : state) {
    std::shared_ptr<Object> copy = p;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SharedPtrCopy);

std::string const kText64(64, 'c');

void BM_String8Copy(benchmark::State& state) {
  Kiv::String8 const s(kText64);
  for (auto _ : state) {
    Kiv::String8 copy = s;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_String8Copy);

void BM_StdStringCopy(benchmark::State& state) {
  std::string const s(kText64);
  for (auto _ : state) {
    std::string copy = s;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_StdStringCopy);

// A short name built from text, as callers pass names ("02.00", "Linecard3").
void BM_KivNameFromText(benchmark::State& state) {
  char const* text = "02.00";
  for (auto _ : state) {
    benchmark::DoNotOptimize(text);
    Kiv::Name name(text);
    benchmark::DoNotOptimize(name);
  }
}
BENCHMARK(BM_KivNameFromText);

void BM_StdStringFromText(benchmark::State& state) {
  char const* text = "02.00";
  for (auto _ : state) {
    benchmark::DoNotOptimize(text);
    std::string name(text);
    benchmark::DoNotOptimize(name);
  }
}
BENCHMARK(BM_StdStringFromText);

// Keys that look like the system's member names; lookups use separate buffers with the same
// text, so both maps compare contents. The lookup keys are made once, as a caller keeps its names.
std::vector<std::string> memberNames(std::size_t n) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < n; ++i) names.push_back("Linecard" + std::to_string(i));
  return names;
}

std::vector<std::size_t> lookupOrder(std::size_t n) {
  std::vector<std::size_t> order(1024);
  std::mt19937 random(7);
  for (std::size_t& i : order) i = random() % n;
  return order;
}

void BM_KivHashMapFind(benchmark::State& state) {
  auto const n = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> const names = memberNames(n);
  Kiv::HashMap<Object> map(4);
  for (std::string const& name : names) map.insert(Kiv::Name(name), new Object);
  std::vector<Kiv::Name> keys;
  for (std::string const& name : names) keys.emplace_back(name);
  std::vector<std::size_t> const order = lookupOrder(n);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(keys[order[i++ & 1023]]));
  }
}
BENCHMARK(BM_KivHashMapFind)->Arg(8)->Arg(64)->Arg(1024);

void BM_StdUnorderedMapFind(benchmark::State& state) {
  auto const n = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> const names = memberNames(n);
  std::unordered_map<std::string, Kiv::Ptr<Object>> map;
  for (std::string const& name : names) map.emplace(name, new Object);
  std::vector<std::string> const keys(names.begin(), names.end());
  std::vector<std::size_t> const order = lookupOrder(n);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(keys[order[i++ & 1023]]));
  }
}
BENCHMARK(BM_StdUnorderedMapFind)->Arg(8)->Arg(64)->Arg(1024);

// Lookups whose key is built from text at each call, as `status->card("Linecard3")` does.
void BM_KivHashMapFindTextKey(benchmark::State& state) {
  auto const n = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> const names = memberNames(n);
  Kiv::HashMap<Object> map(4);
  for (std::string const& name : names) map.insert(Kiv::Name(name), new Object);
  std::vector<std::size_t> const order = lookupOrder(n);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(Kiv::Name(names[order[i++ & 1023]].c_str())));
  }
}
BENCHMARK(BM_KivHashMapFindTextKey)->Arg(8)->Arg(64)->Arg(1024);

void BM_StdUnorderedMapFindTextKey(benchmark::State& state) {
  auto const n = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> const names = memberNames(n);
  std::unordered_map<std::string, Kiv::Ptr<Object>> map;
  for (std::string const& name : names) map.emplace(name, new Object);
  std::vector<std::size_t> const order = lookupOrder(n);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(std::string(names[order[i++ & 1023]].c_str())));
  }
}
BENCHMARK(BM_StdUnorderedMapFindTextKey)->Arg(8)->Arg(64)->Arg(1024);

class IntNode : public Kiv::RbTreeNode {
 public:
  explicit IntNode(unsigned key) : key_(key) {}
  unsigned key() const { return key_; }

 private:
  unsigned key_;
};

void BM_KivRbTreeMapFind(benchmark::State& state) {
  auto const n = static_cast<std::size_t>(state.range(0));
  Kiv::RbTreeMap<IntNode> map;
  for (std::size_t k = 0; k < n; ++k) map.insertOrReplace(new IntNode(static_cast<unsigned>(k)));
  std::vector<std::size_t> const order = lookupOrder(n);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(static_cast<unsigned>(order[i++ & 1023])));
  }
}
BENCHMARK(BM_KivRbTreeMapFind)->Arg(30)->Arg(1024);

void BM_StdMapFind(benchmark::State& state) {
  auto const n = static_cast<std::size_t>(state.range(0));
  std::map<unsigned, Kiv::Ptr<Object>> map;
  for (std::size_t k = 0; k < n; ++k) map.emplace(static_cast<unsigned>(k), new Object);
  std::vector<std::size_t> const order = lookupOrder(n);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(static_cast<unsigned>(order[i++ & 1023])));
  }
}
BENCHMARK(BM_StdMapFind)->Arg(30)->Arg(1024);

}  // namespace
