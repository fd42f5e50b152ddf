// `hwepoch status`: a fresh Status, the cards inserted one by one the way the host component does
// it, and what the system decided.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <system_error>

#include "Brenvo/Cell.h"
#include "Capture.h"
#include "Commands.h"
#include "Kiv/core/Exception.h"
#include "Metrics.h"
#include "RefusalReason.h"
#include "StdoutRedirect.h"
#include "Store.h"
#include "TraceRouting.h"

namespace HwEpochTool {

namespace {

struct CardRequest {
  std::string card;
  std::string epoch;  // the caller's epoch; empty when not given
};

struct Refusal {
  std::string card;
  std::string reason;  // in plain words (RefusalReason.h)
};

constexpr char kSampleStoreName[] = "the built-in sample chassis";

// The cards named on the command line, in their order.
std::vector<CardRequest> namedCards(std::vector<std::string> const& arguments) {
  std::vector<CardRequest> requests;
  std::set<std::string> named;
  for (std::string const& argument : arguments) {
    std::size_t const equals = argument.find('=');
    CardRequest request{argument.substr(0, equals),
                        equals == std::string::npos ? "" : argument.substr(equals + 1)};
    if (request.card.empty()) throw UsageError("card argument '" + argument + "' names no card");
    if (equals != std::string::npos) {
      std::string const problem = epochProblem(request.epoch);
      if (!problem.empty()) throw UsageError("card " + request.card + ": " + problem);
    }
    // Each card is inserted once into a fresh Status, so that a card is refused exactly when it
    // is missing afterwards.
    if (!named.insert(request.card).second) {
      throw UsageError("card " + request.card + " is named more than once");
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

std::vector<CardRequest> everyCard(Store const& store) {
  std::vector<CardRequest> requests;
  for (StoreRecord const& r : store) requests.push_back({r.card, ""});
  return requests;
}

HwEpoch::PrefdlDir::Ptr prefdlDirOf(Store const& store) {
  HwEpoch::PrefdlDir::Ptr dir = new HwEpoch::PrefdlDir("prefdl");
  for (StoreRecord const& r : store) {
    if (r.problem.empty()) dir->prefdlIs(r.card, r.record);
  }
  return dir;
}

StoreRecord const* storedRecord(Store const& store, std::string const& card) {
  for (StoreRecord const& r : store) {
    if (r.card == card) return &r;
  }
  return nullptr;
}

// The progress of a long load on a terminal: once the cards have taken more than a second, one
// line on standard error, rewritten in place, "<done> of <found> cards inserted", and cleared
// when the load is done. Nothing when standard error is no terminal (a pipe, a file) or the
// caller asked for JSON.
class LoadProgress {
 public:
  explicit LoadProgress(std::size_t found)
      : found_(found), shown_(!errorsAsJson() && ::isatty(STDERR_FILENO) == 1) {}
  ~LoadProgress() {
    if (drawn_) put("\r\033[K");
  }
  LoadProgress(LoadProgress const&) = delete;
  LoadProgress& operator=(LoadProgress const&) = delete;

  void doneIs(std::size_t done) {
    if (!shown_) return;
    Clock::time_point const now = Clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - drawnAt_ < std::chrono::milliseconds(100)) {
      return;
    }
    drawnAt_ = now;
    drawn_ = true;
    put("\r\033[K" + std::to_string(done) + " of " + std::to_string(found_) + " cards inserted");
  }

 private:
  using Clock = std::chrono::steady_clock;
  static void put(std::string const& text) {
    // Unbuffered, straight to the terminal; a failed write only costs the progress line.
    ssize_t const ignored = ::write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
  }
  std::size_t found_;
  bool shown_;
  bool drawn_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point drawnAt_{};
};

// Inserts every card; gives the refused ones and appends the accepted ones to `accepted`, and
// enters in `facts` where each accepted card's epoch came from and why each refused one was
// refused.
std::vector<Refusal> insertCards(HwEpoch::Status& status, OpenedStore const& store,
                                 std::vector<CardRequest> const& requests,
                                 std::vector<std::string>& accepted, CardFacts& facts) {
  std::vector<Refusal> refusals;
  LoadProgress progress(requests.size());
  std::size_t done = 0;
  for (CardRequest const& request : requests) {
    progress.doneIs(done++);
    std::string reason = insertCard(status, store, request.card, request.epoch, &facts);
    if (reason.empty()) {
      accepted.push_back(request.card);
    } else {
      refusals.push_back({request.card, std::move(reason)});
    }
  }
  return refusals;
}

Report statusReport(HwEpoch::Status const& status, std::optional<std::string> const& storeDir,
                    std::vector<std::string> const& accepted,
                    std::vector<Refusal> const& refusals) {
  Report report;
  // The sample's cards are not this switch's: the report says so before anything else.
  if (storeDir) {
    report.field("store", *storeDir);
  } else {
    report.field("store", Value::ofForms("built-in sample chassis, not this switch's cards (use "
                                         "--store DIR)",
                                         nullptr));
  }
  report.field("sampleChassis", Value::flag(!storeDir));
  report.field("systemHwEpoch", status.systemHwEpoch().stdString());
  report.field("maxHwEpoch", status.maxHwEpoch().stdString());
  report.field("swiVariant", HwEpoch::stringValue(status.swiVariant()).stdString());
  report.field("aclTcamRestricted", Value::flag(status.isAclTcamRestricted()));

  Table& cards = report.table("cards", withFeatureColumns({{"card", ""}, {"hwEpoch", ""}}));
  for (std::string const& card : accepted) {
    std::vector<Value> row{card, status.getCardHwEpoch(card).stdString()};
    appendFeatureModes(row, [&](HwEpoch::EpochFeature feature) {
      return status.doGetRestrictionMode(card, HwEpoch::stringValue(feature));
    });
    cards.rows.push_back(std::move(row));
  }

  Table& refused = report.table("refused", {{"card", "refused"}, {"reason", ""}});
  for (Refusal const& r : refusals) refused.rows.push_back({r.card, r.reason});
  return report;
}

void summariseRefusals(std::vector<Refusal> const& refusals) {
  std::string summary =
      std::to_string(refusals.size()) + (refusals.size() == 1 ? " card" : " cards") + " refused:";
  for (Refusal const& r : refusals) summary += ' ' + r.card;
  reportError(summary);
}

// The capture of `status` in `path`, written whole or not at all (a failed write is an error).
void writeCaptureFile(HwEpoch::Status::Ptr const& status, std::string const& path) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) writeStatusCapture(status, file);
  if (file) file.close();
  if (!file) {
    std::error_code const error(errno, std::generic_category());
    std::remove(path.c_str());
    throw InputError("cannot write " + path + ": " + error.message());
  }
}

}  // namespace

std::string epochProblem(std::string const& text) {
  if (HwEpoch::isEpochText(Kiv::String8(text))) return "";
  return "malformed hardware epoch " + Kiv::valueToStrep(Kiv::String8(text)).stdString();
}

OpenedStore openStore(std::optional<std::string> const& storeDir) {
  OpenedStore opened{storeDir ? loadStoreDirectory(*storeDir) : sampleStore(),
                     storeDir ? "the store " + *storeDir : kSampleStoreName, nullptr};
  opened.dir = prefdlDirOf(opened.records);
  return opened;
}

std::string insertCard(HwEpoch::Status& status, OpenedStore const& store, std::string const& card,
                       std::string const& epoch, CardFacts* facts) {
  // A store entry that could not be read is refused with its problem, and never inserted: the
  // card has no record to insert.
  StoreRecord const* const stored = storedRecord(store.records, card);
  if (stored && !stored->problem.empty()) {
    if (facts) facts->refusedIs(card, RefusalClass::unreadableEntry);
    return stored->problem;
  }
  StdoutToStderr const quietReaders;
  InsertionTrace const trace;
  status.doInsertCardStatus(card, epoch, store.dir);
  // A card inserted before and refused now stays as it was: its presence does not tell.
  if (status.card(card) && !insertionRefused(trace.texts())) {
    if (facts) facts->acceptedIs(card, epochSourceOf(card, epoch, trace.texts()));
    return "";
  }
  if (facts) facts->refusedIs(card, refusalClassOf(trace.texts()));
  RefusedCard const refused{card, epoch, stored, store.name};
  return plainRefusalReason(refused, status, trace.texts());
}

HwEpoch::Status::Ptr storeStatus(std::optional<std::string> const& storeDir,
                                 HwEpoch::PrefdlDir::Ptr* prefdlDir) {
  OpenedStore const store = openStore(storeDir);
  HwEpoch::Status::Ptr const status = HwEpoch::statusFactory("status");
  std::vector<std::string> accepted;
  CardFacts facts;
  insertCards(*status, store, everyCard(store.records), accepted, facts);
  if (prefdlDir) *prefdlDir = store.dir;
  return status;
}

int runStatus(StatusOptions const& options, std::ostream& out) {
  std::vector<CardRequest> requests = namedCards(options.cards);
  OpenedStore const store = openStore(options.storeDir);
  if (requests.empty()) requests = everyCard(store.records);
  if (options.cellId) Cell::cellIdIs(*options.cellId);

  HwEpoch::Status::Ptr const status = HwEpoch::statusFactory("status");
  // Both before any card: insertion compares each card with them.
  if (options.variant) status->swiVariantIs(*options.variant);
  if (options.maxHwEpoch) status->maxHwEpochIs(*options.maxHwEpoch);

  std::vector<std::string> accepted;
  CardFacts facts;
  std::vector<Refusal> const refusals = insertCards(*status, store, requests, accepted, facts);
  // "-": the capture is standard output (for `hwepoch log -` in a pipe), and the report, which
  // would break it, goes to standard error.
  bool const streamToOut = options.streamFile && *options.streamFile == "-";
  if (streamToOut) {
    writeStatusCapture(status, out);
  } else if (options.streamFile) {
    writeCaptureFile(status, *options.streamFile);
  }
  if (options.textfile) {
    Metrics metrics;
    metrics.statusIs(*status, facts);
    writeFileAtomically(*options.textfile, metrics.text());
  }
  out.flush();
  writeReport(streamToOut ? std::cerr : out,
              statusReport(*status, options.storeDir, accepted, refusals), options.json);
  if (refusals.empty()) return kExitOk;
  summariseRefusals(refusals);
  return kExitRefused;
}

}  // namespace HwEpochTool
