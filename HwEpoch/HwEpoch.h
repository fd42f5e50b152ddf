// The types of namespace HwEpoch: the system's hardware-epoch record and everything it holds.
//
// - `Status`: the system record (one per system): cards, feature table map, image variant and
//   flags, the derived system epoch. Through `StatusBase` it carries the system-wide restriction
//   mode of every feature.
// - `CardStatus`: one card, with its epoch and its own feature modes (also a `StatusBase`).
// - `RestrictionStatus`: one feature's restriction mode.
// - `PrefdlDir` and `PrefdlInfo`: the store of card identification records, by card name.
//
// Every entity type has one generated shape, expanded from its attribute table (`<Type>.def`, see
// EntityTable.h): `x()` and `xIs(value)` for a scalar; `x(name)`, `newX`, `xIs`, `xDel`,
// `xDelAll`, `xNotify` for a name-keyed collection; a reactor pair `X::NotifieeConst` and
// `X::Notifiee` with one handler per attribute. A setter given the value it holds does nothing;
// every change raises the entity's version and tells its reactors synchronously.
//
// Ownership: a `Status` is held by counted references of its users and owns its cards, its
// feature members and its map entries; a card owns its feature members; a `PrefdlDir` owns its
// entries. A member that leaves its collection has its parent cleared and lives on while
// referenced.
//
// Threads: an entity tree, its reactors and its adapters belong to one thread; nothing locks.
//
//   HwEpoch::Status::Ptr status = HwEpoch::statusFactory("status");
//   HwEpoch::PrefdlDir::Ptr store = new HwEpoch::PrefdlDir("prefdl");
//   store->prefdlIs("Linecard3", record);
//   status->doInsertCardStatus("Linecard3", "", store);
//   status->systemHwEpoch();            // "01.00", say
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

#include "HwEpoch/EntityTable.h"
#include "HwEpoch/Enums.h"
#include "HwEpoch/EpochStrings.h"
#include "HwEpoch/EpochTableMapEntry.h"
#include "Kiv/core/Collection.h"
#include "Kiv/core/Entity.h"
#include "Kiv/core/String8.h"

namespace HwEpoch {

using Kiv::U32;

// The highest epoch major the built-in feature tables cover, and the major of the default
// `maxHwEpoch` ("02.00").
inline constexpr U32 SwiMaxHwEpoch = 2;

// What every entity class declares first: its counted pointers, its two reactor classes, and
// the nested classes defined beside the mechanics they belong to: the type descriptor
// (`_Type`), the generic interface (`GenericIf_`) and the replication adapter
// (`KivNboAttrLogSa`).
#define HWEPOCH_ENTITY_BASICS(Type)      \
  using Ptr = Kiv::Ptr<Type>;            \
  using PtrConst = Kiv::Ptr<Type const>; \
  class NotifieeConst;                   \
  class Notifiee;                        \
  class _Type;                           \
  class GenericIf_;                      \
  class KivNboAttrLogSa;

// An attribute id as a type, by which a declaration spelled per attribute (a handler, a slot) is
// reached from a template walking the type's rows (`onChange(AttributeIdConstant<258>{})`).
template <Kiv::AttributeId Id>
using AttributeIdConstant = std::integral_constant<Kiv::AttributeId, Id>;

template <class T>
struct RowsOf;                       // a type's rows (HwEpoch/EntityRows.h)
class RestrictionStatus_Mode__Type;  // descriptor of RestrictionStatus::Mode
                                     // (HwEpoch/types/Types.h)
struct SystemEpochIndex;             // a Status's cards by epoch major (SystemEpoch.cpp)

// --- RestrictionStatus: one feature's restriction mode ----------------------------------------
class RestrictionStatus : public Kiv::Entity {
 public:
  HWEPOCH_ENTITY_BASICS(RestrictionStatus)
  using Mode = RestrictionStatusMode;
  // The descriptor of the nested enumeration `Mode` (HwEpoch/types/Types.h).
  static RestrictionStatus_Mode__Type const* _fwkType_Mode();
#include "HwEpoch/ModeGenericIfMember.inc"

  // The mode with that number or name; a Kiv::RangeException ("RestrictionStatus::Mode" for a
  // number, "Mode" for a name) when there is none.
  static Mode ModeInstance(U32 value) {
    return RestrictionStatusModeInstance(value);
  }
  static Mode ModeInstance(Kiv::String8 const& name) {
    return RestrictionStatusModeInstance(name);
  }

  explicit RestrictionStatus(Kiv::Name const& name);
  ~RestrictionStatus() override;

#define HWEPOCH_DEF "HwEpoch/RestrictionStatus.def"
#include "HwEpoch/EntityMembers.inc"
};

// --- StatusBase: the restriction mode of every feature ----------------------------------------
class StatusBase : public Kiv::Entity {
 public:
  HWEPOCH_ENTITY_BASICS(StatusBase)

  explicit StatusBase(Kiv::Name const& name);
  ~StatusBase() override;

#define HWEPOCH_DEF "HwEpoch/StatusBase.def"
#include "HwEpoch/EntityMembers.inc"

  // Sets the mode of every feature from the built-in tables: the `international` block for that
  // variant, otherwise the block of the epoch's major. Members are created as needed (announced
  // by `onFeature(name)`); each mode change is announced by the member's `onMode()`. Each row is
  // traced at level 8 ("[ i ] feature=mode"), changed or not.
  //
  // Refuses, with a Kiv::RangeException and before anything changes, an epoch text that is not
  // an epoch, and (for variants other than `international`) a major above `SwiMaxHwEpoch`, for
  // which the tables have no modes.
  void doSetFeatureStatus(Kiv::String8 epoch, SwiVariant swiVariant);
};

// --- CardStatus: one card -----------------------------------------------------------------------
class CardStatus : public StatusBase {
 public:
  HWEPOCH_ENTITY_BASICS(CardStatus)

  explicit CardStatus(Kiv::Name const& name);
  ~CardStatus() override;

#define HWEPOCH_DEF "HwEpoch/CardStatus.def"
#include "HwEpoch/EntityMembers.inc"

  // Keeps the card's epoch major beside it in its Status's `card` collection whenever `hwEpoch`
  // changes (SystemEpoch.cpp), so the walks over the cards compare numbers without reading the
  // cards.
  void kivAttributeStored(Kiv::AttributeId id) const noexcept;
};

// --- PrefdlInfo: one card's identification record ----------------------------------------------
class PrefdlInfo : public Kiv::Entity {
 public:
  HWEPOCH_ENTITY_BASICS(PrefdlInfo)

  // The record is held byte for byte, of any length, unvalidated; it never changes.
  PrefdlInfo(Kiv::Name const& name, Kiv::String8 prefdl);
  ~PrefdlInfo() override;

#define HWEPOCH_DEF "HwEpoch/PrefdlInfo.def"
#include "HwEpoch/EntityMembers.inc"
};

// --- PrefdlDir: the store of identification records, by card name -----------------------------
//
// `prefdlIs(name, text)` creates the entry when it is missing and returns the existing one when
// it holds the same text; an existing entry with another text is refused with a
// Kiv::NameInUseException and stays as it was. To change a record, delete the entry and create it
// again.
class PrefdlDir : public Kiv::Entity {
 public:
  HWEPOCH_ENTITY_BASICS(PrefdlDir)

  explicit PrefdlDir(Kiv::Name const& name);
  ~PrefdlDir() override;

#define HWEPOCH_DEF "HwEpoch/PrefdlDir.def"
#include "HwEpoch/EntityMembers.inc"
};

// --- Status: the system record -------------------------------------------------------------------
class Status : public StatusBase {
 public:
  HWEPOCH_ENTITY_BASICS(Status)

  // Stores the constructor values of the attributes, then runs `handleInitialized()`.
  explicit Status(Kiv::Name const& name);
  ~Status() override;

#define HWEPOCH_DEF "HwEpoch/Status.def"
#include "HwEpoch/EntityMembers.inc"

  // --- Procedures (SystemEpoch.cpp) ---

  // Recomputes `systemHwEpoch` from the cards and sets the Status's own feature modes from it.
  // With `international` the system epoch is "00.00" whatever the cards hold. Otherwise it is
  // the highest card epoch (the first met on equal majors; once a card above `maxHwEpoch` is met
  // the value stays at that card's epoch). When the result equals the current system epoch and
  // the features are set, nothing changes.
  //
  // A card whose text is empty or not an epoch is passed over (the latter with a level-0 trace).
  // A `maxHwEpoch` that is not an epoch (read once there is a card with an epoch) makes the call
  // fail with a Kiv::RangeException before anything changes; so does a result above
  // `SwiMaxHwEpoch` (for variants other than `international`), which no feature table covers.
  void doCalculateSystemEpoch();
  // Inserts or updates a card from the best source of its epoch (CardInsertion.cpp).
  void doInsertCardStatus(Kiv::String8 cardName, Kiv::String8 hwEpoch,
                          PrefdlDir::PtrConst const& prefdlDir);
  // Removes the card (if any) and recomputes the system epoch. When the system epoch could not
  // be worked out without the card (see doCalculateSystemEpoch), raises Kiv::RangeException
  // before the card leaves, so the system epoch always matches the cards present.
  void doRemoveCardStatus(Kiv::String8 cardName);
  // The mode of the card's feature member, or `unknown` when the card or the member is absent.
  RestrictionStatus::Mode doGetRestrictionMode(Kiv::String8 cardName,
                                               Kiv::String8 featureName) const;
  // The same query on names the caller keeps, taken by reference: the body of
  // doGetRestrictionMode (below), which the generic interface calls with the names its argument
  // list holds, uncopied.
  RestrictionStatus::Mode restrictionMode(Kiv::String8 const& cardName,
                                          Kiv::String8 const& featureName) const;
  // The card's `hwEpoch`; an empty text when no card has that name.
  Kiv::String8 getCardHwEpoch(Kiv::String8 cardName) const;
  // The highest card epoch (the first met on equal majors), "00.00" without cards.
  Kiv::String8 getMaxCardEpoch() const;
  // Members of the interface without behaviour in this system.
  void doRemoveAllCardStatus();
  void doLoadStatus();
  void doLoadSwiVersion();
  void doDebugLoadSwiVersion(SwiVariant variant, Kiv::String8 flavor);
  // True when a fixed-system or line card restricts the old ACL TCAM feature (never with the
  // `international` variant).
  bool isAclTcamRestricted() const;
  // Sets the defaults and fills `tableMap` with the built-in feature tables; run again, it
  // changes and announces only what differs (FeatureTableMap.cpp).
  void handleInitialized();

 private:
  // The walks over the cards and the cards' epoch majors kept beside them (SystemEpoch.cpp).
  friend class CardStatus;
  friend struct SystemEpochWalk;
  // The cards with an epoch by major, in the walk's order (SystemEpoch.cpp): made by the first
  // walk, kept up as epochs are stored, so the system epoch is found without visiting every card.
  mutable std::shared_ptr<SystemEpochIndex> epochIndex_;
};

// Creates a free-standing Status with that name.
Status::Ptr statusFactory(Kiv::Name const& name);

inline RestrictionStatus::Mode Status::restrictionMode(Kiv::String8 const& cardName,
                                                       Kiv::String8 const& featureName) const {
  CardStatus::Ptr const c = card(cardName);
  if (!c) return RestrictionStatus::Mode::unknown;
  RestrictionStatus::Ptr const member = c->feature(featureName);
  if (!member) return RestrictionStatus::Mode::unknown;
  return member->mode();
}

// --- Reactor classes ----------------------------------------------------------------------------
//
// A keyed handler takes its key by value (`onCard(Kiv::Name)`). Each collection has three
// handlers of one name (keyed, `...kivImmediate`, whole-collection); a reactor that overrides the
// keyed one and is built with -Woverloaded-virtual brings the others into scope with a
// using-declaration (`using Status::NotifieeConst::onCard;`).

// What every reactor class declares: it accepts a notifier of its own entity type only (anything
// else counts as no notifier) and answers that notifier typed.
#define HWEPOCH_REACTOR_BASICS(Type)                                           \
  using Ptr = Kiv::Ptr<NotifieeConst>;                                         \
  void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& notifier) override; \
  Type const* notifier() const {                                               \
    return static_cast<Type const*>(Kiv::Entity::NotifieeConst::notifier());   \
  }

// The reactor class of a derived entity type (one whose base is not Kiv::Entity) has a kind of
// its own: the passes of the derived type's attributes reach only reactors of that kind
// (Kiv/core/Entity.h). A root type's reactors have none (kivKind() answers null, as
// Kiv::Entity's) and hear every pass of their entity.
#define HWEPOCH_REACTOR_KIND(Base)                                                \
  static constexpr bool kivIsDerivedReactor = !std::is_same_v<Base, Kiv::Entity>; \
  static void const* kivKind() noexcept;                                          \
  NotifieeConst() {                                                               \
    if constexpr (kivIsDerivedReactor) kivReactorKindIs(kivKind());               \
  }

// One reactor pair per entity type of HwEpoch/Types.def: the handler slots of its table (and,
// through its base class, of its base's), the pending key of each name-keyed collection (kept by
// the framework for a generic interface; the entity code never sets or reads it), and the
// changeable-notifier form `Notifiee`.
#define HWEPOCH_PER_TYPE "HwEpoch/ReactorClasses.inc"
#include "HwEpoch/Types.def"

// The scalar setters, inline (HwEpoch/EntitySetters.inc).
#define HWEPOCH_PER_TYPE "HwEpoch/EntitySetters.inc"
#include "HwEpoch/Types.def"
#undef HWEPOCH_REACTOR_BASICS
#undef HWEPOCH_ENTITY_BASICS
#undef HWEPOCH_REACTOR_KIND

}  // namespace HwEpoch
