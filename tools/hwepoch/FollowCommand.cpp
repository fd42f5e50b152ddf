// `hwepoch follow`: keeps a replica of a server's Status and prints every change to it.
//
// It connects to `hwepoch serve` (--socket PATH or --connect HOST:PORT), receives the whole state
// (printed as "set" lines, StateLines.h) and then each change as it happens, the changes of one
// round in the order the server made them (ChangeOrder.h), each written out at once. When the
// server goes away it retries with a growing pause (50 ms doubling up to 2 s) and, once back,
// resyncs: the lines that differ from what it had are printed, keys the server no longer has as
// "unset". It reads no standard input, so it runs from a script or a service manager alike; it
// follows until SIGINT or SIGTERM and then prints the replica's state. With --metrics HOST:PORT
// its connection and record counters are served at http://HOST:PORT/metrics (Metrics.h).
//
// Over TCP it can run TLS (--tls-ca, --tls-cert, --tls-key; any of them turns TLS on): the
// server's certificate is always verified, against --tls-ca or the system's authorities, and
// against the host named in --connect; --tls-cert and --tls-key are shown to a server that asks
// for a client certificate.
#include <sys/un.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>

#include "ChangeOrder.h"
#include "CommandRegistry.h"
#include "ConsoleInput.h"
#include "HwEpoch/replication/Replica.h"
#include "Kiv/attrlog/EventLoop.h"
#include "Metrics.h"
#include "StateLines.h"
#include "ToolError.h"

namespace HwEpochTool {

namespace {

struct FollowOptions {
  std::string socket;
  std::string connect;
  std::string metrics;
  Kiv::TlsContext::Files tls;
  bool json = false;
};

using Clock = std::chrono::steady_clock;

int runFollow(FollowOptions const& options, std::ostream& out) {
  if (options.socket.empty() == options.connect.empty()) {
    throw UsageError("follow needs one of --socket PATH and --connect HOST:PORT");
  }
  // An address that can never be reached is refused at once, not retried.
  if (options.socket.size() >= sizeof(sockaddr_un::sun_path)) {
    throw UsageError("--socket " + options.socket + ": the path is too long for a socket");
  }
  if (!options.connect.empty()) {
    // A host alone takes the attribute log's port; a name the resolver does not know at all
    // cannot come to exist by retrying (a resolver that is down is retried like a server).
    std::string host, port;
    if (!Kiv::splitHostPort(Kiv::withAttrLogPort(options.connect), &host, &port)) {
      throw UsageError("--connect " + options.connect +
                       ": not HOST:PORT with a port from 0 to 65535");
    }
    if (Kiv::hostIsUnknown(host)) {
      throw UsageError("--connect " + options.connect + ": no host " + host + " is known");
    }
  }
  bool const tls = !options.tls.cert.empty() || !options.tls.key.empty() || !options.tls.ca.empty();
  if (tls && options.connect.empty()) throw UsageError("TLS options are for --connect");
  Kiv::Ptr<Kiv::TlsContext> tlsContext;
  if (tls) {
    Kiv::String8 error;
    if (!(tlsContext = Kiv::TlsContext::forClient(options.tls, &error))) {
      throw InputError(error.stdString());
    }
  }
  StopSignals::install();
  std::unique_ptr<Metrics> metrics;
  if (!options.metrics.empty()) {
    metrics = std::make_unique<Metrics>();
    metrics->followIs({});
    std::cerr << "hwepoch: metrics on port " << metrics->serveHttp(options.metrics) << std::endl;
  }
  FollowCounts counts;
  std::uint64_t connections = 0;
  std::uint64_t rejectedSeen = 0;  // of the present log
  Clock::time_point const start = Clock::now();
  std::optional<Clock::time_point> lastRecord;
  HwEpoch::ReplicaFollower follower;
  Kiv::EventLoop loop;
  StateLines shown;
  ChangeOrder order;
  auto showChanges = [&] {
    HwEpoch::Status::Ptr replica = follower.replica();
    if (!replica) return;
    StateLines now = stateLinesOf(*replica);
    if (writeChanges(out, shown, now, options.json,
                     [&](std::string const& key) { return order.rank(key); }) > 0) {
      out.flush();
    }
    shown = std::move(now);
    order.forget();
    order.watch(replica);
  };
  loop.closeHandlerIs([&](Kiv::Ptr<Kiv::NboAttrLog> const& log) {
    if (log->recordErrors() > 0) std::cerr << "hwepoch: " << log->lastError() << std::endl;
    std::cerr << "hwepoch: server gone: " << log->connection()->closeReason() << std::endl;
  });

  auto pause = std::chrono::milliseconds(50);
  Clock::time_point nextTry = Clock::now();
  bool reported = false;
  while (!StopSignals::stopRequested()) {
    if (!follower.log() || !follower.log()->isOpen()) {
      if (Clock::now() >= nextTry) {
        Kiv::String8 error;
        Kiv::Ptr<Kiv::StreamConnection> c =
            options.socket.empty() ? Kiv::StreamConnection::connectTcp(
                                         Kiv::withAttrLogPort(options.connect), &error, tlsContext)
                                   : Kiv::StreamConnection::connectUnix(options.socket, &error);
        if (c) {
          Kiv::Ptr<Kiv::NboAttrLog> log = new Kiv::NboAttrLog(c);
          follower.attach(log);
          loop.logIs(log);
          if (++connections > 1) ++counts.reconnects;
          rejectedSeen = 0;
          pause = std::chrono::milliseconds(50);
          reported = false;
          std::cerr << "hwepoch: following " << c->peerName() << std::endl;
        } else {
          if (!reported) std::cerr << "hwepoch: " << error << "; retrying" << std::endl;
          reported = true;
          nextTry = Clock::now() + pause;
          pause = std::min(pause * 2, std::chrono::milliseconds(2000));
        }
      }
    }
    // The replica changes only through the records a round handles.
    std::size_t const handled = loop.runOnce(50);
    if (handled > 0) showChanges();
    if (metrics) {
      Clock::time_point const now = Clock::now();
      std::uint64_t const rejected = follower.log() ? follower.log()->rejectedRecords() : 0;
      counts.recordsApplied += handled - std::min<std::uint64_t>(handled, rejected - rejectedSeen);
      rejectedSeen = rejected;
      if (handled > 0) lastRecord = now;
      counts.connected = follower.log() && follower.log()->isOpen();
      counts.lastRecordAgeSeconds =
          std::chrono::duration<double>(now - lastRecord.value_or(start)).count();
      metrics->followIs(counts);
    }
    // A reader that went away (a closed pipe, a full disk) ends the run as a failed write.
    if (!out) return kExitTrouble;
  }
  showChanges();
  writeState(out, shown, options.json);
  out.flush();
  return kExitOk;
}

CommandRegistration const followCommand([](CLI::App& app) {
  auto options = std::make_shared<FollowOptions>();
  CLI::App* cmd =
      app.add_subcommand("follow", "Keep a replica of a served Status and show changes");
  cmd->add_option("--socket", options->socket, "Connect to the Unix socket at PATH");
  cmd->add_option("--connect", options->connect,
                  "Connect over TCP to HOST:PORT (HOST alone: port 7421)");
  cmd->add_option("--metrics", options->metrics,
                  "Serve metrics at http://HOST:PORT/metrics (port 0: any free one)");
  cmd->add_flag("-j,--json", options->json, "Write changes and states as JSON objects");
  cmd->add_option("--tls-ca", options->tls.ca,
                  "TLS: verify the server's certificate against this CA (PEM)");
  cmd->add_option("--tls-cert", options->tls.cert, "TLS: this follower's certificate (PEM)");
  cmd->add_option("--tls-key", options->tls.key, "TLS: the certificate's key (PEM)");
  cmd->footer(
      "Prints the whole state as it arrives, then every change (set KEY = VALUE, unset KEY),\n"
      "each as soon as it is made. Reads no standard input: it follows until SIGINT or SIGTERM\n"
      "and then prints the replica's state. A follower whose server goes away retries and\n"
      "resyncs when it is back.");
  return [options] { return runFollow(*options, std::cout); };
});

}  // namespace

}  // namespace HwEpochTool
