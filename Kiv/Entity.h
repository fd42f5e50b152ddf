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
//   reference (`Kiv::Ptr`) while it is registered: the pass keeps a reference on each reactor for
//   the length of a call and passes over reactors that nobody else references any more.
// - The entity and its reactors link each other with plain pointers. An entity that goes takes its
//   reactors off its list (they are left without a notifier); a reactor that goes leaves its
//   notifier's list.
//
// Reactor order: replication adapters (reactors whose `kivReactor()` is an
// `Entity::KivNboAttrLogSa`) go to the head of the list, every other reactor to the tail, so
// adapters hear of a change first and the others in the order they were registered.
//
// Threads: an entity, its reactors and its adapters belong to one thread; nothing here locks.
// Reference counts follow the thread-safe pointer switch (Kiv/Ptr.h).
//
//   class Watcher : public RestrictionStatus::NotifieeConst {
//      void onMode() override { ... }
//   };
//   Kiv::Ptr<Watcher> w = new Watcher;
//   w->notifierIs(member);
//   w->isRegisteredNotifieeIs(true);   // either order of the two calls registers it
#pragma once

#include <cstddef>
#include <vector>

#include "Kiv/Exception.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/Ptr.h"
#include "Kiv/String8.h"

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
class KivType;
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
};

class Entity : public PtrInterface {
 public:
  class NotifieeConst;
  // The base of every replication (stream) adapter (Kiv/StreamAdapter.h). Reactors that act for
  // one go first.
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

  // The descriptor of `Kiv::Entity` in the type registry (Kiv/KivType.h); never null.
  static KivType const* _fwkType();
  // The descriptor of the object's own type; each entity type answers its own.
  virtual KivType const* fwkType() const;
  // Whether the object's type has a replication adapter interface; entity types answer true.
  virtual bool kivHasAttrLogInterface() const { return false; }

  // The name of attribute `id`. Entity answers its own attributes and an empty text for an id
  // that no type declares; each type answers its own ids and defers the rest to its base.
  virtual String8 attributeString(AttributeId id) const;

  std::size_t notifieeCount() const noexcept { return reactors_.size(); }
  // Raised on every registration and unregistration.
  U32 notifieeChanges() const noexcept { return reactorChanges_; }

  // --- Replication (Kiv/StreamAdapter.h) ---
  // Binds an adapter of the entity's own type to `out` and returns it: the one bound there
  // already when it is of that type (its notification flags set to `flags`), else a new one.
  // Without `out`: `RangeException("null ValidPtr")`. The framework's binding makes a base
  // adapter, which writes nothing of its own.
  virtual ValidPtr<KivNboAttrLogSa> kivNboAttrLogSaIs(
      U32 flags, U32 n, Ptr<NboAttrLog::Out> const& out,
      MsgChannel::Constrainer::KivEntry* channelEntry);
  // The adapter bound to `out`, or null. With no `out`, the first adapter with a unified id
  // whose log is connected.
  virtual Ptr<KivNboAttrLogSa> kivNboAttrLogSa(Ptr<NboAttrLog::Out> const& out);
  virtual Ptr<KivNboAttrLogSa const> kivNboAttrLogSa(Ptr<NboAttrLog::Out> const& out) const;
  // Unbinds the adapter bound to `out` (its demuxer drops it) and returns it, or null.
  virtual Ptr<KivNboAttrLogSa> kivNboAttrLogSaDel(Ptr<NboAttrLog::Out> const& out);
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
  void kivNotify(AttributeId id, Call&& call);

  // A scalar setter: nothing when `slot` already equals `value`; otherwise store it, raise the
  // version and tell the reactors of class R through `Handler`.
  template <class R, auto Handler, class T>
  void kivSetScalar(T& slot, T const& value, AttributeId id) {
    if (slot == value) return;
    slot = value;
    kivVersionInc();
    kivNotify<R>(id, [](R& r) { (r.*Handler)(); });
  }

  // Tells every reactor that the last reference went (attribute id 5).
  void kivNotifyZeroReferences();

 private:
  friend class NotifieeConst;
  void reactorInsert(NotifieeConst* r);
  void reactorRemove(NotifieeConst* r);

  Name name_;
  Entity* parent_ = nullptr;  // back link; see the ownership notes above
  AttributeId parentAttrId_ = 0;
  U32 version_ = 0;
  mutable U32 lookups_ = 0;
  U32 reactorChanges_ = 0;
  std::vector<NotifieeConst*> reactors_;  // plain links; reactors unlink themselves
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
  bool registered_ = false;
  void const* kind_ = nullptr;
};

namespace detail {

// The counted references a pass holds on the reactors of a list, taken in list order and
// dropped in the same order as the pass moves on. Up to `kInline` reactors are held without a
// heap allocation. Inline: it is on the path of every change.
class ReactorSnapshot {
 public:
  static constexpr std::size_t kInline = 8;
  explicit ReactorSnapshot(std::vector<Entity::NotifieeConst*> const& list)
      : items_(list.size() <= kInline ? inline_ : new Entity::NotifieeConst*[list.size()]),
        size_(list.size()) {
    for (std::size_t i = 0; i < size_; ++i) {
      items_[i] = list[i];
      items_[i]->newRef();
    }
  }
  // Drops what the pass did not reach (a handler's exception left the pass early).
  ~ReactorSnapshot() {
    while (dropped_ < size_) dropNext();
    if (items_ != inline_) delete[] items_;
  }
  ReactorSnapshot(ReactorSnapshot const&) = delete;
  ReactorSnapshot& operator=(ReactorSnapshot const&) = delete;

  std::size_t size() const noexcept { return size_; }
  Entity::NotifieeConst* operator[](std::size_t i) const noexcept { return items_[i]; }
  // Drops the reference on the next reactor in order (it may be deleted now).
  void dropNext() noexcept { items_[dropped_++]->delRef(); }
  // True when reactor i is referenced by the snapshot alone: released during the pass.
  bool onlyHeldHere(std::size_t i) const noexcept { return items_[i]->references() == 1; }

 private:
  Entity::NotifieeConst* inline_[kInline];
  Entity::NotifieeConst** items_;
  std::size_t size_;
  std::size_t dropped_ = 0;
};

}  // namespace detail

template <class R, class Call>
void Entity::kivNotify(AttributeId id, Call&& call) {
  if (reactors_.empty()) return;
  detail::ReactorSnapshot snapshot(reactors_);
  for (std::size_t i = 0; i < snapshot.size(); ++i) {
    NotifieeConst* r = snapshot[i];
    bool const released = i > 0 && snapshot.onlyHeldHere(i);
    bool const wrongKind = R::kivIsDerivedReactor && r->kivReactorKind() != R::kivKind();
    if (!released && !wrongKind) {
      bool threw = false;
      {
        Expect scope(0);
        try {
          call(static_cast<R&>(*r));
        } catch (...) {
          threw = true;
        }
      }
      if (threw) r->onNotificationException(id);
    }
    snapshot.dropNext();
  }
}

}  // namespace Kiv
