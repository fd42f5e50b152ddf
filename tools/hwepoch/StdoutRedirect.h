// Keeps the tool's standard output for its report alone.
//
// The hardware reader and the tools it runs write their messages to standard output (with printf
// and through the shell); while a `StdoutToStderr` lives, file descriptor 1 is standard error, so
// those messages reach the person and the report (JSON included) stays clean. Buffered output of
// both stdio and iostreams is flushed on each switch, so nothing crosses over.
//
// Ownership: the object owns the duplicate of the original descriptor until it puts it back.
// Threads: the tool's one thread; nothing else may write to standard output meanwhile.
#pragma once

namespace HwEpochTool {

class StdoutToStderr {
 public:
  // Throws std::system_error when the descriptors cannot be duplicated.
  StdoutToStderr();
  ~StdoutToStderr();
  StdoutToStderr(StdoutToStderr const&) = delete;
  StdoutToStderr& operator=(StdoutToStderr const&) = delete;

 private:
  int saved_;  // the original standard output
};

}  // namespace HwEpochTool
