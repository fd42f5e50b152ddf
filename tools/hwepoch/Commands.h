// The subcommands of `hwepoch`, each taking its parsed options and writing its report to `out`.
//
// main.cpp wires the command line to these; each returns kExitOk or kExitRefused and throws
// UsageError or InputError (ToolError.h) for what keeps it from deciding anything.
//
// Ownership: options are plain values owned by the caller. Threads: the tool's one thread (card
// insertion redirects the process's standard output while it runs).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "HwEpoch/HwEpoch.h"
#include "Kiv/generic/GenericIf.h"
#include "Kiv/types/KivType.h"
#include "Output.h"
#include "Store.h"
#include "ToolError.h"

namespace HwEpochTool {

struct StatusOptions {
  std::optional<std::string> storeDir;  // none: the sample chassis built into the tool
  std::optional<HwEpoch::SwiVariant> variant;
  std::optional<std::string> maxHwEpoch;  // a well-formed epoch (checked by the parser)
  std::optional<int> cellId;              // positive (checked by the parser)
  std::vector<std::string> cards;         // CARD or CARD=EPOCH; none: every card of the store
  bool json = false;
  // Where to write the resulting Status's full state as an attribute-log capture (the records a
  // peer receives when it connects; `hwepoch log` prints them). None: no capture. "-": standard
  // output, the report then going to standard error.
  std::optional<std::string> streamFile;
  // Where to write the Status's metrics in the text exposition format (for a collector of text
  // files), replacing the file at once. None: no metrics.
  std::optional<std::string> textfile;
};

// Empty for an epoch as a person writes one (HwEpoch::isEpochText: "02.00", not " 02.00",
// "-1.00" or "02.00junk"); otherwise the malformed-epoch message.
std::string epochProblem(std::string const& text);

// Builds a Status, inserts the cards and reports the store (saying so when it is the sample
// chassis), the system, the cards and the refusals, each refusal with its reason in plain words.
// kExitRefused when a card was refused. UsageError for a card argument without a name, with an
// epoch that is not one, or a card named twice; InputError for a store that cannot be read.
int runStatus(StatusOptions const& options, std::ostream& out);

// A new Status with every card of the store inserted in name order, as `status` builds it (the
// sample chassis without a folder); refused cards are left out. `prefdlDir`, when given,
// receives the store the cards were read from. InputError for a store that cannot be read.
HwEpoch::Status::Ptr storeStatus(std::optional<std::string> const& storeDir,
                                 HwEpoch::PrefdlDir::Ptr* prefdlDir = nullptr);

// A store ready for card insertion: its records, its name for messages ("the store DIR" or the
// built-in sample chassis) and the prefdl directory the library reads the records from.
struct OpenedStore {
  Store records;
  std::string name;
  HwEpoch::PrefdlDir::Ptr dir;
};

// The folder's store, or the sample chassis without one. InputError when it cannot be read.
OpenedStore openStore(std::optional<std::string> const& storeDir);

struct CardFacts;  // Metrics.h

// Inserts `card`, with the caller's `epoch` (empty for none), into `status` as `status` does:
// empty when the card is there afterwards, otherwise why it was refused, in plain words
// (RefusalReason.h). `facts`, when given, learns where the card's epoch came from or the class
// of its refusal.
std::string insertCard(HwEpoch::Status& status, OpenedStore const& store, std::string const& card,
                       std::string const& epoch, CardFacts* facts = nullptr);

struct PrefdlOptions {
  std::string file;  // "-" for standard input
  bool json = false;
};

// Decodes one record. kExitRefused, with one line on standard error, when it is malformed.
int runPrefdl(PrefdlOptions const& options, std::ostream& out);

struct FeaturesOptions {
  bool json = false;
};

// The built-in feature table map of a new Status, one row per variant and epoch (the major as an
// epoch text, "01.00").
int runFeatures(FeaturesOptions const& options, std::ostream& out);

// The generic value of a registered type from the text a person writes (GenericCommands.cpp): an
// enumerator by its bare name or its quoted text form, anything else in its text form. An unknown
// enumerator raises Kiv::RangeException naming the value and the names there are.
Kiv::GenericIf::Ptr valueFromText(Kiv::KivType const& type, std::string const& text);

// Calls `fn(feature)` for the five features, in feature order.
template <class Fn>
void forEachFeature(Fn&& fn) {
  for (auto f = 0U; f < static_cast<unsigned>(HwEpoch::EpochFeature::maxFeature); ++f) {
    fn(static_cast<HwEpoch::EpochFeature>(f));
  }
}

// `leading` followed by the five feature columns, in feature order: the card and table-map reports
// share them.
std::vector<Column> withFeatureColumns(std::vector<Column> leading);

// Appends the five modes to a row, in the order of withFeatureColumns(); `modeOf(feature)` gives
// each.
template <class ModeOf>
void appendFeatureModes(std::vector<Value>& row, ModeOf&& modeOf) {
  forEachFeature([&](HwEpoch::EpochFeature feature) {
    row.emplace_back(HwEpoch::stringValue(modeOf(feature)).stdString());
  });
}

}  // namespace HwEpochTool
