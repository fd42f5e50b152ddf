// The tool's exit statuses and the two kinds of error that end a run early.
//
// A subcommand returns kExitOk or kExitRefused itself; an error is thrown and `main` turns it into
// one line on standard error, "hwepoch: <message>", and kExitTrouble. A UsageError also gets the
// hint to run with --help, as the parser's own errors do.
//
// Ownership: plain values. Threads: any.
#pragma once

#include <stdexcept>

namespace HwEpochTool {

enum ExitStatus : int {
  kExitOk = 0,
  kExitRefused = 1,  // the system refused a card, or a record is malformed
  kExitTrouble = 2,  // bad usage, or input that cannot be read: nothing was decided
};

// The command line (or an environment variable that stands for an option) asks for something
// that cannot be done.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file or folder the run needs cannot be read.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace HwEpochTool
