// The tool's metrics for a monitoring server: the Status (system, cards, restrictions, refused
// cards) and the replication of `serve` and `follow`, named and labelled as such servers expect
// (docs/metrics.md lists every one).
//
// `Metrics` holds the values in a registry. The owner's thread sets them from what it sees
// (`statusIs`, `replicationIs`, `followIs`); `text()` gives them in the text exposition format
// (for `status --textfile`), and `serveHttp(HOST:PORT)` answers GET /metrics from threads of the
// HTTP server while the object lives. Those threads only read the values: a set of changes made by
// one call is seen whole or not at all, and the entities are never touched by them.
//
// Labels are bounded: card names (the chassis has a few slots), features (five), refusal classes
// and epoch sources (fixed names, RefusalReason.h), epoch texts. Label values that are not valid
// UTF-8 have the offending bytes replaced, since a scraper refuses the whole page otherwise.
//
// `CardFacts` keeps what the Status does not hold: where each inserted card's epoch came from and
// why each refused card was refused (from the trace records of their insertions).
//
// Ownership: `Metrics` owns its registry and HTTP server; the server stops before the values go.
// Threads: every member function is for the owner's one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "HwEpoch/HwEpoch.h"
#include "Kiv/attrlog/NboAttrLog.h"
#include "RefusalReason.h"

namespace HwEpochTool {

struct CardFacts {
  std::map<std::string, EpochSource> sources;   // the cards the Status holds
  std::map<std::string, RefusalClass> refused;  // the cards whose last insertion was refused

  void acceptedIs(std::string const& card, EpochSource source) {
    refused.erase(card);
    sources[card] = source;
  }
  void refusedIs(std::string const& card, RefusalClass reason) {
    sources.erase(card);
    refused[card] = reason;
  }
  // The card left the Status (or, refused, the chassis).
  void removedIs(std::string const& card) {
    sources.erase(card);
    refused.erase(card);
  }
};

// What `serve` counts, as totals since it started (followers: now).
struct ReplicationCounts {
  std::uint64_t followers = 0;             // connected now
  std::uint64_t recordsWritten = 0;        // frames written to followers (records and markers)
  std::uint64_t bytesWritten = 0;          // bytes of those frames
  std::uint64_t writeUpdatesRejected = 0;  // records followers sent back, refused
  std::uint64_t resyncs = 0;               // whole-state sends, one per follower connection
  std::uint64_t flowOutsStalled = 0;       // flow-outs waiting for room on a connection, now

  // Adds what the log of one follower counted (`stalled`: and what waits on it now).
  void addLog(Kiv::NboAttrLog const& log, bool stalled);
};

// What `follow` counts.
struct FollowCounts {
  bool connected = false;
  std::uint64_t reconnects = 0;      // connections made after the first
  std::uint64_t recordsApplied = 0;  // records applied to the replica
  double lastRecordAgeSeconds = 0;   // since the last record (before any: since the start)
};

class Metrics {
 public:
  Metrics();
  ~Metrics();
  Metrics(Metrics const&) = delete;
  Metrics& operator=(Metrics const&) = delete;

  void statusIs(HwEpoch::Status const& status, CardFacts const& facts);
  void replicationIs(ReplicationCounts const& counts);
  void followIs(FollowCounts const& counts);

  // Every value set so far, in the text exposition format.
  std::string text() const;

  // Starts answering GET http://HOST:PORT/metrics (HOST an IPv4 address or a name that resolves
  // to one; PORT 0: any free port). Returns the port. InputError when it cannot listen there,
  // UsageError when `hostPort` is not HOST:PORT.
  unsigned serveHttp(std::string const& hostPort);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Writes `text` to `path` whole or not at all: into a new file in the same folder, then renamed
// over `path`, readable by others (the collector that reads it runs as another user). InputError
// when it cannot be written; `path` is then as it was.
void writeFileAtomically(std::string const& path, std::string const& text);

}  // namespace HwEpochTool
