// The scheduler of attribute logs: a poll(2) loop that reads what arrives on each log, hands it to
// the log's demuxer, and resumes the log's flow-outs when its connection has room again.
//
// Why poll(2) and not an event library: the library creates no threads and takes no locks, a
// process holds a handful of connections (a server and its followers), and every wait here must
// be bounded so tests and tools stop by themselves. A plain loop over `poll` does exactly that
// with no dependency and no hidden thread; each round is one call the owner makes
// (`runOnce(timeout)`), so the owner decides when to stop.
//
// What a round does, for each watched log: it pulls the bytes that arrived and dispatches the
// complete records (`NboAttrLog::processInput`; a socket that poll found with nothing to read is
// not read, only what it received before is handed out), then resumes the scheduled flow-outs while
// the connection has room and flushes what was written (`resumeFlowOuts`). A socket whose send side
// still holds bytes is polled for writing, so a flow-out that stopped on a full connection goes on
// as soon as the peer has read. A log whose connection closed is reported to the close handler and
// no longer watched. Memory pairs have no descriptor: a round does not wait while one of them has
// input or a flow-out that can go on.
//
// Besides logs the loop watches plain descriptors for reading (a listening socket, standard
// input): their handler runs when poll reports them readable or closed.
//
// Ownership: the loop holds the logs it watches (counted) and the handlers. Threads: the owner's
// one thread.
//
//   Kiv::EventLoop loop;
//   loop.logIs(log);
//   loop.readerIs(listener->fd(), [&] { accept(); });
//   while (running) loop.runOnce(100);
#pragma once

#include <poll.h>

#include <cstddef>
#include <functional>
#include <vector>

#include "Kiv/attrlog/NboAttrLog.h"

namespace Kiv {

class EventLoop {
 public:
  using CloseHandler = std::function<void(Ptr<NboAttrLog> const&)>;

  // Watches `log` (once; a second call changes nothing).
  void logIs(Ptr<NboAttrLog> const& log);
  // Stops watching `log`.
  void logDel(NboAttrLog const* log);
  std::vector<Ptr<NboAttrLog>> const& logs() const noexcept { return logs_; }
  // Runs when a watched log's connection is found closed, before the loop lets it go.
  void closeHandlerIs(CloseHandler h) { closeHandler_ = std::move(h); }

  // Watches `fd` for reading; `ready` runs when it is readable or its peer hung up.
  void readerIs(int fd, std::function<void()> ready);
  void readerDel(int fd);

  // One round: waits up to `timeoutMs` (0: not at all) for any log or reader to be ready, then
  // serves every log and every ready reader. Returns the number of records handled. An
  // interrupted wait counts as an empty round.
  std::size_t runOnce(int timeoutMs);
  // Runs rounds of at most `roundMs` until `done()` holds or `timeoutMs` passed; true when
  // `done()` held.
  bool runUntil(std::function<bool()> const& done, int timeoutMs, int roundMs = 10);

 private:
  struct Reader {
    int fd;
    std::function<void()> ready;
  };
  bool hasWorkWithoutWaiting() const;
  // Serves every log; those in `quiet` (sorted) hand out what they received without reading.
  std::size_t serveLogs(std::vector<NboAttrLog const*> const& quiet);

  std::vector<Ptr<NboAttrLog>> logs_;
  std::vector<Reader> readers_;
  CloseHandler closeHandler_;
  // Kept from round to round, so that a round allocates nothing: the descriptors polled, the
  // logs served (a copy: handlers may add or drop logs) and the readers found ready. A round that
  // a handler runs inside another uses its own.
  std::vector<pollfd> pollFds_;
  std::vector<Ptr<NboAttrLog>> serving_;
  std::vector<int> ready_;
  std::vector<NboAttrLog const*> polled_;  // the logs of the descriptors polled, in their order
  std::vector<NboAttrLog const*> quiet_;   // those poll found with nothing to read, sorted
  unsigned roundDepth_ = 0;
  unsigned servingDepth_ = 0;
};

}  // namespace Kiv
