// Test helper: runs the built hwepoch program and a scratch folder for its files.
//
// `runTool(args)` runs it to the end with standard input from a file (or /dev/null) and returns
// its exit status and both outputs. `ScratchDir` makes a fresh folder under /tmp and removes it
// with everything in it.
//
// Threads: the test's.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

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

// `args` are shell words, already quoted where needed.
inline Result runTool(std::string const& args, std::string const& stdinPath = "/dev/null") {
  ScratchDir scratch;
  std::string const cmd = std::string("'") + HWEPOCH_TOOL + "' " + args + " <'" + stdinPath +
                          "' >'" + scratch.file("out") + "' 2>'" + scratch.file("err") + "'";
  int const raw = std::system(cmd.c_str());
  Result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = readFileText(scratch.file("out"));
  r.err = readFileText(scratch.file("err"));
  return r;
}

}  // namespace ToolRun
