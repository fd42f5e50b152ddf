// Intrusive reference counting: the base of every counted object of the framework and the
// counted pointer that holds it.
//
// A `PtrInterface` carries its own reference count. `Ptr<T>` takes a reference when it is made from
// a raw pointer or copied, and drops it when it goes. When the last reference goes, the framework
// calls the object's `zeroReferencesIs(true)` and then deletes the object, unless a call made
// during `zeroReferencesIs` took a new reference (the object then lives on). From then until the
// destructor is done the object holds a guard reference of its own, so code run by
// `zeroReferencesIs` or by the destructor (reactors hearing of the members that leave) may take
// and drop counted references to it without starting a second destruction. A reactor whose last
// reference goes while a notification pass on the same thread has still to reach it lives until
// the pass is done with it (Kiv/core/Entity.h).
//
// Ownership: a `Ptr` owns one reference. Keep a `Ptr` when you keep an object; use a plain pointer
// (or reference) only to use an object that someone else keeps alive, and say who does.
//
// Threads: counts are plain (cheap, single-thread) updates by default. While
// `VFPtrInterface::enableThreadSafePointers` is set, every count change is an atomic
// read-modify-write, so `Ptr`s to one object may be copied and dropped on several threads at once.
// Set the switch before the objects are shared between threads.
//
//   Kiv::Ptr<Widget> w = new Widget;   // count 1
//   Kiv::Ptr<Widget const> c = w;      // count 2
//   w = nullptr;                       // count 1; c keeps the widget alive
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace Kiv {

// The process-wide switch between plain and atomic reference counting (strings and objects).
struct VFPtrInterface {
  static std::atomic<bool> enableThreadSafePointers;
};

namespace detail {

// A reference count that honours the thread-safe switch. Both forms are atomic operations in the
// C++ sense; the plain form is a load and a store (no locked instruction), which is exact as long
// as one thread owns the object.
class RefCount {
 public:
  constexpr explicit RefCount(std::uint32_t initial = 0) : count_(initial) {}
  std::uint32_t value() const { return count_.load(std::memory_order_relaxed); }
  [[gnu::always_inline]] void increment() {
    increment(VFPtrInterface::enableThreadSafePointers.load(std::memory_order_relaxed));
  }
  [[gnu::always_inline]] std::uint32_t decrement() {
    return decrement(VFPtrInterface::enableThreadSafePointers.load(std::memory_order_relaxed));
  }
  // The same with the thread-safe switch read by the caller (once for many count changes).
  // Forced inline: these are on the path of every counted pointer, and g++ otherwise calls an
  // out-of-line copy through the library's procedure linkage table.
  [[gnu::always_inline]] void increment(bool threadSafe) {
    if (threadSafe) {
      count_.fetch_add(1, std::memory_order_relaxed);
    } else {
      count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
  }
  // One more unless the count is zero; true when it was raised.
  bool incrementUnlessZero() {
    if (!VFPtrInterface::enableThreadSafePointers.load(std::memory_order_relaxed)) {
      std::uint32_t const now = count_.load(std::memory_order_relaxed);
      if (now == 0) return false;
      count_.store(now + 1, std::memory_order_relaxed);
      return true;
    }
    std::uint32_t now = count_.load(std::memory_order_relaxed);
    do {
      if (now == 0) return false;
    } while (!count_.compare_exchange_weak(now, now + 1, std::memory_order_acquire,
                                           std::memory_order_relaxed));
    return true;
  }
  // Returns the count after the decrement.
  [[gnu::always_inline]] std::uint32_t decrement(bool threadSafe) {
    if (threadSafe) {
      return count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    }
    std::uint32_t const next = count_.load(std::memory_order_relaxed) - 1;
    count_.store(next, std::memory_order_relaxed);
    return next;
  }

 private:
  std::atomic<std::uint32_t> count_;
};

}  // namespace detail

class PtrInterface;

namespace detail {

// Asked by the counted base when an object's last reference goes: true when a notification pass
// on this thread still has the object (a reactor) ahead of it, and takes that reference over,
// so the object lives until the pass is done with it. Defined with the passes
// (Kiv/core/Entity.cpp); the counted base knows nothing else of them.
bool notificationPassKeeps(PtrInterface const* object) noexcept;

}  // namespace detail

class PtrInterface {
 public:
  class NotifieeConst;  // reactor base, Kiv/core/Entity.h

  PtrInterface() = default;
  // A copy is a new object: it starts without references.
  PtrInterface(PtrInterface const&) : refs_(0) {}
  PtrInterface& operator=(PtrInterface const&) { return *this; }
  virtual ~PtrInterface() = default;

  std::uint32_t references() const { return refs_.value(); }
  [[gnu::always_inline]] void newRef() const { refs_.increment(); }
  // Drops one reference; at the last one runs zeroReferencesIs and deletes the object.
  [[gnu::always_inline]] void delRef() const {
    if (refs_.decrement() == 0) lastReferenceGone();
  }
  // The same two with the thread-safe switch read by the caller: the notification pass reads it
  // once for all the references it takes and drops.
  void newRef(bool threadSafe) const { refs_.increment(threadSafe); }
  void delRef(bool threadSafe) const {
    if (refs_.decrement(threadSafe) == 0) lastReferenceGone();
  }
  // Marks the object as never to be freed (process-lifetime singletons such as type descriptors).
  void referencesLeak() const { refs_.increment(); }
  // Takes a reference unless the count is zero (the object's destruction has begun, or it was
  // never counted), and answers whether it took one. For a table that finds objects without
  // holding a reference to them: with thread-safe counting on, a reference dropped on another
  // thread at the same moment either leaves this one the object's or makes it take none.
  bool newRefUnlessZero() const { return refs_.incrementUnlessZero(); }

  // Called once the last reference went, before the object is deleted. The argument is unused
  // by the framework's own callers; types override this to tell their reactors. (Out of line:
  // it anchors the class's virtual table in libKiv, which lets the destructor be inline.)
  virtual void zeroReferencesIs(bool);

  // Entities and map nodes are allocated through these (so a deployment can swap the allocator).
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;

 protected:
  // For classes with a release path of their own (they hide delRef): drops one reference and
  // answers whether it was the last; the caller then ends the object, with `kivPlainEnd` when
  // its zeroReferencesIs does nothing (final there) and it never sits in a reactor list, else
  // with `kivLastReferenceGone`.
  bool kivRefDrop(bool threadSafe) const { return refs_.decrement(threadSafe) == 0; }
  // Deletes the object at once, inline, holding the same guard reference as lastReferenceGone
  // through the destructor.
  void kivPlainEnd() const {
    refs_.increment(false);
    delete const_cast<PtrInterface*>(this);
  }
  void kivLastReferenceGone() const { lastReferenceGone(); }

  // Called with false when the last reference went, before anything else of the release runs
  // (before the guard reference is taken), and with true when the object lives on after all (a
  // handler kept a reference). An object that a table finds without holding a reference (an
  // entity, in the table of live entities) leaves the table on false and returns on true, so
  // that a lookup never takes a reference to an object whose destruction has begun. The base
  // does nothing.
  virtual void kivFindableIs(bool) noexcept {}

 private:
  void lastReferenceGone() const;
  mutable detail::RefCount refs_;
};

// A counted pointer to a PtrInterface (or a class derived from it). Null is allowed.
template <class T>
class Ptr {
 public:
  using element_type = T;

  Ptr() noexcept = default;
  Ptr(std::nullptr_t) noexcept {}
  [[gnu::always_inline]] Ptr(T* p) : p_(p) { retain(); }
  [[gnu::always_inline]] Ptr(Ptr const& o) : p_(o.p_) { retain(); }
  Ptr(Ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  Ptr(Ptr<U> const& o) : p_(o.ptr()) {
    retain();
  }
  template <class U>
  Ptr(Ptr<U>&& o) noexcept : p_(o.release()) {}
  ~Ptr() { releaseRef(); }

  Ptr& operator=(Ptr const& o) {
    Ptr(o).swap(*this);
    return *this;
  }
  Ptr& operator=(Ptr&& o) noexcept {
    Ptr(std::move(o)).swap(*this);
    return *this;
  }
  Ptr& operator=(T* p) {
    Ptr(p).swap(*this);
    return *this;
  }
  Ptr& operator=(std::nullptr_t) {
    Ptr().swap(*this);
    return *this;
  }

  T* ptr() const noexcept { return p_; }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Gives up the reference without dropping it; the caller owns it now.
  T* release() noexcept { return std::exchange(p_, nullptr); }
  // Takes over a reference the caller already took on `p` (the reverse of release): for a path
  // that has read the thread-safe switch once and counted with it.
  [[gnu::always_inline]] static Ptr adopt(T* p) noexcept {
    Ptr r;
    r.p_ = p;
    return r;
  }
  void swap(Ptr& o) noexcept { std::swap(p_, o.p_); }

 private:
  // Always inline: a counted pointer is made and copied on every request of the generic interface,
  // where g++ otherwise leaves the test and the increment behind a call; the same for the drop (a
  // change handler's hold on its adapter, a record's on its In).
  [[gnu::always_inline]] void retain() const {
    if (p_) p_->newRef();
  }
  [[gnu::always_inline]] void releaseRef() {
    if (p_) std::exchange(p_, nullptr)->delRef();
  }
  T* p_ = nullptr;
};

template <class T>
using PtrConst = Ptr<T const>;

template <class T, class U>
bool operator==(Ptr<T> const& a, Ptr<U> const& b) noexcept {
  return a.ptr() == b.ptr();
}
template <class T>
bool operator==(Ptr<T> const& a, std::nullptr_t) noexcept {
  return !a;
}
template <class T, class U>
bool operator==(Ptr<T> const& a, U* b) noexcept {
  return a.ptr() == b;
}

// Refuses an object that no counted reference holds (one on the stack, or fresh from `new` and
// not yet in a Ptr) with `RangeException("<operation>: the object is held by no counted reference
// (keep it in a Kiv::Ptr first)")`, for a call that would keep the object in a Ptr of its own:
// that Ptr's end would free what the caller never handed over. Null passes.
void requireCounted(PtrInterface const* object, char const* operation);

// A counted pointer cast: null when the object is not a T.
template <class T, class U>
Ptr<T> ptrCast(Ptr<U> const& p) {
  return Ptr<T>(dynamic_cast<T*>(p.ptr()));
}

}  // namespace Kiv
