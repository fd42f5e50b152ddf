// The Status procedures that derive and query epochs from the cards.
//
// The walks over the cards compare epoch majors as numbers: a card's `hwEpoch` text is parsed
// once, when it is set, and its major kept beside the card in the Status's `card` collection
// (`CardStatus::kivAttributeStored`), so a recomputation reads that collection's entry array
// front to back and compares two integers per card.
#include "HwEpoch/SystemEpoch.h"

#include <cstdint>

#include "HwEpoch/FeatureTables.h"
#include "HwEpoch/HwEpochTrace.h"

namespace HwEpoch {

namespace {

// The ids of `CardStatus::hwEpoch` and `Status::card`, as their tables give them.
#define HWEPOCH_SCALAR(name, Upper, id, ...) constexpr Kiv::AttributeId k##Upper##AttrId = id;
#include "HwEpoch/CardStatus.def"
#define HWEPOCH_COLLECTION(name, Upper, id, ...) constexpr Kiv::AttributeId k##Upper##AttrId = id;
#include "HwEpoch/Status.def"

// The word a card keeps beside it in its Status's `card` collection: its epoch major with
// kHasEpoch, kNotAnEpoch for a text that is not an epoch, 0 for an empty one.
constexpr std::uint64_t kHasEpoch = std::uint64_t(1) << 32;
constexpr std::uint64_t kNotAnEpoch = std::uint64_t(1) << 33;

std::uint64_t epochTag(Kiv::String8 const& epoch) {
  if (epoch.empty()) return 0;
  U32 major = 0;
  U32 minor = 0;
  return tryParseEpoch(epoch, &major, &minor) ? kHasEpoch | major : kNotAnEpoch;
}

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

}  // namespace

void CardStatus::kivAttributeStored(Kiv::AttributeId id) const noexcept {
  if (id != kHwEpochAttrId) return;
  Status* const status = dynamic_cast<Status*>(parent());
  if (!status || parentAttrId() != kCardAttrId) return;  // not (or no longer) a card of a Status
  // An epoch text is parsed here, once per text, and never by the walks.
  status->card_.tagIs(name(), epochTag(hwEpoch_));
}

// The walks over a Status's cards, on the epoch majors kept beside them.
struct SystemEpochWalk {
  // The system epoch's walk: the running value r starts at the zero epoch, and each card raises
  // it to the card's epoch while r is not above `maxHwEpoch` and the card's major is above r's.
  // So r is the highest card epoch (the first met on equal majors) or, once it rose above
  // `maxHwEpoch`, the epoch that first did. `maxHwEpoch` is read at the first card that has an
  // epoch, and a text that is not an epoch raises Kiv::RangeException there.
  //
  // A card without an epoch (never set, or set to a text that is not one) is passed over; with
  // `traceSkipped` the latter is traced.
  static Kiv::String8 cardsEpoch(Status const& status, CardChange const* change,
                                 bool traceSkipped) {
    // Read up front, refused only where the walk would first compare with it.
    U32 maxMajor = 0;
    U32 maxMinor = 0;
    bool const maxIsEpoch = tryParseEpoch(status.maxHwEpoch(), &maxMajor, &maxMinor);
    CardStatus const* const changed = change ? change->card : nullptr;
    bool const changedTakenOut = change && change->removed;
    U32 r = 0;
    CardStatus const* rCard = nullptr;  // the card r was taken from; none: the zero epoch
    bool rIsChange = false;
    bool seenEpoch = false;
    status.card_.forEachTagged([&](CardStatus const* c, std::uint64_t tag) {
      if (c == changed) {
        if (changedTakenOut) return;
        tag = kHasEpoch | change->major;
      } else if (!(tag & kHasEpoch)) {
        if (traceSkipped && (tag & kNotAnEpoch)) traceNotAnEpoch(*c);
        return;
      }
      if (!seenEpoch) {
        if (!maxIsEpoch) majorOf(status.maxHwEpoch());  // raises the range error
        seenEpoch = true;
      }
      U32 const major = static_cast<U32>(tag);
      if (r <= maxMajor && r < major) {
        r = major;
        rCard = c;
        rIsChange = c == changed;
      }
    });
    if (change && !changed && !change->removed) {
      // A new card comes last.
      if (!seenEpoch && !maxIsEpoch) majorOf(status.maxHwEpoch());
      if (r <= maxMajor && r < change->major) return change->epoch;
    }
    if (rIsChange) return change->epoch;
    return rCard ? rCard->hwEpoch() : Kiv::String8("00.00");
  }

  [[gnu::noinline]] static void traceNotAnEpoch(CardStatus const& c) {
    HWEPOCH_TRACE(0, "doCalculateSystemEpoch"
                         << " card " << c.name() << " hwEpoch=" << c.hwEpoch()
                         << " is not a hardware epoch!");
  }

  // The end of doCalculateSystemEpoch, with the walk's result r (variants but `international`).
  static void settle(Status& status, Kiv::String8 const& r) {
    // A current value that is not an epoch (written from outside) is simply replaced.
    Kiv::String8 const& current = status.systemHwEpoch();
    if (!current.empty() && status.featureSize() != 0 && isWellFormedEpoch(current) &&
        epochCmp(r, current) == 0) {
      return;
    }
    // Refuse before changing anything an epoch that no feature table covers.
    featureModeBlock(r, status.swiVariant());
    status.systemHwEpochIs(r);
    status.doSetFeatureStatus(status.systemHwEpoch(), status.swiVariant());
  }

  static std::uint64_t cardChanges(Status const& status) { return status.card_.changes(); }

  // The highest card epoch, the first met on equal majors; "00.00" without one.
  static Kiv::String8 maxCardEpoch(Status const& status) {
    U32 best = 0;
    CardStatus const* bestCard = nullptr;
    status.card_.forEachTagged([&](CardStatus const* c, std::uint64_t tag) {
      if ((tag & kHasEpoch) && best < static_cast<U32>(tag)) {
        best = static_cast<U32>(tag);
        bestCard = c;
      }
    });
    return bestCard ? bestCard->hwEpoch() : Kiv::String8("00.00");
  }
};

void Status::doCalculateSystemEpoch() {
  if (swiVariant() == SwiVariant::international) {
    systemHwEpochIs("00.00");
    doSetFeatureStatus(systemHwEpoch(), swiVariant());
    return;
  }
  SystemEpochWalk::settle(*this, SystemEpochWalk::cardsEpoch(*this, nullptr, true));
}

Kiv::String8 Status::getMaxCardEpoch() const {
  return SystemEpochWalk::maxCardEpoch(*this);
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
      featureModeBlock(SystemEpochWalk::cardsEpoch(*this, &change, false), swiVariant());
    }
  }
  cardDel(cardName);
  doCalculateSystemEpoch();
}

PlannedSystemEpoch planSystemEpochWithCard(Status const& status, Kiv::Name const& cardName,
                                           Kiv::String8 const& epoch) {
  PlannedSystemEpoch plan{"00.00", SystemEpochWalk::cardChanges(status), status.maxHwEpoch(),
                          status.swiVariant()};
  if (status.swiVariant() == SwiVariant::international) return plan;
  CardStatus::Ptr const c = status.card(cardName);
  CardChange const change{c.ptr(), false, majorOf(epoch), epoch};
  plan.epoch = SystemEpochWalk::cardsEpoch(status, &change, true);
  featureModeBlock(plan.epoch, status.swiVariant());
  return plan;
}

void settlePlannedSystemEpoch(Status& status, PlannedSystemEpoch const& plan,
                              std::uint64_t ownChanges) {
  bool const asPlanned = plan.swiVariant != SwiVariant::international &&
                         SystemEpochWalk::cardChanges(status) == plan.cardChanges + ownChanges &&
                         status.swiVariant() == plan.swiVariant &&
                         status.maxHwEpoch() == plan.maxHwEpoch;
  if (asPlanned) {
    SystemEpochWalk::settle(status, plan.epoch);
  } else {
    status.doCalculateSystemEpoch();
  }
}

// No part of this system reads the configuration or software-version files, and no card is
// removed here; these members exist so that the interface is complete for those who call them
// by name.
void Status::doRemoveAllCardStatus() {}
void Status::doLoadStatus() {}
void Status::doLoadSwiVersion() {}
void Status::doDebugLoadSwiVersion(SwiVariant, Kiv::String8) {}

}  // namespace HwEpoch
