// Standard input by lines and the stop signals (ConsoleInput.h).
#include "ConsoleInput.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace HwEpochTool {

namespace {
volatile std::sig_atomic_t stopFlag = 0;
extern "C" void onStopSignal(int) {
  stopFlag = 1;
}
}  // namespace

std::vector<std::string> ConsoleInput::readLines() {
  std::vector<std::string> lines;
  if (atEnd_) return lines;
  char chunk[4096];
  ssize_t const n = ::read(fd_, chunk, sizeof chunk);
  // An interrupted read is not the end of input: atEnd_ stays false and the next call reads on.
  if (n < 0 && errno == EINTR) return lines;
  // Any other read error ends the input just as a count of 0 does.
  if (n <= 0) {
    atEnd_ = true;
    if (!partial_.empty()) lines.push_back(std::move(partial_));
    partial_.clear();
    return lines;
  }
  partial_.append(chunk, std::size_t(n));
  std::size_t start = 0;
  // With "a\r\nb" buffered, this hands out "a" and leaves "b" in partial_ for a later read to
  // complete.
  for (std::size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = partial_.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  partial_.erase(0, start);
  return lines;
}

void StopSignals::install() {
  // The zeroed sa_flags leave out SA_RESTART, so a blocked read returns EINTR on a signal rather
  // than resuming.
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

bool StopSignals::stopRequested() noexcept {
  return stopFlag != 0;
}

}  // namespace HwEpochTool
