#include "ToolError.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "Output.h"

namespace HwEpochTool {

namespace {

constexpr char kUsageHint[] = "Run with --help for more information.";
bool jsonErrors = false;
int outputError = 0;  // errno of the first failed write of standard output, or -1 unknown

// Messages name files and cards, which come from outside: one line, no control bytes.
std::string oneLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return displayText(text);
}

}  // namespace

bool errorsAsJson() {
  return jsonErrors;
}

void errorsAsJsonIs(bool json) {
  jsonErrors = json;
}

void guardStandardOutput() {
  if (::fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF) return;
  // Descriptor 1 is closed: were it left so, the next file opened (a store record, the hardware
  // reader's temporary file) would take its number and receive the report. /dev/null holds the
  // place, and the run ends as a failed write.
  int const placeholder = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (placeholder >= 0 && placeholder != STDOUT_FILENO) {
    ::dup2(placeholder, STDOUT_FILENO);
    ::close(placeholder);
  }
  outputError = EBADF;
}

int flushStandardOutput() {
  if (outputError != 0) return outputError;
  // A failed write shows up at a flush; errno then tells why.
  errno = 0;
  std::cout.flush();
  bool const failed = !std::cout.good() || std::fflush(stdout) != 0 || std::ferror(stdout);
  if (failed) outputError = errno != 0 ? errno : -1;
  return outputError;
}

void reportError(std::string const& message, bool usageHint) {
  flushStandardOutput();
  if (jsonErrors) {
    nlohmann::ordered_json error = {{"error", oneLine(message)}};
    if (usageHint) error["hint"] = kUsageHint;
    std::cerr << error.dump() << '\n';
  } else {
    std::cerr << "hwepoch: " << oneLine(message) << '\n';
    if (usageHint) std::cerr << kUsageHint << '\n';
  }
}

}  // namespace HwEpochTool
