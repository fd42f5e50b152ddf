// The Status procedures that derive and query epochs from the cards.
//
// The walks over the cards compare epoch majors as numbers: each card reads its `hwEpoch` text
// once per text it holds (`CardStatus::kivHwEpochMajor`), so a recomputation costs a comparison
// of two integers per card, not two parses.
#include "HwEpoch/SystemEpoch.h"
#include "HwEpoch/FeatureTables.h"
#include "HwEpoch/HwEpochTrace.h"

namespace HwEpoch {

void CardStatus::kivReadHwEpoch() const {
  kivReadHwEpoch_ = hwEpoch_;
  kivReadIsEpoch_ = isWellFormedEpoch(hwEpoch_);
  kivReadMajor_ = 0;
  U32 minor = 0;
  if (kivReadIsEpoch_) parseEpoch(hwEpoch_, &kivReadMajor_, &minor);
}

namespace {

U32 majorOf(Kiv::String8 const& epoch) {
  U32 major = 0;
  U32 minor = 0;
  parseEpoch(epoch, &major, &minor);
  return major;
}

// A change to the cards that a walk is to assume before it is made: `card` taken out, or `card`
// (or a new card, put last, where the collection puts a new member) taken at `epoch`.
struct CardChange {
  CardStatus const* card;  // null for a card not yet present
  bool removed;
  U32 major;
  Kiv::String8 epoch;
};

// The system epoch's walk: the running value r starts at the zero epoch, and each card raises it
// to the card's epoch while r is not above `maxHwEpoch` and the card's major is above r's. So r
// is the highest card epoch (the first met on equal majors) or, once it rose above `maxHwEpoch`,
// the epoch that first did. `maxHwEpoch` is read at the first card that has an epoch, and a
// text that is not an epoch raises Kiv::RangeException there.
//
// A card without an epoch (never set, or set to a text that is not one) is passed over; with
// `traceSkipped` the latter is traced.
Kiv::String8 cardsEpoch(Status const& status, CardChange const* change, bool traceSkipped) {
  U32 r = 0;
  Kiv::String8 rText = "00.00";
  U32 maxMajor = 0;
  bool maxRead = false;
  // The card's text is read only when it raises r (a walk that changes nothing reads none).
  auto const visit = [&](U32 major, auto const& text) {
    if (!maxRead) {
      maxMajor = majorOf(status.maxHwEpoch());
      maxRead = true;
    }
    if (r <= maxMajor && r < major) {
      r = major;
      rText = text();
    }
  };
  for (Status::CardIterator it = status.cardIterator(); it; ++it) {
    CardStatus const& c = *it.value();
    if (change && change->card == &c) {
      if (!change->removed) visit(change->major, [&] { return change->epoch; });
      continue;
    }
    U32 major = 0;
    if (c.kivHwEpochMajor(&major)) {
      visit(major, [&] { return c.hwEpoch(); });
    } else if (traceSkipped && !c.hwEpoch().empty()) {
      HWEPOCH_TRACE(0, "doCalculateSystemEpoch"
                           << " card " << c.name() << " hwEpoch=" << c.hwEpoch()
                           << " is not a hardware epoch!");
    }
  }
  if (change && !change->card && !change->removed) {
    visit(change->major, [&] { return change->epoch; });
  }
  return rText;
}

}  // namespace

void Status::doCalculateSystemEpoch() {
  if (swiVariant() == SwiVariant::international) {
    systemHwEpochIs("00.00");
    doSetFeatureStatus(systemHwEpoch(), swiVariant());
    return;
  }
  Kiv::String8 const r = cardsEpoch(*this, nullptr, true);
  // A current value that is not an epoch (written from outside) is simply replaced.
  if (!systemHwEpoch().empty() && featureSize() != 0 && isWellFormedEpoch(systemHwEpoch()) &&
      epochCmp(r, systemHwEpoch()) == 0) {
    return;
  }
  // Refuse before changing anything an epoch that no feature table covers.
  featureModeBlock(r, swiVariant());
  systemHwEpochIs(r);
  doSetFeatureStatus(systemHwEpoch(), swiVariant());
}

Kiv::String8 Status::getMaxCardEpoch() const {
  U32 best = 0;
  Kiv::String8 result = "00.00";
  for (CardIterator it = cardIterator(); it; ++it) {
    CardStatus const& c = *it.value();
    U32 major = 0;
    if (c.kivHwEpochMajor(&major) && best < major) {
      best = major;
      result = c.hwEpoch();
    }
  }
  return result;
}

Kiv::String8 Status::getCardHwEpoch(Kiv::String8 cardName) const {
  CardStatus::Ptr const c = card(cardName);
  return c ? c->hwEpoch() : Kiv::String8();
}

// The system epoch without the card is worked out first: when it cannot be (a `maxHwEpoch`
// that is not an epoch, or a remaining card above what the feature tables cover), the call
// raises Kiv::RangeException and the card stays, so the system epoch always matches the cards.
void Status::doRemoveCardStatus(Kiv::String8 cardName) {
  if (swiVariant() != SwiVariant::international) {
    if (CardStatus::Ptr const c = card(cardName)) {
      CardChange const change{c.ptr(), true, 0, Kiv::String8()};
      featureModeBlock(cardsEpoch(*this, &change, false), swiVariant());
    }
  }
  cardDel(cardName);
  doCalculateSystemEpoch();
}

// Checks, before a card is inserted or updated, that the system epoch can be worked out with
// the card at `epoch`; gives the system epoch it would be, or raises Kiv::RangeException.
Kiv::String8 systemEpochWithCard(Status const& status, Kiv::Name const& cardName,
                                 Kiv::String8 const& epoch) {
  if (status.swiVariant() == SwiVariant::international) return "00.00";
  CardStatus::Ptr const c = status.card(cardName);
  CardChange const change{c.ptr(), false, majorOf(epoch), epoch};
  Kiv::String8 r = cardsEpoch(status, &change, false);
  featureModeBlock(r, status.swiVariant());
  return r;
}

// No part of this system reads the configuration or software-version files, and no card is
// removed here; these members exist so that the interface is complete for those who call them
// by name.
void Status::doRemoveAllCardStatus() {}
void Status::doLoadStatus() {}
void Status::doLoadSwiVersion() {}
void Status::doDebugLoadSwiVersion(SwiVariant, Kiv::String8) {}

}  // namespace HwEpoch
