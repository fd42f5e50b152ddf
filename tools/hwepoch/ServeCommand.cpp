// `hwepoch serve`: one process holds a Status and replicates it to any number of followers.
//
// The Status is built as `hwepoch status` builds it (every card of the store inserted: the sample
// chassis, or --store DIR), then changed by the lines of --config FILE if given. Changes come on
// standard input, one per line, and each is answered with one result line, "ok: ...",
// "refused: <reason>" or "error: ..." (a JSON object with --json):
//   insert CARD [EPOCH]   inserts or updates a card of the store; EPOCH is the caller's epoch,
//                         the only source for the other supervisor and, for any other card, a
//                         floor under the epoch its record gives
//   remove CARD           removes a card
//   set NAME VALUE        writes a scalar of the Status, found and converted through the generic
//                         interface: a flag (true/false/on/off), an enumerator by name, a text
//   state                 prints the Status's state (StateLines.h)
// A refused change leaves the Status as it was and the server goes on. After a change of a
// setting that card insertion reads (swiVariant, maxHwEpoch) the Status is what `status` with
// those settings and the same cards computes: every card is inserted again, in its order, and a
// setting with which a present card would be refused is itself refused, naming the card and why.
// Blank lines and lines starting with "#" are skipped. End of input (or SIGINT, SIGTERM) stops
// the server.
//
// Followers connect at any time (--socket PATH: a Unix socket; --listen HOST:PORT: TCP); each gets
// the whole state, then every change. A follower that goes away is let go; the others go on.
// Connections and departures are reported on standard error. A Unix socket another server still
// listens on is left to it; a socket file with nothing behind it is taken over. With --metrics
// HOST:PORT the Status's metrics and the replication's counters are served at
// http://HOST:PORT/metrics (Metrics.h), set by this loop at most every 100 ms.
//
// Who may follow:
// - The Unix socket is made with mode 0600 (only this user; --socket-mode widens it,
//   --socket-group hands it to a group), and each peer's credentials are checked against that
//   mode: a peer of another user is refused.
// - --listen without a host (PORT or :PORT) binds the loopback address; a host binds there ("*":
//   every interface; a host alone takes the port 7421). The address is reported at start, with a
//   warning when it is not a loopback address and TLS is off.
// - --tls-cert and --tls-key run TLS on every TCP connection; with --tls-ca the server requires
//   each follower's certificate, signed by that CA, and refuses the handshake otherwise. Nothing
//   is read from or sent to a peer before its handshake is done.
// A follower writes nothing but its greeting: records that would change the Status or make
// entities are refused, and a peer that keeps sending them is dropped. A peer that has sent
// nothing valid within --peer-timeout seconds is dropped too, so connections that only hold a
// descriptor do not pile up; at most --max-followers are served at once (more wait to be
// accepted). When the process is out of descriptors, accepting pauses (said once on standard
// error, and again only after a minute without) and resumes after a growing pause, or as soon as
// a follower goes.
#include <grp.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "CommandRegistry.h"
#include "Commands.h"
#include "ConsoleInput.h"
#include "HwEpoch/EntityRows.h"
#include "HwEpoch/replication/Replica.h"
#include "HwEpoch/types/Types.h"
#include "Kiv/attrlog/EventLoop.h"
#include "Kiv/core/Strep.h"
#include "Kiv/generic/GenericIf.h"
#include "Kiv/types/KivType.h"
#include "Metrics.h"
#include "StateLines.h"
#include "ToolError.h"
#include "TraceRouting.h"

namespace HwEpochTool {

namespace {

struct ServeOptions {
  std::string socket;
  std::string listen;
  std::string config;
  std::string metrics;
  std::optional<std::string> storeDir;
  std::string socketMode = "0600";
  std::string socketGroup;
  Kiv::TlsContext::Files tls;
  std::size_t maxFollowers = 64;
  double peerTimeout = 10;
  bool json = false;
};

using Clock = std::chrono::steady_clock;

struct Result {
  char const* kind;  // "ok", "refused", "error"
  std::string detail;
};

// How the server writes each scalar of the Status from a generic value, from the Status's
// attribute table. The generic interface itself writes only what it may (most of these only the
// system's own procedures set); the server stands for the system's configuration here.
struct ScalarWriter {
  char const* name;
  void (*write)(HwEpoch::Status&, Kiv::GenericIf const&);
};
// One per scalar row of the Status's table, in table order.
template <class R>
void writeScalar(HwEpoch::Status& s, Kiv::GenericIf const& v) {
  using T = typename R::Type;
  (s.*R::set)(Kiv::valueAs<T>(v, Kiv::Ptr<Kiv::KivType const>(Kiv::kivTypeOf<T>())));
}
constexpr auto kScalarWriters = [] {
  constexpr std::size_t n = [] {
    std::size_t count = 0;
    HwEpoch::forEachRow<HwEpoch::Status>(
        [&count]<class R>() { count += R::kind == HwEpoch::RowKind::Scalar; });
    return count;
  }();
  std::array<ScalarWriter, n> out{};
  std::size_t at = 0;
  HwEpoch::forEachRow<HwEpoch::Status>([&]<class R>() {
    if constexpr (R::kind == HwEpoch::RowKind::Scalar)
      out[at++] = {R::name.data(), &writeScalar<R>};
  });
  return out;
}();

// Worked out from the cards, never set.
constexpr char kDerivedScalar[] = "systemHwEpoch";

// The settings card insertion reads: a change of one inserts every card again.
bool insertionReads(std::string const& name) {
  return name == "swiVariant" || name == "maxHwEpoch";
}

std::string sentence(Kiv::Exception const& e) {
  Kiv::String8 const described = Kiv::describeGenericIfException(e);
  return (described.empty() ? e.message() : described).stdString();
}

// The Status being served and the changes a line makes to it.
class ServedStatus {
 public:
  explicit ServedStatus(std::optional<std::string> const& storeDir)
      : store_(openStore(storeDir)), status_(HwEpoch::statusFactory("status")) {
    for (StoreRecord const& r : store_.records) {
      if (insertCard(*status_, store_, r.card, "", &facts_).empty()) {
        cards_.push_back({r.card, ""});
      }
    }
  }

  HwEpoch::Status::Ptr const& status() const noexcept { return status_; }
  CardFacts const& facts() const noexcept { return facts_; }

  // Applies one line. `state` lines write to `out` themselves. A refusal of the library (an
  // exception included) leaves the Status as it was.
  Result apply(std::string const& line, std::ostream& out, bool json) {
    std::istringstream words(line);
    std::string verb, a, b;
    words >> verb >> a;
    std::getline(words >> std::ws, b);
    try {
      if (verb == "insert" && !a.empty()) return insert(a, b);
      if (verb == "remove" && !a.empty() && b.empty()) return remove(a);
      if (verb == "set" && !a.empty()) return set(a, b);
    } catch (Kiv::Exception const& e) {
      return {"refused", verb + " " + a + ": " + sentence(e)};
    } catch (std::exception const& e) {
      return {"refused", verb + " " + a + ": " + e.what()};
    }
    if (verb == "state" && a.empty()) {
      writeState(out, stateLinesOf(*status_), json);
      return {"ok", "state"};
    }
    return {"error", "not a change: " + line};
  }

 private:
  struct Card {
    std::string name;
    std::string epoch;  // the caller's, empty for none
  };

  Result insert(std::string const& card, std::string const& epoch) {
    if (!epoch.empty()) {
      std::string const problem = epochProblem(epoch);
      if (!problem.empty()) return {"error", "insert " + card + ": " + problem};
    }
    std::string reason = insertCard(*status_, store_, card, epoch, &facts_);
    if (!reason.empty()) {
      // The reason names the way `status` takes an epoch; here it is the line's second word.
      std::string const statusForm = card + "=EPOCH";
      if (reason.ends_with(statusForm)) {
        reason.replace(reason.size() - statusForm.size(), statusForm.size(),
                       "insert " + card + " EPOCH");
      }
      return {"refused", card + ": " + reason};
    }
    auto known =
        std::find_if(cards_.begin(), cards_.end(), [&](Card const& c) { return c.name == card; });
    if (known == cards_.end()) {
      cards_.push_back({card, epoch});
    } else {
      known->epoch = epoch;
    }
    std::string const kept = status_->card(card)->hwEpoch().stdString();
    std::string detail = "inserted " + card + " hwEpoch " + kept;
    // Only the other supervisor takes its epoch from the caller alone; any other card's own
    // epoch stands when it is higher.
    if (!epoch.empty() && kept != epoch) {
      detail += " (the epoch given is a floor: the card's own epoch is higher)";
    }
    return {"ok", detail};
  }

  Result remove(std::string const& card) {
    facts_.removedIs(card);  // a refused card that is removed is refused no more
    if (!status_->card(card)) return {"refused", "no card " + card};
    status_->doRemoveCardStatus(card);
    std::erase_if(cards_, [&](Card const& c) { return c.name == card; });
    return {"ok", "removed " + card};
  }

  // The value of a scalar of type `type` from its text: a flag as true/false/on/off, a text as it
  // is, an enumerator by its bare name, anything else in its text form.
  static Kiv::GenericIf::Ptr valueOf(Kiv::KivType const& type, std::string const& name,
                                     std::string const& text) {
    if (&type == Kiv::kivTypeOf<Kiv::String8>()) {
      if (name == "maxHwEpoch") {
        std::string const problem = epochProblem(text);
        if (!problem.empty()) throw UsageError(problem);
      }
      return Kiv::stringValue(text);
    }
    if (&type == Kiv::kivTypeOf<bool>()) {
      if (text == "true" || text == "on") return Kiv::boolValue(true);
      if (text == "false" || text == "off") return Kiv::boolValue(false);
      throw UsageError("'" + text + "' is not true, false, on or off");
    }
    return valueFromText(type, text);
  }

  Result set(std::string const& name, std::string const& text) {
    Kiv::GenericIf::Ptr const gi = Kiv::KivType::genericIf(status_.ptr(), false);
    Kiv::KivAttr const* const attr = gi->type()->attr(Kiv::Name(name));
    ScalarWriter const* writer = nullptr;
    for (ScalarWriter const& w : kScalarWriters) {
      if (name == w.name) writer = &w;
    }
    if (!attr) return {"error", "no attribute to set named '" + name + "'"};
    if (attr->isProcedure() || attr->keyType() || !writer || !attr->attrType()) {
      return {"error", name + " is not a scalar of the Status: it cannot be set"};
    }
    if (name == kDerivedScalar) {
      return {"error", name + " is worked out from the cards; it cannot be set"};
    }
    Kiv::GenericIf::Ptr value;
    try {
      value = valueOf(*attr->attrType(), name, text);
    } catch (UsageError const& e) {
      return {"error", name + ": " + e.what()};
    } catch (Kiv::Exception const& e) {
      return {"error", name + ": " + sentence(e)};
    }
    if (insertionReads(name)) {
      // The Status as `status` would build it with the new setting: settings first, then the
      // cards in their order.
      HwEpoch::Status::Ptr const trial = HwEpoch::statusFactory("status");
      trial->swiVariantIs(status_->swiVariant());
      trial->maxHwEpochIs(status_->maxHwEpoch());
      writer->write(*trial, *value);
      for (Card const& c : cards_) {
        std::string const reason = insertCard(*trial, store_, c.name, c.epoch);
        if (!reason.empty()) {
          return {"refused",
                  "set " + name + " " + text + " would refuse " + c.name + ": " + reason};
        }
      }
      writer->write(*status_, *value);
      reinsertCards();
    } else {
      writer->write(*status_, *value);
    }
    return {"ok", "set " + name + " " + text};
  }

  // Every card again, in its order, with its caller's epoch; then the system epoch and the
  // Status's modes, which a variant change alone would leave as they were.
  void reinsertCards() {
    for (Card const& c : cards_) insertCard(*status_, store_, c.name, c.epoch, &facts_);
    status_->doCalculateSystemEpoch();
    status_->doSetFeatureStatus(status_->systemHwEpoch(), status_->swiVariant());
  }

  OpenedStore store_;
  HwEpoch::Status::Ptr status_;
  std::vector<Card> cards_;  // the cards present, in the order they came
  CardFacts facts_;
};

bool skipped(std::string const& line) {
  std::size_t const first = line.find_first_not_of(" \t");
  return first == std::string::npos || line[first] == '#';
}

void writeResult(std::ostream& out, std::string const& line, Result const& r, bool json) {
  if (json) {
    out << nlohmann::ordered_json{{"command", line}, {"result", r.kind}, {"detail", r.detail}}
               .dump()
        << '\n';
  } else {
    out << r.kind << ": " << r.detail << '\n';
  }
  out.flush();
}

void applyConfig(ServedStatus& served, std::string const& path) {
  std::ifstream in(path);
  if (!in) throw InputError("cannot read " + path);
  std::string line;
  std::ostringstream ignored;
  for (int number = 1; std::getline(in, line); ++number) {
    if (skipped(line)) continue;
    Result const r = served.apply(line, ignored, false);
    if (std::string(r.kind) == "error") {
      throw InputError(path + ":" + std::to_string(number) + ": " + r.detail);
    }
  }
}

// A Unix socket at `path` that a server still accepts on belongs to it: taking the path over
// would leave that server unreachable (and remove its socket when this one ends). A socket file
// nobody listens on is left for the listener to replace.
void refuseLiveSocket(std::string const& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
  Kiv::String8 ignored;
  if (Kiv::StreamConnection::connectUnix(path, &ignored)) {
    throw InputError(path + ": a server is already listening there");
  }
}

// One follower: its log, the Status bound to it, and when it connected.
struct Follower {
  Kiv::Ptr<Kiv::NboAttrLog> log;
  std::unique_ptr<HwEpoch::StatusSource> source;
  Clock::time_point connected;
};

// The Unix socket's access from --socket-mode (octal) and --socket-group (a name or a number).
Kiv::UnixSocketAccess socketAccess(ServeOptions const& options) {
  Kiv::UnixSocketAccess access;
  std::string const& m = options.socketMode;
  if (m.empty() || m.size() > 4 || m.find_first_not_of("01234567") != std::string::npos) {
    throw UsageError("--socket-mode: '" + m + "' is not an octal mode such as 0660");
  }
  access.mode = unsigned(std::stoul(m, nullptr, 8));
  if (access.mode & ~0777u) throw UsageError("--socket-mode: only permission bits (0777) apply");
  if ((access.mode & 0600) != 0600) {
    throw UsageError("--socket-mode: the owner needs read and write (06xx)");
  }
  std::string const& g = options.socketGroup;
  if (!g.empty()) {
    if (g.find_first_not_of("0123456789") == std::string::npos) {
      access.group = std::stoi(g);
    } else if (group const* found = ::getgrnam(g.c_str())) {
      access.group = int(found->gr_gid);
    } else {
      throw InputError("--socket-group: no group named " + g);
    }
  }
  return access;
}

// --listen PORT and --listen :PORT name no host: the loopback address.
bool listensOnLoopbackPort(std::string const& listen) {
  std::string const digits = listen.empty() || listen[0] != ':' ? listen : listen.substr(1);
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
}

// The address to listen on: a host alone takes the attribute log's port.
Kiv::String8 listenAddress(std::string const& listen) {
  return listensOnLoopbackPort(listen) ? Kiv::String8(listen) : Kiv::withAttrLogPort(listen);
}

bool outOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

int runServe(ServeOptions const& options, std::ostream& out) {
  if (options.socket.empty() == options.listen.empty()) {
    throw UsageError("serve needs one of --socket PATH and --listen HOST:PORT");
  }
  if (options.socket.size() >= sizeof(sockaddr_un::sun_path)) {
    throw UsageError("--socket " + options.socket + ": the path is too long for a socket");
  }
  if (!options.listen.empty()) {
    std::string host, port;
    if (!listensOnLoopbackPort(options.listen) &&
        !Kiv::splitHostPort(listenAddress(options.listen), &host, &port)) {
      throw UsageError("--listen " + options.listen +
                       ": not HOST:PORT with a port from 0 to 65535");
    }
    if (Kiv::hostIsUnknown(host)) {
      throw UsageError("--listen " + options.listen + ": no host " + host + " is known");
    }
  }
  bool const tls = !options.tls.cert.empty() || !options.tls.key.empty() || !options.tls.ca.empty();
  if (tls && !options.socket.empty()) throw UsageError("TLS options are for --listen");
  if (!options.listen.empty() && (options.socketMode != "0600" || !options.socketGroup.empty())) {
    throw UsageError("--socket-mode and --socket-group are for --socket");
  }
  if (options.maxFollowers == 0) throw UsageError("--max-followers must be at least 1");
  if (!(options.peerTimeout > 0)) throw UsageError("--peer-timeout must be above 0");
  Kiv::String8 error;
  Kiv::Ptr<Kiv::TlsContext> tlsContext;
  if (tls && !(tlsContext = Kiv::TlsContext::forServer(options.tls, &error))) {
    throw InputError(error.stdString());
  }
  ServedStatus served(options.storeDir);
  if (!options.config.empty()) applyConfig(served, options.config);
  if (!options.socket.empty()) refuseLiveSocket(options.socket);

  Kiv::Ptr<Kiv::StreamListener> listener =
      options.socket.empty()
          ? Kiv::StreamListener::listenTcp(listenAddress(options.listen), &error)
          : Kiv::StreamListener::listenUnix(options.socket, socketAccess(options), &error);
  if (!listener) throw InputError(error.stdString());
  if (!options.listen.empty()) {
    // The first line stays what scripts read for the port.
    std::cerr << "hwepoch: serving on port " << listener->port() << std::endl;
    std::cerr << "hwepoch: listening on " << listener->address()
              << (listener->isLocalOnly() ? " (loopback only)" : "")
              << (tlsContext
                      ? (tlsContext->verifiesPeer() ? ", TLS with client certificates" : ", TLS")
                      : "")
              << std::endl;
    if (!listener->isLocalOnly() && !tlsContext) {
      std::cerr << "hwepoch: warning: " << listener->address()
                << " is reachable from other machines and TLS is off: anyone who reaches it can"
                   " follow (--tls-cert, --tls-key, --tls-ca)"
                << std::endl;
    }
  }

  StopSignals::install();
  std::unique_ptr<Metrics> metrics;
  if (!options.metrics.empty()) {
    metrics = std::make_unique<Metrics>();
    metrics->statusIs(*served.status(), served.facts());
    std::cerr << "hwepoch: metrics on port " << metrics->serveHttp(options.metrics) << std::endl;
  }
  Kiv::EventLoop loop;
  std::vector<Follower> followers;
  ReplicationCounts past;  // what no live log holds: the followers that left, the resyncs
  bool changed = false;    // the Status changed since the metrics were last set
  // The metrics are set at most this often, so that a burst of changes costs one update per
  // period; an idle round (at most 100 ms) sets what the last changes left.
  constexpr auto kMetricsPeriod = std::chrono::milliseconds(100);
  std::chrono::steady_clock::time_point nextPublish;
  auto publish = [&] {
    if (!metrics) return;
    auto const now = std::chrono::steady_clock::now();
    if (now < nextPublish) return;
    nextPublish = now + kMetricsPeriod;
    if (changed) metrics->statusIs(*served.status(), served.facts());
    changed = false;
    ReplicationCounts counts = past;
    counts.followers = followers.size();
    for (Follower const& f : followers) counts.addLog(*f.log, true);
    metrics->replicationIs(counts);
  };
  auto const peerTimeout = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(options.peerTimeout));
  bool accepting = false;  // the listener is watched
  Clock::time_point resumeAt = Clock::now();
  auto pause = std::chrono::milliseconds(50);
  Clock::time_point sayExhaustedAgain = Clock::now();
  bool saidFull = false;
  std::size_t refusalsSeen = 0;
  std::function<void()> acceptAll;
  auto stopAccepting = [&] {
    if (accepting) loop.readerDel(listener->fd());
    accepting = false;
  };
  loop.closeHandlerIs([&](Kiv::Ptr<Kiv::NboAttrLog> const& log) {
    std::cerr << "hwepoch: follower " << log->connection()->peerName()
              << " gone: " << log->connection()->closeReason() << std::endl;
    past.addLog(*log, false);
    std::erase_if(followers, [&](Follower const& f) { return f.log == log; });
    resumeAt = Clock::now();  // a descriptor and a place are free again
  });
  acceptAll = [&] {
    while (true) {
      if (followers.size() >= options.maxFollowers) {
        stopAccepting();
        if (!saidFull) {
          std::cerr << "hwepoch: " << followers.size()
                    << " followers, the most --max-followers allows; new ones wait" << std::endl;
        }
        saidFull = true;
        return;
      }
      Kiv::Ptr<Kiv::StreamConnection> c = listener->accept();
      if (listener->refusedPeers() != refusalsSeen) {
        refusalsSeen = listener->refusedPeers();
        std::cerr << "hwepoch: " << listener->lastRefusal() << std::endl;
      }
      if (!c) {
        int const e = listener->acceptError();
        if (e != 0 && outOfDescriptors(e)) {
          // The listener stays readable while the connection waits: without a pause the loop
          // would spin on it.
          stopAccepting();
          resumeAt = Clock::now() + pause;
          pause = std::min(pause * 2, std::chrono::milliseconds(1000));
          // Said once, and again only after a quiet minute: an attack cannot flood the log.
          if (Clock::now() >= sayExhaustedAgain) {
            std::cerr << "hwepoch: cannot accept followers: " << std::strerror(e)
                      << "; pausing until descriptors are free (" << followers.size()
                      << " followers)" << std::endl;
          }
          sayExhaustedAgain = Clock::now() + std::chrono::minutes(1);
        } else if (e != 0) {
          std::cerr << "hwepoch: accept: " << std::strerror(e) << std::endl;
        }
        return;
      }
      saidFull = false;
      pause = std::chrono::milliseconds(50);
      if (tlsContext && !c->tlsIs(tlsContext, "", &error)) {
        std::cerr << "hwepoch: follower " << c->peerName() << " refused: " << error << std::endl;
        continue;
      }
      Follower f{new Kiv::NboAttrLog(c), std::make_unique<HwEpoch::StatusSource>(served.status()),
                 Clock::now()};
      f.source->attach(f.log);
      loop.logIs(f.log);
      ++past.resyncs;
      std::cerr << "hwepoch: follower " << c->peerName() << " connected" << std::endl;
      followers.push_back(std::move(f));
    }
  };
  auto watchListener = [&] {
    if (accepting || followers.size() >= options.maxFollowers || Clock::now() < resumeAt) return;
    loop.readerIs(listener->fd(), [&] { acceptAll(); });
    accepting = true;
  };
  // A peer that sent nothing valid (no greeting, or a TLS handshake not done) within the time
  // limit is let go: the loop reports it as gone on its next round.
  auto dropSilentPeers = [&] {
    Clock::time_point const now = Clock::now();
    for (Follower const& f : followers) {
      if (f.log->isOpen() && f.log->acceptedRecords() == 0 && now - f.connected >= peerTimeout) {
        f.log->close(Kiv::format("sent nothing valid within %g s", options.peerTimeout));
      }
    }
  };
  ConsoleInput input;
  loop.readerIs(input.fd(), [&] {
    for (std::string const& line : input.readLines()) {
      if (skipped(line)) continue;
      writeResult(out, line, served.apply(line, out, options.json), options.json);
      changed = true;
    }
    if (input.atEnd()) loop.readerDel(input.fd());
  });
  while (!input.atEnd() && !StopSignals::stopRequested()) {
    watchListener();
    dropSilentPeers();
    loop.runOnce(100);
    publish();
  }
  // No follower comes any more; what the last changes wrote goes out before the connections
  // close.
  stopAccepting();
  listener = nullptr;
  loop.runUntil(
      [&] {
        for (Follower const& f : followers) {
          if (f.log->isOpen() && f.log->connection()->sendPending() > 0) return false;
        }
        return true;
      },
      2000);
  return kExitOk;
}

CommandRegistration const serveCommand([](CLI::App& app) {
  auto options = std::make_shared<ServeOptions>();
  CLI::App* cmd = app.add_subcommand("serve", "Hold a Status and replicate it to followers");
  insertsCardsIs(cmd);
  cmd->add_option("--socket", options->socket, "Listen on a Unix socket at PATH");
  cmd->add_option("--listen", options->listen,
                  "Listen on TCP at HOST:PORT (port 0: any free one; HOST alone: port 7421)");
  cmd->add_option("--config", options->config, "Apply the change lines of FILE before serving");
  cmd->add_option("-s,--store", options->storeDir, "The prefdl store folder (default: the sample)")
      ->type_name("DIR");
  cmd->add_option("--metrics", options->metrics,
                  "Serve metrics at http://HOST:PORT/metrics (port 0: any free one)");
  cmd->add_flag("-j,--json", options->json, "Write each result as a JSON object");
  cmd->add_option("--socket-mode", options->socketMode,
                  "The Unix socket's permission bits, octal (default 0600: this user only)");
  cmd->add_option("--socket-group", options->socketGroup,
                  "Hand the Unix socket to GROUP (a name or a number); with --socket-mode 0660");
  cmd->add_option("--tls-cert", options->tls.cert, "TLS over TCP: the server's certificate (PEM)");
  cmd->add_option("--tls-key", options->tls.key, "TLS over TCP: the certificate's key (PEM)");
  cmd->add_option("--tls-ca", options->tls.ca,
                  "TLS over TCP: require followers' certificates signed by this CA (PEM)");
  cmd->add_option("--max-followers", options->maxFollowers,
                  "Serve at most N followers at once (default 64); more wait to be accepted");
  cmd->add_option("--peer-timeout", options->peerTimeout,
                  "Drop a peer that sent nothing valid within SECONDS (default 10)");
  cmd->footer(
      "Changes, one per line on standard input, each answered with one line (ok, refused with\n"
      "the reason, or error):\n"
      "  insert CARD [EPOCH]  EPOCH is the only source for the other supervisor; for any other\n"
      "                       card it is a floor: the epoch of the card's record stands when "
      "higher\n"
      "  remove CARD\n"
      "  set NAME VALUE       a scalar of the Status by name: a flag true/false/on/off, swiFlavor\n"
      "                       TEXT, swiVariant us|international, maxHwEpoch EPOCH, ...; a setting\n"
      "                       with which a present card would be refused is refused\n"
      "  state                print the whole state\n"
      "A refused change leaves the Status as it was. End of input stops the server.");
  return [options] { return runServe(*options, std::cout); };
});

}  // namespace

}  // namespace HwEpochTool
