#include "HwEpoch/prefdl/HardwareReader.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "HwEpoch/HwEpochTrace.h"
#include "HwEpoch/prefdl/ToolDefaults.h"
#include "Kiv/core/Exception.h"
#include "Kiv/core/Strep.h"

extern char** environ;

namespace HwEpoch {

namespace {

constexpr char kFunctionName[] = "getPrefdlFromHardware";
constexpr char kDefaultCmdlinePath[] = "/proc/cmdline";
constexpr char kDefaultTempTemplate[] = "/tmp/veltorXXXXXX";
constexpr char kTemplateSuffix[] = "XXXXXX";
constexpr std::size_t kCommandBufferSize = 1024;
constexpr std::size_t kHashChunkSize = 1024;

// ---- Shell words ----

std::size_t quotedLength(std::string_view text) {
  std::size_t length = 2;
  for (char c : text) length += c == '\'' ? 4 : 1;
  return length;
}

bool isPlainWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("_./+-,:@%", c) != nullptr;
}

bool isPlainWord(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c == '\0' || !isPlainWordCharacter(c)) return false;
  }
  return true;
}

// Writes `text` as one shell word (shellWord) into `out`. False when it does not fit `capacity`
// bytes with its terminating zero; the setters make sure it always does.
bool quoteInto(std::string_view text, char* out, std::size_t capacity) {
  std::string const word = shellWord(text);
  if (word.size() + 1 > capacity) return false;
  std::memcpy(out, word.c_str(), word.size() + 1);
  return true;
}

// The checks every setting that enters a shell command passes; throws with `what` named.
void checkShellSetting(std::string_view what, std::string_view value, bool optionLike) {
  auto refuse = [&](std::string_view why) {
    Kiv::throwRangeException(std::string(what) + " " + std::string(why));
  };
  if (value.empty()) refuse("must not be empty");
  if (value.find('\0') != std::string_view::npos) refuse("must not hold a zero byte");
  if (optionLike && value.front() == '-') refuse("must not begin with '-'");
  if (quotedLength(value) > kMaxQuotedSettingLength) {
    refuse("is too long: " + std::to_string(quotedLength(value)) +
           " characters once quoted, at most " + std::to_string(kMaxQuotedSettingLength));
  }
}

// ---- Settings ----

}  // namespace

ToolTable defaultToolTable() {
  const std::pair<const char*, const char*> rows[3] = {
      {ToolDefaults::kFlashromPath, ToolDefaults::kFlashromMd5},
      {ToolDefaults::kRomgrabPath, ToolDefaults::kRomgrabMd5},
      {ToolDefaults::kTagreaderPath, ToolDefaults::kTagreaderMd5},
  };
  ToolTable table;
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i].path = rows[i].first;
    table[i].md5 = parseMd5Hex(rows[i].second);
    // A path the shell command could not hold safely makes its row match nothing, as a missing
    // digest does, rather than ever running.
    try {
      checkShellSetting("tool path", table[i].path, false);
    } catch (const Kiv::RangeException&) {
      table[i].md5.reset();
    }
  }
  return table;
}

namespace {

struct Settings {
  ToolTable tools = defaultToolTable();
  std::string cmdlinePath = kDefaultCmdlinePath;
  std::string tempTemplate = kDefaultTempTemplate;
  std::chrono::milliseconds timeLimit = kDefaultToolTimeLimit;
};

Settings& settings() {
  static Settings instance;
  return instance;
}

// ---- Shell runs ----

struct ShellRun {
  enum Outcome { finished, notStarted, timedOut } outcome;
  int status;  // the wait status once finished, as system() gives it; -1 otherwise
};

// The processes below `root` (its children, theirs, and so on), as /proc shows them now.
std::vector<pid_t> descendantsOf(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parentOf;  // (process, parent)
  if (DIR* const proc = ::opendir("/proc")) {
    while (dirent const* entry = ::readdir(proc)) {
      char* end = nullptr;
      long const pid = std::strtol(entry->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      char path[64];
      std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
      int const fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char stat[512];
      ssize_t const got = ::read(fd, stat, sizeof stat - 1);
      ::close(fd);
      if (got <= 0) continue;
      stat[got] = '\0';
      // "pid (name) state ppid ...": the name may hold anything, so the fields follow its last ')'.
      char const* const close = std::strrchr(stat, ')');
      char state = 0;
      long parent = 0;
      if (close && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2) {
        parentOf.emplace_back(static_cast<pid_t>(pid), static_cast<pid_t>(parent));
      }
    }
    ::closedir(proc);
  }
  std::vector<pid_t> found{root};
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (auto const& [pid, parent] : parentOf) {
      if (parent == found[i] && std::find(found.begin(), found.end(), pid) == found.end()) {
        found.push_back(pid);
      }
    }
  }
  found.erase(found.begin());
  return found;
}

// Kills the shell with everything it started and reaps the shell. Used when the time is up and
// when the wait itself fails, so that no command outlives its run. The shell's process group
// holds what the command started, unless a process left it (setsid, or a group of its own):
// those are found as the shell's descendants (the shell is their reaper, so even one whose
// parent is gone stays below it). Each is stopped first, so that none starts another behind
// the walk, and then all are killed.
void killGroup(pid_t shell) {
  ::kill(shell, SIGSTOP);
  std::vector<pid_t> stopped;
  for (bool fresh = true; fresh;) {
    fresh = false;
    for (pid_t const pid : descendantsOf(shell)) {
      if (std::find(stopped.begin(), stopped.end(), pid) != stopped.end()) continue;
      ::kill(pid, SIGSTOP);
      stopped.push_back(pid);
      fresh = true;
    }
  }
  ::kill(-shell, SIGKILL);
  ::kill(shell, SIGKILL);
  for (pid_t const pid : stopped) ::kill(pid, SIGKILL);
  int ignored = 0;
  while (::waitpid(shell, &ignored, 0) < 0 && errno == EINTR) {
  }
}

// A descriptor that becomes readable when the process ends, or -1 where the kernel has none.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// ---- Starting the shell ----
//
// The shell is started as a child that shares the caller's memory (CLONE_VM) and runs on a
// stack of its own while the calling thread waits (CLONE_VFORK), up to its exec: nothing of the
// caller's address space is copied, so a start costs the same whatever the caller's size. That
// child runs in the caller's memory, so it calls the kernel directly and nothing else: no
// library function (one could take a lock another thread holds, or, in an instrumented build,
// write the instrumentation's own state), and it is built without instrumentation.

// The kernel's own signal set and action, as the rt_sigaction and rt_sigprocmask system calls
// take them (the C library's are larger, and its functions are not for the child).
#if defined(__mips__) || defined(__sparc__)
#error "the shell start does not know the kernel's signal action layout on this architecture"
#endif
constexpr int kKernelSignals = 64;
struct KernelSigset {
  unsigned long bits[kKernelSignals / (8 * sizeof(unsigned long))];
};
// Only the handler is ever read, and only the handler is ever set (flags and mask zero), so the
// architectures whose action has no restorer field read this layout as their own.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  KernelSigset mask;
};

struct ShellStart {
  char* const* argv;
  char* const* envp;
};

#if __has_attribute(disable_sanitizer_instrumentation)
#define HWEPOCH_UNINSTRUMENTED __attribute__((disable_sanitizer_instrumentation))
#else
#define HWEPOCH_UNINSTRUMENTED __attribute__((no_sanitize("address", "thread", "undefined")))
#endif

// The child, from the clone to the exec of the shell. It starts with every signal blocked (the
// caller blocked them across the clone) and unblocks them only once no handler of the caller's
// is left: a caught signal would otherwise run the caller's code on the caller's memory. Caught
// signals go back to their default action, as the exec would set them anyway; ignored ones stay
// ignored, except SIGINT, SIGQUIT and SIGPIPE, which the shell gets at their defaults as from
// system(). Then the process group of its own and the subreaper flag (both kept across the exec),
// an empty signal mask, and the exec. Its return value is the exit status when the exec fails.
HWEPOCH_UNINSTRUMENTED int shellChild(void* arg) {
  auto const* start = static_cast<ShellStart const*>(arg);
  for (int sig = 1; sig <= kKernelSignals; ++sig) {
    KernelSigaction action{};
    if (::syscall(SYS_rt_sigaction, sig, nullptr, &action, sizeof(KernelSigset)) != 0) continue;
    bool const toDefault = sig == SIGINT || sig == SIGQUIT || sig == SIGPIPE
                               ? action.handler != SIG_DFL
                               : action.handler != SIG_DFL && action.handler != SIG_IGN;
    if (!toDefault) continue;
    KernelSigaction defaults{};
    defaults.handler = SIG_DFL;
    ::syscall(SYS_rt_sigaction, sig, &defaults, nullptr, sizeof(KernelSigset));
  }
  ::syscall(SYS_setpgid, 0, 0);
  ::syscall(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  KernelSigset const none{};
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof(KernelSigset));
  ::syscall(SYS_execve, "/bin/sh", start->argv, start->envp);
  return 127;
}

// ThreadSanitizer's runtime takes every clone for a fork and resets its own state in the child,
// which a child that shares the caller's memory must never do; so a build with it starts the
// shell with fork (its runtime does the same with vfork). The child's code is the same.
#if defined(__SANITIZE_THREAD__)
#define HWEPOCH_SHELL_BY_FORK 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HWEPOCH_SHELL_BY_FORK 1
#endif
#endif

// Starts "/bin/sh -c command" as above; the shell's process id, or -1 with errno set. The calling
// thread blocks every signal across the start (the child inherits that mask) and gets its own
// mask back before this returns.
pid_t startShell(char const* command) {
  char shellName[] = "sh";
  char dashC[] = "-c";
  char* argv[] = {shellName, dashC, const_cast<char*>(command), nullptr};
  ShellStart start{argv, environ};
  KernelSigset all;
  std::memset(&all, 0xff, sizeof all);
  KernelSigset old{};
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &old, sizeof(KernelSigset));
#if HWEPOCH_SHELL_BY_FORK
  pid_t const shell = ::fork();
  if (shell == 0) ::syscall(SYS_exit_group, shellChild(&start));
  if (shell > 0) ::setpgid(shell, shell);  // so that the group exists when this returns
#else
  // The child's stack: it needs a few hundred bytes; the rest is margin. The one library
  // function it calls, syscall, is bound by this thread's own calls of it before the start.
  alignas(64) char stack[8192];
  pid_t const shell =
      ::clone(shellChild, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
#endif
  int const error = errno;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old, nullptr, sizeof(KernelSigset));
  errno = error;
  return shell;
}

// Runs `command` as system() does ("/bin/sh -c", default signal handling) but in a process group
// of its own, with the shell as the reaper of its descendants (PR_SET_CHILD_SUBREAPER, kept
// across its exec), so that when the time limit runs out the shell and everything it started
// are killed together, a process that left the group included. `function` names the caller in
// the timeout trace.
ShellRun runShell(char const* function, char const* command) {
  std::chrono::milliseconds const limit = settings().timeLimit;
  // The shell's process group exists by the time the start returns (the calling thread waits
  // for the child's exec), so a kill of the group always finds it.
  pid_t const shell = startShell(command);
  if (shell < 0) return {ShellRun::notStarted, -1};

  auto const deadline = std::chrono::steady_clock::now() + limit;
  // The shell's end is waited for on a process file descriptor where the kernel has them, so the
  // wait ends the moment the command does; elsewhere by polling with growing pauses.
  int const pidfd = openPidfd(shell);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    pid_t const got = ::waitpid(shell, &status, WNOHANG);
    if (got == shell) {
      if (pidfd >= 0) ::close(pidfd);
      return {ShellRun::finished, status};
    }
    if (got < 0 && errno != EINTR) {
      if (pidfd >= 0) ::close(pidfd);
      killGroup(shell);
      return {ShellRun::notStarted, -1};
    }
    auto const now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    auto const left = deadline - now;
    if (pidfd >= 0) {
      pollfd ready{pidfd, POLLIN, 0};
      auto const ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      ::poll(&ready, 1, static_cast<int>(std::min<long long>(ms, 1000)));
    } else {
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, left));
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  killGroup(shell);
  HWEPOCH_TRACE(0, function << " command timed out after " << limit.count()
                            << " ms and was killed: " << command);
  return {ShellRun::timedOut, -1};
}

bool probeMatches(char const* function, const char* pattern) {
  char quotedPath[kMaxQuotedSettingLength + 1];
  char command[kCommandBufferSize];
  if (!quoteInto(settings().cmdlinePath, quotedPath, sizeof quotedPath)) {
    assert(false && "the setter keeps the path short enough");
    return false;
  }
  std::snprintf(command, sizeof command, "fgrep -q '%s' %s", pattern, quotedPath);
  ShellRun const run = runShell(function, command);
  return run.outcome == ShellRun::finished && run.status == 0;
}

struct EvpMdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::optional<Md5Digest> parseMd5Hex(std::string_view hex, std::string* reason) {
  auto refuse = [&](std::string why) -> std::optional<Md5Digest> {
    if (reason != nullptr) *reason = std::move(why);
    return std::nullopt;
  };
  if (hex.size() != 32) {
    return refuse("an MD5 digest is 32 hexadecimal digits, not " + std::to_string(hex.size()) +
                  " characters");
  }
  Md5Digest digest{};
  for (std::size_t i = 0; i < hex.size(); ++i) {
    const char c = hex[i];
    int const value = Kiv::hexDigitValue(c);
    if (value < 0) {
      char shown[8];
      std::snprintf(shown, sizeof shown, "\\x%02x", static_cast<unsigned char>(c));
      std::string why = "an MD5 digest is 32 hexadecimal digits; character ";
      why += std::to_string(i + 1);
      why += " is ";
      if (c > 0x20 && c < 0x7f) {
        why += '\'';
        why += c;
        why += '\'';
      } else {
        why += shown;
      }
      return refuse(why);
    }
    digest[i / 2] = static_cast<unsigned char>(digest[i / 2] << 4 | value);
  }
  return digest;
}

ToolTable const& toolTable() {
  return settings().tools;
}

void toolTableIs(ToolTable table) {
  for (const ToolEntry& row : table) checkShellSetting("tool path", row.path, false);
  settings().tools = std::move(table);
}

void toolTableReset() {
  settings().tools = defaultToolTable();
}

namespace {

char const* const kToolNames[3] = {"flashrom", "romgrab", "tagreader"};

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// The next blank-separated word of `line`, taken off its front.
std::string_view takeWord(std::string_view& line) {
  while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
  std::size_t end = 0;
  while (end < line.size() && !isBlank(line[end])) ++end;
  std::string_view const word = line.substr(0, end);
  line.remove_prefix(end);
  return word;
}

std::string readSettingsFile(std::string const& file) {
  auto refuse = [&](std::string const& why) { Kiv::throwRangeException(file + ": " + why); };
  int const fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) refuse(std::strerror(errno));
  std::string text;
  struct stat info {};
  bool const regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  char chunk[4096];
  ssize_t got = 0;
  while (regular && text.size() < kMaxToolTableFileSize &&
         (got = ::read(fd, chunk, sizeof chunk)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  int const error = errno;
  ::close(fd);
  if (!regular) refuse("not a regular file");
  if (got < 0) refuse(std::strerror(error));
  if (text.size() >= kMaxToolTableFileSize) {
    refuse("larger than " + std::to_string(kMaxToolTableFileSize - 1) + " bytes");
  }
  return text;
}

}  // namespace

ToolTable readToolTableFile(std::string const& file) {
  std::string const text = readSettingsFile(file);
  ToolTable table = defaultToolTable();
  bool named[3] = {false, false, false};
  std::size_t lineNumber = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t const end = std::min(text.find('\n', at), text.size());
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    ++lineNumber;
    auto refuse = [&](std::string const& why) {
      Kiv::throwRangeException(file + ":" + std::to_string(lineNumber) + ": " + why);
    };
    while (!line.empty() && (isBlank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
    std::string_view rest = line;
    std::string_view const tool = takeWord(rest);
    if (tool.empty() || tool.front() == '#') continue;
    std::size_t row = 0;
    while (row < 3 && tool != kToolNames[row]) ++row;
    if (row == 3) {
      refuse("unknown tool " + Kiv::valueToStrep(Kiv::String8(tool)).stdString() +
             ", expected flashrom, romgrab or tagreader");
    }
    if (named[row]) refuse(std::string(tool) + " is named twice");
    named[row] = true;
    std::string_view const digest = takeWord(rest);
    while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
    if (digest.empty() || rest.empty()) refuse("expected <tool> <md5> <path>");
    std::optional<Md5Digest> md5;
    if (digest != "-") {
      std::string reason;
      md5 = parseMd5Hex(digest, &reason);
      if (!md5) refuse(reason + " (or - for none)");
    }
    try {
      checkShellSetting("tool path", rest, false);
    } catch (Kiv::RangeException const& e) {
      refuse(e.what());
    }
    table[row] = ToolEntry{std::string(rest), md5};
  }
  return table;
}

std::string const& kernelCmdlinePath() {
  return settings().cmdlinePath;
}

void kernelCmdlinePathIs(std::string path) {
  checkShellSetting("kernel command line path", path, true);
  settings().cmdlinePath = std::move(path);
}

void kernelCmdlinePathReset() {
  settings().cmdlinePath = kDefaultCmdlinePath;
}

std::string const& tempFileTemplate() {
  return settings().tempTemplate;
}

void tempFileTemplateIs(std::string templ) {
  checkShellSetting("temporary file template", templ, true);
  if (!std::string_view(templ).ends_with(kTemplateSuffix)) {
    Kiv::throwRangeException("temporary file template must end in XXXXXX");
  }
  settings().tempTemplate = std::move(templ);
}

void tempFileTemplateReset() {
  settings().tempTemplate = kDefaultTempTemplate;
}

std::chrono::milliseconds toolTimeLimit() {
  return settings().timeLimit;
}

void toolTimeLimitIs(std::chrono::milliseconds limit) {
  if (limit.count() <= 0) {
    Kiv::throwRangeException("tool time limit must be positive, not " +
                             std::to_string(limit.count()) + " ms");
  }
  settings().timeLimit = limit;
}

void toolTimeLimitReset() {
  settings().timeLimit = kDefaultToolTimeLimit;
}

std::string shellWord(std::string_view text) {
  if (isPlainWord(text)) return std::string(text);
  std::string word = "'";
  for (char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

bool toolHashMatches(const char* path, const unsigned char* expectedMd5) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::printf("%s can't be opened.\n", path);
    std::fflush(stdout);
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> ctx(EVP_MD_CTX_new());
  bool hashing = expectedMd5 != nullptr && ctx != nullptr &&
                 EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1;
  unsigned char chunk[kHashChunkSize];
  std::size_t got;
  // End of file and a read error alike end the digest.
  while (hashing && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    hashing = EVP_DigestUpdate(ctx.get(), chunk, got) == 1;
  }
  std::fclose(file);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  return hashing && EVP_DigestFinal_ex(ctx.get(), digest, &digestLength) == 1 &&
         digestLength == std::tuple_size_v<Md5Digest> &&
         std::memcmp(digest, expectedMd5, digestLength) == 0;
}

std::optional<ToolCheckFailure> checkToolTable() {
  const ToolTable& table = settings().tools;
  for (std::size_t row = 0; row < table.size(); ++row) {
    const ToolEntry& entry = table[row];
    if (!toolHashMatches(entry.path.c_str(), entry.md5 ? entry.md5->data() : nullptr)) {
      return ToolCheckFailure{row, entry.path};
    }
  }
  return std::nullopt;
}

bool bootLoaderProbeMatches() {
  return probeMatches("bootLoaderProbeMatches", "Lirra=Lirra-pelu5");
}

bool platformProbeMatches() {
  return probeMatches("platformProbeMatches", "platform=tarn");
}

int getPrefdlFromHardware(char* buffer) {
  std::memset(buffer, 0, kPrefdlBufferSize);

  const Settings& s = settings();
  char fileName[kMaxQuotedSettingLength + 1];
  assert(s.tempTemplate.size() < sizeof fileName);
  std::memcpy(fileName, s.tempTemplate.c_str(), s.tempTemplate.size() + 1);
  const int fd = mkstemp(fileName);
  if (fd < 0) {
    const int error = errno;
    std::printf("%s, tmpnam returns %d (%s)\n", kFunctionName, error, std::strerror(error));
    std::fflush(stdout);
    return -1;
  }

  const bool tagreader = platformProbeMatches() || platformProbeMatches();
  const ToolEntry& tool = s.tools[tagreader ? kTagreaderRow : kRomgrabRow];
  char quotedTool[kMaxQuotedSettingLength + 1];
  char quotedFile[kMaxQuotedSettingLength + 1];
  // The quoted tool and its fixed words, then the quoted file: always within the command buffer.
  char toolCommand[kMaxQuotedSettingLength + 32];
  char command[kCommandBufferSize];
  static_assert(sizeof toolCommand + sizeof quotedFile <= kCommandBufferSize);
  int outcome = -1;
  if (quoteInto(tool.path, quotedTool, sizeof quotedTool) &&
      quoteInto(fileName, quotedFile, sizeof quotedFile)) {
    std::snprintf(toolCommand, sizeof toolCommand, "%s%s", quotedTool,
                  tagreader ? " read -d 1.82 > " : " -r prefdl ");
    std::snprintf(command, sizeof command, "%s%s", toolCommand, quotedFile);
    std::printf(tagreader ? "%s: tagreader cmd=%s\n" : "%s: romgrab cmd=%s\n", kFunctionName,
                command);
    std::fflush(stdout);

    const ShellRun run = runShell(kFunctionName, command);
    if (run.outcome == ShellRun::notStarted) {
      std::printf("%s, system returns %d\n", kFunctionName, run.status);
      std::fflush(stdout);
    } else if (run.outcome == ShellRun::timedOut) {
      std::printf("%s, command timed out after %lld ms and was killed\n", kFunctionName,
                  static_cast<long long>(settings().timeLimit.count()));
      std::fflush(stdout);
    } else {
      const ssize_t got = read(fd, buffer, kPrefdlReadLength);
      if (got < 0) {
        const int error = errno;
        std::printf("%s, read returns %d (%s)\n", kFunctionName, error, std::strerror(error));
        std::fflush(stdout);
      } else {
        outcome = static_cast<int>(got);
      }
    }
  } else {
    assert(false && "the setters keep every shell word short enough");
  }

  close(fd);
  unlink(fileName);
  return outcome;
}

}  // namespace HwEpoch
