// Status::doInsertCardStatus: how a card enters the system's epoch bookkeeping.
//
// The card's epoch comes from the best source there is for it: the boot-loader probe (every
// card "02.00"), the hardware for the fixed system and the supervisor this code runs on, the
// caller for the other supervisor, the prefdl store for every other card. The more restrictive of
// that epoch and the caller's wins; a card above maxHwEpoch is refused (except with the
// `international` variant). Every step and every refusal is traced at level 0; a refusal leaves
// the entities as they were and nothing is raised to the caller.
#include <climits>
#include <memory>
#include <string_view>

#include "Brenvo/Cell.h"
#include "HwEpoch/FeatureTables.h"
#include "HwEpoch/HwEpochTrace.h"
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

// Reads the hardware epoch of a record (`length` -1: too long to read) and traces it with the
// record's dump. Gives the card's epoch, or an empty text after tracing that the record is
// malformed.
Kiv::String8 epochFromRecord(char const* text, int length, char const* dumpPrefix,
                             Kiv::String8 const& dump) {
  int major = 0;
  if (length < 0 || readHeaders(text, length, &major) == -1) {
    HWEPOCH_TRACE(0, "doInsertCardStatus"
                         << " error in getting HwEpoch from Prefdl!");
    return Kiv::String8();
  }
  HWEPOCH_TRACE(0, "doInsertCardStatus"
                       << " read Prefdl from hardware HwEpoch=" << major);
  HWEPOCH_TRACE(0, dumpPrefix << dump);
  return epochOfMajor(major);
}

// The fixed system or the own supervisor: the record is read from the hardware through the
// verified tools. Gives the card's epoch, or an empty text after tracing why there is none.
Kiv::String8 epochFromHardware() {
  if (std::optional<ToolCheckFailure> failure = checkToolTable()) {
    HWEPOCH_TRACE(0, "__FUNCTION__: " << failure->path << " hash does not match!");
    return Kiv::String8();
  }
  auto buffer = std::make_unique<char[]>(kPrefdlBufferSize);
  if (getPrefdlFromHardware(buffer.get()) == -1) {
    HWEPOCH_TRACE(0, "doInsertCardStatus"
                         << " error in getting prefdl!");
    return Kiv::String8();
  }
  // The whole buffer is offered: the zero bytes after the record end the walk. The dump shows
  // the record up to its first zero byte.
  return epochFromRecord(buffer.get(), kPrefdlReadLength,
                         "doInsertCardStatus dump prefdl:", Kiv::String8(buffer.get()));
}

// Any other card: the record comes from the store. Gives the card's epoch, or an empty text
// after tracing why there is none.
Kiv::String8 epochFromStore(Kiv::String8 const& cardName, PrefdlDir::PtrConst const& prefdlDir) {
  if (!prefdlDir) {
    HWEPOCH_TRACE(0, "doInsertCardStatus"
                         << " card " << cardName << " has no prefdl store!");
    return Kiv::String8();
  }
  PrefdlInfo::Ptr const entry = prefdlDir->prefdl(cardName);
  if (!entry) {
    HWEPOCH_TRACE(0, "doInsertCardStatus"
                         << " card " << cardName << " has no prefdl entry!");
    return Kiv::String8();
  }
  Kiv::String8 const text = entry->prefdl();
  // A record longer than the reader can address is malformed by definition.
  int const length =
      text.length() > static_cast<std::size_t>(INT_MAX) ? -1 : static_cast<int>(text.length());
  return epochFromRecord(text.charPtr(), length, "doInsertCardStatus dump prefdl: ", text);
}

}  // namespace

// An empty `hwEpoch` means the caller does not know the card's epoch: on the hardware and store
// paths the card's own epoch then stands, and the other supervisor cannot be placed. A non-empty
// `hwEpoch` that is not an epoch, a null `prefdlDir` or a store without the card's entry (on the
// store path), a `maxHwEpoch` that is not an epoch, and an epoch above the feature tables are
// refused like the other failures: a level-0 trace, nothing changed. Should the system epoch
// then fail to be recomputed because another card holds a text that is not an epoch, the card
// stays inserted and the failure is traced.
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

  if (bootLoaderProbeMatches()) {
    epoch = epochOfMajor(2);
  } else if (contains(cardName, "FixedSystem") || contains(cardName, ownSupervisor)) {
    epoch = epochFromHardware();
    if (epoch.empty()) return;
  } else if (contains(cardName, "Supervisor")) {
    epoch = hwEpoch;
  } else {
    epoch = epochFromStore(cardName, prefdlDir);
    if (epoch.empty()) return;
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

  CardStatus::Ptr c = card(cardName);
  if (!c) c = cardIs(cardName);
  c->hwEpochIs(epoch);
  c->doSetFeatureStatus(epoch, swiVariant());
  try {
    doCalculateSystemEpoch();
  } catch (Kiv::RangeException const& e) {
    HWEPOCH_TRACE(0, "doInsertCardStatus"
                         << " error in calculating the system epoch: " << e.what());
  }
}

}  // namespace HwEpoch
