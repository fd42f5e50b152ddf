#include "Kiv/attrlog/EventLoop.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

#include "Kiv/attrlog/Demuxer.h"

namespace Kiv {

void EventLoop::logIs(Ptr<NboAttrLog> const& log) {
  if (std::find(logs_.begin(), logs_.end(), log) == logs_.end()) logs_.push_back(log);
}

void EventLoop::logDel(NboAttrLog const* log) {
  std::erase_if(logs_, [log](Ptr<NboAttrLog> const& l) { return l.ptr() == log; });
}

void EventLoop::readerIs(int fd, std::function<void()> ready) {
  readerDel(fd);
  readers_.push_back(Reader{fd, std::move(ready)});
}

void EventLoop::readerDel(int fd) {
  std::erase_if(readers_, [fd](Reader const& r) { return r.fd == fd; });
}

bool EventLoop::hasWorkWithoutWaiting() const {
  for (Ptr<NboAttrLog> const& log : logs_) {
    Connection const& c = *log->connection();
    if (c.fd() < 0 && (!c.received().empty() || !c.isConnected())) return true;
  }
  return false;
}

namespace {

// Counts a level of nesting for its life.
struct Nesting {
  unsigned& depth;
  explicit Nesting(unsigned& d) : depth(d) { ++depth; }
  ~Nesting() { --depth; }
  Nesting(Nesting const&) = delete;
  Nesting& operator=(Nesting const&) = delete;
};

}  // namespace

std::size_t EventLoop::serveLogs(std::vector<NboAttrLog const*> const& quiet) {
  std::size_t handled = 0;
  // A copy: handlers may add or drop logs.
  std::vector<Ptr<NboAttrLog>> inner;
  std::vector<Ptr<NboAttrLog>>& logs = servingDepth_ == 0 ? serving_ : inner;
  Nesting const nesting(servingDepth_);
  logs.assign(logs_.begin(), logs_.end());
  struct Release {
    std::vector<Ptr<NboAttrLog>>& logs;
    ~Release() { logs.clear(); }
  } const release{logs};
  for (Ptr<NboAttrLog> const& log : logs) {
    // A socket that poll found with nothing to read is not asked (a read would only say so);
    // what it received before is still handed out.
    bool const pull = !std::binary_search(quiet.begin(), quiet.end(), log.ptr());
    handled += pull ? log->processInput() : log->processReceived();
    log->resumeFlowOuts();
    if (!log->isOpen()) {
      logDel(log.ptr());
      if (closeHandler_) closeHandler_(log);
    }
  }
  return handled;
}

std::size_t EventLoop::runOnce(int timeoutMs) {
  std::vector<pollfd> innerFds;
  std::vector<int> innerReady;
  std::vector<NboAttrLog const*> innerPolled, innerQuiet;
  bool const outer = roundDepth_ == 0;
  std::vector<pollfd>& fds = outer ? pollFds_ : innerFds;
  std::vector<int>& ready = outer ? ready_ : innerReady;
  std::vector<NboAttrLog const*>& polled = outer ? polled_ : innerPolled;
  std::vector<NboAttrLog const*>& quiet = outer ? quiet_ : innerQuiet;
  Nesting const nesting(roundDepth_);
  fds.clear();
  ready.clear();
  polled.clear();
  quiet.clear();
  for (Ptr<NboAttrLog> const& log : logs_) {
    Connection const& c = *log->connection();
    if (c.fd() < 0) continue;
    // A connection whose input ended is polled for its hang-up only (which poll always reports).
    short events = c.wantsRead() ? POLLIN : 0;
    if (c.wantsWrite()) events |= POLLOUT;
    fds.push_back(pollfd{c.fd(), events, 0});
    polled.push_back(log.ptr());
  }
  std::size_t const logFds = fds.size();
  for (Reader const& r : readers_) fds.push_back(pollfd{r.fd, POLLIN, 0});
  int const wait = hasWorkWithoutWaiting() ? 0 : timeoutMs;
  int const n = ::poll(fds.data(), nfds_t(fds.size()), wait);
  // The sockets poll answered for with nothing to read (none when the wait was interrupted: then
  // every log is asked, as poll told nothing).
  if (n >= 0) {
    for (std::size_t i = 0; i < logFds; ++i) {
      bool const readable =
          (fds[i].revents & (POLLIN | POLLPRI | POLLHUP | POLLERR | POLLNVAL)) != 0;
      if (!readable && !polled[i]->connection()->mayHoldUnpolledInput()) quiet.push_back(polled[i]);
    }
    std::sort(quiet.begin(), quiet.end());
  }
  std::size_t handled = serveLogs(quiet);
  if (n <= 0) return handled;
  // Readers whose descriptor is ready, by descriptor: a handler may change the list.
  for (std::size_t i = logFds; i < fds.size(); ++i) {
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ready.push_back(fds[i].fd);
  }
  // Without a reader's handler having run, the logs were served this round already.
  if (ready.empty()) return handled;
  for (int fd : ready) {
    auto it = std::find_if(readers_.begin(), readers_.end(),
                           [fd](Reader const& r) { return r.fd == fd; });
    if (it == readers_.end()) continue;
    std::function<void()> call = it->ready;  // the handler may remove itself
    call();
  }
  // The logs served again (a reader's handler may have written to them, or added one): the
  // sockets found quiet are still not asked, a log added meanwhile is.
  return handled + serveLogs(quiet);
}

bool EventLoop::runUntil(std::function<bool()> const& done, int timeoutMs, int roundMs) {
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    auto const now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    runOnce(int(std::min<long long>(left, roundMs)));
  }
  return true;
}

}  // namespace Kiv
