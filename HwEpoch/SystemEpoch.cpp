// The Status procedures that derive and query epochs from the cards.
//
// The walks over the cards compare epoch majors as numbers: a card's `hwEpoch` text is parsed
// once, when it is set, and its major kept beside the card in the Status's `card` collection
// (`CardStatus::kivAttributeStored`).
//
// The system epoch's walk has a closed form: the running value is the highest major met so far
// until a card above `maxHwEpoch` is met, and then stays at that card. So its result is the first
// card (in the collection's order) above `maxHwEpoch` when there is one, and otherwise the first
// card of the highest major (the zero epoch when that major is 0). The Status keeps an index of
// its cards by major, each major's cards by their place in the collection's order
// (`SystemEpochIndex`), so that result is found by looking at the first card of a few majors, not
// by visiting every card: inserting N cards one by one costs N log N, not N squared. The index is
// kept lazily: a stored epoch adds the card under its new major, and an entry whose card left or
// moved to another major is dropped when a lookup meets it (each entry is checked against the
// collection before it is believed). When the collection's places move (its dead entries are
// squeezed out) or the dropped entries could outnumber the cards, the index is built again from
// one walk. Cards whose text is not an epoch are traced by every walk, so while the Status holds
// one, the walk itself runs.
#include "HwEpoch/SystemEpoch.h"

#include <cstdint>
#include <iterator>
#include <map>
#include <set>

#include "HwEpoch/EntityRows.h"
#include "HwEpoch/FeatureTables.h"
#include "HwEpoch/HwEpochTrace.h"

namespace HwEpoch {

namespace {

// The ids of `CardStatus::hwEpoch` and `Status::card`, as their tables give them.
constexpr Kiv::AttributeId kHwEpochAttrId = rowId<CardStatus>("hwEpoch");
constexpr Kiv::AttributeId kCardAttrId = rowId<Status>("card");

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

// A Status's cards by epoch major, each major's cards by their place in the `card` collection
// (whose order is the walks' order). An entry is a claim to be checked: the card at that place
// may have left or changed its epoch since (see the file comment).
struct SystemEpochIndex {
  using Places = std::set<std::size_t>;
  std::map<U32, Places> byMajor;  // cards with an epoch, by major
  Places notAnEpoch;              // cards whose text is not an epoch
  std::size_t entries = 0;        // in byMajor and notAnEpoch together
  std::uint64_t layout = 0;       // the collection's layout the places belong to
  bool stale = true;              // to be built again before it is used

  template <class Cards>
  void build(Cards const& cards) {
    byMajor.clear();
    notAnEpoch.clear();
    entries = 0;
    cards.forEachPositioned(
        [this](std::size_t place, CardStatus const*, std::uint64_t tag) { note(place, tag); });
    layout = cards.layout();
    stale = false;
  }

  // A card at `place` stored an epoch whose word is `tag`.
  void note(std::size_t place, std::uint64_t tag) {
    if (tag & kHasEpoch) {
      Places& p = byMajor[static_cast<U32>(tag)];
      p.insert(p.end(), place);
    } else if (tag & kNotAnEpoch) {
      notAnEpoch.insert(notAnEpoch.end(), place);
    } else {
      return;
    }
    ++entries;
  }

  // Makes the index fit to use for `cards`.
  template <class Cards>
  void refresh(Cards const& cards) {
    if (stale || layout != cards.layout() || entries > 2 * cards.size() + 64) build(cards);
  }

  // The first card of `major` in the collection's order other than the one at `skip`; drops
  // the entries it passes that no longer hold. kNoPosition when there is none.
  template <class Cards>
  std::size_t first(Cards const& cards, Places& places, U32 major, std::size_t skip) {
    for (auto it = places.begin(); it != places.end();) {
      std::uint64_t tag = 0;
      if (!cards.memberAt(*it, &tag) || !(tag & kHasEpoch) || static_cast<U32>(tag) != major) {
        it = places.erase(it);
        --entries;
        continue;
      }
      if (*it != skip) return *it;
      ++it;
    }
    return Kiv::HashMapGeneric::kNoPosition;
  }

  // True while some card's text is not an epoch.
  template <class Cards>
  bool holdsTextsThatAreNotEpochs(Cards const& cards) {
    for (auto it = notAnEpoch.begin(); it != notAnEpoch.end();) {
      std::uint64_t tag = 0;
      if (cards.memberAt(*it, &tag) && (tag & kNotAnEpoch)) return true;
      it = notAnEpoch.erase(it);
      --entries;
    }
    return false;
  }
};

void CardStatus::kivAttributeStored(Kiv::AttributeId id) const noexcept {
  if (id != kHwEpochAttrId) return;
  Status* const status = dynamic_cast<Status*>(parent());
  if (!status || parentAttrId() != kCardAttrId) return;  // not (or no longer) a card of a Status
  // An epoch text is parsed here, once per text, and never by the walks.
  std::uint64_t const tag = epochTag(hwEpoch_);
  status->card_.tagIs(name(), tag);
  if (SystemEpochIndex* const index = status->epochIndex_.get(); index && !index->stale) {
    std::size_t const place = status->card_.position(name());
    try {
      if (place != Kiv::HashMapGeneric::kNoPosition) index->note(place, tag);
    } catch (...) {  // no room for the entry: the next lookup builds the index again
      index->stale = true;
    }
  }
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
    SystemEpochIndex& index = indexOf(status);
    index.refresh(status.card_);
    if (traceSkipped && index.holdsTextsThatAreNotEpochs(status.card_)) {
      return walk(status, change, traceSkipped);
    }
    return indexedCardsEpoch(status, index, change);
  }

  static SystemEpochIndex& indexOf(Status const& status) {
    if (!status.epochIndex_) status.epochIndex_ = std::make_shared<SystemEpochIndex>();
    return *status.epochIndex_;
  }

  // The walk's result, from the index: the first card above `maxHwEpoch`, else the first card of
  // the highest major, the change taken in its place (an existing card at its place, a new one
  // after every other).
  static Kiv::String8 indexedCardsEpoch(Status const& status, SystemEpochIndex& index,
                                        CardChange const* change) {
    constexpr std::size_t kNone = Kiv::HashMapGeneric::kNoPosition;
    auto const& cards = status.card_;
    U32 maxMajor = 0;
    U32 maxMinor = 0;
    bool const maxIsEpoch = tryParseEpoch(status.maxHwEpoch(), &maxMajor, &maxMinor);
    // The change as a candidate: its place (a new card comes after every other) and its major.
    std::size_t changePlace = kNone;
    bool const changeCounts = change && !change->removed;
    if (change && change->card) changePlace = cards.position(change->card->name());
    std::size_t const candidatePlace = change && change->card ? changePlace : kNone - 1;
    if (!maxIsEpoch) {
      // The walk refuses such a `maxHwEpoch` at the first card with an epoch.
      bool anyEpoch = changeCounts;
      for (auto it = index.byMajor.begin(); !anyEpoch && it != index.byMajor.end(); ++it) {
        anyEpoch = index.first(cards, it->second, it->first, changePlace) != kNone;
      }
      if (anyEpoch) majorOf(status.maxHwEpoch());  // raises the range error
      return Kiv::String8("00.00");
    }
    auto textAt = [&](std::size_t place) {
      std::uint64_t tag = 0;
      return cards.memberAt(place, &tag)->hwEpoch();
    };
    // The first card above `maxHwEpoch`, in the collection's order.
    std::size_t above = kNone;
    for (auto it = index.byMajor.upper_bound(maxMajor); it != index.byMajor.end();) {
      std::size_t const place = index.first(cards, it->second, it->first, changePlace);
      if (place < above) above = place;
      it = it->second.empty() ? index.byMajor.erase(it) : std::next(it);
    }
    bool const changeAbove = changeCounts && change->major > maxMajor;
    if (changeAbove && candidatePlace < above) return change->epoch;
    if (above != kNone) return textAt(above);
    // Otherwise the first card of the highest major; major 0 never raises the running value.
    for (auto it = index.byMajor.upper_bound(maxMajor); it != index.byMajor.begin();) {
      --it;
      if (it->first == 0) break;
      std::size_t const place = index.first(cards, it->second, it->first, changePlace);
      if (place == kNone) continue;
      if (changeCounts &&
          (change->major > it->first || (change->major == it->first && candidatePlace < place))) {
        return change->epoch;
      }
      return textAt(place);
    }
    if (changeCounts && change->major > 0) return change->epoch;
    return Kiv::String8("00.00");
  }

  // The walk itself, card by card: what the index stands for, and the way while some card's text
  // is not an epoch (each such card is traced).
  static Kiv::String8 walk(Status const& status, CardChange const* change, bool traceSkipped) {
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
    SystemEpochIndex& index = indexOf(status);
    index.refresh(status.card_);
    for (auto it = index.byMajor.end(); it != index.byMajor.begin();) {
      --it;
      if (it->first == 0) break;
      std::size_t const place =
          index.first(status.card_, it->second, it->first, Kiv::HashMapGeneric::kNoPosition);
      if (place == Kiv::HashMapGeneric::kNoPosition) continue;
      std::uint64_t tag = 0;
      return status.card_.memberAt(place, &tag)->hwEpoch();
    }
    return Kiv::String8("00.00");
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
