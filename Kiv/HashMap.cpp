#include "Kiv/HashMap.h"

#include <cassert>
#include <utility>
#include <vector>

#include "Kiv/Exception.h"

namespace Kiv {

// --- Iterator ------------------------------------------------------------------------------------

HashMapGeneric::Iterator::Iterator(HashMapGeneric const* map, Entry* entry) noexcept
    : map_(map), entry_(entry) {
  ++map_->iterators_;
  if (entry_) ++entry_->pins;
}

HashMapGeneric::Iterator::Iterator(Iterator const& o) noexcept : map_(o.map_), entry_(o.entry_) {
  if (map_) ++map_->iterators_;
  if (entry_) ++entry_->pins;
}

HashMapGeneric::Iterator::Iterator(Iterator&& o) noexcept
    : map_(std::exchange(o.map_, nullptr)), entry_(std::exchange(o.entry_, nullptr)) {}

HashMapGeneric::Iterator& HashMapGeneric::Iterator::operator=(Iterator const& o) noexcept {
  if (this != &o) {
    Iterator copy(o);
    *this = std::move(copy);
  }
  return *this;
}

HashMapGeneric::Iterator& HashMapGeneric::Iterator::operator=(Iterator&& o) noexcept {
  if (this != &o) {
    leave();
    map_ = std::exchange(o.map_, nullptr);
    entry_ = std::exchange(o.entry_, nullptr);
  }
  return *this;
}

HashMapGeneric::Iterator::~Iterator() {
  leave();
}

void HashMapGeneric::Iterator::leave() noexcept {
  if (!map_) return;
  if (entry_) map_->unpin(std::exchange(entry_, nullptr));
  --map_->iterators_;
  map_ = nullptr;
}

HashMapGeneric::Iterator& HashMapGeneric::Iterator::operator++() noexcept {
  if (!entry_) return *this;
  // Find and pin the next entry before unpinning this one: this one may be dead, and unpinning it
  // may free it.
  Entry* const old = entry_;
  entry_ = firstLiveFrom(old->next);
  if (entry_) ++entry_->pins;
  map_->unpin(old);
  return *this;
}

// --- Map -----------------------------------------------------------------------------------------

std::size_t HashMapGeneric::capacityFor(std::size_t members) noexcept {
  std::size_t capacity = 4;
  while (capacity * 3 / 4 < members) capacity *= 2;
  return capacity;
}

HashMapGeneric::HashMapGeneric(std::size_t initialSize) {
  std::size_t const capacity = capacityFor(initialSize);
  slots_.reset(new Slot[capacity]());
  mask_ = capacity - 1;
}

HashMapGeneric::~HashMapGeneric() {
  assert(iterators_ == 0 && "a HashMapGeneric iterator outlives its map");
  clear();
  // Only dead entries pinned by iterators that outlive the map can remain; such iterators are a
  // caller's fault, but the memory is still freed.
  while (head_) {
    Entry* e = head_;
    head_ = e->next;
    delete e;
  }
}

HashMapGeneric::Entry* HashMapGeneric::firstLiveFrom(Entry* e) noexcept {
  while (e && !e->live) e = e->next;
  return e;
}

HashMapGeneric::Iterator HashMapGeneric::begin() const noexcept {
  return Iterator(this, firstLiveFrom(head_));
}

HashMapGeneric::Iterator HashMapGeneric::at(Name const& key) const noexcept {
  std::size_t const h = key.hash();
  for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
    Slot const& s = slots_[i];
    if (s.entry == nullptr) return Iterator(this, nullptr);
    if (s.hash == h && s.entry->key == key) return Iterator(this, s.entry);
  }
}

std::size_t HashMapGeneric::slotOf(Entry const* e) const noexcept {
  for (std::size_t i = e->hash & mask_;; i = (i + 1) & mask_) {
    assert(slots_[i].entry != nullptr && "a live entry is missing from its slots");
    if (slots_[i].entry == e) return i;
  }
}

bool HashMapGeneric::insert(Name const& key, Ptr<PtrInterface> value) {
  if (!value) throwRangeException("HashMap: a member may not be null");
  std::size_t const h = key.hash();
  std::size_t i = h & mask_;
  for (; slots_[i].entry != nullptr; i = (i + 1) & mask_) {
    if (slots_[i].hash == h && slots_[i].entry->key == key) return false;
  }
  if ((size_ + 1) * 4 > (mask_ + 1) * 3) {
    grow();
    i = h & mask_;
    while (slots_[i].entry != nullptr) i = (i + 1) & mask_;
  }
  Entry* e = new Entry{key, std::move(value), h, tail_, nullptr, 0, true};
  if (tail_) {
    tail_->next = e;
  } else {
    head_ = e;
  }
  tail_ = e;
  slots_[i] = Slot{h, e};
  ++size_;
  return true;
}

void HashMapGeneric::grow() {
  std::size_t const capacity = (mask_ + 1) * 2;
  std::unique_ptr<Slot[]> slots(new Slot[capacity]());
  std::size_t const mask = capacity - 1;
  for (std::size_t j = 0; j <= mask_; ++j) {
    Slot const& s = slots_[j];
    if (!s.entry) continue;
    std::size_t i = s.hash & mask;
    while (slots[i].entry) i = (i + 1) & mask;
    slots[i] = s;
  }
  slots_ = std::move(slots);
  mask_ = mask;
}

// Backward-shift deletion: moves later entries of the probe run into the hole, so that lookups
// need no tombstones.
void HashMapGeneric::removeSlot(std::size_t i) noexcept {
  std::size_t j = i;
  for (;;) {
    j = (j + 1) & mask_;
    if (!slots_[j].entry) break;
    std::size_t const home = slots_[j].hash & mask_;
    // The entry at j may move to i only if its home is not in the cyclic range (i, j].
    bool const stays = (i <= j) ? (i < home && home <= j) : (i < home || home <= j);
    if (!stays) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = Slot{0, nullptr};
}

void HashMapGeneric::unlink(Entry* e) noexcept {
  if (e->prev) {
    e->prev->next = e->next;
  } else {
    head_ = e->next;
  }
  if (e->next) {
    e->next->prev = e->prev;
  } else {
    tail_ = e->prev;
  }
}

void HashMapGeneric::unpin(Entry* e) const noexcept {
  assert(e->pins > 0);
  if (--e->pins == 0 && !e->live) {
    // The entry list is the map's own bookkeeping, not its observable state, so a walk over a
    // const map may free the dead entries it leaves behind.
    auto* self = const_cast<HashMapGeneric*>(this);
    self->unlink(e);
    delete e;
  }
}

Ptr<PtrInterface> HashMapGeneric::eraseAt(std::size_t slot) {
  Entry* const e = slots_[slot].entry;
  removeSlot(slot);
  --size_;
  Ptr<PtrInterface> value = std::move(e->value);
  e->live = false;
  if (e->pins == 0) {
    unlink(e);
    delete e;
  }
  return value;
}

Ptr<PtrInterface> HashMapGeneric::erase(Name const& key) {
  std::size_t const h = key.hash();
  for (std::size_t i = h & mask_; slots_[i].entry != nullptr; i = (i + 1) & mask_) {
    if (slots_[i].hash == h && slots_[i].entry->key == key) return eraseAt(i);
  }
  return nullptr;
}

Ptr<PtrInterface> HashMapGeneric::erase(Iterator& it) {
  assert((it.map_ == nullptr || it.map_ == this) && "iterator of another map");
  if (!it || it.map_ != this) return nullptr;
  return eraseAt(slotOf(it.entry_));
}

void HashMapGeneric::clear() {
  if (size_ == 0) return;
  // Take the members out first and release them once the map is consistent (and empty): the
  // last release of a member may run code that uses this map. Only entries that iterators pin
  // stay in the order list, dead.
  std::vector<Ptr<PtrInterface>> released;
  released.reserve(size_);
  Entry* keptHead = nullptr;
  Entry* keptTail = nullptr;
  for (Entry* e = head_; e;) {
    Entry* const next = e->next;
    if (e->live) {
      released.push_back(std::move(e->value));
      e->live = false;
    }
    if (e->pins == 0) {
      delete e;
    } else {
      e->prev = keptTail;
      e->next = nullptr;
      if (keptTail) {
        keptTail->next = e;
      } else {
        keptHead = e;
      }
      keptTail = e;
    }
    e = next;
  }
  head_ = keptHead;
  tail_ = keptTail;
  for (std::size_t i = 0; i <= mask_; ++i) slots_[i] = Slot{0, nullptr};
  size_ = 0;
}

}  // namespace Kiv
