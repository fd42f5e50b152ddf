// The type registry beside its peers, in one run:
// - attribute lookup by name on a type's scope beside std::unordered_map<std::string, int>::find
//   on the same names;
// - attribute lookup by id beside indexing a std::vector with a bounds check;
// - a whole process that loads the library (`hwepoch --version`, which registers all ten types)
//   beside /bin/true, each started with posix_spawn and waited for.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <unordered_map>
#include <vector>

#include "HwEpoch/types/Types.h"

namespace {

Kiv::KivType const* statusType() {
  return HwEpoch::Status::_fwkType();
}

// Every attribute name of Status, as the registry holds them.
std::vector<Kiv::Name> statusNames() {
  std::vector<Kiv::Name> names;
  for (Kiv::KivAttr::Ptr const& a : statusType()->attributes()) names.push_back(a->name());
  return names;
}

void BM_AttrByName_Registry(benchmark::State& state) {
  Kiv::KivType const* t = statusType();
  std::vector<Kiv::Name> const names = statusNames();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t->attr(names[i]));
    if (++i == names.size()) i = 0;
  }
}
BENCHMARK(BM_AttrByName_Registry);

void BM_AttrByName_UnorderedMap(benchmark::State& state) {
  std::unordered_map<std::string, int> map;
  std::vector<std::string> names;
  for (Kiv::KivAttr::Ptr const& a : statusType()->attributes()) {
    map.emplace(a->name().stdString(), static_cast<int>(a->id()));
    names.push_back(a->name().stdString());
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(names[i]));
    if (++i == names.size()) i = 0;
  }
}
BENCHMARK(BM_AttrByName_UnorderedMap);

std::vector<Kiv::AttributeId> statusIds() {
  std::vector<Kiv::AttributeId> ids;
  for (Kiv::KivAttr::Ptr const& a : statusType()->attributes()) ids.push_back(a->id());
  return ids;
}

void BM_AttrById_Registry(benchmark::State& state) {
  Kiv::KivType const* t = statusType();
  std::vector<Kiv::AttributeId> const ids = statusIds();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t->attr(ids[i]));
    if (++i == ids.size()) i = 0;
  }
}
BENCHMARK(BM_AttrById_Registry);

void BM_AttrById_VectorAt(benchmark::State& state) {
  std::vector<Kiv::AttributeId> const ids = statusIds();
  std::vector<Kiv::KivAttr const*> byId(411, nullptr);
  for (Kiv::KivAttr::Ptr const& a : statusType()->attributes()) byId.at(a->id()) = a.ptr();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(byId.at(ids[i]));
    if (++i == ids.size()) i = 0;
  }
}
BENCHMARK(BM_AttrById_VectorAt);

// The tool beside this program in the build tree: <build>/bench/X and
// <build>/tools/hwepoch/hwepoch.
std::string toolPath() {
  char self[PATH_MAX];
  ssize_t const n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string dir(self, static_cast<std::size_t>(n));
  dir.erase(dir.rfind('/'));
  dir.erase(dir.rfind('/'));
  return dir + "/tools/hwepoch/hwepoch";
}

void runProcess(benchmark::State& state, std::string const& path, std::vector<char const*> args) {
  if (access(path.c_str(), X_OK) != 0) {
    state.SkipWithError(("cannot run " + path).c_str());
    return;
  }
  args.insert(args.begin(), path.c_str());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, const_cast<char* const*>(args.data()),
                    environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

void BM_Process_BinTrue(benchmark::State& state) {
  runProcess(state, "/bin/true", {});
}
BENCHMARK(BM_Process_BinTrue)->Unit(benchmark::kMicrosecond);

void BM_Process_HwEpochVersion(benchmark::State& state) {
  runProcess(state, toolPath(), {"--version"});
}
BENCHMARK(BM_Process_HwEpochVersion)->Unit(benchmark::kMicrosecond);

}  // namespace
