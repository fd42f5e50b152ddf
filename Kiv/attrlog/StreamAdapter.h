// Stream adapters: the objects that bind one entity to one attribute log.
//
// `Kiv::StreamAdapter` holds what every stream adapter has: its conditions (a bit set the
// framework keeps, below), its sync mode and the types of the calls it serves.
// `Kiv::Entity::KivNboAttrLogSa` is the base of every replication adapter (`T::KivNboAttrLogSa`):
// the entity id, the notifier, the output log, the flow-out, the message-channel entry, the
// reactors of its levels, and the framework calls the type adapters make: conditions, writing
// gates (`prepareImmediateTransmission`, `continueFlowOut`), transaction markers, flow-out and
// flow-in access, the base cases of record handling and of the flow-out walk.
//
// Conditions (bits of `flags()`):
//   kSuppressed        change handlers return at once; string writers report "not done"
//   kActive            the adapter is applying a record (`IsActiveAnchor`); handlers write nothing
//   kPaused, kPeerPaused  either one: no records are written
//   kLive              without it no records are written
//   kReadOnlyMount     the stream is read-only: `convertedToWritable(false)` must succeed before a
//                      write (it does when kConvertibleMount is set too), else `doThrowReadOnly`
//   kFlowOutPending    a flow-out exists; a change is written only with
//                      `prepareImmediateTransmission`'s consent
//   kHandlingScheduledFlowOut  set while `handleAttrFlowOut` runs
//                      (`HandlingScheduledFlowOutAnchor`); writes go out directly
//   kHoldingWrites     writes go to the flow-out even when the buffer would take them
//   kReadOnlyProxyPeer the peer is a read-only proxy: its write-updates are refused
//   kStale             a member's adapter during a collection resync
//   kWeakReference     the adapter is held as a weak reference (informational)
//   kWithholdMemberAdd a member adapter whose flags carry it writes no member add record
//   kNotificationActive  the adapter hears its entity's changes
//   kWalkingDirectly   `doThis` walks the entity without a flow-out while the log has room
//                      (`Demuxer::runDirectWalk`); the walk makes its flow-out where it stops
// The notification flags are those under `kNotificationMask`: a binding passes them on to the
// adapters of members; the transient conditions (active, stale, suppressed, flow-out pending,
// handling a scheduled flow-out, peer paused, notification active) are never passed on.
//
// Ownership: the demuxer of the log's connection holds each adapter (by its entity id) and the
// adapter holds its reactors and its flow-out. The adapter does not keep its entity alive: the
// notifier is a plain link, cleared when the entity's last reference goes (the reactor's
// `onZeroReferences` tells the adapter, which then leaves its demuxer).
//
// Threads: the log's; nothing locks. The active and scheduled flow-out conditions are the only
// guards against re-entry; their anchors restore them on every exit.
//
//   class MyAdapter : public Kiv::Entity::KivNboAttrLogSa { ... };
//   Kiv::Ptr<MyAdapter> a = new MyAdapter(Kiv::StreamAdapter::kLive, entity, log->out(), nullptr);
//   a->kivReactorIs(new Kiv::NboAttrLogSaReactor<My::Notifiee>(a.ptr()));
#pragma once

#include <cstddef>
#include <span>
#include <unordered_map>
#include <vector>

#include "Kiv/attrlog/NboAttrLog.h"
#include "Kiv/core/BlockPool.h"
#include "Kiv/core/Entity.h"

namespace Kiv {

class Demuxer;

class StreamAdapter : public PtrInterface {
 public:
  using Flags = U32;
  enum Condition : Flags {
    kSuppressed = 1u << 0,
    kActive = 1u << 1,
    kPaused = 1u << 2,
    kPeerPaused = 1u << 3,
    kLive = 1u << 4,
    kReadOnlyMount = 1u << 5,
    kFlowOutPending = 1u << 6,
    kHandlingScheduledFlowOut = 1u << 7,
    kHoldingWrites = 1u << 8,
    kReadOnlyProxyPeer = 1u << 9,
    kStale = 1u << 10,
    kWeakReference = 1u << 11,
    kWithholdMemberAdd = 1u << 12,
    kNotificationActive = 1u << 13,
    kConvertibleMount = 1u << 14,
    kWalkingDirectly = 1u << 15,
  };
  static constexpr Flags kNotificationMask = kPaused | kLive | kReadOnlyMount | kHoldingWrites |
                                             kReadOnlyProxyPeer | kWeakReference |
                                             kWithholdMemberAdd | kConvertibleMount;
  static constexpr Flags kTransientConditions = kSuppressed | kActive | kPeerPaused |
                                                kFlowOutPending | kHandlingScheduledFlowOut |
                                                kStale | kNotificationActive | kWalkingDirectly;

  // How a new collection member is sent: with mode 2 (immediate) it sends its whole state at
  // once; with the others only its member record. Mode 1 (deferred) also marks the directory
  // entry of a `Dir` (value 3: "synchronising").
  enum SyncMode : U32 { syncModeNone = 0, syncModeDeferred = 1, syncModeImmediate = 2 };
  static constexpr U32 kSyncModeCount = 3;
  // The sync mode with that number; a RangeException "StreamAdapter::SyncMode: <n>" otherwise.
  static SyncMode SyncModeInstance(U32 value);

  // Transaction types of `handleAttrTransaction` and `sendTransactionMarker`.
  enum AttrTransactionType : U32 {
    attrTransactionOpen = 0,
    attrTransactionAbort = 1,
    attrTransactionClose = 2,
  };

  explicit StreamAdapter(Flags flags) : flags_(flags) {}

  Flags flags() const noexcept { return flags_; }
  void flagsIs(Flags f) noexcept { flags_ = f; }
  bool hasFlag(Flags f) const noexcept { return (flags_ & f) != 0; }
  void flagIs(Flags f, bool on) noexcept { flags_ = on ? (flags_ | f) : (flags_ & ~f); }
  Flags notificationFlags() const noexcept { return flags_ & kNotificationMask; }
  // Sets the flags under the notification mask to those of `f`; the others stay.
  void notificationFlagsIs(Flags f) noexcept {
    flags_ = (flags_ & ~kNotificationMask) | (f & kNotificationMask);
  }

  bool isSuppressed() const noexcept { return hasFlag(kSuppressed); }
  void suppressedIs(bool b) noexcept { flagIs(kSuppressed, b); }
  bool isActive() const noexcept { return hasFlag(kActive); }
  void activeIs(bool b) noexcept { flagIs(kActive, b); }
  bool isPaused() const noexcept { return hasFlag(kPaused | kPeerPaused); }
  bool isLive() const noexcept { return hasFlag(kLive); }
  void liveIs(bool b) noexcept { flagIs(kLive, b); }
  bool isReadOnlyMount() const noexcept { return hasFlag(kReadOnlyMount); }
  bool isFlowOutPending() const noexcept { return hasFlag(kFlowOutPending); }
  bool isHandlingScheduledFlowOut() const noexcept { return hasFlag(kHandlingScheduledFlowOut); }
  bool isHoldingWrites() const noexcept { return hasFlag(kHoldingWrites); }
  bool isWalkingDirectly() const noexcept { return hasFlag(kWalkingDirectly); }
  bool isReadOnlyProxyPeer() const noexcept { return hasFlag(kReadOnlyProxyPeer); }
  bool isStale() const noexcept { return hasFlag(kStale); }
  void staleIs(bool b) noexcept { flagIs(kStale, b); }
  bool isWeakReference() const noexcept { return hasFlag(kWeakReference); }
  void isWeakReferenceIs(bool b) noexcept { flagIs(kWeakReference, b); }
  bool hasNotificationActive() const noexcept { return hasFlag(kNotificationActive); }
  // The adapter's own notification state; types extend it to their reactor.
  virtual void hasNotificationActiveIs(bool b) { flagIs(kNotificationActive, b); }
  bool isZombie() const noexcept { return zombie_; }
  virtual void kivDoZombieReactors(bool b) { zombie_ = b; }

  SyncMode syncMode() const noexcept { return syncMode_; }
  virtual void syncModeIs(SyncMode mode) { syncMode_ = mode; }

 private:
  Flags flags_;
  SyncMode syncMode_ = syncModeNone;
  bool zombie_ = false;
};

// The message channel: entries that constrain how an entity's records are sent, and the anchor
// under which entities made from records take the peer's entity id.
namespace MsgChannel {
namespace Constrainer {
// One message-channel entry. Its mode: none, a value arrived, or the sync mode changed; the
// framework only records it.
class KivEntry : public PtrInterface {
 public:
  static constexpr U32 kModeNone = 0;
  static constexpr U32 kModeValueArrived = 1;
  static constexpr U32 kModeSyncModeChanged = 3;

  U32 mode() const noexcept { return mode_; }
  void modeIs(U32 m) noexcept { mode_ = m; }

 private:
  U32 mode_ = kModeNone;
};
}  // namespace Constrainer

// While it lives, an adapter made for an entity whose parent is `parent` takes `eid` as its entity
// id instead of a new one (the member being created from a peer's record). Nests; per thread.
class DeserializingEidAnchor {
 public:
  DeserializingEidAnchor(EntityId eid, Entity const* parent);
  ~DeserializingEidAnchor();
  DeserializingEidAnchor(DeserializingEidAnchor const&) = delete;
  DeserializingEidAnchor& operator=(DeserializingEidAnchor const&) = delete;
  // The id of the innermost anchor whose parent is `parent`, or the null id.
  static EntityId eidFor(Entity const* parent) noexcept;

 private:
  EntityId eid_;
  Entity const* parent_;
  DeserializingEidAnchor* outer_;
};
}  // namespace MsgChannel

// The base of every replication adapter.
class Entity::KivNboAttrLogSa : public StreamAdapter {
 public:
  using Ptr = Kiv::Ptr<KivNboAttrLogSa>;

  // An adapter of `notifier` on `out`. Its entity id comes from the innermost
  // `DeserializingEidAnchor` for the notifier's parent, else from the demuxer of `out`'s
  // connection (`EntityIdUnavailableException` when it has none to give); it is registered
  // there under that id. Without `out` the adapter is bound to no log and has no id.
  KivNboAttrLogSa(Flags flags, Entity* notifier, Kiv::Ptr<NboAttrLog::Out> const& out,
                  MsgChannel::Constrainer::KivEntry* channelEntry);
  // Unregisters and releases its reactors (their link back is cleared), gives up its flow-out.
  ~KivNboAttrLogSa() override;

  // Adapters come and go with every log bound to their entities: their blocks come from the
  // block pool (Kiv/core/BlockPool.h), not from the heap.
  static void* operator new(std::size_t size) { return blockPool::take(size); }
  static void operator delete(void* p, std::size_t size) noexcept { blockPool::give(p, size); }

  // --- Identity ---
  EntityId entityId() const noexcept { return entityId_; }
  bool hasUnifiedEntityId() const noexcept { return entityId_.isUnified(); }
  // Takes `eid` and registers under it in `demuxer` (leaving the registration of its old id);
  // with `replace`, an adapter registered there under `eid` before is dropped.
  void doEntityIdIs(EntityId eid, Demuxer* demuxer, bool replace);

  // The entity; null once its last reference went.
  Entity* notifier() const noexcept { return notifier_; }
  virtual Entity* kivNotifierEntity() { return notifier_; }
  virtual Entity const* kivNotifierEntity() const { return notifier_; }
  virtual void notifierIs(Entity* entity) { notifier_ = entity; }

  Kiv::Ptr<NboAttrLog::Out> const& nboAttrLogOut() const noexcept { return out_; }
  // The demuxer of the output log's connection, or null.
  Demuxer* streamDemuxer() const noexcept { return out_ ? out_->demuxer() : nullptr; }
  MsgChannel::Constrainer::KivEntry* channelEntry() const noexcept { return channelEntry_.ptr(); }

  // --- Reactors ---
  // Takes a reactor of one level: it must act for this adapter (`NboAttrLogSaReactor`). It is
  // given the notifier and registered; the adapter keeps it until it goes.
  void kivReactorIs(Kiv::Ptr<Entity::NotifieeConst> const& reactor);
  // The reactors, in the order they were taken.
  std::span<Kiv::Ptr<Entity::NotifieeConst> const> kivReactors() const noexcept {
    return moreReactors_.empty() ? std::span<Kiv::Ptr<Entity::NotifieeConst> const>(
                                       inlineReactors_, inlineReactorCount_)
                                 : std::span<Kiv::Ptr<Entity::NotifieeConst> const>(moreReactors_);
  }
  // The most reactors one adapter holds (one per level of its type is the usual).
  static constexpr std::size_t kMaxReactors = 64;
  // Takes the reactors off the entity's list (an adapter its demuxer dropped hears nothing more
  // and is no longer found by the entity's lookups), and puts back those that were on it.
  void kivReactorsUnregister();
  void kivReactorsReregister();
  // The entity's last reference went (told by the reactor): the notifier is cleared and the
  // adapter leaves its demuxer.
  virtual void onZeroReferences();
  // A change handler of a reactor of this adapter threw: counted in `notificationExceptions()`.
  virtual void onNotificationException(AttributeId id);
  U32 notificationExceptions() const noexcept { return notificationExceptions_; }
  // Called once a member adapter is made and bound (types may extend it).
  virtual void kivOnInit() {}

  // --- Writing gates ---
  // The flow-out, or null.
  NboAttrLog::FlowOut* flowOut() const noexcept { return flowOut_.ptr(); }
  // True while the walk of a flow-out may go on: the log is connected and has room for a record.
  [[gnu::always_inline]] bool continueFlowOut() const { return out_ && out_->hasRoom(); }
  // While a flow-out is pending: may the change of `id` be written now? Yes when the buffer is
  // not short, writes are not held and the log has room; otherwise it stays with the flow-out
  // (which the demuxer resumes).
  bool prepareImmediateTransmission(AttributeId id, bool bufferShort);
  // True when the demuxer's flow-in for this entity concerns `id` and a transaction on it is being
  // handled: a change of `id` now is the echo of what the peer sent. Inline
  // (Kiv/attrlog/Demuxer.h): a log that holds no flow-in answers at once.
  [[gnu::always_inline]] inline bool handlingFlowInFor(AttributeId id) const;
  // Makes a read-only mount writable when it may be converted (kConvertibleMount); true when the
  // stream is writable now. The argument is the framework's and is not used.
  bool convertedToWritable(bool);
  // Raises `ReadOnlyException`: "attribute <name> of <entity full name> is read-only on this
  // mount".
  [[noreturn]] void doThrowReadOnly(String8 const& attributeName) const;
  [[noreturn]] void doThrowReadOnly(AttributeId id) const;
  // Attributes a read-only proxy peer may still write. None by default.
  virtual bool readOnlyRemoteOk(AttributeId) const { return false; }

  // --- Writing ---
  // A transaction marker for attribute `id` of this entity (nothing without a log).
  void sendTransactionMarker(AttributeId id, AttrTransactionType type, U32 n);
  // Streams the whole entity: a flow-out from the first attribute (replacing one that is
  // pending), run at once as far as the log has room and resumed later for the rest. An adapter
  // that `walksDirectly()`, with no flow-out pending and nothing holding its writes back, is
  // walked without one while the log has room (`Demuxer::runDirectWalk`): the records are the
  // same, and where the walk stops the flow-out is made as the walk would have left it.
  void doThis();
  // True for adapters whose walk makes its flow-out only where it stops (the type adapters'
  // engine). The base walks with a flow-out.
  virtual bool walksDirectly() const { return false; }
  // Writes the entity's create record (types) and streams the whole entity. The base only
  // streams.
  virtual void doSerializeOrphan();
  // Resends the instantiating collections. Nothing at this level.
  virtual void kivInstantiateSerialize() {}
  // A new flow-out starting at `start` (types make their own class). The base makes a
  // `NboAttrLog::FlowOut`.
  virtual Kiv::Ptr<NboAttrLog::FlowOut> flowOutIs(Kiv::Ptr<NboAttrLog::Out> const& out,
                                                  ConnectDesc const& desc, bool flag,
                                                  AttributeId start);
  // Resumes the flow-out at `start`; answers where to resume later, 0 when the walk is through.
  // The framework's attributes (ids below 258) have nothing to write: 0.
  virtual AttributeId handleAttrFlowOut(AttributeId start);
  // Drops the resume state that `flowOut` holds for its current attribute. Nothing at this level.
  virtual void freeResyncState(NboAttrLog::FlowOut* flowOut);
  // Calls the change handler of attribute `id` for `key` (a collection member's name; for
  // value-keyed maps the key's text form). Nothing at this level.
  virtual void doNotification(AttributeId id, Name const& key);
  // Moves the adapter to `out` (null: to no log): the flow-out is given up, the registration
  // with the old demuxer left, and, with a new log, a new id taken there (and the reactors put
  // back on the entity's list if the old demuxer had dropped the adapter).
  virtual void doRemountSelf(Kiv::Ptr<NboAttrLog::Out> const& out);
  // Gives a member adapter the owner's notification flags and sync mode.
  void doFixChildFlags(KivNboAttrLogSa* child) const;

  // --- Reading ---
  // A record for this entity (`in` given: path B, a request for the present state; null: path A,
  // read from `nboAttrLogOut()->reverseLog()`). `size` is the body's byte count. The base passes
  // everything to `doBaseKivNboAttrLogSaMsg`.
  virtual void handleAttrDeserialization(AttributeId id, unsigned int size,
                                         Kiv::Ptr<NboAttrLog::In> const& in);
  // Ids the type does not know: counted by the demuxer (`unknownAttributeRecords`); the rest of
  // the record is skipped by the framework.
  void doBaseKivNboAttrLogSaMsg(AttributeId id, unsigned int size,
                                Kiv::Ptr<NboAttrLog::In> const& in);
  // A transaction marker for this entity. The base: types 1 and 2 drop the demuxer's flow-in for
  // this entity when it concerns `id`.
  virtual void handleAttrTransaction(AttributeId id, AttrTransactionType type, U32 n);

 protected:
  // For `Demuxer::createFlowOut` and the flow-out schedule.
  friend class Demuxer;
  void kivFlowOutIs(Kiv::Ptr<NboAttrLog::FlowOut> const& f);

 private:
  void leaveDemuxer();

  EntityId entityId_;
  Entity* notifier_;  // plain link; cleared by onZeroReferences before the entity goes
  Kiv::Ptr<NboAttrLog::Out> out_;
  Kiv::Ptr<MsgChannel::Constrainer::KivEntry> channelEntry_;
  Kiv::Ptr<NboAttrLog::FlowOut> flowOut_;
  // The reactors: in place while there are two at most (an adapter has one per level), all in
  // `moreReactors_` once there are more.
  Kiv::Ptr<Entity::NotifieeConst> inlineReactors_[2];
  std::vector<Kiv::Ptr<Entity::NotifieeConst>> moreReactors_;
  U8 inlineReactorCount_ = 0;
  bool reactorsUnregistered_ = false;  // by kivReactorsUnregister, until kivReactorsReregister
  U64 reactorsWereRegistered_ = 0;     // bit i: reactor i was on the entity's list then
  U32 notificationExceptions_ = 0;
};

// The link from a reactor to the adapter it acts for. Non-owning: the adapter owns the reactor
// and clears the link when it goes.
class NboAttrLogSaReactorLink {
 public:
  Entity::KivNboAttrLogSa* kivReactorAdapter() const noexcept { return adapter_; }
  void kivReactorAdapterIs(Entity::KivNboAttrLogSa* a) noexcept { adapter_ = a; }
  // Records the adapter's entity as the reactor's notifier, as `notifierIs` does but without
  // its check of the entity's type: the adapter made the reactor for its own entity's type.
  void kivAdapterNotifierIs(Entity* entity) { notifierIs_(this, entity); }

 protected:
  using NotifierIsFn = void (*)(NboAttrLogSaReactorLink*, Entity*);
  explicit NboAttrLogSaReactorLink(NotifierIsFn notifierIs) noexcept : notifierIs_(notifierIs) {}
  ~NboAttrLogSaReactorLink() = default;

 private:
  Entity::KivNboAttrLogSa* adapter_ = nullptr;
  NotifierIsFn notifierIs_;
};

// A reactor of class `NotifieeBase` (a `T::Notifiee`) acting for an adapter: it goes to the head
// of the entity's reactor list, hands `onZeroReferences` and `onNotificationException` to the
// adapter, and after `onZeroReferences` hears nothing more. Types add their change handlers,
// each calling the adapter's handler of the same name while `kivReactorAdapter()` is set.
template <class NotifieeBase>
class NboAttrLogSaReactor : public NotifieeBase, public NboAttrLogSaReactorLink {
 public:
  explicit NboAttrLogSaReactor(Entity::KivNboAttrLogSa* adapter)
      : NboAttrLogSaReactorLink(&notifierOfAdapterIs) {
    kivReactorAdapterIs(adapter);
  }

  // From the block pool, as their adapters.
  static void* operator new(std::size_t size) { return blockPool::take(size); }
  static void operator delete(void* p, std::size_t size) noexcept { blockPool::give(p, size); }

  PtrInterface const* kivReactor() const override {
    if (Entity::KivNboAttrLogSa const* a = kivReactorAdapter()) return a;
    return this;
  }
  NboAttrLogSaReactorLink* kivReactorLink() const override {
    return const_cast<NboAttrLogSaReactor*>(this);
  }
  void onZeroReferences() override {
    if (Kiv::Ptr<Entity::KivNboAttrLogSa> a = kivReactorAdapter()) a->onZeroReferences();
    this->isRegisteredNotifieeIs(false);
  }
  void onNotificationException(AttributeId id) override {
    if (Entity::KivNboAttrLogSa* a = kivReactorAdapter()) a->onNotificationException(id);
  }

 private:
  static void notifierOfAdapterIs(NboAttrLogSaReactorLink* link, Entity* entity) {
    static_cast<NboAttrLogSaReactor*>(link)->kivNotifierIs(entity);
  }
};

// The replication adapter that reactor `r` acts for (its `kivReactor()`), or null.
Entity::KivNboAttrLogSa* kivAdapterOf(Entity::NotifieeConst const* r);

// Holds an adapter's active condition for its life and restores the previous state on every
// exit. With `exclusive`, an adapter that is active already is refused with
// `throwInternalException("entity reactor is already active")`.
class IsActiveAnchor {
 public:
  explicit IsActiveAnchor(StreamAdapter* adapter, bool exclusive = false)
      : adapter_(adapter), previous_(adapter->isActive()) {
    if (exclusive && previous_) throwInternalException("entity reactor is already active");
    adapter_->activeIs(true);
  }
  ~IsActiveAnchor() { adapter_->activeIs(previous_); }
  IsActiveAnchor(IsActiveAnchor const&) = delete;
  IsActiveAnchor& operator=(IsActiveAnchor const&) = delete;

 private:
  StreamAdapter* adapter_;
  bool previous_;
};

// Holds the handling-scheduled-flow-out condition for its life and restores the previous value.
class HandlingScheduledFlowOutAnchor {
 public:
  explicit HandlingScheduledFlowOutAnchor(StreamAdapter* adapter, bool on = true)
      : adapter_(adapter), previous_(adapter->isHandlingScheduledFlowOut()) {
    adapter_->flagIs(StreamAdapter::kHandlingScheduledFlowOut, on);
  }
  ~HandlingScheduledFlowOutAnchor() {
    adapter_->flagIs(StreamAdapter::kHandlingScheduledFlowOut, previous_);
  }
  HandlingScheduledFlowOutAnchor(HandlingScheduledFlowOutAnchor const&) = delete;
  HandlingScheduledFlowOutAnchor& operator=(HandlingScheduledFlowOutAnchor const&) = delete;

 private:
  StreamAdapter* adapter_;
  bool previous_;
};

// Holds the suppressed condition for its life and restores the previous value.
class SuppressedAnchor {
 public:
  explicit SuppressedAnchor(StreamAdapter* adapter)
      : adapter_(adapter), previous_(adapter->isSuppressed()) {
    adapter_->suppressedIs(true);
  }
  ~SuppressedAnchor() { adapter_->suppressedIs(previous_); }
  SuppressedAnchor(SuppressedAnchor const&) = delete;
  SuppressedAnchor& operator=(SuppressedAnchor const&) = delete;

 private:
  StreamAdapter* adapter_;
  bool previous_;
};

// A directory of named entries, each an entity with a framework value (`kEntrySyncingDeferred`:
// synchronising after a deferred sync mode). The framework keeps it for sync-mode records; the
// entries are plain links held by the directory.
class Dir : public Entity {
 public:
  static constexpr U32 kEntrySyncingDeferred = 3;
  explicit Dir(Name const& name) : Entity(name) {}
  Kiv::Ptr<Entity> entry(Name const& name) const;
  void entryIs(Name const& name, Kiv::Ptr<Entity> const& entity);
  void entryDel(Name const& name);
  // The entry's framework value; 0 for an absent entry.
  U32 entryValue(Name const& name) const;
  void entryValueIs(Name const& name, U32 value);

 private:
  struct Slot {
    Kiv::Ptr<Entity> entity;
    U32 value = 0;
  };
  std::unordered_map<Name, Slot> entries_;
};

}  // namespace Kiv
