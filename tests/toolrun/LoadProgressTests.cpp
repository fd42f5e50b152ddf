// A long load of a store shows its progress on a terminal only: standard error on a terminal
// gets "<done> of <found> cards inserted" once the cards take more than a second; a pipe, and
// --json on a terminal, get nothing of it.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ToolRun.h"

namespace {

// A store of `count` good cards.
void writeStore(std::string const& dir, int count) {
  for (int i = 0; i < count; ++i) {
    ToolRun::writeFileText(dir + "/Linecard" + std::to_string(i),
                           "000303000ASN24110011040008LC48X-R111000501.0000");
  }
}

// Runs hwepoch with standard output to /dev/null and standard error on a new terminal; returns
// what the terminal received.
std::string stderrOnATerminal(std::string const& args) {
  int master = -1;
  pid_t const pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::string const cmd = std::string("exec '") + HWEPOCH_TOOL + "' " + args + " >/dev/null";
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string seen;
  char chunk[4096];
  for (;;) {
    ssize_t const n = ::read(master, chunk, sizeof chunk);
    if (n <= 0) break;  // EIO once the child is gone
    seen.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return seen;
}

// Each insertion runs the boot-loader probe; with the kernel command line a FIFO that nobody
// writes, each probe hangs until the tool time limit, so 30 cards take about two seconds on any
// machine.
TEST(LoadProgress, ShownOnATerminalOnly) {
  ToolRun::ScratchDir scratch;
  std::string const cards = scratch.file("cards");
  ASSERT_EQ(::mkdir(cards.c_str(), 0700), 0);
  writeStore(cards, 30);
  std::string const cmdline = scratch.file("cmdline");
  ASSERT_EQ(::mkfifo(cmdline.c_str(), 0600), 0);
  ::setenv("HWEPOCH_KERNEL_CMDLINE", cmdline.c_str(), 1);
  std::string const load = "--tool-time-limit 70 status --store '" + cards + "'";

  std::string const terminal = stderrOnATerminal(load);
  EXPECT_NE(terminal.find(" of 30 cards inserted"), std::string::npos) << terminal;
  EXPECT_EQ(stderrOnATerminal(load + " --json").find("cards inserted"), std::string::npos);
  ToolRun::Result const piped = ToolRun::runTool(load);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  ::unsetenv("HWEPOCH_KERNEL_CMDLINE");
}

}  // namespace
