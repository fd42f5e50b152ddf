// Status::doInsertCardStatus: how a card enters the system's epoch bookkeeping.
//
// The card's epoch comes from the best source there is for it: the boot-loader probe (every
// card "02.00"), the hardware for the fixed system and the supervisor this code runs on, the
// caller for the other supervisor, the prefdl store for every other card. The more restrictive of
// that epoch and the caller's wins; a card above maxHwEpoch is refused (except with the
// `international` variant). Every step and every refusal is traced at level 0, each record naming
// doInsertCardStatus as its function (so the traces are written in its body, and the helpers
// below only say what went wrong); a refusal leaves the entities as they were and nothing is
// raised to the caller.
#include <climits>
#include <memory>
#include <string_view>

#include "Brenvo/Cell.h"
#include "HwEpoch/FeatureTables.h"
#include "HwEpoch/HwEpochTrace.h"
#include "HwEpoch/SystemEpoch.h"
#include "HwEpoch/prefdl/HardwareReader.h"
#include "HwEpoch/prefdl/PrefdlReader.h"

namespace HwEpoch {

namespace {

bool contains(Kiv::String8 const& text, Kiv::String8 const& part) {
  return text.view().find(part.view()) != std::string_view::npos;
}

Kiv::String8 epochOfMajor(int major) {
  return Kiv::format("%02d.00", major);
}

// A card's identification record, read from the hardware or taken from the store, with what its
// trace dump shows.
struct Record {
  std::unique_ptr<char[]> buffer;  // the hardware record's buffer; empty for a stored record
  char const* text = nullptr;
  int length = 0;  // -1: too long for the reader, so malformed
  char const* dumpPrefix = "";
  Kiv::String8 dump;
};

// Why the hardware gave no record.
enum class HardwareFailure { none, toolMismatch, readFailed };

// The fixed system or the own supervisor: the record is read through the verified tools. On a
// tool that does not match, `failedTool` names it.
HardwareFailure recordFromHardware(Record* record, std::string* failedTool) {
  if (std::optional<ToolCheckFailure> failure = checkToolTable()) {
    *failedTool = failure->path;
    return HardwareFailure::toolMismatch;
  }
  record->buffer = std::make_unique<char[]>(kPrefdlBufferSize);
  if (getPrefdlFromHardware(record->buffer.get()) == -1) return HardwareFailure::readFailed;
  // The whole buffer is offered: the zero bytes after the record end the walk. The dump shows
  // the record up to its first zero byte.
  record->text = record->buffer.get();
  record->length = kPrefdlReadLength;
  record->dumpPrefix = "doInsertCardStatus dump prefdl:";
  record->dump = Kiv::String8(record->buffer.get());
  return HardwareFailure::none;
}

// Any other card: the stored record, whole.
void recordFromStore(PrefdlInfo const& entry, Record* record) {
  record->dump = entry.prefdl();
  record->text = record->dump.charPtr();
  // A record longer than the reader can address is malformed by definition.
  record->length = record->dump.length() > static_cast<std::size_t>(INT_MAX)
                       ? -1
                       : static_cast<int>(record->dump.length());
  record->dumpPrefix = "doInsertCardStatus dump prefdl: ";
}

}  // namespace

// An empty `hwEpoch` means the caller does not know the card's epoch: on the hardware and store
// paths the card's own epoch then stands, and the other supervisor cannot be placed. A non-empty
// `hwEpoch` that is not an epoch, a null `prefdlDir` or a store without the card's entry (on the
// store path), a `maxHwEpoch` that is not an epoch, an epoch above the feature tables, and a card
// with which the system epoch could not be worked out (another card placed above the feature
// tables by other means) are refused like the other failures: a level-0 trace, nothing changed.
// So when the call returns, the card, its modes, `systemHwEpoch` and the Status's modes all match
// the cards present; a card whose text is not an epoch is passed over by the recomputation.
void Status::doInsertCardStatus(Kiv::String8 cardName, Kiv::String8 hwEpoch,
                                PrefdlDir::PtrConst const& prefdlDir) {
  Kiv::String8 epoch;
  Kiv::String8 const ownSupervisor = Kiv::format("Supervisor%d", Cell::cellId());
  HWEPOCH_TRACE(0, "doInsertCardStatus"
                       << " card " << cardName << " hwEpoch=" << hwEpoch
                       << " maxHwEpoch=" << maxHwEpoch());
  if (!hwEpoch.empty() && !isWellFormedEpoch(hwEpoch)) {
    HWEPOCH_TRACE(0, "doInsertCardStatus"
                         << " card " << cardName << " hwEpoch=" << hwEpoch
                         << " is not a hardware epoch!");
    return;
  }

  Record record;
  if (bootLoaderProbeMatches()) {
    epoch = epochOfMajor(2);
  } else if (contains(cardName, "FixedSystem") || contains(cardName, ownSupervisor)) {
    std::string failedTool;
    switch (recordFromHardware(&record, &failedTool)) {
      case HardwareFailure::toolMismatch:
        HWEPOCH_TRACE(0, "__FUNCTION__: " << failedTool << " hash does not match!");
        return;
      case HardwareFailure::readFailed:
        HWEPOCH_TRACE(0, "doInsertCardStatus"
                             << " error in getting prefdl!");
        return;
      case HardwareFailure::none:
        break;
    }
  } else if (contains(cardName, "Supervisor")) {
    epoch = hwEpoch;
  } else {
    PrefdlInfo::Ptr const entry = prefdlDir ? prefdlDir->prefdl(cardName) : PrefdlInfo::Ptr();
    if (!prefdlDir) {
      HWEPOCH_TRACE(0, "doInsertCardStatus"
                           << " card " << cardName << " has no prefdl store!");
      return;
    }
    if (!entry) {
      HWEPOCH_TRACE(0, "doInsertCardStatus"
                           << " card " << cardName << " has no prefdl entry!");
      return;
    }
    recordFromStore(*entry, &record);
  }
  if (record.text) {
    int major = 0;
    if (record.length < 0 || readHeaders(record.text, record.length, &major) == -1) {
      HWEPOCH_TRACE(0, "doInsertCardStatus"
                           << " error in getting HwEpoch from Prefdl!");
      return;
    }
    HWEPOCH_TRACE(0, "doInsertCardStatus"
                         << " read Prefdl from hardware HwEpoch=" << major);
    HWEPOCH_TRACE(0, record.dumpPrefix << record.dump);
    epoch = epochOfMajor(major);
  }
  if (epoch.empty()) {
    HWEPOCH_TRACE(0, "Could not determine HwEpoch of card=" << cardName);
    return;
  }
  if (!hwEpoch.empty()) epoch = mostRestrictiveEpoch(epoch, hwEpoch);

  if (swiVariant() != SwiVariant::international) {
    if (!isWellFormedEpoch(maxHwEpoch())) {
      HWEPOCH_TRACE(0, "doInsertCardStatus"
                           << " card " << cardName << " maxHwEpoch=" << maxHwEpoch()
                           << " is not a hardware epoch!");
      return;
    }
    if (epochCmp(epoch, maxHwEpoch()) > 0) {
      HWEPOCH_TRACE(0, "doInsertCardStatus"
                           << " card " << cardName << "hwEpoch greater than maxHwEpoch!");
      return;
    }
    U32 major = 0;
    U32 minor = 0;
    parseEpoch(epoch, &major, &minor);
    if (!featureModeBlockFor(major, swiVariant())) {  // maxHwEpoch raised above the tables
      HWEPOCH_TRACE(0, "doInsertCardStatus"
                           << " card " << cardName << " hwEpoch=" << epoch
                           << " is above the highest epoch the feature tables cover!");
      return;
    }
  }
  // The system epoch with the card, worked out before anything changes (and so the refusal of a
  // card with which there would be none).
  PlannedSystemEpoch plan;
  try {
    plan = planSystemEpochWithCard(*this, cardName, epoch);
  } catch (Kiv::RangeException const& e) {
    HWEPOCH_TRACE(0, "doInsertCardStatus"
                         << " card " << cardName << " leaves no system epoch: " << e.what());
    return;
  }

  // The card's own changes to the `card` collection: its creation and its epoch's.
  std::uint64_t ownChanges = 0;
  CardStatus::Ptr c = card(cardName);
  if (!c) {
    c = cardIs(cardName);
    ++ownChanges;
  }
  if (!(c->hwEpoch() == epoch)) ++ownChanges;
  c->hwEpochIs(epoch);
  c->doSetFeatureStatus(epoch, swiVariant());
  settlePlannedSystemEpoch(*this, plan, ownChanges);
}

}  // namespace HwEpoch
