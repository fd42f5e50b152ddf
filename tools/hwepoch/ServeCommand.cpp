// `hwepoch serve`: one process holds a Status and replicates it to any number of followers.
//
// The Status is the sample chassis with every card inserted, then changed by the lines of
// --config FILE if given. Changes come on standard input, one per line, and each is answered with
// one result line (text, or JSON with --json):
//   insert CARD [EPOCH]   inserts or updates a card from the sample store (EPOCH: the caller's)
//   remove CARD           removes a card
//   set NAME VALUE        NAME is a flag (serviceAclEnabled, globalProtectionModeEnabled,
//                         pdpModeEnabled, privateVlanEnabled, initialized: true/false/on/off),
//                         swiFlavor (any text), swiVariant (us, international) or maxHwEpoch
//                         (an epoch)
//   state                 prints the Status's state (StateLines.h)
// Blank lines and lines starting with "#" are skipped. End of input (or SIGINT, SIGTERM) stops
// the server.
//
// Followers connect at any time (--socket PATH: a Unix socket; --listen HOST:PORT: TCP); each gets
// the whole state, then every change. A follower that goes away is let go; the others go on.
// Connections and departures are reported on standard error.
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "CommandRegistry.h"
#include "Commands.h"
#include "ConsoleInput.h"
#include "HwEpoch/EpochStrings.h"
#include "HwEpoch/replication/Replica.h"
#include "Kiv/attrlog/EventLoop.h"
#include "StateLines.h"
#include "StdoutRedirect.h"
#include "Store.h"
#include "ToolError.h"
#include "TraceRouting.h"

namespace HwEpochTool {

namespace {

struct ServeOptions {
  std::string socket;
  std::string listen;
  std::string config;
  bool json = false;
};

struct Result {
  char const* kind;  // "ok", "refused", "error"
  std::string detail;
};

// The Status being served and the changes a line makes to it.
class ServedStatus {
 public:
  // The sample chassis with every card inserted, as `hwepoch status` builds it.
  ServedStatus() { status_ = storeStatus(std::nullopt, &dir_); }

  HwEpoch::Status::Ptr const& status() const noexcept { return status_; }

  // Applies one line. `state` lines write to `out` themselves.
  Result apply(std::string const& line, std::ostream& out, bool json) {
    std::istringstream words(line);
    std::string verb, a, b;
    words >> verb >> a;
    std::getline(words >> std::ws, b);
    if (verb == "insert" && !a.empty()) return insert(a, b);
    if (verb == "remove" && !a.empty() && b.empty()) {
      if (!status_->card(a)) return {"refused", "no card " + a};
      status_->doRemoveCardStatus(a);
      return {"ok", "removed " + a};
    }
    if (verb == "set" && !a.empty()) return set(a, b);
    if (verb == "state" && a.empty()) {
      writeState(out, stateLinesOf(*status_), json);
      return {"ok", "state"};
    }
    return {"error", "not a change: " + line};
  }

 private:
  Result insert(std::string const& card, std::string const& epoch) {
    StdoutToStderr const quietReaders;
    InsertionTrace const trace;
    status_->doInsertCardStatus(card, epoch, dir_);
    if (HwEpoch::CardStatus::Ptr c = status_->card(card)) {
      return {"ok", "inserted " + card + " hwEpoch " + c->hwEpoch().stdString()};
    }
    return {"refused", trace.texts().empty() ? "refused " + card : trace.texts().back()};
  }

  Result set(std::string const& name, std::string const& value) {
    auto flag = [&](void (HwEpoch::Status::*setter)(bool const&)) -> Result {
      if (value == "true" || value == "on") {
        (status_.ptr()->*setter)(true);
      } else if (value == "false" || value == "off") {
        (status_.ptr()->*setter)(false);
      } else {
        return {"error", name + ": '" + value + "' is not true, false, on or off"};
      }
      return {"ok", "set " + name + " " + value};
    };
    if (name == "serviceAclEnabled") return flag(&HwEpoch::Status::serviceAclEnabledIs);
    if (name == "globalProtectionModeEnabled") {
      return flag(&HwEpoch::Status::globalProtectionModeEnabledIs);
    }
    if (name == "pdpModeEnabled") return flag(&HwEpoch::Status::pdpModeEnabledIs);
    if (name == "privateVlanEnabled") return flag(&HwEpoch::Status::privateVlanEnabledIs);
    if (name == "initialized") return flag(&HwEpoch::Status::initializedIs);
    if (name == "swiFlavor") {
      status_->swiFlavorIs(value);
      return {"ok", "set swiFlavor " + value};
    }
    if (name == "swiVariant") {
      if (value != "us" && value != "international") {
        return {"error", "swiVariant: '" + value + "' is not us or international"};
      }
      status_->swiVariantIs(value == "us" ? HwEpoch::SwiVariant::us
                                          : HwEpoch::SwiVariant::international);
      return {"ok", "set swiVariant " + value};
    }
    if (name == "maxHwEpoch") {
      if (!HwEpoch::isWellFormedEpoch(value)) {
        return {"error", "maxHwEpoch: '" + value + "' is not a hardware epoch"};
      }
      status_->maxHwEpochIs(value);
      return {"ok", "set maxHwEpoch " + value};
    }
    return {"error", "no attribute to set named '" + name + "'"};
  }

  HwEpoch::Status::Ptr status_;
  HwEpoch::PrefdlDir::Ptr dir_;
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

// One follower: its log and the Status bound to it.
struct Follower {
  Kiv::Ptr<Kiv::NboAttrLog> log;
  std::unique_ptr<HwEpoch::StatusSource> source;
};

int runServe(ServeOptions const& options, std::ostream& out) {
  if (options.socket.empty() == options.listen.empty()) {
    throw UsageError("serve needs one of --socket PATH and --listen HOST:PORT");
  }
  ServedStatus served;
  if (!options.config.empty()) applyConfig(served, options.config);

  Kiv::String8 error;
  Kiv::Ptr<Kiv::StreamListener> listener =
      options.socket.empty() ? Kiv::StreamListener::listenTcp(options.listen, &error)
                             : Kiv::StreamListener::listenUnix(options.socket, &error);
  if (!listener) throw InputError(error.stdString());
  if (!options.listen.empty()) {
    std::cerr << "hwepoch: serving on port " << listener->port() << std::endl;
  }

  StopSignals::install();
  Kiv::EventLoop loop;
  std::vector<Follower> followers;
  loop.closeHandlerIs([&](Kiv::Ptr<Kiv::NboAttrLog> const& log) {
    std::cerr << "hwepoch: follower " << log->connection()->peerName()
              << " gone: " << log->connection()->closeReason() << std::endl;
    std::erase_if(followers, [&](Follower const& f) { return f.log == log; });
  });
  loop.readerIs(listener->fd(), [&] {
    while (Kiv::Ptr<Kiv::StreamConnection> c = listener->accept()) {
      Follower f{new Kiv::NboAttrLog(c), std::make_unique<HwEpoch::StatusSource>(served.status())};
      f.source->attach(f.log);
      loop.logIs(f.log);
      std::cerr << "hwepoch: follower " << c->peerName() << " connected" << std::endl;
      followers.push_back(std::move(f));
    }
  });
  ConsoleInput input;
  loop.readerIs(input.fd(), [&] {
    for (std::string const& line : input.readLines()) {
      if (skipped(line)) continue;
      writeResult(out, line, served.apply(line, out, options.json), options.json);
    }
    if (input.atEnd()) loop.readerDel(input.fd());
  });
  while (!input.atEnd() && !StopSignals::stopRequested()) loop.runOnce(100);
  // What the last changes wrote goes out before the connections close.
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
  cmd->add_option("--socket", options->socket, "Listen on a Unix socket at PATH");
  cmd->add_option("--listen", options->listen, "Listen on TCP at HOST:PORT (port 0: any free one)");
  cmd->add_option("--config", options->config, "Apply the change lines of FILE before serving");
  cmd->add_flag("--json", options->json, "Write each result as a JSON object");
  cmd->footer(
      "Changes, one per line on standard input: insert CARD [EPOCH], remove CARD,\n"
      "set NAME VALUE (a flag true/false, swiFlavor TEXT, swiVariant us|international,\n"
      "maxHwEpoch EPOCH), state. End of input stops the server.");
  return [options] { return runServe(*options, std::cout); };
});

}  // namespace

}  // namespace HwEpochTool
