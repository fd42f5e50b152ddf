// Standard input read a line at a time inside an event loop (`serve`'s change lines), and the
// stop signals of the long-running subcommands (`serve`, `follow`).
//
// `ConsoleInput` reads what standard input has whenever the loop reports it readable and hands
// out the complete lines; at end of input it reports `atEnd()` (a last line without a line break
// is still handed out). `StopSignals` turns SIGINT and SIGTERM into a flag the loop checks between
// rounds, so a stopped process still prints what it prints at exit; SIGPIPE is ignored (a peer
// that went away is an error on its connection, not the end of the process).
//
// Ownership: plain state; the signal flag is process-wide. Threads: the tool's one thread.
#pragma once

#include <string>
#include <vector>

namespace HwEpochTool {

class ConsoleInput {
 public:
  explicit ConsoleInput(int fd = 0) : fd_(fd) {}
  int fd() const noexcept { return fd_; }
  // Reads what is there now (never blocks for long: call it when poll says readable) and returns
  // the complete lines, without their line breaks.
  std::vector<std::string> readLines();
  bool atEnd() const noexcept { return atEnd_; }

 private:
  int fd_;
  std::string partial_;
  bool atEnd_ = false;
};

class StopSignals {
 public:
  // Installs the handlers for the life of the process.
  static void install();
  static bool stopRequested() noexcept;
};

}  // namespace HwEpochTool
