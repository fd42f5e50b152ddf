// The replication adapter of an entity type, written once: `attrlog::EntityAdapter<E>`, the base
// of `E::KivNboAttrLogSa`, with the level-0 root below every adapter, the flow-out of a level and
// the traits of each entity type.
//
// An adapter class is a stack of levels, one per entity class from Kiv::Entity down: a level-0
// type (RestrictionStatus, StatusBase, PrefdlInfo, PrefdlDir) has one above the root, a level-1
// type (CardStatus, Status) has its base type's level below its own. Each level holds what its
// table adds: its rows in id order (`E::KivNboAttrLogSa::Rows`, HwEpoch/replication/AttrLogRows.h),
// the dirty bits and dirty-key maps of its flow-out, its records, its part of a flow-out walk.
// Every operation does its own level and hands the rest to the level below; the root answers for
// Kiv::Entity, which has no rows. The algorithms are the engine's
// (HwEpoch/replication/AttrLogEngine.h).
//
// `E::KivNboAttrLogSa` (HwEpoch/replication/AttrLogClasses.inc) adds only what is named after an
// attribute: the change handlers `onMode()` and the like, the workers `kivHandle...`, the member
// adapter operations `featureNboAttrLogAdapterIs` and the like, the dirty-bit accessors of its
// flow-out; and names its rows, computed from E's row list. This template may name that class
// only inside its member functions: it is incomplete where the template is its base.
//
// Ownership and threads: see HwEpoch/replication/AttrLog.h.
#pragma once

#include <array>
#include <tuple>
#include <type_traits>
#include <typeinfo>

#include "HwEpoch/HwEpoch.h"
#include "HwEpoch/replication/AttrLogEngine.h"
#include "HwEpoch/replication/AttrLogRows.h"

namespace HwEpoch::attrlog {

using KivEntry = Kiv::MsgChannel::Constrainer::KivEntry;
using Kiv::U16;
using FlowIn = Kiv::NboAttrLog::FlowIn;
using TransactionType = Kiv::StreamAdapter::AttrTransactionType;

// The tag of a level's constructor as the base of the level above: it makes no reactor.
struct LevelBelow {};

// --- The root level ------------------------------------------------------------------------------

// The level below every level-0 adapter: the framework's adapter with the answers of a level
// that has no rows, so that each level calls the one below it alike.
class RootAdapter : public Kiv::Entity::KivNboAttrLogSa {
 public:
  using Kiv::Entity::KivNboAttrLogSa::KivNboAttrLogSa;
  // The root below a level: bound to the log, with no reactor.
  RootAdapter(LevelBelow, Flags flags, Kiv::Entity* entity, Kiv::Ptr<Out> const& out,
              Kiv::MsgChannel::Constrainer::KivEntry* channelEntry)
      : Kiv::Entity::KivNboAttrLogSa(flags, entity, out, channelEntry) {}

  // The framework's flow-out, with what every string attribute of the levels above shares.
  class FlowOut : public Kiv::NboAttrLog::FlowOut {
   public:
    using Kiv::NboAttrLog::FlowOut::FlowOut;
    // The string attribute whose rest the saved string holds.
    AttributeId savedStringAttr = 0;
  };

  // The type names of the create record below the levels: none.
  static constexpr std::array<char const*, 0> typeNames{};
  template <class F>
  static bool forEachRow(F&&) {
    return false;
  }
  static bool isCollectionRecordId(S32) { return false; }
  static constexpr bool ownsCollections() { return false; }

  // Applies the record of attribute `id` (negated: a member delete) when this level or one below
  // has the attribute; false when none does.
  virtual bool applyRecord(S32, Kiv::Ptr<In> const&, bool /*pathA*/, unsigned /*size*/, FlowIn*,
                           U16 /*memberEnd*/) {
    return false;
  }

 protected:
  // A transaction marker after every level had its part: the framework's.
  void levelTransaction(AttributeId id, TransactionType type, Kiv::U32 n) {
    Kiv::Entity::KivNboAttrLogSa::handleAttrTransaction(id, type, n);
  }
};

// --- Each entity type's place
// ----------------------------------------------------------------------

// What the adapter of entity type E needs to know before E::KivNboAttrLogSa is complete: its base
// type, its level, the first id of its own attributes and its type name, from HwEpoch/Types.def.
template <class E>
struct AdapterTraits;

#define HWEPOCH_ENTITY_TYPE(Type, Base, level, firstId, table, baseTable) \
  template <>                                                             \
  struct AdapterTraits<Type> {                                            \
    using BaseEntity = Base;                                              \
    static constexpr unsigned kLevel = level;                             \
    static constexpr AttributeId kFirstId = firstId;                      \
    static constexpr char const* kTypeName = "HwEpoch::" #Type;           \
  };
#include "HwEpoch/Types.def"

// The adapter class of the level below E's: its base type's, or the root for a level-0 type.
template <class BaseEntity>
struct BaseAdapterOfT {
  using type = typename BaseEntity::KivNboAttrLogSa;
};
template <>
struct BaseAdapterOfT<Kiv::Entity> {
  using type = RootAdapter;
};
template <class E>
using BaseAdapterOf = typename BaseAdapterOfT<typename AdapterTraits<E>::BaseEntity>::type;

// --- A level's flow-out --------------------------------------------------------------------------

struct NoDirtyKeys {};
template <class Row, bool keyed = Row::kind == RowKind::collection || Row::kind == RowKind::map>
struct DirtyKeysOfT {
  using type = NoDirtyKeys;
};
template <class Row>
struct DirtyKeysOfT<Row, true> {
  using type = DirtyKeyMap<typename Row::Key>;
};

// The flow-out of one level over `BaseFlowOut`, the level below's: one dirty bit per row, in
// table order (a scalar's set means "still to be written", a collection's "has synced"), and a
// dirty-key map per collection. The rows reach their state by id (`rowBit<id>()`,
// `rowKeys<id>()`); an id of a level below goes to that level.
template <class BaseFlowOut, class Rows>
class LevelFlowOut;

template <class BaseFlowOut, class... R>
class LevelFlowOut<BaseFlowOut, RowList<R...>> : public BaseFlowOut {
  static_assert(sizeof...(R) <= 32, "one word of dirty bits per level");

 public:
  // Every scalar with an id of `start` or higher starts dirty, every collection not synced.
  LevelFlowOut(Kiv::Ptr<Out> const& out, AttributeId start) : BaseFlowOut(out, start) {
    (bits_.set(indexOf(R::id), isKeyed<R>() ? R::id < start : R::id >= start), ...);
  }

  bool hasDirtyAttributes() const override {
    return BaseFlowOut::hasDirtyAttributes() || (hasDirt<R>() || ...);
  }

  template <AttributeId Id>
  bool rowBit() const noexcept {
    if constexpr (has(Id)) {
      return bits_.test(indexOf(Id));
    } else {
      return BaseFlowOut::template rowBit<Id>();
    }
  }
  template <AttributeId Id>
  void rowBitIs(bool b) noexcept {
    if constexpr (has(Id)) {
      bits_.set(indexOf(Id), b);
    } else {
      BaseFlowOut::template rowBitIs<Id>(b);
    }
  }
  template <AttributeId Id>
  auto& rowKeys() noexcept {
    if constexpr (has(Id)) {
      return std::get<indexOf(Id)>(keys_);
    } else {
      return BaseFlowOut::template rowKeys<Id>();
    }
  }
  template <AttributeId Id>
  auto const& rowKeys() const noexcept {
    if constexpr (has(Id)) {
      return std::get<indexOf(Id)>(keys_);
    } else {
      return BaseFlowOut::template rowKeys<Id>();
    }
  }

  KivDirtyBitSet const& levelBits() const noexcept { return bits_; }

 private:
  static constexpr std::array<AttributeId, sizeof...(R)> ids{R::id...};
  static constexpr bool has(AttributeId id) {
    for (AttributeId own : ids) {
      if (own == id) return true;
    }
    return false;
  }
  static constexpr std::size_t indexOf(AttributeId id) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == id) return i;
    }
    return ids.size();
  }
  template <class Row>
  static constexpr bool isKeyed() {
    return Row::kind == RowKind::collection || Row::kind == RowKind::map;
  }
  template <class Row>
  bool hasDirt() const noexcept {
    if constexpr (isKeyed<Row>()) {
      return !bits_.test(indexOf(Row::id)) || !std::get<indexOf(Row::id)>(keys_).empty();
    } else {
      return bits_.test(indexOf(Row::id));
    }
  }

  KivDirtyBitSet bits_;
  std::tuple<typename DirtyKeysOfT<R>::type...> keys_;
};

// --- The adapter ---------------------------------------------------------------------------------

// The replication adapter's level of entity type E (see the top of this file). `Self` is
// E::KivNboAttrLogSa, the class that derives from this one.
template <class E>
class EntityAdapter : public BaseAdapterOf<E> {
 public:
  using Traits = AdapterTraits<E>;
  using BaseAdapter = BaseAdapterOf<E>;
  using Self = typename E::KivNboAttrLogSa;
  using Flags = Kiv::StreamAdapter::Flags;

  // Binds `entity` to `out` (see Kiv::Entity::KivNboAttrLogSa): the reactor of the most derived
  // level is made and registered, and it alone delivers every change of the entity (a derived
  // type's reactor hears its base type's changes too); the levels below make none.
  EntityAdapter(Flags flags, E* entity, Kiv::Ptr<Out> const& out, KivEntry* channelEntry)
      : EntityAdapter(LevelBelow{}, flags, entity, out, channelEntry) {
    this->kivReactorIs(new typename Self::Reactor(this));
  }

  E* entity() const noexcept { return static_cast<E*>(this->notifier()); }

  // --- The level's rows, for the engine ---

  static constexpr AttributeId firstOwnId = Traits::kFirstId;
  // The create record's type names: this type's, then its base's, most derived first.
  static constexpr std::array<char const*, Traits::kLevel + 1> typeNames =
      typeNamesOf(Traits::kTypeName, BaseAdapter::typeNames);

  template <class F>
  static bool forEachRow(F&& f) {
    return Self::Rows::forEach(f);
  }
  // True for the ids (and negated ids) of the instantiating collections of the type and its base.
  static bool isCollectionRecordId(S32 recordId) {
    bool const own = forEachRow([&](auto row) {
      using Row = decltype(row);
      if constexpr (Row::kind == RowKind::collection) {
        return recordId == S32(Row::id) || recordId == -S32(Row::id);
      }
      return false;
    });
    return own || BaseAdapter::isCollectionRecordId(recordId);
  }
  static constexpr bool ownsCollections() {
    return BaseAdapter::ownsCollections() || ownsCollectionsOf(typename Self::Rows{});
  }

  // --- Framework operations ---

  void hasNotificationActiveIs(bool b) override {
    if (b == this->hasNotificationActive()) return;
    BaseAdapter::hasNotificationActiveIs(b);
  }
  void kivDoZombieReactors(bool b) override {
    if (b == this->isZombie()) return;
    BaseAdapter::kivDoZombieReactors(b);
  }

  Kiv::Ptr<Kiv::NboAttrLog::FlowOut> flowOutIs(Kiv::Ptr<Out> const& out, Kiv::ConnectDesc const&,
                                               bool, AttributeId start) override {
    return new typename Self::FlowOut(out, start);
  }

  // The engine's walk makes its flow-out only where it stops (Kiv::Demuxer::runDirectWalk).
  bool walksDirectly() const override { return true; }

  AttributeId handleAttrFlowOut(AttributeId start) override {
    if constexpr (std::is_same_v<BaseAdapter, RootAdapter>) {
      // The root's part (the framework's: the stall cleared) is done by the level's own, which
      // clears it first: nothing to call across the library boundary.
      return handleFlowOut<Self, Self>(self(), start, [](AttributeId) { return AttributeId(0); });
    } else {
      return handleFlowOut<Self, Self>(
          self(), start, [this](AttributeId s) { return BaseAdapter::handleAttrFlowOut(s); });
    }
  }

  void freeResyncState(Kiv::NboAttrLog::FlowOut* f) override {
    if (!f) return;
    bool const own = forEachRow([&](auto row) {
      using Row = decltype(row);
      if (Row::id != f->attrId()) return false;
      if constexpr (Row::kind == RowKind::string) {
        f->kivFlowOutValueDel();
      } else if constexpr (Row::kind != RowKind::scalar) {
        f->kivFlowOutBookmarkDel();
      }
      return true;
    });
    if (!own) BaseAdapter::freeResyncState(f);
  }

  void kivInstantiateSerialize() override {
    BaseAdapter::kivInstantiateSerialize();
    forEachRow([&](auto row) {
      using Row = decltype(row);
      if constexpr (Row::kind == RowKind::collection) collectionResend<Row>(self());
      return false;
    });
  }

  // The create record (type names, constructor arguments, the new entity's id), then the whole
  // entity.
  void doSerializeOrphan() override {
    E* e = entity();
    Out* out = this->nboAttrLogOut().ptr();
    if (!e || !out) return;
    Kiv::String8 const* param = nullptr;  // the constructor parameter after the name, if any
    Self::Constants::forEach([&](auto row) {
      param = &decltype(row)::get(*e);
      return false;
    });
    writeCreateRecord(*out, typeNames, Kiv::String8(e->name()), param, this->entityId());
    this->doThis();
  }

  void handleAttrDeserialization(AttributeId id, unsigned int size,
                                 Kiv::Ptr<In> const& in) override {
    deserialize(self(), id, size, in);
  }

  void handleAttrTransaction(AttributeId id, TransactionType type, Kiv::U32 n) override {
    transactionFlowIn(self(), id, type);
    levelTransaction(id, type, n);
  }

  void doNotification(AttributeId id, Kiv::Name const& key) override {
    bool const own = forEachRow([&](auto row) {
      using Row = decltype(row);
      S32 const sid = S32(id);
      if constexpr (Row::kind == RowKind::scalar || Row::kind == RowKind::string) {
        if (sid != S32(Row::id)) return false;
        Row::handle(self());
      } else {
        if (sid != S32(Row::id) && sid != -S32(Row::id)) return false;
        if constexpr (Row::kind == RowKind::collection) {
          Row::handleKey(self(), key);
        } else {
          Row::handleKey(self(), Kiv::strepToValue(key, static_cast<typename Row::Key*>(nullptr)));
        }
      }
      return true;
    });
    if (!own) BaseAdapter::doNotification(id, key);
  }

  void syncModeIs(Kiv::StreamAdapter::SyncMode mode) override {
    BaseAdapter::syncModeIs(mode);
    openOrCloseCollections();
  }

  // Moves to `out`; the members' adapters on the old log are taken off it.
  void doRemountSelf(Kiv::Ptr<Out> const& out) override {
    Kiv::Ptr<Out> const old = this->nboAttrLogOut();
    BaseAdapter::doRemountSelf(out);
    E* e = entity();
    if (!e || !old) return;
    forEachRow([&](auto row) {
      using Row = decltype(row);
      if constexpr (Row::kind == RowKind::collection) {
        for (auto it = Row::begin(*e); it; ++it) {
          if (Kiv::Ptr<Adapter> m = Row::memberOf(it)->kivNboAttrLogSa(old)) {
            m->doRemountSelf(nullptr);
          }
        }
      }
      return false;
    });
  }

  bool applyRecord(S32 id, Kiv::Ptr<In> const& in, bool pathA, unsigned size, FlowIn* flowIn,
                   U16 memberEnd) override {
    if (applyLevel<Self, Self>(self(), id, in, pathA, size, flowIn, memberEnd)) return true;
    return BaseAdapter::applyRecord(id, in, pathA, size, flowIn, memberEnd);
  }

 protected:
  // --- What the per-attribute members of E::KivNboAttrLogSa call ---

  // The row of id `Id` of this level (`S` defers the lookup until Self is complete).
  template <AttributeId Id, class S = Self>
  using OwnRow = RowOf<typename S::Rows, Id>;

  // A scalar changed: a string goes to its worker, another is written now or marked dirty.
  template <AttributeId Id>
  void scalarChanged() {
    if constexpr (OwnRow<Id>::kind == RowKind::string) {
      stringWorker<OwnRow<Id>>(self());
    } else {
      scalarChange<OwnRow<Id>>(self());
    }
  }
  // The scalar's worker: true when nothing of its value is left to write.
  template <AttributeId Id>
  bool scalarWorker() {
    if constexpr (OwnRow<Id>::kind == RowKind::string) {
      return stringWorker<OwnRow<Id>>(self());
    } else {
      scalarChange<OwnRow<Id>>(self());
      return true;
    }
  }
  // A member or map entry under `key` changed (added, set or deleted).
  template <AttributeId Id, class Key>
  void keyChanged(Key const& key) {
    if (entity()) OwnRow<Id>::singKey(self(), key);
  }
  template <AttributeId Id, class Member>
  bool memberWorker(Kiv::Name const& key, Member* member) {
    return memberChange<OwnRow<Id>>(self(), key, member);
  }
  template <AttributeId Id, class Key, class Value>
  bool entryWorker(Key const& key, Value value, bool deleted) {
    return mapChange<OwnRow<Id>>(self(), key, value, deleted);
  }
  // The whole collection; true when nothing of it is left.
  template <AttributeId Id>
  bool collectionWorker() {
    return collectionResend<OwnRow<Id>>(self());
  }
  // Binds a member of the collection to `out` and writes its member add record.
  template <AttributeId Id, class Member>
  Kiv::Ptr<typename Member::KivNboAttrLogSa> memberAdapterIs(Flags flags, Member* member,
                                                             Kiv::Ptr<Out> const& out,
                                                             KivEntry* channelEntry) {
    if (!member) return nullptr;
    return bindMember<OwnRow<Id>>(self(), flags, *member, out, channelEntry);
  }
  // Takes the member's adapter off the owner's log and returns it; null when it has none.
  Kiv::Ptr<Adapter> memberAdapterDel(Kiv::Entity* member) {
    if (!member) return nullptr;
    Kiv::Ptr<Adapter> a = member->kivNboAttrLogSa(this->nboAttrLogOut());
    if (a) a->doRemountSelf(nullptr);
    return a;
  }

  // A transaction marker for this level's attributes, then the levels below.
  void levelTransaction(AttributeId id, TransactionType type, Kiv::U32 n) {
    transactionLevel<Self, Self>(self(), id, type);
    BaseAdapter::levelTransaction(id, type, n);
  }

  // The level as the base of a derived type's: bound as above, without a reactor of its own.
  EntityAdapter(LevelBelow, Flags flags, E* entity, Kiv::Ptr<Out> const& out,
                KivEntry* channelEntry)
      : BaseAdapter(LevelBelow{}, flags, entity, out, channelEntry) {
    if (flags & Kiv::StreamAdapter::kWeakReference) this->isWeakReferenceIs(true);
    this->notifierIs(entity);
    openOrCloseCollections();
  }

  // While applying a record on a demuxer that is not closing, an owner opens its collections for
  // a resync in the immediate sync mode, and closes them otherwise: the base level's collections
  // first, then this level's collections and map.
  void openOrCloseCollections() {
    if (!ownsCollections() || !this->isActive()) return;
    Kiv::Demuxer* d = this->streamDemuxer();
    if (!d || d->stage() >= Kiv::Demuxer::stageClosing) return;
    TransactionType const t = this->syncMode() == Kiv::StreamAdapter::syncModeImmediate
                                  ? Kiv::StreamAdapter::attrTransactionOpen
                                  : Kiv::StreamAdapter::attrTransactionClose;
    BaseAdapter::forEachRow([&](auto row) {
      using Row = decltype(row);
      if constexpr (Row::kind == RowKind::collection) this->handleAttrTransaction(Row::id, t, 0);
      return false;
    });
    forEachRow([&](auto row) {
      using Row = decltype(row);
      if constexpr (Row::kind == RowKind::collection || Row::kind == RowKind::map) {
        this->handleAttrTransaction(Row::id, t, 0);
      }
      return false;
    });
  }

 private:
  Self& self() noexcept { return static_cast<Self&>(*this); }

  template <class... R>
  static constexpr bool ownsCollectionsOf(RowList<R...>) {
    return ((R::kind == RowKind::collection) || ... || false);
  }
};

}  // namespace HwEpoch::attrlog
