// What registering the library's types costs when the library is loaded, beside the same load
// with no initializers at all, in one run.
//
// Each measurement is a fresh child process (RegistrationLoadProbe) that times one dlopen of a
// copy of libHwEpoch after its dependencies are loaded. Two copies are made in a temporary
// folder: the library as built, and the same file with the length of its initializer array set
// to zero, so that loading it maps and relocates the same image but runs no static initializer.
// The two are loaded alternately, so drift on the machine falls on both; the difference of their
// medians is what the initializers cost, and the load-time registration of the ten types is
// nearly all of it (the library's other initializers only set up the stream library's state).
//
// Counters, in microseconds: `with_us` and `without_us` (medians of the two loads' wall time),
// `registration_us` (their difference) and `registration_cpu_us` (the difference of the median
// processor times, which a busy machine disturbs less); `registration_faults`, the median
// difference in minor page faults. `Lazy` runs with the dynamic linker's default lazy
// binding, the way a host loads the library; `BindNow` with LD_BIND_NOW=1 for comparison. The
// iteration count is fixed, which bounds the run to about a second per variant.
#include <benchmark/benchmark.h>
#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

// A temporary folder with the two copies of the library, removed at the end of the run.
class LibraryCopies {
 public:
  LibraryCopies() {
    char dir[] = "/tmp/hwepoch-load-XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    std::ifstream in(HWEPOCH_LIBRARY, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.empty() || !write(withPath(), image)) return;
    if (!withoutInitializers(image) || !write(withoutPath(), image)) return;
    ok_ = true;
  }
  ~LibraryCopies() {
    if (dir_.empty()) return;
    unlink(withPath().c_str());
    unlink(withoutPath().c_str());
    rmdir(dir_.c_str());
  }
  LibraryCopies(LibraryCopies const&) = delete;
  LibraryCopies& operator=(LibraryCopies const&) = delete;

  bool ok() const { return ok_; }
  std::string withPath() const { return dir_ + "/libHwEpoch-with.so"; }
  std::string withoutPath() const { return dir_ + "/libHwEpoch-without.so"; }

 private:
  static bool write(std::string const& path, std::vector<char> const& image) {
    std::ofstream out(path, std::ios::binary);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    return static_cast<bool>(out);
  }

  // Sets DT_INIT_ARRAYSZ to zero in the dynamic section of a 64-bit ELF image; false when the
  // image is not one or has no initializer array.
  static bool withoutInitializers(std::vector<char>& image) {
    if (image.size() < sizeof(Elf64_Ehdr)) return false;
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
      return false;
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
      std::size_t const at = header.e_phoff + i * header.e_phentsize;
      if (at + sizeof(Elf64_Phdr) > image.size()) return false;
      Elf64_Phdr segment;
      std::memcpy(&segment, image.data() + at, sizeof segment);
      if (segment.p_type != PT_DYNAMIC) continue;
      for (std::size_t d = segment.p_offset;
           d + sizeof(Elf64_Dyn) <= segment.p_offset + segment.p_filesz &&
           d + sizeof(Elf64_Dyn) <= image.size();
           d += sizeof(Elf64_Dyn)) {
        Elf64_Dyn entry;
        std::memcpy(&entry, image.data() + d, sizeof entry);
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag != DT_INIT_ARRAYSZ) continue;
        entry.d_un.d_val = 0;
        std::memcpy(image.data() + d, &entry, sizeof entry);
        return true;
      }
    }
    return false;
  }

  std::string dir_;
  bool ok_ = false;
};

// The environment of the children: this process's, with LD_BIND_NOW as the variant asks.
std::vector<char*> childEnvironment(bool bindNow, std::string& bindNowEntry) {
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "LD_BIND_NOW=", 12) != 0) env.push_back(*e);
  }
  if (bindNow) {
    bindNowEntry = "LD_BIND_NOW=1";
    env.push_back(bindNowEntry.data());
  }
  env.push_back(nullptr);
  return env;
}

struct Load {
  double ns;
  double cpuNs;
  double faults;
};

// Runs the probe on one library and returns what it reports.
std::optional<Load> probe(std::string const& library, std::vector<char*> const& env) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  char const* args[] = {HWEPOCH_LOAD_PROBE, library.c_str(), nullptr};
  pid_t pid = 0;
  int const spawned = posix_spawn(&pid, HWEPOCH_LOAD_PROBE, &actions, nullptr,
                                  const_cast<char* const*>(args), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string text;
  char buffer[64];
  for (ssize_t n; spawned == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return std::nullopt;
  char* rest = nullptr;
  double const ns = std::strtod(text.c_str(), &rest);
  double const cpuNs = std::strtod(rest, &rest);
  return Load{ns, cpuNs, std::strtod(rest, nullptr)};
}

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void registrationAtLoad(benchmark::State& state, bool bindNow) {
  LibraryCopies const copies;
  if (!copies.ok()) {
    state.SkipWithError("cannot make the copies of " HWEPOCH_LIBRARY);
    return;
  }
  std::string bindNowEntry;
  std::vector<char*> const env = childEnvironment(bindNow, bindNowEntry);
  std::vector<double> with;
  std::vector<double> without;
  std::vector<double> withCpu;
  std::vector<double> withoutCpu;
  std::vector<double> faults;
  for (auto _ : state) {
    std::optional<Load> const a = probe(copies.withPath(), env);
    std::optional<Load> const b = probe(copies.withoutPath(), env);
    if (!a || !b) {
      state.SkipWithError("the load probe failed");
      return;
    }
    with.push_back(a->ns);
    without.push_back(b->ns);
    withCpu.push_back(a->cpuNs);
    withoutCpu.push_back(b->cpuNs);
    faults.push_back(a->faults - b->faults);
    state.SetIterationTime(a->ns * 1e-9);
  }
  double const w = median(with) / 1000.0;
  double const wo = median(without) / 1000.0;
  state.counters["with_us"] = w;
  state.counters["without_us"] = wo;
  state.counters["registration_us"] = w - wo;
  state.counters["registration_cpu_us"] = (median(withCpu) - median(withoutCpu)) / 1000.0;
  state.counters["registration_faults"] = median(faults);
}

BENCHMARK_CAPTURE(registrationAtLoad, Lazy, false)
    ->UseManualTime()
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(registrationAtLoad, BindNow, true)
    ->UseManualTime()
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
