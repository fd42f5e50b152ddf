// The tool's metrics (Metrics.h).
#include "Metrics.h"

#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <prometheus/collectable.h>
#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "Kiv/attrlog/Connection.h"
#include "Kiv/attrlog/Demuxer.h"
#include "ToolError.h"

namespace HwEpochTool {

namespace {

using prometheus::Labels;

// The registry as the HTTP server's threads see it: a set of changes the owner makes under the
// lock is collected whole or not at all.
class GuardedRegistry : public prometheus::Collectable {
 public:
  // Returns a copy of the families, so the lock is held while they are gathered but not while they
  // are turned into text or sent. The mutex is not recursive: a caller that already holds it must
  // not call this.
  std::vector<prometheus::MetricFamily> Collect() const override {
    std::lock_guard<std::mutex> const hold(mutex);
    return registry.Collect();
  }
  // Whoever adds families or changes several values that belong together must hold `mutex` for the
  // whole change.
  prometheus::Registry registry;
  mutable std::mutex mutex;
};

// Bytes that are not valid UTF-8 become U+FFFD: a scraper drops a page with one such label value.
std::string utf8(std::string const& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // The cast matters where char is signed: the shifts and comparisons below need the byte as 0
    // to 255.
    unsigned char const c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the sequence: 0xc3 shifted right by 5 is 6, so two bytes.
    // A continuation byte (0x80 to 0xbf) cannot start one and gives 0.
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xe  ? 3
                    : (c >> 3) == 0x1e ? 4
                                       : 0;
    // Checks the length before any following byte is read, so a sequence cut off at the end of the
    // text is rejected without reading past it. Lead bytes 0xc0 and 0xc1 could only spell ASCII in
    // two bytes, which UTF-8 forbids.
    bool ok = n > 0 && i + n <= text.size() && !(n == 2 && c < 0xc2);
    for (std::size_t k = 1; ok && k < n; ++k) {
      // Each following byte must have the form 10xxxxxx.
      ok = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
    }
    if (ok && n == 3) {
      unsigned char const d = static_cast<unsigned char>(text[i + 1]);
      ok = !(c == 0xe0 && d < 0xa0) && !(c == 0xed && d >= 0xa0);  // overlong, surrogates
    }
    if (ok && n == 4) {
      unsigned char const d = static_cast<unsigned char>(text[i + 1]);
      // After 0xf0 a second byte below 0x90 is an overlong form; after 0xf4 one of 0x90 or more
      // lies beyond U+10FFFF, as do lead bytes above 0xf4.
      ok = !(c == 0xf0 && d < 0x90) && !(c == 0xf4 && d >= 0x90) && c <= 0xf4;
    }
    if (ok) {
      out.append(text, i, n);
      i += n;
    } else {
      out += "\xef\xbf\xbd";
      // Steps over one byte only, so valid text right after a bad byte is kept. The encoded
      // surrogate ed a0 80 therefore becomes three replacement characters.
      ++i;
    }
  }
  return out;
}

// A gauge family whose series are exactly the wanted ones: `is` sets their values and drops the
// series no longer wanted.
class GaugeSet {
 public:
  GaugeSet(prometheus::Registry& registry, std::string const& name, std::string const& help)
      : family_(&prometheus::BuildGauge().Name(name).Help(help).Register(registry)) {}

  // Takes the complete set of series, not a change to it: a label set missing from `wanted`
  // disappears from the page, and an empty map removes them all.
  void is(std::map<Labels, double> const& wanted) {
    for (auto it = series_.begin(); it != series_.end();) {
      if (wanted.count(it->first) == 0) {
        // Remove() destroys the gauge, so the pointer to it is dropped from the map straight
        // after.
        family_->Remove(it->second);
        it = series_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto const& [labels, value] : wanted) {
      // A label set seen for the first time gets a null entry here and its gauge on the next line;
      // a known one keeps its gauge and only takes the new value.
      prometheus::Gauge*& g = series_[labels];
      if (g == nullptr) g = &family_->Add(labels);
      g->Set(value);
    }
  }
  // For a family with a single series that has no labels.
  void is(double value) { is(std::map<Labels, double>{{Labels{}, value}}); }

 private:
  prometheus::Family<prometheus::Gauge>* family_;  // owned by the registry
  std::map<Labels, prometheus::Gauge*> series_;    // owned by the family
};

// A counter that follows a total counted elsewhere.
class CounterOf {
 public:
  CounterOf(prometheus::Registry& registry, std::string const& name, std::string const& help)
      : counter_(&prometheus::BuildCounter().Name(name).Help(help).Register(registry).Add({})) {}
  // Adds only the growth since the last call, as a Prometheus counter cannot go down. If the total
  // falls, nothing is added and counting goes on from the lower figure: totals of 10, 4 and 7 add
  // 10, 0 and 3.
  void is(std::uint64_t total) {
    if (total > published_) counter_->Increment(double(total - published_));
    published_ = total;
  }

 private:
  prometheus::Counter* counter_;  // owned by the registry
  std::uint64_t published_ = 0;
};

// What statusIs() publishes. Constructing it registers the families, and its members keep plain
// pointers into the registry, so the registry has to outlive it.
struct StatusFamilies {
  explicit StatusFamilies(prometheus::Registry& r)
      : systemInfo(r, "hwepoch_system_info",
                   "The system's epoch, maxHwEpoch, image variant and flavor (value 1)"),
        systemMajor(r, "hwepoch_system_epoch_major", "Major number of the system's epoch"),
        systemMinor(r, "hwepoch_system_epoch_minor", "Minor number of the system's epoch"),
        aclTcam(r, "hwepoch_acl_tcam_restricted",
                "1 when a fixed system or line card makes the image restrict the ACL TCAM"),
        systemFeature(r, "hwepoch_system_feature_restricted",
                      "1 when the system's epoch restricts the feature"),
        cards(r, "hwepoch_cards", "Cards by state: inserted, or refused at their last insertion"),
        cardInfo(r, "hwepoch_card_info", "A card's epoch and where it came from (value 1)"),
        cardMajor(r, "hwepoch_card_epoch_major", "Major number of the card's epoch"),
        cardMinor(r, "hwepoch_card_epoch_minor", "Minor number of the card's epoch"),
        cardFeature(r, "hwepoch_feature_restricted",
                    "1 when the card's epoch restricts the feature"),
        refused(r, "hwepoch_card_refused",
                "A card refused at its last insertion, and why (value 1)") {}

  GaugeSet systemInfo, systemMajor, systemMinor, aclTcam, systemFeature, cards, cardInfo, cardMajor,
      cardMinor, cardFeature, refused;
};

// What replicationIs() publishes: gauges for how things stand now, counters for totals that grow.
struct ReplicationFamilies {
  explicit ReplicationFamilies(prometheus::Registry& r)
      : followers(r, "hwepoch_replication_followers", "Followers connected now"),
        stalled(r, "hwepoch_replication_flow_outs_stalled",
                "Flow-outs waiting for room on a follower's connection"),
        records(r, "hwepoch_replication_records_written_total",
                "Attribute-log frames written to followers"),
        bytes(r, "hwepoch_replication_written_bytes_total",
              "Bytes of the attribute-log frames written to followers"),
        rejected(r, "hwepoch_replication_write_updates_rejected_total",
                 "Records that followers sent back to change the Status, refused"),
        resyncs(r, "hwepoch_replication_resyncs_total",
                "Whole-state sends to followers, one per follower connection") {}

  GaugeSet followers, stalled;
  CounterOf records, bytes, rejected, resyncs;
};

// What followIs() publishes. The age is a gauge because it falls back when a record arrives.
struct FollowFamilies {
  explicit FollowFamilies(prometheus::Registry& r)
      : connected(r, "hwepoch_follow_connected", "1 while the follower is connected to its server"),
        lastRecordAge(r, "hwepoch_follow_last_record_age_seconds",
                      "Seconds since the last record arrived (before any: since the start)"),
        reconnects(r, "hwepoch_follow_reconnects_total",
                   "Connections to the server made after the first"),
        applied(r, "hwepoch_follow_records_applied_total", "Records applied to the replica") {}

  GaugeSet connected, lastRecordAge;
  CounterOf reconnects, applied;
};

// Only the mode `disabled` counts as restricted; other modes give 0.
double restricted(HwEpoch::RestrictionStatus::Mode mode) {
  return mode == HwEpoch::RestrictionStatus::Mode::disabled ? 1 : 0;
}

// Major and minor of an epoch text; a text that is not one counts as 0.0.
std::pair<double, double> epochNumbers(Kiv::String8 const& epoch) {
  HwEpoch::U32 major = 0, minor = 0;
  if (!HwEpoch::tryParseEpoch(epoch, &major, &minor)) return {0, 0};
  return {double(major), double(minor)};
}

// Serves the system and a card alike, through their common base: `base` holds the labels that tell
// them apart, empty for the system. Each feature adds its own label to a fresh copy of it.
std::map<Labels, double> featureModes(HwEpoch::StatusBase const& s, Labels const& base) {
  std::map<Labels, double> modes;
  for (auto it = s.featureIterator(); it; ++it) {
    Labels labels = base;
    labels["feature"] = utf8(it.key().stdString());
    modes[labels] = restricted(it.value()->mode());
  }
  return modes;
}

// "HOST:PORT" with HOST resolved to an IPv4 address, as the HTTP server takes it.
std::string listeningAddress(std::string const& hostPort) {
  std::string host, port;
  // The order of the tests protects std::stoul, which throws on text without digits or out of
  // range: by the time it runs, the port is one to five digits. 65535 passes, 65536 and "80a" do
  // not.
  if (!Kiv::splitHostPort(hostPort, &host, &port) || host.empty() || port.empty() ||
      port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
      std::stoul(port) > 65535) {
    throw UsageError("--metrics: '" + hostPort + "' is not HOST:PORT");
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Only the host is looked up; the port was checked above and is put back at the end. The hints
  // limit the answer to IPv4.
  int const rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    throw InputError("--metrics: cannot find an IPv4 address for " + host + ": " +
                     (rc != 0 ? ::gai_strerror(rc) : "none"));
  }
  char address[NI_MAXHOST];
  // The first address found is used, written as numbers. The list is freed before the result is
  // checked, so the exception below does not leak it.
  int const nrc = ::getnameinfo(found->ai_addr, found->ai_addrlen, address, sizeof address, nullptr,
                                0, NI_NUMERICHOST);
  ::freeaddrinfo(found);
  if (nrc != 0) throw InputError("--metrics: " + host + ": " + ::gai_strerror(nrc));
  return std::string(address) + ":" + port;
}

}  // namespace

// Adds one log's figures to the running sums, so the counts of several followers are gathered by
// calling it once for each. Flow-outs are counted only for a log the caller reports as stalled.
void ReplicationCounts::addLog(Kiv::NboAttrLog const& log, bool stalled) {
  recordsWritten += log.out()->recordsWritten();
  bytesWritten += log.out()->bytesWritten();
  writeUpdatesRejected += log.rejectedRecords();
  if (stalled) flowOutsStalled += log.demuxer().scheduledFlowOuts();
}

struct Metrics::State {
  // Shared with the HTTP server, which is given it as a collectable. Declared before the families,
  // so it is destroyed after them and their pointers stay valid.
  std::shared_ptr<GuardedRegistry> values = std::make_shared<GuardedRegistry>();
  // Each group stays empty until its first publishing call, so the page shows no families for work
  // the tool is not doing.
  std::optional<StatusFamilies> status;
  std::optional<ReplicationFamilies> replication;
  std::optional<FollowFamilies> follow;
  // Last: it goes first, so no thread of it reads the values while they go.
  std::unique_ptr<prometheus::Exposer> http;
};

Metrics::Metrics() : state_(std::make_unique<State>()) {}

Metrics::~Metrics() {
  state_->http.reset();
}

// Works in two steps: it first reads the status into plain maps without the lock, then hands all
// of them to the gauges under one lock. A scrape therefore sees the old state or the new one, and
// waits only for the second step.
void Metrics::statusIs(HwEpoch::Status const& status, CardFacts const& facts) {
  std::map<Labels, double> cardInfo, cardMajor, cardMinor, cardFeatures, refused;
  double inserted = 0;
  for (auto it = status.cardIterator(); it; ++it) {
    std::string const card = utf8(it.key().stdString());
    Kiv::String8 const epoch = it.value()->hwEpoch();
    auto const source = facts.sources.find(it.key().stdString());
    // A card the tool did not insert itself (none yet) is taken as the caller's.
    char const* const from =
        epochSourceName(source == facts.sources.end() ? EpochSource::caller : source->second);
    // The epoch and the source are labels, so a change in either makes a new series. The old one
    // is not in the map and GaugeSet drops it.
    cardInfo[{{"card", card}, {"epoch", utf8(epoch.stdString())}, {"source", from}}] = 1;
    auto const [major, minor] = epochNumbers(epoch);
    cardMajor[{{"card", card}}] = major;
    cardMinor[{{"card", card}}] = minor;
    // Moves the card's entries into the common map; the card label keeps the same feature on two
    // cards apart.
    cardFeatures.merge(featureModes(*it.value(), {{"card", card}}));
    ++inserted;
  }
  for (auto const& [card, reason] : facts.refused) {
    // The reason is a label as well, so a card refused again for another reason replaces its
    // earlier series.
    refused[{{"card", utf8(card)}, {"reason", refusalClassName(reason)}}] = 1;
  }
  auto const [major, minor] = epochNumbers(status.systemHwEpoch());
  Labels const system{{"epoch", utf8(status.systemHwEpoch().stdString())},
                      {"max_epoch", utf8(status.maxHwEpoch().stdString())},
                      {"variant", HwEpoch::stringValue(status.swiVariant()).stdString()},
                      {"flavor", utf8(status.swiFlavor().stdString())}};
  std::map<Labels, double> const systemFeatures = featureModes(status, {});
  bool const aclTcam = status.isAclTcamRestricted();

  // Taken before the first registration too, so that no scrape finds the new families still
  // without values.
  std::lock_guard<std::mutex> const hold(state_->values->mutex);
  if (!state_->status) state_->status.emplace(state_->values->registry);
  StatusFamilies& f = *state_->status;
  f.systemInfo.is({{system, 1}});
  f.systemMajor.is(major);
  f.systemMinor.is(minor);
  f.aclTcam.is(aclTcam ? 1 : 0);
  f.systemFeature.is(systemFeatures);
  // Both states are given even when they are 0, so neither series vanishes when the last card of
  // its kind goes.
  f.cards.is({{{{"state", "inserted"}}, inserted},
              {{{"state", "refused"}}, double(facts.refused.size())}});
  f.cardInfo.is(cardInfo);
  f.cardMajor.is(cardMajor);
  f.cardMinor.is(cardMinor);
  f.cardFeature.is(cardFeatures);
  f.refused.is(refused);
}

// The counts that end up in counters must be totals so far, not the change since the last call,
// since CounterOf works out the difference itself.
void Metrics::replicationIs(ReplicationCounts const& counts) {
  std::lock_guard<std::mutex> const hold(state_->values->mutex);
  if (!state_->replication) state_->replication.emplace(state_->values->registry);
  ReplicationFamilies& f = *state_->replication;
  f.followers.is(double(counts.followers));
  f.stalled.is(double(counts.flowOutsStalled));
  f.records.is(counts.recordsWritten);
  f.bytes.is(counts.bytesWritten);
  f.rejected.is(counts.writeUpdatesRejected);
  f.resyncs.is(counts.resyncs);
}

// Same pattern as replicationIs(): register on first use, then set everything under one lock.
void Metrics::followIs(FollowCounts const& counts) {
  std::lock_guard<std::mutex> const hold(state_->values->mutex);
  if (!state_->follow) state_->follow.emplace(state_->values->registry);
  FollowFamilies& f = *state_->follow;
  f.connected.is(counts.connected ? 1 : 0);
  f.lastRecordAge.is(counts.lastRecordAgeSeconds);
  f.reconnects.is(counts.reconnects);
  f.applied.is(counts.recordsApplied);
}

// Gives the same families that the HTTP server collects. Collect() takes the lock by itself, so
// this must not be called with it held.
std::string Metrics::text() const {
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, state_->values->Collect());
  return out.str();
}

// Returns the port actually listened on, which matters when port 0 was asked for and the system
// picks one. It is 0 if the server reports no port.
unsigned Metrics::serveHttp(std::string const& hostPort) {
  std::string const address = listeningAddress(hostPort);
  // The server's threads inherit this thread's signal mask: with the stop signals blocked there,
  // SIGINT and SIGTERM keep reaching the thread that waits for them.
  sigset_t stop, previous;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, &previous);
  // The error text is kept and thrown only after the signal mask is restored; throwing from the
  // catch block would leave SIGINT and SIGTERM blocked in this thread.
  std::string failure;
  try {
    // The 2 is the number of server threads. They start in this constructor, so the mask has to be
    // in place before it.
    state_->http = std::make_unique<prometheus::Exposer>(address, 2);
  } catch (std::exception const& e) {
    failure = e.what();
  }
  // Puts back the earlier mask rather than unblocking the two signals, so one that the caller had
  // blocked stays blocked.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!state_->http) {
    throw InputError("--metrics: cannot listen on " + hostPort + " (" + failure + ")");
  }
  state_->http->RegisterCollectable(state_->values);
  std::vector<int> const ports = state_->http->GetListeningPorts();
  return ports.empty() ? 0 : unsigned(ports.front());
}

// Writes a temporary file in the target's own folder and renames it over the target, so a reader
// finds either the old content or the whole new one. On an error the target is left as it was, the
// temporary file is removed and InputError is thrown.
void writeFileAtomically(std::string const& path, std::string const& text) {
  std::size_t const slash = path.rfind('/');
  // The folder keeps its slash, so "/a.prom" gives "/" and not an empty name. For "out/a.prom" the
  // temporary name is "out/.a.prom." plus six characters, and for a bare "a.prom" it starts with
  // "./.a.prom.".
  std::string const folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string const name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) throw InputError("cannot write " + path + ": it names a folder");
  // A hidden name without the collector's suffix: the collector never reads a half-written file.
  std::string temp = folder + (slash == std::string::npos ? "/" : "") + "." + name + ".XXXXXX";
  // mkstemp() writes the chosen name over the X characters, so it needs a writable buffer that
  // ends in a null byte.
  std::vector<char> buffer(temp.begin(), temp.end());
  buffer.push_back('\0');
  int const fd = ::mkstemp(buffer.data());
  // Takes the error number as a value, because unlink() may change errno before the message is
  // made.
  auto fail = [&](int error, bool created) {
    if (created) ::unlink(buffer.data());
    throw InputError("cannot write " + path + ": " + std::strerror(error));
  };
  if (fd < 0) fail(errno, false);
  temp = buffer.data();
  // umask() can only be read by setting it, so it is set to 0 and put back at once. It is
  // process-wide, not per thread.
  mode_t const mask = ::umask(0);
  ::umask(mask);
  std::size_t written = 0;
  int error = 0;
  // write() may take only part of the text, so the loop goes on from where it stopped; a call
  // interrupted by a signal is tried again.
  while (written < text.size()) {
    ssize_t const n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    written += std::size_t(n);
  }
  // mkstemp() creates the file readable by its owner only. This gives it the mode a newly created
  // file would have: with a mask of 022, 0644.
  if (error == 0 && ::fchmod(fd, 0666 & ~mask) != 0) error = errno;
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // Closes the file even after an earlier failure, but keeps the first error as the one to report.
  if (::close(fd) != 0 && error == 0) error = errno;
  // Runs only if every step before it succeeded. Both names are in one folder, so the rename
  // replaces the target in a single step.
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) fail(error, true);
}

}  // namespace HwEpochTool
