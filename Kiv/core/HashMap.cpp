#include "Kiv/core/HashMap.h"

#include <cassert>
#include <utility>
#include <vector>

#include "Kiv/core/Exception.h"

namespace Kiv {

std::size_t HashMapGeneric::capacityFor(std::size_t members) noexcept {
  std::size_t capacity = 4;
  while (capacity * 3 / 4 < members) capacity *= 2;
  return capacity;
}

HashMapGeneric::HashMapGeneric(std::size_t initialSize) {
  placeSlots(capacityFor(initialSize));
  entries_.reserve(initialSize);
}

HashMapGeneric::~HashMapGeneric() {
  assert(iterators_ == 0 && "a HashMapGeneric iterator outlives its map");
  clear();
}

// (Re)builds the slots for the live entries with the given capacity.
void HashMapGeneric::placeSlots(std::size_t capacity) {
  std::unique_ptr<Slot[]> slots(new Slot[capacity]);
  for (std::size_t i = 0; i < capacity; ++i) slots[i] = Slot{0, kFree};
  std::size_t const mask = capacity - 1;
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    if (!entries_[e].value) continue;
    std::size_t const h = entries_[e].key.hash();
    std::size_t i = h & mask;
    while (slots[i].index != kFree) i = (i + 1) & mask;
    slots[i] = Slot{h, e};
  }
  slots_ = std::move(slots);
  mask_ = mask;
}

std::size_t HashMapGeneric::slotOf(std::size_t index) const noexcept {
  for (std::size_t i = entries_[index].key.hash() & mask_;; i = (i + 1) & mask_) {
    assert(slots_[i].index != kFree && "a live entry is missing from its slots");
    if (slots_[i].index == index) return i;
  }
}

// Squeezes the dead entries out of the array, which moves the live ones: only while no iterator
// holds a position in it, and only once they are as many as the live ones (so the cost is
// amortised over the erasures that made them).
void HashMapGeneric::squeezeIfIdle() {
  std::size_t const dead = entries_.size() - size_;
  if (iterators_ != 0 || dead == 0 || dead < size_) return;
  std::size_t kept = 0;
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    if (!entries_[e].value) continue;
    if (kept != e) entries_[kept] = std::move(entries_[e]);
    ++kept;
  }
  entries_.resize(kept);
  ++layout_;
  placeSlots(mask_ + 1);
}

bool HashMapGeneric::insert(Name const& key, Ptr<PtrInterface> value) {
  if (!value) throwRangeException("HashMap: a member may not be null");
  std::size_t const h = key.hash();
  if (slotOfKey(key, h) != kFree) return false;
  squeezeIfIdle();
  entries_.push_back(Entry{key, std::move(value), 0});
  ++size_;
  ++changes_;
  if (size_ * 4 > (mask_ + 1) * 3) {
    placeSlots((mask_ + 1) * 2);
    return true;
  }
  std::size_t i = h & mask_;
  while (slots_[i].index != kFree) i = (i + 1) & mask_;
  slots_[i] = Slot{h, entries_.size() - 1};
  return true;
}

// Backward-shift deletion: moves later entries of the probe run into the hole, so that lookups
// need no tombstones.
void HashMapGeneric::removeSlot(std::size_t i) noexcept {
  std::size_t j = i;
  for (;;) {
    j = (j + 1) & mask_;
    if (slots_[j].index == kFree) break;
    std::size_t const home = slots_[j].hash & mask_;
    // The entry at j may move to i only if its home is not in the cyclic range (i, j].
    bool const stays = (i <= j) ? (i < home && home <= j) : (i < home || home <= j);
    if (!stays) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = Slot{0, kFree};
}

Ptr<PtrInterface> HashMapGeneric::eraseAt(std::size_t slot) {
  Entry& e = entries_[slots_[slot].index];
  removeSlot(slot);
  --size_;
  ++changes_;
  Ptr<PtrInterface> value = std::move(e.value);
  squeezeIfIdle();
  return value;
}

Ptr<PtrInterface> HashMapGeneric::erase(Name const& key) {
  std::size_t const slot = slotOfKey(key, key.hash());
  return slot == kFree ? nullptr : eraseAt(slot);
}

Ptr<PtrInterface> HashMapGeneric::erase(Iterator& it) {
  assert((it.map_ == nullptr || it.map_ == this) && "iterator of another map");
  if (!it || it.map_ != this) return nullptr;
  return eraseAt(slotOf(it.index_));
}

HashMapGeneric::Iterator HashMapGeneric::at(Name const& key) const noexcept {
  std::size_t const slot = slotOfKey(key, key.hash());
  return Iterator(this, slot == kFree ? entries_.size() : slots_[slot].index);
}

bool HashMapGeneric::tagIs(Name const& key, std::uint64_t tag) noexcept {
  std::size_t const slot = slotOfKey(key, key.hash());
  if (slot == kFree) return false;
  entries_[slots_[slot].index].tag = tag;
  ++changes_;
  return true;
}

void HashMapGeneric::clear() {
  if (size_ == 0) return;
  // Take the members out first and release them once the map is consistent (and empty): the
  // last release of a member may run code that uses this map. Dead entries stay only while an
  // iterator may stand on them.
  std::vector<Ptr<PtrInterface>> released;
  released.reserve(size_);
  for (Entry& e : entries_) {
    if (!e.value) continue;
    released.push_back(std::move(e.value));
  }
  for (std::size_t i = 0; i <= mask_; ++i) slots_[i] = Slot{0, kFree};
  size_ = 0;
  ++changes_;
  if (iterators_ == 0) {
    entries_.clear();
    ++layout_;
  }
}

}  // namespace Kiv
