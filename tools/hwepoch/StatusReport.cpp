// `hwepoch status`: a fresh Status, the cards inserted one by one the way the host component does
// it, and what the system decided.
#include <iostream>
#include <set>

#include "Brenvo/Cell.h"
#include "Commands.h"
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
  std::string reason;  // the last level-0 trace of the insertion
};

// The cards named on the command line, in their order.
std::vector<CardRequest> namedCards(std::vector<std::string> const& arguments) {
  std::vector<CardRequest> requests;
  std::set<std::string> named;
  for (std::string const& argument : arguments) {
    std::size_t const equals = argument.find('=');
    CardRequest request{argument.substr(0, equals),
                        equals == std::string::npos ? "" : argument.substr(equals + 1)};
    if (request.card.empty()) throw UsageError("card argument '" + argument + "' names no card");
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
  for (StoreRecord const& r : store) dir->prefdlIs(r.card, r.record);
  return dir;
}

// Inserts every card; gives the refused ones and appends the accepted ones to `accepted`.
std::vector<Refusal> insertCards(HwEpoch::Status& status, HwEpoch::PrefdlDir::PtrConst const& dir,
                                 std::vector<CardRequest> const& requests,
                                 std::vector<std::string>& accepted) {
  std::vector<Refusal> refusals;
  StdoutToStderr const quietReaders;
  for (CardRequest const& request : requests) {
    InsertionTrace const trace;
    status.doInsertCardStatus(request.card, request.epoch, dir);
    if (status.card(request.card)) {
      accepted.push_back(request.card);
    } else {
      refusals.push_back(
          {request.card, trace.texts().empty() ? "refused without a trace" : trace.texts().back()});
    }
  }
  return refusals;
}

Report statusReport(HwEpoch::Status const& status, std::vector<std::string> const& accepted,
                    std::vector<Refusal> const& refusals) {
  Report report;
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
  std::cerr << "hwepoch: " << refusals.size() << (refusals.size() == 1 ? " card" : " cards")
            << " refused:";
  for (Refusal const& r : refusals) std::cerr << ' ' << r.card;
  std::cerr << '\n';
}

}  // namespace

HwEpoch::Status::Ptr storeStatus(std::optional<std::string> const& storeDir,
                                 HwEpoch::PrefdlDir::Ptr* prefdlDir) {
  Store const store = storeDir ? loadStoreDirectory(*storeDir) : sampleStore();
  HwEpoch::Status::Ptr const status = HwEpoch::statusFactory("status");
  HwEpoch::PrefdlDir::Ptr const dir = prefdlDirOf(store);
  std::vector<std::string> accepted;
  insertCards(*status, dir, everyCard(store), accepted);
  if (prefdlDir) *prefdlDir = dir;
  return status;
}

int runStatus(StatusOptions const& options, std::ostream& out) {
  std::vector<CardRequest> requests = namedCards(options.cards);
  Store const store = options.storeDir ? loadStoreDirectory(*options.storeDir) : sampleStore();
  if (requests.empty()) requests = everyCard(store);
  if (options.cellId) Cell::cellIdIs(*options.cellId);

  HwEpoch::Status::Ptr const status = HwEpoch::statusFactory("status");
  // Both before any card: insertion compares each card with them.
  if (options.variant) status->swiVariantIs(*options.variant);
  if (options.maxHwEpoch) status->maxHwEpochIs(*options.maxHwEpoch);

  std::vector<std::string> accepted;
  std::vector<Refusal> const refusals =
      insertCards(*status, prefdlDirOf(store), requests, accepted);
  writeReport(out, statusReport(*status, accepted, refusals), options.json);
  if (refusals.empty()) return kExitOk;
  out.flush();
  summariseRefusals(refusals);
  return kExitRefused;
}

}  // namespace HwEpochTool
