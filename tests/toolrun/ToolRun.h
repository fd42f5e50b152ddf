// Test helper: runs the built hwepoch program and a scratch folder for its files.
//
// `runTool(args)` runs it to the end with standard input from a file (or /dev/null) and returns
// its exit status and both outputs. `ToolProcess` starts it (or another program) in the
// background with standard input from a pipe the test writes to and both outputs in files (and,
// if given, a step of the child's own before the program starts); it is killed if it still runs
// when the object goes. `eventually` waits, bounded, for a condition. `ScratchDir` makes a fresh
// folder under /tmp and removes it with everything in it.
//
// Threads: the test's.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace ToolRun {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string readFileText(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFileText(std::string const& path, std::string const& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class ScratchDir {
 public:
  ScratchDir() {
    char dir[] = "/tmp/hwepoch-testXXXXXX";
    if (::mkdtemp(dir)) path_ = dir;
  }
  ~ScratchDir() {
    if (!path_.empty()) (void)std::system(("rm -rf '" + path_ + "'").c_str());
  }
  ScratchDir(ScratchDir const&) = delete;
  ScratchDir& operator=(ScratchDir const&) = delete;
  std::string const& path() const { return path_; }
  std::string file(std::string const& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// `args` are shell words, already quoted where needed; `env`, "NAME=VALUE " assignments for the
// run (quoted the same way).
inline Result runTool(std::string const& args, std::string const& stdinPath = "/dev/null",
                      std::string const& env = "") {
  ScratchDir scratch;
  std::string const cmd = env + "'" + HWEPOCH_TOOL + "' " + args + " <'" + stdinPath + "' >'" +
                          scratch.file("out") + "' 2>'" + scratch.file("err") + "'";
  int const raw = std::system(cmd.c_str());
  Result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = readFileText(scratch.file("out"));
  r.err = readFileText(scratch.file("err"));
  return r;
}

class ToolProcess {
 public:
  // `program`: another program to run the same way (a path).
  ToolProcess(std::vector<std::string> const& args, std::string outPath, std::string errPath,
              std::string const& program)
      : ToolProcess(args, std::move(outPath), std::move(errPath), {}, program) {}
  // `inChild` runs in the child before the program starts (a umask, a descriptor limit).
  ToolProcess(std::vector<std::string> const& args, std::string outPath, std::string errPath,
              std::function<void()> const& inChild = {}, std::string const& program = HWEPOCH_TOOL)
      : outPath_(std::move(outPath)) {
    int fds[2];
    // Close-on-exec: a later child must not hold this pipe open (its reader would never see the
    // end of input).
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[0], 0);
      ::close(fds[0]);
      ::close(fds[1]);
      int const out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int const err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(err, 2);
      if (inChild) inChild();
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (std::string const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(fds[0]);
    input_ = fds[1];
  }
  ~ToolProcess() {
    closeInput();
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ToolProcess(ToolProcess const&) = delete;
  ToolProcess& operator=(ToolProcess const&) = delete;

  bool started() const { return pid_ > 0 && input_ >= 0; }
  void send(std::string const& line) {
    std::string const text = line + "\n";
    if (input_ >= 0) (void)!::write(input_, text.data(), text.size());
  }
  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  void kill(int sig) {
    if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
  }
  // The exit status, or -1 when it did not end within `timeoutMs` (it is then killed).
  int wait(int timeoutMs) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!reaped_) {
      int status = 0;
      pid_t const r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  std::string output() const { return readFileText(outPath_); }

 private:
  std::string outPath_;
  pid_t pid_ = -1;
  int input_ = -1;
  bool reaped_ = false;
};

// Polls `condition` every 10 ms for at most `timeoutMs`; true when it held.
inline bool eventually(std::function<bool()> const& condition, int timeoutMs) {
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace ToolRun
