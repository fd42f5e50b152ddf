// The tool's exit statuses and the two kinds of error that end a run early.
//
// A subcommand returns kExitOk or kExitRefused itself; an error is thrown and `main` turns it into
// one line on standard error, "hwepoch: <message>", and kExitTrouble. A UsageError also gets the
// hint to run with --help, as the parser's own errors do.
//
// Every message the tool itself writes to standard error goes through reportError: as that line
// for a person, or, once a caller asked for JSON (errorsAsJsonIs), as one JSON object on one line,
// {"error": "<message>"} with "hint" for a usage error, so that a script parses its failures as it
// parses the report. Exit statuses are the same in both forms. (Trace records and the hardware
// tools' own messages, which also reach standard error, stay plain lines.)
//
// Ownership: plain values; the error form is one process-wide flag. Threads: the tool's one thread.
#pragma once

#include <stdexcept>
#include <string>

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

// Whether reportError writes JSON. Set once, before anything can fail.
void errorsAsJsonIs(bool json);
bool errorsAsJson();

// Call first thing: when standard output is closed, holds its descriptor with /dev/null (so no
// file the run opens can take its place) and makes the run end as a failed write.
void guardStandardOutput();

// Flushes standard output: 0 when everything written so far reached it, otherwise the errno of
// the first write that failed (-1 when the system gave none). A failure stays reported.
int flushStandardOutput();

// Writes one error message to standard error, flushing standard output first so that the two
// keep their order on a terminal. `usageHint` adds "Run with --help for more information.".
void reportError(std::string const& message, bool usageHint = false);

}  // namespace HwEpochTool
