// The generic interface: every attribute, collection, procedure and value of a registered type,
// reached by attribute id by code that knows the type only from the type registry.
//
// - `GenericIf`: the base of every generic interface. A request is an `AttributeOp` (attribute id
//   and operation code) with an index and a value, both generic interfaces themselves; the answer
//   is a generic interface too, or null. Changes of the thing an interface stands for arrive as
//   `onAttribute(id)` / `onAttribute(id, key)` and reach the interface's `AttributeReactor`s.
// - `GenericIfEntity`: the base of the interfaces of entities (each entity type has its own,
//   `X::GenericIf_`); it serves the attributes of `Kiv::Entity` and prints the entity reference.
// - `GenericIf::List_`: an argument list (the index of a procedure call and of a list
//   constructor), an ordered queue of values.
// - `GenericIf::AttributeIteratorConst`: a walk over a collection of an interface, which stays
//   valid while members come and go under it.
// - `ValueGenericIf<T, Traits>`: the interface of a plain value (a copy, never a reference to the
//   place it came from); the built-ins' and the library's value interfaces are made from it.
// - Deferral: while an `ActivityConfig` is open on a thread, the interfaces of that thread take
//   their change notifications for later (`kivOnAttribute`) and receive them, folded, from the
//   configuration's `deliver()` (or its end) through `handleNotification`.
//
// Ownership: interfaces are counted objects (`Kiv::Ptr`). An entity interface holds its entity;
// values hold copies. An iterator holds the interface it came from and its own iteration state.
// The reactors of an interface are held by it (counted) until they are taken off.
//
// Threads: an interface is used on the thread that owns what it stands for; deferral is per
// thread. Nothing locks.
//
//   Kiv::GenericIf::Ptr status = Status::_fwkType()->genericIf_(status.ptr(), false);
//   Kiv::AttributeId id = status->attributeId("maxHwEpoch");
//   Kiv::GenericIf::Ptr v = status->attributeOp({id, Kiv::GenericIf::AttributeOp::kRead},
//                                                nullptr, nullptr);
//   v->strRep();                                   // '02.00'
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Kiv/core/Entity.h"
#include "Kiv/core/Ptr.h"
#include "Kiv/core/Strep.h"
#include "Kiv/core/String8.h"
#include "Kiv/generic/GenericIfException.h"
#include "Kiv/types/KivType.h"

namespace Kiv {

class ActivityConfig;

// The pending attribute ids of a deferred notification that stand for more than one attribute.
inline constexpr AttributeId kAllAttributesPending = static_cast<AttributeId>(-1);
// Every attribute, each collection as a whole (no keyed events).
inline constexpr AttributeId kAllAttributesWholePending = static_cast<AttributeId>(-2);
// Nothing pending.
inline constexpr AttributeId kNoAttributePending = static_cast<AttributeId>(-3);

// The count of deferred keyed changes of one collection: 0, 1, or 2 for "more than one".
using PendingCount = U8;

class GenericIf : public PtrInterface::NotifieeConst {
 public:
  using Ptr = Kiv::Ptr<GenericIf>;
  using PtrConst = Kiv::Ptr<GenericIf const>;
  class AttributeOp;
  class List;
  class List_;
  class AttributeIteratorConst;
  class IteratorState;
  class AttributeReactor;

  explicit GenericIf(bool isConst) noexcept : isConst_(isConst) {}
  // With the notification switch already set (for interfaces that follow nothing, such as
  // values, the switch is a plain flag).
  GenericIf(bool isConst, bool notificationActive) noexcept
      : isConst_(isConst), notificationActive_(notificationActive) {}
  // An interface is not copied: `clone()` makes a new one.
  GenericIf(GenericIf const&) = delete;
  GenericIf& operator=(GenericIf const&) = delete;
  ~GenericIf() override;  // inline, below

  // The release of a reference (hiding PtrInterface's): a plain value (ValueGenericIf) ends at
  // once, inline; any other interface by the framework's last-reference path.
  void delRef() const {
    delRef(VFPtrInterface::enableThreadSafePointers.load(std::memory_order_relaxed));
  }
  void delRef(bool threadSafe) const {
    if (!kivRefDrop(threadSafe)) return;
    if (plainRelease_) {
      kivPlainEnd();
    } else {
      kivLastReferenceGone();
    }
  }

  // A const interface refuses every modifying request (code 128 or more).
  bool isConst() const noexcept { return isConst_; }
  bool hasNotificationActive() const noexcept { return notificationActive_; }
  bool isZombie() const noexcept { return zombie_; }
  PtrInterface const* notifier() const noexcept { return notifier_; }

  // --- The operations, in slot order ----------------------------------------------------------

  // Switches change notification on or off. Interfaces that follow something (an entity) pass
  // the switch to their adapter; values have nothing to follow.
  virtual void hasNotificationActiveIs(bool active) { notificationActive_ = active; }
  // Records what the interface follows. The interface itself never joins a reactor list.
  virtual void notifierIs(Kiv::Ptr<PtrInterface const> const& notifier) {
    notifier_ = notifier.ptr();
  }
  // The delivery of deferred notifications (see ActivityConfig). The base has nothing to deliver:
  // it clears the pending id.
  virtual void handleNotification(ActivityConfig* config);
  // The descriptor of the interface's type. Never null.
  virtual Kiv::Ptr<KivType const> type() const = 0;
  // A raw pointer to the thing the interface stands for, taken as type `t` (a type or one of its
  // ancestors); the type exception with the interface's short type name for any other type.
  virtual void* voidPtrIs(Kiv::Ptr<KivType const> const& t) const = 0;
  // The name of an attribute id of the interface's type, or an empty text.
  virtual String8 attributeString(AttributeId id) const;
  // The id of an attribute name: the attribute of that name in the scope of the interface's
  // type (its own and inherited attributes); the unknown-attribute exception with the name when
  // there is none.
  virtual AttributeId attributeId(String8 const& name) const;
  // One request. The base serves none: a modifying code on a const interface raises the const
  // exception, anything else the unknown-attribute exception with the attribute's name (its
  // number when the type has no name for it).
  virtual Ptr attributeOp(AttributeOp const& op, PtrConst const& index, Ptr const& value);
  // The text form of the thing the interface stands for.
  virtual String8 strRep() const = 0;
  // Marks the interface for deletion (no notifications any more) or not.
  virtual void kivDoZombieReactors(bool zombie) { zombie_ = zombie; }

  // Iterators over a collection attribute. The base has no collections: each raises the
  // unknown-attribute exception.
  virtual AttributeIteratorConst attributeIteratorConst(AttributeId id) const;
  virtual AttributeIteratorConst attributeIteratorKeyConst(AttributeId id,
                                                           PtrConst const& key) const;
  // The member (or value) the iterator stands on; null at the end.
  virtual Ptr attributeIterator_iterObj(AttributeIteratorConst const& it);
  virtual Ptr attributeIterator_iterObj(AttributeIteratorConst const& it) const;
  // Steps to the next member. Returns null.
  virtual Ptr attributeIterator_iterInc(AttributeIteratorConst const& it) const;
  // The key the iterator stands on, as a const value; null at the end.
  virtual PtrConst attributeIterator_iterKey(AttributeIteratorConst const& it) const;
  // A new iterator at the same position.
  virtual AttributeIteratorConst attributeIterator_iterClone(
      AttributeIteratorConst const& it) const;
  // True while the iterator stands on a member.
  virtual bool attributeIterator_nonNull(AttributeIteratorConst const& it) const;
  // Releases the iteration state. Returns null.
  virtual Ptr attributeIterator_iterDel(AttributeIteratorConst const& it) const;
  // The non-const forms: the const ones, refused on a const interface.
  AttributeIteratorConst attributeIterator(AttributeId id);
  AttributeIteratorConst attributeIteratorKey(AttributeId id, PtrConst const& key);

  // A new interface on the same thing with the same const flag, notification switched on.
  virtual Ptr clone() const = 0;

  // --- Change events ------------------------------------------------------------------------

  // Tells the interface's reactors that attribute `id` changed: as a whole, or (with a key) the
  // member or entry under that key. A reactor's exception leaves through the caller.
  void onAttribute(AttributeId id);
  void onAttribute(AttributeId id, PtrConst const& key);
  // Reactors are held (counted) until taken off; each is told once per event, in the order they
  // were added.
  void attributeReactorIs(Kiv::Ptr<AttributeReactor> const& reactor);
  void attributeReactorDel(AttributeReactor const* reactor);

  // --- Deferral (the framework's side; see ActivityConfig) ------------------------------------

  // Whether the notification of a change of attribute `id` is taken for later delivery: true
  // while an ActivityConfig is open (and not delivering) on this thread. The pending id becomes
  // `id`, or `kAllAttributesPending` when another id was pending already; a keyed change also
  // raises `*pendingCount` (1, then 2 for "more than one"; the caller keeps the key beside it).
  bool kivOnAttribute(AttributeId id, PendingCount* pendingCount);
  // The configuration delivering notifications now (inside handleNotification), or null for a
  // change delivered at once.
  ActivityConfig* actsm() const noexcept;
  // Before each handler of a walk over all attributes: true while the interface still takes
  // notifications (a handler earlier in the walk may have switched them off or marked the
  // interface for deletion); the walk stops at false.
  bool redispatch(ActivityConfig* config) const noexcept;
  AttributeId kivPendingAttributeId() const noexcept { return pendingId_; }
  // Sets the pending id; a delivery reads and clears it first and puts it back for a base
  // class's handleNotification.
  void kivPendingAttributeIdIs(AttributeId id) noexcept { pendingId_ = id; }
  // Asks for a delivery of `id` (kAllAttributesPending, kAllAttributesWholePending or one
  // attribute) from the configuration open on this thread; false, changing nothing, when none
  // is open.
  bool kivDeliveryRequest(AttributeId id);

 private:
  friend class ActivityConfig;
  using ReactorList = std::vector<Kiv::Ptr<AttributeReactor>>;
  // Releases the reactor list (out of line: the end of an interface without reactors, every
  // value handed out, only tests the link).
  void reactorListDel() noexcept;
  // Made on the first reactor: most interfaces (every value handed out) have none. Owned.
  ReactorList* reactors_ = nullptr;
  PtrInterface const* notifier_ = nullptr;  // back link; whoever follows it keeps it alive
  AttributeId pendingId_ = kNoAttributePending;
  ActivityConfig* queuedIn_ = nullptr;  // the configuration holding this interface, if any
  bool isConst_;                        // fixed for the interface's holder (see kivRecycleIs)
  bool notificationActive_ = false;
  bool zombie_ = false;

 protected:
  // For the thread's spare value interfaces (ValueGenericIf): true when the one reference is
  // the spare slot's and no reactor was ever added, so the interface can be handed out anew.
  bool kivRecyclable() const noexcept { return references() == 1 && !reactors_; }
  // Gives the interface the state of a new one with notification switched on: the const flag,
  // no notifier, not marked for deletion, nothing pending. Only while kivRecyclable (no
  // configuration holds it either: a queue holds a reference).
  void kivRecycleIs(bool isConst) noexcept {
    isConst_ = isConst;
    notificationActive_ = true;
    zombie_ = false;
    notifier_ = nullptr;
    pendingId_ = kNoAttributePending;
  }

  // Set by ValueGenericIf, whose zeroReferencesIs is final and does nothing, and which no
  // reactor list holds: its last reference deletes it at once (see delRef).
  bool plainRelease_ = false;
};

// A reactor of a generic interface: told of each change event of the interface. The key is null
// for a change of a whole collection or of a scalar.
class GenericIf::AttributeReactor : public PtrInterface {
 public:
  virtual void onAttribute(GenericIf& source, AttributeId id, PtrConst const& key) = 0;
};

inline GenericIf::~GenericIf() {
  if (reactors_) [[unlikely]]
    reactorListDel();
}

// A request: an attribute id and an operation code. Codes of 128 and above modify.
class GenericIf::AttributeOp {
 public:
  using OpId = S64;
  // The codes this system serves.
  static constexpr OpId kRead = 0;      // a scalar, a member by key, a procedure call
  static constexpr OpId kCount = 1;     // number of members of a collection
  static constexpr OpId kVersion = 2;   // version stamp of a collection
  static constexpr OpId kContains = 3;  // does a member with the key exist
  static constexpr OpId kEqual = 100;   // does a value equal the index
  static constexpr OpId kWrite = 128;   // write a scalar, store a map entry
  static constexpr OpId kRemove = 129;  // remove a map entry
  static constexpr OpId kFirstModifying = 128;

  constexpr AttributeOp(AttributeId attrId, OpId opId) noexcept : attrId_(attrId), opId_(opId) {}
  constexpr AttributeId attrId() const noexcept { return attrId_; }
  constexpr OpId opId() const noexcept { return opId_; }
  constexpr bool modifies() const noexcept { return opId_ >= kFirstModifying; }

 private:
  AttributeId attrId_;
  OpId opId_;
};

// An argument list: an ordered queue of values, each of which may be null. The first
// `kInlineValues` values live in the list itself and the rest in a vector: a procedure's
// arguments are read straight from the list (no step through a separate buffer), and a list of
// that many values allocates nothing of its own.
class GenericIf::List {
 public:
  static constexpr std::size_t kInlineValues = 3;

  List() = default;
  List(std::initializer_list<Ptr> values) {
    for (Ptr const& v : values) push(v);
  }
  List(List const&) = default;
  List(List&& o) noexcept : more_(std::move(o.more_)), size_(std::exchange(o.size_, 0)) {
    for (std::size_t i = 0; i < kInlineValues; ++i) inline_[i] = std::move(o.inline_[i]);
  }
  List& operator=(List const&) = default;
  List& operator=(List&& o) noexcept {
    if (this != &o) {
      for (std::size_t i = 0; i < kInlineValues; ++i) inline_[i] = std::move(o.inline_[i]);
      more_ = std::move(o.more_);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Precondition: i < size().
  Ptr const& operator[](std::size_t i) const {
    return i < kInlineValues ? inline_[i] : more_[i - kInlineValues];
  }
  void push(Ptr value) {
    if (size_ < kInlineValues) {
      inline_[size_] = std::move(value);
    } else {
      more_.push_back(std::move(value));
    }
    ++size_;
  }

 private:
  Ptr inline_[kInlineValues];
  std::vector<Ptr> more_;  // the values after the first kInlineValues
  std::size_t size_ = 0;
};

// The generic interface of an argument list. It yields its list through `voidPtrIs` with the
// list's descriptor (`listType()`), and prints as "[v1, v2, ...]" (null elements as "null").
class GenericIf::List_ : public GenericIf {
 public:
  using Ptr = Kiv::Ptr<List_>;
  explicit List_(List list, bool isConst = false) : GenericIf(isConst), list_(std::move(list)) {}
  static Ptr listIs(std::initializer_list<GenericIf::Ptr> values) {
    return new List_(List(values));
  }

  List const& list() const noexcept { return list_; }
  void push(GenericIf::Ptr value) { list_.push(std::move(value)); }

  // The descriptor of argument lists, "Kiv::GenericIf::List".
  static Kiv::Ptr<KivType const> listType();

  Kiv::Ptr<KivType const> type() const override { return listType(); }
  void* voidPtrIs(Kiv::Ptr<KivType const> const& t) const override;
  String8 strRep() const override;
  GenericIf::Ptr clone() const override;

 private:
  List list_;
};

// Takes `index` as an argument list: the type exception "Kiv::GenericIf::List_" for a null index
// or one that is not a list, "List" when it will not yield its list. The list is the index's
// own: valid while the caller holds the index (a list interface never changes its list once
// it is handed over as an index, so no copy is taken).
// The raw form only reads `index`: it takes no reference, so a list that nobody counts (one on
// the caller's stack) stays the caller's.
namespace detail {
// The checks of argumentList for an index that is not exactly a List_.
GenericIf::List const& argumentListOfOther(GenericIf const* index);
}  // namespace detail
// The common case inline: an argument list made as one, whose voidPtrIs is List_'s and yields
// its own list. A class derived from List_ may answer otherwise: it goes the long way.
[[gnu::always_inline]] inline GenericIf::List const& argumentList(GenericIf const* index) {
  // The descriptors of a class are one object in the process (they are unified at load), so
  // comparing their addresses is enough; where they were not, the long way gives the answer.
  if (index && &typeid(*index) == &typeid(GenericIf::List_)) [[likely]] {
    return static_cast<GenericIf::List_ const&>(*index).list();
  }
  return detail::argumentListOfOther(index);
}
inline GenericIf::List const& argumentList(GenericIf::PtrConst const& index) {
  return argumentList(index.ptr());
}

// The state of one walk, owned by its iterator; each interface keeps its own kind of state.
class GenericIf::IteratorState {
 public:
  virtual ~IteratorState() = default;
};

// A walk over the collection `attrId()` of `source()`. Copies are independent walks (from the
// same position). The operations forward to the source interface's attributeIterator_* ones.
class GenericIf::AttributeIteratorConst {
 public:
  AttributeIteratorConst() = default;
  AttributeIteratorConst(PtrConst source, AttributeId attrId,
                         std::unique_ptr<IteratorState> state) noexcept
      : source_(std::move(source)), attrId_(attrId), state_(std::move(state)) {}
  AttributeIteratorConst(AttributeIteratorConst const& o)
      : AttributeIteratorConst(o.source_ ? o.source_->attributeIterator_iterClone(o)
                                         : AttributeIteratorConst()) {}
  AttributeIteratorConst(AttributeIteratorConst&&) noexcept = default;
  AttributeIteratorConst& operator=(AttributeIteratorConst o) noexcept {
    source_.swap(o.source_);
    std::swap(attrId_, o.attrId_);
    state_.swap(o.state_);
    return *this;
  }
  ~AttributeIteratorConst();

  PtrConst const& source() const noexcept { return source_; }
  AttributeId attrId() const noexcept { return attrId_; }
  IteratorState* state() const noexcept { return state_.get(); }
  // Gives up the state (the iterator then stands nowhere).
  void releaseState() const noexcept { state_.reset(); }

  bool nonNull() const { return source_ && source_->attributeIterator_nonNull(*this); }
  explicit operator bool() const { return nonNull(); }
  Ptr obj() const { return source_ ? source_->attributeIterator_iterObj(*this) : nullptr; }
  PtrConst key() const { return source_ ? source_->attributeIterator_iterKey(*this) : nullptr; }
  AttributeIteratorConst& operator++() {
    if (source_) source_->attributeIterator_iterInc(*this);
    return *this;
  }

 private:
  PtrConst source_;
  AttributeId attrId_ = 0;
  mutable std::unique_ptr<IteratorState> state_;
};

// The generic interface of an entity: the attributes of `Kiv::Entity` and the entity reference.
//
// `attributeOp` serves code 0 of `name` (130, a Kiv::Name), `parent` (131, the parent's
// interface, null without a parent) and `kivHasAttrLogInterface` (154, a bool; registered as a
// procedure without parameters, it also answers a call with an empty argument list); another
// code on them raises operation-not-supported, an index the bad-index exception; every other
// id (the replication hook `kivNboAttrLogSaForMsgChannel` among them) the unknown-attribute
// exception.
// An interface standing for no entity refuses requests on these with the type exception naming
// its type.
class GenericIfEntity : public GenericIf {
 public:
  explicit GenericIfEntity(bool isConst) noexcept : GenericIf(isConst) {}

  // The entity the interface stands for; null when none.
  virtual Entity* kivEntity() const noexcept = 0;

  GenericIf::Ptr attributeOp(AttributeOp const& op, PtrConst const& index,
                             GenericIf::Ptr const& value) override;
  // The entity reference: valueToStrepOfRawPtr(entity, Entity's descriptor).
  String8 strRep() const override;
};

// A configuration of deferred delivery on the calling thread: while one is open, the change
// notifications of this thread's generic interfaces are taken (`kivOnAttribute`) and folded per
// interface — one pending attribute id (or "all"), and per collection the last key and a count
// — and delivered by `deliver()` or when the configuration closes: a single keyed change as
// `onAttribute(id, key)`, several as one `onAttribute(id)`.
//
// A configuration is a scope: open it on the stack, and close nested ones in the reverse order
// of opening. Configurations nest: an interface queued in an outer one stays there until the
// outer delivers. While a configuration delivers, the enclosing one (if any) takes the changes the
// handlers make; without one they are delivered at once. An exception from an interface's
// delivery goes to that interface's `onNotificationException(pending id)` and the delivery goes
// on with the next interface.
class ActivityConfig {
 public:
  ActivityConfig();
  ~ActivityConfig();
  ActivityConfig(ActivityConfig const&) = delete;
  ActivityConfig& operator=(ActivityConfig const&) = delete;

  // Delivers what is pending, in the order the interfaces were first queued.
  void deliver();
  std::size_t pendingInterfaces() const noexcept { return queue_.size(); }

  // The configuration taking notifications on this thread now, or null.
  static ActivityConfig* current() noexcept;
  // The configuration delivering on this thread now, or null.
  static ActivityConfig* delivering() noexcept;

 private:
  friend class GenericIf;
  void enqueue(GenericIf* gi);
  std::vector<GenericIf::Ptr> queue_;
  ActivityConfig* outer_;
};

namespace detail {

// The allocation of value interfaces: a small per-thread pool of blocks by size, since every read
// through the generic interface hands out a new one. Blocks the pool does not keep go back to the
// global allocator. (Under AddressSanitizer the pool is off, so freed interfaces stay poisoned.)
// Taking and giving back a block of a size the pool keeps is inline: an intrusive free list per
// size, reached through one initial-exec thread-local pointer.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kValueIfPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kValueIfPooled = false;
#else
inline constexpr bool kValueIfPooled = true;
#endif
#else
inline constexpr bool kValueIfPooled = true;
#endif

// Free blocks of 16, 32, ... 128 bytes, at most kKept of each size. Beside the pool, the thread's
// spare value interfaces (valueIfSpares), one per value class that names a slot
// (`Traits::spareSlot`: the built-ins take 0 to 3, a library's value types the others). A spare
// is held (one reference) by its slot and handed out again, reset, by the next read of its class
// while nobody else holds it: the common read, whose value is dropped before the next, then
// makes no interface at all.
struct ValueIfPool {
  static constexpr std::size_t kGrain = 16;
  static constexpr std::size_t kSizes = 8;
  static constexpr std::size_t kKept = 256;
  static constexpr std::size_t kSpareSlots = 8;
  struct Node {
    Node* next;
  };
  static constexpr std::size_t sizeClass(std::size_t size) noexcept {
    return (size + kGrain - 1) / kGrain;
  }
  Node* heads[kSizes] = {};
  std::size_t counts[kSizes] = {};
};

// The thread's pool while it lives; null before first use and after the thread's objects went
// (an interface released later goes back to the global allocator).
extern thread_local constinit ValueIfPool* valueIfPool __attribute__((tls_model("initial-exec")));
// The thread's spares, each slot holding one reference. Filled only while the pool lives (whose
// end releases them and leaves every slot null), so a read takes its spare straight from here.
extern thread_local constinit GenericIf* valueIfSpares[ValueIfPool::kSpareSlots]
    __attribute__((tls_model("initial-exec")));

// The out-of-line paths: the first use on a thread, a size the pool does not keep, an empty or
// full free list.
void* valueIfAllocateSlow(std::size_t size);
void valueIfFreeSlow(void* p, std::size_t size) noexcept;

[[gnu::always_inline]] inline void* valueIfAllocate(std::size_t size) {
  constexpr std::size_t kSizes = ValueIfPool::kSizes;
  std::size_t const c = ValueIfPool::sizeClass(size);
  if (kValueIfPooled && c <= kSizes) {
    if (ValueIfPool* const pool = valueIfPool) {
      if (ValueIfPool::Node* const n = pool->heads[c - 1]) {
        pool->heads[c - 1] = n->next;
        --pool->counts[c - 1];
        return n;
      }
    }
  }
  return valueIfAllocateSlow(size);
}

[[gnu::always_inline]] inline void valueIfFree(void* p, std::size_t size) noexcept {
  std::size_t const c = ValueIfPool::sizeClass(size);
  if (kValueIfPooled && c <= ValueIfPool::kSizes) {
    ValueIfPool* const pool = valueIfPool;
    if (pool && pool->counts[c - 1] < ValueIfPool::kKept) {
      pool->heads[c - 1] = ::new (p) ValueIfPool::Node{pool->heads[c - 1]};
      ++pool->counts[c - 1];
      return;
    }
  }
  valueIfFreeSlow(p, size);
}

}  // namespace detail

// The interface of a plain value of type T. `Traits` gives the value's descriptor
// (`static KivType const* type()`), its short name for the type exception (`shortName`) and its
// text form (`static String8 strep(T const&)`); `Traits::accepts(t)` (optional) widens the
// descriptors `voidPtrIs` answers (a Name is also a String8).
template <class T, class Traits>
class ValueGenericIf : public GenericIf {
 public:
  using Ptr = Kiv::Ptr<ValueGenericIf>;
  ValueGenericIf(T const& value, bool isConst) : GenericIf(isConst), value_(value) {
    this->plainRelease_ = true;
  }

  // A new interface on the value with notification switched on (or the thread's spare one,
  // reset: see detail::ValueIfPool).
  [[gnu::always_inline]] static Ptr valueIs(T const& value, bool isConst) {
    return recycledIs<ValueGenericIf>(value, isConst);
  }

  T const& val() const noexcept { return value_; }
  void valIs(T value) { value_ = std::move(value); }

  static void* operator new(std::size_t size) { return detail::valueIfAllocate(size); }
  static void operator delete(void* p, std::size_t size) noexcept { detail::valueIfFree(p, size); }
  // A value has no one to tell of its last reference, and no reactor list holds it: it goes by
  // the plain release path (Kiv/core/Ptr.h).
  void zeroReferencesIs(bool) final {}

  // The descriptor of the held type.
  static KivType const* valueType() { return Traits::type(); }

  Kiv::Ptr<KivType const> type() const override { return Traits::type(); }
  // Final: `exactValue` reads the value of an interface of a known class without this call.
  void* voidPtrIs(Kiv::Ptr<KivType const> const& t) const final {
    if (accepts(t.ptr())) return const_cast<T*>(&value_);
    throwTypeException(Traits::shortName);
  }
  String8 strRep() const override { return Traits::strep(value_); }
  GenericIf::Ptr clone() const override { return valueIs(value_, isConst()); }

 protected:
  ValueGenericIf(T const& value, bool isConst, bool notificationActive)
      : GenericIf(isConst, notificationActive), value_(value) {
    this->plainRelease_ = true;
  }

  // An interface of class Self (this class or one derived from it, made with this class's
  // constructors) on `value`, with the const flag and notification switched on. Where Traits names
  // a spare slot, the thread's spare of class Self is reset and handed out instead while nobody
  // else holds it; a new interface fills an empty slot (or one whose spare was kept by its
  // holder's reactors or is of another class). Not with thread-safe pointers on (another
  // thread may drop its reference to the spare at any time), nor without the pool.
  template <class Self>
  [[gnu::always_inline]] static Kiv::Ptr<Self> recycledIs(T const& value, bool isConst) {
    if constexpr (requires { Traits::spareSlot; }) {
      if (Self* const self = freeSpare<Self>()) [[likely]] {
        auto* const base = static_cast<ValueGenericIf*>(self);
        base->value_ = value;
        base->kivRecycleIs(isConst);
        // freeSpare found the thread-safe switch off: the count is a plain one.
        base->newRef(false);
        return Kiv::Ptr<Self>::adopt(self);
      }
      return madeAnew<Self>(value, isConst);
    } else {
      return new Self(value, isConst, true);
    }
  }
  static bool accepts(KivType const* t) {
    if constexpr (requires { Traits::accepts(t); }) {
      return Traits::accepts(t);
    } else {
      return t == Traits::type();
    }
  }

 private:
  // The thread's spare of class Self when it may be handed out anew, or null.
  template <class Self>
  [[gnu::always_inline]] static Self* freeSpare() noexcept {
    static_assert(Traits::spareSlot < detail::ValueIfPool::kSpareSlots);
    if (!detail::kValueIfPooled ||
        VFPtrInterface::enableThreadSafePointers.load(std::memory_order_relaxed)) {
      return nullptr;
    }
    GenericIf* const spare = detail::valueIfSpares[Traits::spareSlot];
    if (!spare || &typeid(*spare) != &typeid(Self)) return nullptr;
    auto* const self = static_cast<Self*>(spare);
    return static_cast<ValueGenericIf*>(self)->kivRecyclable() ? self : nullptr;
  }

  // A new interface of class Self, kept as the spare of its slot (where the pool is, and not with
  // thread-safe pointers) when the slot is empty or only the slot holds the spare there (which
  // then goes); otherwise the slot stays as it is. Out of line: the common read takes the spare.
  template <class Self>
  [[gnu::noinline]] static Kiv::Ptr<Self> madeAnew(T const& value, bool isConst) {
    Kiv::Ptr<Self> made = new Self(value, isConst, true);
    detail::ValueIfPool* const pool = detail::valueIfPool;  // made on a thread's first value
    if (!detail::kValueIfPooled || !pool ||
        VFPtrInterface::enableThreadSafePointers.load(std::memory_order_relaxed)) {
      return made;
    }
    GenericIf*& slot = detail::valueIfSpares[Traits::spareSlot];
    if (slot && slot->references() != 1) return made;
    if (slot) std::exchange(slot, nullptr)->delRef();
    slot = made.ptr();
    slot->newRef();
    return made;
  }

  T value_;
};

namespace detail {

// The descriptor of built-in B, looked up once.
template <class B>
KivType const* builtinType() {
  static KivType const* const t = Builtin<B>::_fwkType();
  return t;
}

// The built-in value types: descriptor, short name and text form of each.
struct BoolTraits {
  static constexpr std::size_t spareSlot = 0;
  static KivType const* type() { return builtinType<bool>(); }
  static constexpr char const* shortName = "bool";
  static String8 strep(bool v) { return v ? "true" : "false"; }
};
struct StringTraits {
  static constexpr std::size_t spareSlot = 1;
  static KivType const* type() { return builtinType<String8>(); }
  static constexpr char const* shortName = "String";
  static String8 strep(String8 const& v) { return valueToStrep(v); }
};
struct U32Traits {
  static constexpr std::size_t spareSlot = 2;
  static KivType const* type() { return builtinType<unsigned int>(); }
  static constexpr char const* shortName = "U32";
  static String8 strep(U32 v) { return valueToStrep(U64{v}); }
};
struct NameTraits {
  static constexpr std::size_t spareSlot = 3;
  static KivType const* type() { return builtinType<Name>(); }
  static constexpr char const* shortName = "Name";
  static String8 strep(Name const& v) { return valueToStrep(v); }
  static bool accepts(KivType const* t) { return t == type() || t == StringTraits::type(); }
};

}  // namespace detail

// Making the value interface of a T known at compile time without the descriptor's virtual call:
// `ValueIfOf<T>::make(value, isConst)` hands out exactly what the type's descriptor makes from
// the value's address. Each value type with an interface of its own specializes it.
template <class T>
struct ValueIfOf;
// The built-ins: their ValueGenericIf.
template <class T, class Traits>
struct BuiltinValueIf {
  // The class of the interfaces `make` hands out.
  using Class = ValueGenericIf<T, Traits>;
  [[gnu::always_inline]] static GenericIf::Ptr make(T const& value, bool isConst) {
    return ValueGenericIf<T, Traits>::valueIs(value, isConst);
  }
};
template <>
struct ValueIfOf<bool> : BuiltinValueIf<bool, detail::BoolTraits> {};
template <>
struct ValueIfOf<String8> : BuiltinValueIf<String8, detail::StringTraits> {};
template <>
struct ValueIfOf<U32> : BuiltinValueIf<U32, detail::U32Traits> {};
template <>
struct ValueIfOf<Name> : BuiltinValueIf<Name, detail::NameTraits> {};

// New value interfaces of the built-in types (by their descriptors, not const, notification on).
GenericIf::Ptr stringValue(String8 const& value);
GenericIf::Ptr nameValue(Name const& value);
GenericIf::Ptr boolValue(bool value);
GenericIf::Ptr u32Value(U32 value);

// The value held by `value` when it is an interface of exactly `Class` (a ValueGenericIf, or a
// class derived from one: its voidPtrIs is final there), read without a virtual call; null for
// an interface of any other class. What `valueAs` answers for Class's own descriptor.
template <class Class>
[[gnu::always_inline]] inline auto const* exactValue(GenericIf const& value) noexcept {
  using T = std::remove_cvref_t<decltype(static_cast<Class const&>(value).val())>;
  // By the addresses of the classes' type descriptors (as argumentList): never true for another
  // class, and true for Class wherever its descriptor was unified at load.
  return &typeid(value) == &typeid(Class) ? &static_cast<Class const&>(value).val()
                                          : static_cast<T const*>(nullptr);
}

namespace detail {
template <class T>
inline constexpr bool isBuiltinValue = std::is_same_v<T, bool> || std::is_same_v<T, String8> ||
                                       std::is_same_v<T, U32> || std::is_same_v<T, Name>;
}  // namespace detail

// Takes `value` as a T through its `voidPtrIs(type)`: the value's own type exception when it is
// of another type. Precondition: `value` is not null.
template <class T>
[[gnu::always_inline]] inline T const& valueAs(GenericIf const& value,
                                               Kiv::Ptr<KivType const> const& type) {
  // A built-in taken as its own type: the held value of its own interface class, inline.
  if constexpr (detail::isBuiltinValue<T>) {
    using Class = typename ValueIfOf<T>::Class;
    if (type.ptr() == Class::valueType()) {
      if (T const* held = exactValue<Class>(value)) return *held;
    }
  }
  return *static_cast<T const*>(value.voidPtrIs(type));
}

}  // namespace Kiv
