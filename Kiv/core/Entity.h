// Entities, their reactors, and the notification pass that tells reactors of every change.
//
// An `Entity` is a named, counted object with a parent link, a version counter (raised by every
// change its generated code makes), a lookup counter (raised by every generated read; only the
// framework looks at it) and a list of reactors. A reactor (`Entity::NotifieeConst` or a class
// derived from it) watches one entity, its notifier, and is told of each change through a handler
// call made by the notification pass, synchronously, after the new state is stored.
//
// Ownership:
// - An entity's parent owns it through one of its collections; `parent()` is a plain back link,
//   valid while the entity is a member (the collection clears it when the member leaves, and a
//   parent empties its collections before it goes).
// - Reactors are counted objects, held by whoever created them. A reactor must be held by a counted
//   reference (`Kiv::Ptr`) while it is registered. A pass keeps every reactor it took alive until
//   it is done with it, and passes over a reactor whose last reference went during the pass.
// - The entity being changed must be held by its caller for the length of the operation; a
//   delete-all keeps its owner alive itself (Kiv/core/Collection.h), and an entity that is being
//   destroyed holds its own guard reference (Kiv/core/Ptr.h), so a handler may take and drop
//   counted references to it.
// - The entity and its reactors link each other with plain pointers. An entity that goes takes its
//   reactors off its list (they are left without a notifier); a reactor that goes leaves its
//   notifier's list.
//
// Reactor order: replication adapters (reactors whose `kivReactor()` is an
// `Entity::KivNboAttrLogSa`) go to the head of the list, every other reactor to the tail, so
// adapters hear of a change first and the others in the order they were registered. Taking a
// reactor off the list costs O(1); `kivForEachReactor` walks it in order.
//
// Threads: an entity, its reactors and its adapters belong to one thread; nothing here locks.
// Reference counts follow the thread-safe pointer switch (Kiv/core/Ptr.h).
//
//   class Watcher : public RestrictionStatus::NotifieeConst {
//      void onMode() override { ... }
//   };
//   Kiv::Ptr<Watcher> w = new Watcher;
//   w->notifierIs(member);
//   w->isRegisteredNotifieeIs(true);   // either order of the two calls registers it
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Kiv/core/Exception.h"
#include "Kiv/core/Ptr.h"
#include "Kiv/core/String8.h"
#include "Kiv/core/ValidPtr.h"

namespace Kiv {

using AttributeId = U32;

// Framework attribute ids used by the entity machinery.
enum FrameworkAttributeId : AttributeId {
  // The id reported to `onNotificationException` for the pass of `zeroReferencesIs`.
  kZeroReferencesAttrId = 5,
  // Ids of `Kiv::Entity`'s own attributes lie in 130..257; a type derived directly from Entity
  // numbers its own from 258.
  kEntityNameAttrId = 130,
  kEntityParentAttrId = 131,
  kKivNboAttrLogSaForMsgChannelAttrId = 153,
  kKivHasAttrLogInterfaceAttrId = 154,
};

class Entity;
// The layers above the object runtime that an entity has hooks for. The entity declares the
// hooks; the type registry (Kiv/types/KivType.h) answers `_fwkType`, and the attribute log
// (Kiv/attrlog/StreamAdapter.cpp) defines the replication calls.
class KivType;
class NboAttrLogOut;  // `NboAttrLog::Out`, Kiv/attrlog/AttrLogStream.h
class NboAttrLogSaReactorLink;
namespace MsgChannel::Constrainer {
class KivEntry;
}

// The base of every reactor: the slots the framework itself calls.
class PtrInterface::NotifieeConst : public PtrInterface {
 public:
  // A reactor's notification flags (the framework's bit set of conditions).
  using Kiv_BitSet = U32;

  // Called with the id of the changed attribute when a handler of this reactor threw. An
  // exception thrown from here leaves the pass and the changing operation.
  virtual void onNotificationException(AttributeId) {}
  virtual void onZeroReferences() {}
  // The object on whose behalf the reactor acts (itself, unless an owner says otherwise). A
  // replication adapter's reactor answers the adapter.
  virtual PtrInterface const* kivReactor() const { return this; }
  // The link to the replication adapter of a reactor that acts for one
  // (Kiv/attrlog/StreamAdapter.h), null for every other reactor. Asked where an adapter's reactors
  // are told from the others.
  virtual NboAttrLogSaReactorLink* kivReactorLink() const { return nullptr; }
};

class Entity : public PtrInterface {
 public:
  class NotifieeConst;
  // The base of every replication (stream) adapter (Kiv/attrlog/StreamAdapter.h). Reactors that act
  // for one go first.
  class KivNboAttrLogSa;

  explicit Entity(Name const& name);
  ~Entity() override;
  Entity(Entity const&) = delete;
  Entity& operator=(Entity const&) = delete;

  Name const& name() const noexcept { return name_; }
  // The path from the root entity: "<root>/<attribute>/<name>/...", each step naming the
  // attribute under which the parent holds the child.
  String8 fullName() const;
  Entity* parent() const noexcept { return parent_; }
  void parentIs(Entity* parent) noexcept { parent_ = parent; }
  AttributeId parentAttrId() const noexcept { return parentAttrId_; }
  void parentAttrIdIs(AttributeId id) noexcept { parentAttrId_ = id; }

  U32 version() const noexcept { return version_; }
  // The lookup counter: raised by each generated read. For the framework; the library never
  // reads it.
  U32 lookups() const noexcept { return lookups_; }

  // Tells the reactors that the last reference went (`onZeroReferences`, attribute id 5).
  void zeroReferencesIs(bool) override { kivNotifyZeroReferences(); }

  // The descriptor of `Kiv::Entity` in the type registry (Kiv/types/KivType.h); never null.
  static KivType const* _fwkType();
  // The descriptor of the object's own type; each entity type answers its own.
  virtual KivType const* fwkType() const;
  // Whether the object's type has a replication adapter interface; entity types answer true.
  virtual bool kivHasAttrLogInterface() const { return false; }

  // The name of attribute `id`. Entity answers its own attributes and an empty text for an id
  // that no type declares; each type answers its own ids and defers the rest to its base.
  virtual String8 attributeString(AttributeId id) const;

  std::size_t notifieeCount() const noexcept { return reactorCount_; }
  // Raised on every registration and unregistration.
  U32 notifieeChanges() const noexcept { return reactorChanges_; }

  // Calls `f(NotifieeConst*)` on each registered reactor in list order (replication adapters
  // first, then the others in registration order). No snapshot and no references are taken: `f`
  // may take the reactor it is given off the list, but must not register, unregister or release
  // any other reactor of this entity during the walk.
  template <class F>
  void kivForEachReactor(F&& f) const;
  // --- Replication (Kiv/attrlog/StreamAdapter.h) ---
  // Binds an adapter of the entity's own type to `out` and returns it: the one bound there
  // already when it is of that type (its notification flags set to `flags`), else a new one.
  // Without `out`: `RangeException("null ValidPtr")`. The framework's binding makes a base
  // adapter, which writes nothing of its own.
  virtual ValidPtr<KivNboAttrLogSa> kivNboAttrLogSaIs(
      U32 flags, Ptr<NboAttrLogOut> const& out, MsgChannel::Constrainer::KivEntry* channelEntry);
  // The adapter bound to `out`, or null. With no `out`, the first adapter with a unified id
  // whose log is connected.
  virtual Ptr<KivNboAttrLogSa> kivNboAttrLogSa(Ptr<NboAttrLogOut> const& out);
  virtual Ptr<KivNboAttrLogSa const> kivNboAttrLogSa(Ptr<NboAttrLogOut> const& out) const;
  // Unbinds the adapter bound to `out` (its demuxer drops it) and returns it, or null.
  virtual Ptr<KivNboAttrLogSa> kivNboAttrLogSaDel(Ptr<NboAttrLogOut> const& out);
  // Another adapter of this entity for the same message channel as `adapter`, or null.
  virtual Ptr<KivNboAttrLogSa> kivNboAttrLogSaForMsgChannel(KivNboAttrLogSa const* adapter) const;
  // The stream adapters among the reactors, in list order, each once.
  std::vector<KivNboAttrLogSa*> kivStreamAdapters() const;

  // --- For the generated code of entity types ------------------------------------------------

  void kivVersionInc() noexcept { ++version_; }
  void kivLookupInc() const noexcept { ++lookups_; }

  // The notification pass: calls `call(reactor)` on each reactor of class R (see
  // `Entity::NotifieeConst::kivIsDerivedReactor`), in list order, on a snapshot of the list.
  template <class R, class Call>
  [[gnu::always_inline]] inline void kivNotify(AttributeId id, Call&& call);
  // The pass when the list holds exactly one reactor and counting is single-thread: the inline
  // part of a setter (HwEpoch/EntitySetters.inc). It answers false, having done nothing, for any
  // other list or with thread-safe counting; the caller then makes the whole pass (kivNotify).
  template <class R, class Call>
  [[gnu::always_inline]] inline bool kivNotifyOne(AttributeId id, Call&& call);
  // The pass with thread-safe counting (see kivNotify); out of line, off the usual path.
  template <class R, class Call>
  [[gnu::noinline]] void kivNotifyCounted(AttributeId id, Call& call);
  // The pass over two reactors or more (see kivNotify); out of line, so that a setter with none
  // or one keeps a small frame.
  template <class R, class Call>
  [[gnu::noinline]] void kivNotifyMany(AttributeId id, Call& call);
  // One handler call in its own expectation scope; true when the handler threw.
  template <class R, class Call>
  static bool kivCallHandler(NotifieeConst* r, Call& call);
  // The end of a one-reactor pass's call of `r` (see kivNotifyOne): its rare paths, out of line.
  // A handler of `r` threw: `r` hears of it through `onNotificationException(id)`, then the call
  // ends, also when that throws too (the exception then leaves the pass).
  static void kivOneReactorThrew(NotifieeConst* r, AttributeId id);
  // The reactor's last reference went during the call: the pass drops the reference it kept.
  static void kivOneReactorRelease(NotifieeConst* r) noexcept;
  // Called with an object whose last reference just went: true when it is a reactor that a
  // one-reactor pass on this thread is calling, which now keeps that reference until it ends.
  static bool kivOneReactorKeeps(PtrInterface const* object) noexcept;
  // Copies the list's reactors, in order, to `out`; with `counted` a reference on each.
  void kivSnapshotInto(NotifieeConst** out, bool counted) const noexcept;

  // A scalar setter: nothing when `slot` already equals `value`; otherwise store it, raise the
  // version, run `stored()` (the type's own bookkeeping of the new value, before any reactor
  // hears of it) and tell the reactors of class R through `Handler`.
  template <class R, auto Handler, class T, class Stored>
  void kivSetScalar(T& slot, T const& value, AttributeId id, Stored&& stored) {
    if (slot == value) return;
    slot = value;
    kivVersionInc();
    stored();
    kivNotify<R>(id, [](R& r) { (r.*Handler)(); });
  }
  // The hook the generated setters call after storing a new value of attribute `id`. Found by
  // name in the entity's own class, so a type that keeps something derived from an attribute
  // declares its own; this one does nothing.
  void kivAttributeStored(AttributeId) noexcept {}

  // Tells every reactor that the last reference went (attribute id 5).
  void kivNotifyZeroReferences();

 protected:
  // Leaves the table of live entities as the last reference goes, and returns to it when the
  // entity lives on after all (Kiv/core/Ptr.h): a lookup never hands out a dying entity.
  void kivFindableIs(bool findable) noexcept override;

 private:
  friend class NotifieeConst;
  void reactorInsert(NotifieeConst* r);
  void reactorRemove(NotifieeConst* r);
  void reactorsSqueeze();

  Name name_;
  Entity* parent_ = nullptr;  // back link; see the ownership notes above
  AttributeId parentAttrId_ = 0;
  U32 version_ = 0;
  mutable U32 lookups_ = 0;
  U32 reactorChanges_ = 0;
  // The reactor list, in order, as a contiguous array of plain links (reactors unlink
  // themselves). Each reactor knows its slot, so taking one out costs O(1): the slot is left
  // empty (null), and the empty slots are squeezed out when a reactor is put in (amortised
  // O(1)). Walk it with `kivForEachReactor`, which passes over the empty slots.
  std::vector<NotifieeConst*> reactorSlots_;
  U32 reactorCount_ = 0;  // the reactors in the list (its non-empty slots)
  // The entity's place in the process-wide table of live entities (Kiv/core/LiveEntities.cpp),
  // changed only under the table's lock: the links of the list of every live entity, and the
  // reference number, given when a reference text is first made for the entity (0 until then).
  // The entity leaves the list when its last reference goes; its number stays in the table,
  // resolving to none, until the entity is destroyed.
  friend struct EntityTableLinks;
  Entity* tablePrev_ = nullptr;  // back links; the table unlinks an entity before it dies
  Entity* tableNext_ = nullptr;
  U64 refNumber_ = 0;
  bool inTable_ = false;
};

// A reactor watching one entity.
class Entity::NotifieeConst : public PtrInterface::NotifieeConst {
 public:
  NotifieeConst() = default;
  NotifieeConst(NotifieeConst const&) = delete;
  NotifieeConst& operator=(NotifieeConst const&) = delete;
  // Leaves the notifier's list.
  ~NotifieeConst() override;

  virtual void onParent() {}
  virtual void onVersion() {}

  // Records the watched entity; a registered reactor moves from the old notifier's list to the
  // new one's. Types override this to accept only entities of their own type.
  virtual void notifierIs(Ptr<PtrInterface const> const& notifier);
  // Puts the reactor into (true) or takes it out of (false) its notifier's list.
  virtual void isRegisteredNotifieeIs(bool registered);
  // The notifier's name, or an empty text when there is none.
  virtual String8 name() const;

  Entity const* notifier() const noexcept { return notifier_; }
  bool isRegisteredNotifiee() const noexcept { return registered_; }

  // The reactor's kind, for passes that reach only reactors of a derived reactor class. The
  // reactor classes of root entity types have no kind and hear every pass of their entity; the
  // reactor class of a derived entity type (a `Status` reactor on a list that also holds plain
  // `StatusBase` reactors) sets `kivIsDerivedReactor` and a kind of its own, and the passes of
  // the derived type's attributes reach only reactors of that kind.
  static constexpr bool kivIsDerivedReactor = false;
  static void const* kivKind() noexcept { return nullptr; }
  void const* kivReactorKind() const noexcept { return kind_; }

 protected:
  // Records `e` (or none) as the notifier and moves the list membership. The typed reactor
  // classes call this after casting the argument to their entity type.
  void kivNotifierIs(Entity const* e);
  void kivReactorKindIs(void const* kind) noexcept { kind_ = kind; }

 private:
  friend class Entity;
  Entity* notifier_ = nullptr;  // back link; the entity clears it when it goes
  // The slot in the notifier's reactor list, valid while `listed_`.
  std::size_t slot_ = 0;
  bool registered_ = false;
  bool listed_ = false;
  // The calls of this reactor by one-reactor passes under way (nested passes may call it again),
  // and `kReleasedInCall` once its last reference went during one: the outermost call then ends
  // by dropping the reference kept for it (see Entity::kivNotifyOne).
  static constexpr U32 kReleasedInCall = U32(1) << 31;
  U32 oneReactorCalls_ = 0;
  void const* kind_ = nullptr;
};

// Whether reactor `r` acts for a replication adapter (such reactors go to the head of an
// entity's list). Defined by the attribute log (Kiv/attrlog/StreamAdapter.cpp), which knows its
// adapters.
bool kivActsForAdapter(Entity::NotifieeConst const* r);

namespace detail {

// Storage for snapshots larger than the inline array of a pass: one buffer per nesting depth of
// large passes on the calling thread, kept and reused, so that a pass over many reactors does not
// allocate on every change. Buffers are taken and given back in strict nesting order.
Entity::NotifieeConst** snapshotBufferTake(std::size_t size);
void snapshotBufferGive() noexcept;

// The snapshot of a pass: the reactors of the list, in list order, taken before any handler
// runs, so a reactor registered during the pass is not called. Up to `kSnapshotInline` reactors
// are held in the pass's own frame.
inline constexpr std::size_t kSnapshotInline = 8;

// A pass over two reactors or more in progress on this thread (single-thread counting, see
// `Entity::kivNotify`). The
// snapshot holds no references; instead, while the pass runs, the last reference of a reactor
// that is still ahead of it or under it does not free the reactor: `deferLastReference` marks its
// slot released (the pass passes over it) and keeps the reference for the pass, which drops it
// when it ends. So a reactor released during a pass lives until the pass is done with it, and
// is not called, exactly as if the snapshot held a counted reference on it.
class PassInProgress {
 public:
  PassInProgress(Entity::NotifieeConst** items, std::size_t size) noexcept
      : items_(items), size_(size), outer_(innermost_) {
    innermost_ = this;
  }
  // Drops the references kept for released reactors (possibly freeing them now).
  ~PassInProgress() {
    innermost_ = outer_;
    if (deferred_ != 0) dropDeferred();
  }
  PassInProgress(PassInProgress const&) = delete;
  PassInProgress& operator=(PassInProgress const&) = delete;

  // True when the reactor of slot i was released during the pass.
  bool released(std::size_t i) const noexcept { return releasedSlot(items_[i]); }
  // The same, told by the slot's content (read once by the pass for the call too).
  static bool releasedSlot(Entity::NotifieeConst const* slot) noexcept {
    return (reinterpret_cast<std::uintptr_t>(slot) & 1) != 0;
  }
  // Called with an object whose last reference just went, on the thread that dropped it. True
  // when a pass in progress on this thread still has it ahead (or under way): the reference is
  // now the pass's.
  static bool deferLastReference(PtrInterface const* object) noexcept;
  static bool active() noexcept { return innermost_ != nullptr; }

 private:
  void dropDeferred() noexcept;

  static inline thread_local PassInProgress* innermost_ __attribute__((tls_model("initial-exec"))) =
      nullptr;
  Entity::NotifieeConst** items_;
  std::size_t size_;
  std::size_t next_ = 0;  // the slot the pass is to call next (slots before it are done)
  std::size_t deferred_ = 0;
  PassInProgress* outer_;
  friend class Kiv::Entity;
};

// A handler of `reactor` threw: tells it through `onNotificationException(id)`. Should that
// throw too, drops the snapshot's references to `rest[0..count)` (from the reactor on, when
// `counted`) and lets the exception leave the pass. Out of line: it is the rare path.
void reactorHandlerThrew(Entity::NotifieeConst* reactor, Entity::NotifieeConst* const* rest,
                         std::size_t count, AttributeId id, bool counted);

// The storage of one pass's snapshot: the pass's own array up to kSnapshotInline reactors, a
// buffer of the thread's otherwise, given back when the pass ends (also by an exception).
class SnapshotStorage {
 public:
  explicit SnapshotStorage(std::size_t size)
      : items_(size <= kSnapshotInline ? inline_ : snapshotBufferTake(size)) {}
  ~SnapshotStorage() {
    if (items_ != inline_) snapshotBufferGive();
  }
  SnapshotStorage(SnapshotStorage const&) = delete;
  SnapshotStorage& operator=(SnapshotStorage const&) = delete;
  Entity::NotifieeConst** items() const noexcept { return items_; }

 private:
  Entity::NotifieeConst* inline_[kSnapshotInline];
  Entity::NotifieeConst** items_;
};

}  // namespace detail

template <class F>
void Entity::kivForEachReactor(F&& f) const {
  // By index: `f` taking its reactor out only empties that slot (the list never moves then).
  for (std::size_t i = 0; i < reactorSlots_.size(); ++i) {
    if (NotifieeConst* const r = reactorSlots_[i]) f(r);
  }
}

// Three forms of the same pass. With single-thread counting (the default) the snapshot takes no
// references: a reactor released during the pass is kept alive and marked by
// `detail::PassInProgress`, or, when the list holds one reactor, by the reactor's own count of the
// calls under way (kivNotifyOne). With thread-safe counting another thread may drop a reactor's
// last reference at any time, so the snapshot holds a counted reference on each reactor and a
// reactor that only the snapshot still references was released during the pass.
template <class R, class Call>
void Entity::kivNotify(AttributeId id, Call&& call) {
  if (reactorCount_ == 0 || kivNotifyOne<R>(id, call)) return;
  if (VFPtrInterface::enableThreadSafePointers.load(std::memory_order_relaxed)) {
    kivNotifyCounted<R>(id, call);
    return;
  }
  kivNotifyMany<R>(id, call);
}

// One reactor (empty slots never trail the list, so it is the last one): no snapshot to fill
// and no pass record. The reactor itself counts the call, so that should its last reference go
// during it, `kivOneReactorKeeps` keeps that reference for the pass (the reactor lives until the
// call is done); the thread's count of handler calls stands for the call's expectation scope
// (Kiv/core/Exception.h).
template <class R, class Call>
bool Entity::kivNotifyOne(AttributeId id, Call&& call) {
  if (reactorCount_ != 1 ||
      VFPtrInterface::enableThreadSafePointers.load(std::memory_order_relaxed)) {
    return false;
  }
  NotifieeConst* const r = reactorSlots_.back();
  if (R::kivIsDerivedReactor && r->kivReactorKind() != R::kivKind()) return true;
  ++r->oneReactorCalls_;
  if (kivCallHandler<R>(r, call)) {
    kivOneReactorThrew(r, id);
  } else if (--r->oneReactorCalls_ == NotifieeConst::kReleasedInCall) {
    kivOneReactorRelease(r);
  }
  return true;
}

template <class R, class Call>
void Entity::kivNotifyMany(AttributeId id, Call& call) {
  std::size_t const n = reactorCount_;
  // Declared before the pass, so the storage outlives the pass's release of what it kept.
  detail::SnapshotStorage storage(n);
  NotifieeConst** const items = storage.items();
  kivSnapshotInto(items, false);
  {
    // Between two handlers no other code runs here (released reactors are freed only when the
    // pass ends), so one expectation scope spans the handler calls; it is closed while a
    // reactor hears of its handler's exception, and opened again for the next handler.
    detail::PassInProgress pass(items, n);
    std::size_t i = 0;
    while (i < n) {
      std::size_t failed = n;
      NotifieeConst* thrower = nullptr;
      {
        Expect scope(0);
        for (; i < n; ++i) {
          pass.next_ = i;
          NotifieeConst* const r = items[i];
          if (detail::PassInProgress::releasedSlot(r)) continue;
          if (R::kivIsDerivedReactor && r->kivReactorKind() != R::kivKind()) continue;
          try {
            call(static_cast<R&>(*r));
          } catch (...) {
            failed = i;
            thrower = r;  // its slot may be marked released by now
            break;
          }
        }
      }
      if (failed == n) break;
      detail::reactorHandlerThrew(thrower, items + failed, n - failed, id, false);
      i = failed + 1;
    }
  }
}

template <class R, class Call>
void Entity::kivNotifyCounted(AttributeId id, Call& call) {
  std::size_t const n = reactorCount_;
  detail::SnapshotStorage storage(n);
  NotifieeConst** const items = storage.items();
  kivSnapshotInto(items, true);
  for (std::size_t i = 0; i < n; ++i) {
    NotifieeConst* const r = items[i];
    // The first reactor cannot have been released: no handler ran before it.
    bool const released = i > 0 && r->references() == 1;
    if (!released && !(R::kivIsDerivedReactor && r->kivReactorKind() != R::kivKind())) {
      if (kivCallHandler<R>(r, call)) detail::reactorHandlerThrew(r, items + i, n - i, id, true);
    }
    r->delRef(true);
  }
}

template <class R, class Call>
bool Entity::kivCallHandler(NotifieeConst* r, Call& call) {
  bool threw = false;
  Expect::kivHandlerCallBegin();
  try {
    call(static_cast<R&>(*r));
  } catch (...) {
    threw = true;
  }
  Expect::kivHandlerCallEnd();
  return threw;
}

inline void Entity::kivSnapshotInto(NotifieeConst** out, bool counted) const noexcept {
  for (NotifieeConst* const r : reactorSlots_) {
    if (!r) continue;
    if (counted) r->newRef(true);
    *out++ = r;
  }
}

}  // namespace Kiv
