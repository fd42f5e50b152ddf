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
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "CommandRegistry.h"
#include "Commands.h"
#include "ConsoleInput.h"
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
  bool json = false;
};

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
// The table's types are written as inside namespace HwEpoch.
namespace writers {
using namespace HwEpoch;
#define HWEPOCH_SCALAR(name, Upper, id, Type, initial, Access)                                \
  {#name, [](Status& s, Kiv::GenericIf const& v) {                                            \
     s.name##Is(Kiv::valueAs<Type>(v, Kiv::Ptr<Kiv::KivType const>(Kiv::kivTypeOf<Type>()))); \
   }},
constexpr ScalarWriter kScalarWriters[] = {
#include "HwEpoch/Status.def"
};
}  // namespace writers
using writers::kScalarWriters;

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

// One follower: its log and the Status bound to it.
struct Follower {
  Kiv::Ptr<Kiv::NboAttrLog> log;
  std::unique_ptr<HwEpoch::StatusSource> source;
};

int runServe(ServeOptions const& options, std::ostream& out) {
  if (options.socket.empty() == options.listen.empty()) {
    throw UsageError("serve needs one of --socket PATH and --listen HOST:PORT");
  }
  if (options.socket.size() >= sizeof(sockaddr_un::sun_path)) {
    throw UsageError("--socket " + options.socket + ": the path is too long for a socket");
  }
  if (!options.listen.empty()) {
    std::string host, port;
    if (!Kiv::splitHostPort(options.listen, &host, &port)) {
      throw UsageError("--listen " + options.listen +
                       ": not HOST:PORT with a port from 0 to 65535");
    }
  }
  ServedStatus served(options.storeDir);
  if (!options.config.empty()) applyConfig(served, options.config);
  if (!options.socket.empty()) refuseLiveSocket(options.socket);

  Kiv::String8 error;
  Kiv::Ptr<Kiv::StreamListener> listener =
      options.socket.empty()
          ? Kiv::StreamListener::listenTcp(Kiv::withAttrLogPort(options.listen), &error)
          : Kiv::StreamListener::listenUnix(options.socket, &error);
  if (!listener) throw InputError(error.stdString());
  if (!options.listen.empty()) {
    std::cerr << "hwepoch: serving on port " << listener->port() << std::endl;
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
  loop.closeHandlerIs([&](Kiv::Ptr<Kiv::NboAttrLog> const& log) {
    std::cerr << "hwepoch: follower " << log->connection()->peerName()
              << " gone: " << log->connection()->closeReason() << std::endl;
    past.addLog(*log, false);
    std::erase_if(followers, [&](Follower const& f) { return f.log == log; });
  });
  loop.readerIs(listener->fd(), [&] {
    while (Kiv::Ptr<Kiv::StreamConnection> c = listener->accept()) {
      Follower f{new Kiv::NboAttrLog(c), std::make_unique<HwEpoch::StatusSource>(served.status())};
      f.source->attach(f.log);
      loop.logIs(f.log);
      ++past.resyncs;
      std::cerr << "hwepoch: follower " << c->peerName() << " connected" << std::endl;
      followers.push_back(std::move(f));
    }
  });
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
    loop.runOnce(100);
    publish();
  }
  // No follower comes any more; what the last changes wrote goes out before the connections
  // close.
  loop.readerDel(listener->fd());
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
