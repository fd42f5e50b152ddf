// The framework's name-keyed hash map of counted objects, and its typed wrapper.
//
// `HashMapGeneric` maps a `Kiv::Name` to a counted object (`PtrInterface`). Lookups compare names
// by content and use the hash the name caches. Members are kept in insertion order, which is the
// order of a walk: a walk visits the members in the order they were inserted, and a member inserted
// during a walk (after the iterator's position) is visited by that walk. A member erased and
// inserted again counts as a new member and goes to the end.
//
// Walks stay valid while members come and go. While an iterator exists any member may be erased,
// the one under the iterator included, and new ones inserted, from anywhere (a reactor callback
// during a delete-all, say). An iterator never dangles, never visits a removed member after its
// removal and never visits one member twice. The entries sit in one array in insertion order (a
// walk reads it front to back, which is what makes walks over many members cheap); an iterator
// is a position in that array, and an erased entry stays in it, dead, with its key, until no
// iterator exists, when dead entries are squeezed out. The library's delete-all is therefore
//
//   for (auto it = map.begin(); it; ++it) del(it);   // del may insert or erase other members
//
// where del calls `erase(it)`, which leaves the iterator on no member and `++` goes on to the
// member after it.
//
// Ownership: the map holds one counted reference on each member; `erase` hands that reference to
// the caller. `find` and `Iterator::value` return plain pointers that stay valid while the member
// is in the map (or while the caller holds a reference of its own). The map never runs a member's
// last release while its own structure is half changed, so a member's destruction may use the map.
// Iterators must not outlive their map (checked by an assertion in debug builds).
//
// Threads: none of its own. A map is used by one thread at a time, like the entity that owns it.
//
//   Kiv::HashMap<Card> cards(4);
//   cards.insert(card->name(), card);
//   Card* c = cards.find(Kiv::Name("Linecard3"));       // null when absent
//   for (auto it = cards.begin(); it; ++it) use(it.key(), it.value());
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Kiv/core/Ptr.h"
#include "Kiv/core/String8.h"

namespace Kiv {

class HashMapGeneric {
  struct Entry;

 public:
  // A position in a walk. It stands on an entry or on nothing at the end. After its entry was
  // erased it stands on no member (false, value() null) but still knows where to go on.
  class Iterator {
   public:
    Iterator() noexcept = default;
    Iterator(Iterator const& o) noexcept : map_(o.map_), index_(o.index_) {
      if (map_) ++map_->iterators_;
    }
    Iterator(Iterator&& o) noexcept
        : map_(std::exchange(o.map_, nullptr)), index_(std::exchange(o.index_, 0)) {}
    Iterator& operator=(Iterator o) noexcept {
      std::swap(map_, o.map_);
      std::swap(index_, o.index_);
      return *this;
    }
    ~Iterator() {
      if (map_) --map_->iterators_;
    }

    // True while the iterator stands on a member that is still in the map.
    explicit operator bool() const noexcept {
      return map_ && index_ < map_->entries_.size() && map_->entries_[index_].value;
    }
    // The key of the entry stood on, also after that member was erased. Precondition: the
    // iterator stands on an entry (it is not at the end).
    Name const& key() const noexcept { return map_->entries_[index_].key; }
    // The member, or null when the iterator stands on no member.
    PtrInterface* value() const noexcept {
      if (!map_ || index_ >= map_->entries_.size()) return nullptr;
      return map_->entries_[index_].value.ptr();
    }
    // Goes on to the next member still in the map (or to the end).
    Iterator& operator++() noexcept {
      if (map_) index_ = map_->firstLiveFrom(index_ + 1);
      return *this;
    }

   private:
    friend class HashMapGeneric;
    Iterator(HashMapGeneric const* map, std::size_t index) noexcept : map_(map), index_(index) {
      ++map_->iterators_;
    }

    HashMapGeneric const* map_ = nullptr;  // back link; the map must outlive the iterator
    std::size_t index_ = 0;                // in the entry array
  };

  // `initialSize`: the number of members the map takes before it first grows.
  explicit HashMapGeneric(std::size_t initialSize = 4);
  ~HashMapGeneric();
  HashMapGeneric(HashMapGeneric const&) = delete;
  HashMapGeneric& operator=(HashMapGeneric const&) = delete;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Raised by every insertion, erasure, emptying and tag change: equal counts mean nothing
  // changed in between.
  std::uint64_t changes() const noexcept { return changes_; }

  // The member with this key, or null.
  PtrInterface* find(Name const& key) const noexcept {
    std::size_t const slot = slotOfKey(key, key.hash());
    return slot == kFree ? nullptr : entries_[slots_[slot].index].value.ptr();
  }

  // Adds `value` under `key` at the end of the order. Returns false, changing nothing, when the key
  // is present. Throws RangeException for a null value (a member is always an object).
  bool insert(Name const& key, Ptr<PtrInterface> value);
  // Removes the member with this key and returns it; null when absent.
  Ptr<PtrInterface> erase(Name const& key);
  // Removes the member the iterator stands on and returns it; null when it stands on none. The
  // iterator stays where it is, so `++` goes on to the member after the removed one.
  Ptr<PtrInterface> erase(Iterator& it);
  // Removes every member present at the call. Members inserted by code that runs while the members
  // are released (their destructors, say) stay.
  void clear();

  // The first member in insertion order (or the end when empty).
  Iterator begin() const noexcept { return Iterator(this, firstLiveFrom(0)); }
  // A walk that starts at the member with this key (the end when absent), so a walk that was
  // interrupted resumes at a remembered key without passing over the members before it.
  Iterator at(Name const& key) const noexcept;

  // A word the map's owner keeps beside each member (0 when the member goes in), so that a walk
  // that needs one small fact per member reads the entry array alone and touches no member.
  // Sets the word of the member with this key; false when there is none.
  bool tagIs(Name const& key, std::uint64_t tag) noexcept;
  // Calls `f(member, tag)` for every member in insertion order. No iterator is made, so `f`
  // must not insert or erase members.
  template <class F>
  void forEachTagged(F&& f) const {
    for (Entry const& e : entries_) {
      if (e.value) f(e.value.ptr(), e.tag);
    }
  }

  // Positions: each member has a place in the walk's order, a number that grows with every
  // insertion, so that an owner can keep an index of some members by place (an ordered set of
  // places is the walk's order). A place names the same member until `layout()` changes: the
  // places move when dead entries are squeezed out or the map is emptied, and never otherwise.
  static constexpr std::size_t kNoPosition = ~std::size_t(0);
  std::uint64_t layout() const noexcept { return layout_; }
  // The place of the member with this key, or kNoPosition.
  std::size_t position(Name const& key) const noexcept {
    std::size_t const slot = slotOfKey(key, key.hash());
    return slot == kFree ? kNoPosition : slots_[slot].index;
  }
  // The member at a place (its word in *tag), or null when the member there was erased.
  PtrInterface* memberAt(std::size_t position, std::uint64_t* tag) const noexcept {
    if (position >= entries_.size() || !entries_[position].value) return nullptr;
    *tag = entries_[position].tag;
    return entries_[position].value.ptr();
  }
  // As forEachTagged, with each member's place: `f(position, member, tag)`.
  template <class F>
  void forEachPositioned(F&& f) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].value) f(i, entries_[i].value.ptr(), entries_[i].tag);
    }
  }

 private:
  // 32 bytes, so a walk streams few: an erased entry is dead (its value null) but keeps its key
  // while an iterator may stand on it; the hash lives in the slots (and in the key).
  struct Entry {
    Name key;
    Ptr<PtrInterface> value;  // null once erased
    std::uint64_t tag;        // the owner's word about the member (see tagIs)
  };
  static constexpr std::size_t kFree = ~std::size_t(0);
  struct Slot {
    std::size_t hash;
    std::size_t index;  // in `entries_`; kFree: free slot
  };

  static std::size_t capacityFor(std::size_t members) noexcept;
  std::size_t firstLiveFrom(std::size_t index) const noexcept {
    while (index < entries_.size() && !entries_[index].value) ++index;
    return index;
  }
  std::size_t slotOf(std::size_t index) const noexcept;
  // The slot that holds `key` (whose hash is `h`), or kFree when the key is absent.
  std::size_t slotOfKey(Name const& key, std::size_t h) const noexcept {
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot const& s = slots_[i];
      if (s.index == kFree) return kFree;
      if (s.hash == h && entries_[s.index].key == key) return i;
    }
  }
  void removeSlot(std::size_t i) noexcept;
  void placeSlots(std::size_t capacity);
  Ptr<PtrInterface> eraseAt(std::size_t slot);
  void squeezeIfIdle();

  // Open addressing with linear probing; the full hash is kept beside the entry's index so most
  // probes that miss never touch the entry. Capacity is a power of two and at most 3/4 full.
  std::unique_ptr<Slot[]> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
  // Every live entry in insertion order, and the dead ones not yet squeezed out.
  std::vector<Entry> entries_;
  std::uint64_t changes_ = 0;
  std::uint64_t layout_ = 0;
  mutable std::size_t iterators_ = 0;
};

// A HashMapGeneric whose members are of type T (derived from PtrInterface); the casts between the
// generic map and T live here only.
template <class T>
class HashMap {
 public:
  class Iterator {
   public:
    Iterator() = default;
    explicit operator bool() const noexcept { return static_cast<bool>(it_); }
    Name const& key() const noexcept { return it_.key(); }
    T* value() const noexcept { return static_cast<T*>(it_.value()); }
    Iterator& operator++() noexcept {
      ++it_;
      return *this;
    }

   private:
    friend class HashMap;
    explicit Iterator(HashMapGeneric::Iterator it) noexcept : it_(std::move(it)) {}
    HashMapGeneric::Iterator it_;
  };

  explicit HashMap(std::size_t initialSize = 4) : map_(initialSize) {}

  std::size_t size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }
  T* find(Name const& key) const noexcept { return static_cast<T*>(map_.find(key)); }
  bool insert(Name const& key, Ptr<T> value) { return map_.insert(key, std::move(value)); }
  Ptr<T> erase(Name const& key) { return down(map_.erase(key)); }
  Ptr<T> erase(Iterator& it) { return down(map_.erase(it.it_)); }
  void clear() { map_.clear(); }
  Iterator begin() const noexcept { return Iterator(map_.begin()); }
  Iterator at(Name const& key) const noexcept { return Iterator(map_.at(key)); }
  bool tagIs(Name const& key, std::uint64_t tag) noexcept { return map_.tagIs(key, tag); }
  std::uint64_t changes() const noexcept { return map_.changes(); }
  template <class F>
  void forEachTagged(F&& f) const {
    map_.forEachTagged([&f](PtrInterface* p, std::uint64_t tag) { f(static_cast<T*>(p), tag); });
  }
  std::uint64_t layout() const noexcept { return map_.layout(); }
  std::size_t position(Name const& key) const noexcept { return map_.position(key); }
  T* memberAt(std::size_t position, std::uint64_t* tag) const noexcept {
    return static_cast<T*>(map_.memberAt(position, tag));
  }
  template <class F>
  void forEachPositioned(F&& f) const {
    map_.forEachPositioned(
        [&f](std::size_t i, PtrInterface* p, std::uint64_t tag) { f(i, static_cast<T*>(p), tag); });
  }

 private:
  static Ptr<T> down(Ptr<PtrInterface> p) { return Ptr<T>(static_cast<T*>(p.ptr())); }
  HashMapGeneric map_;
};

}  // namespace Kiv
