// A map from entity ids to values in one array: open addressing with linear probing, so that a
// log binding hundreds of thousands of adapters makes no allocation per adapter (a node-based
// map leaves the heap fragmented by as many small blocks, and a long-running server that binds
// and unbinds them for every follower slows down as it ages).
//
// A value leaves the map before it is released: `erase` hands it to the caller, and the map is
// consistent whenever a value's release runs (it may use the map). Moving a map leaves the
// source empty.
//
// Threads: none of its own; one thread at a time, like the demuxer that owns it.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "Kiv/attrlog/AttrLogTypes.h"

namespace Kiv {

template <class V>
class EntityIdMap {
 public:
  EntityIdMap() = default;
  EntityIdMap(EntityIdMap&& o) noexcept
      : slots_(std::move(o.slots_)),
        mask_(std::exchange(o.mask_, 0)),
        size_(std::exchange(o.size_, 0)) {}
  EntityIdMap& operator=(EntityIdMap const&) = delete;

  std::size_t size() const noexcept { return size_; }

  // Takes every member out, as (id, value) pairs in no particular order; the map is empty.
  std::vector<std::pair<EntityId, V>> takeAll() {
    std::vector<std::pair<EntityId, V>> all;
    all.reserve(size_);
    std::unique_ptr<Slot[]> slots = std::move(slots_);
    std::size_t const capacity = slots ? mask_ + 1 : 0;
    mask_ = 0;
    size_ = 0;
    for (std::size_t i = 0; i < capacity; ++i) {
      if (slots[i].used) all.emplace_back(slots[i].id, std::move(slots[i].value));
    }
    return all;
  }

  // The value under `id`, or null.
  V* find(EntityId id) const noexcept {
    if (size_ == 0) return nullptr;
    for (std::size_t i = home(id);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.id == id) return &s.value;
    }
  }

  // The value under `id`, made (value-initialized) when absent.
  V& operator[](EntityId id) { return slotFor(id).first; }

  // The value under `id` and whether it was made now (value-initialized): one probe for a
  // lookup that registers what it does not find.
  std::pair<V&, bool> slotFor(EntityId id) {
    if ((size_ + 1) * 2 > capacity()) {
      if (V* v = find(id)) return {*v, false};
      grow();
    }
    std::size_t i = home(id);
    for (; slots_[i].used; i = (i + 1) & mask_) {
      if (slots_[i].id == id) return {slots_[i].value, false};
    }
    slots_[i].id = id;
    slots_[i].used = true;
    ++size_;
    return {slots_[i].value, true};
  }

  // Takes the value under `id` out and gives it (a value-initialized V when absent).
  V erase(EntityId id) {
    if (size_ == 0) return V();
    std::size_t i = home(id);
    for (;; i = (i + 1) & mask_) {
      if (!slots_[i].used) return V();
      if (slots_[i].id == id) break;
    }
    V value = std::move(slots_[i].value);
    slots_[i].value = V();
    // Backward-shift deletion: later members of the probe run move into the hole, so lookups
    // need no tombstones.
    for (std::size_t j = i;;) {
      j = (j + 1) & mask_;
      if (!slots_[j].used) break;
      std::size_t const h = home(slots_[j].id);
      bool const stays = (i <= j) ? (i < h && h <= j) : (i < h || h <= j);
      if (stays) continue;
      slots_[i].id = slots_[j].id;
      slots_[i].value = std::move(slots_[j].value);
      slots_[j].value = V();
      i = j;
    }
    slots_[i].used = false;
    slots_[i].id = EntityId();
    --size_;
    return value;
  }

 private:
  struct Slot {
    EntityId id;
    V value{};
    bool used = false;
  };

  std::size_t capacity() const noexcept { return slots_ ? mask_ + 1 : 0; }
  std::size_t home(EntityId id) const noexcept {
    std::uint64_t x = (std::uint64_t(id.word1) << 32) | id.word0;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return std::size_t(x) & mask_;
  }
  void grow() {
    // A log binds a tree of a few hundred entities at once: it starts with room for them.
    std::size_t const capacity = slots_ ? (mask_ + 1) * 2 : 256;
    std::unique_ptr<Slot[]> old = std::move(slots_);
    std::size_t const oldCapacity = old ? mask_ + 1 : 0;
    slots_.reset(new Slot[capacity]);
    mask_ = capacity - 1;
    for (std::size_t k = 0; k < oldCapacity; ++k) {
      if (!old[k].used) continue;
      std::size_t i = home(old[k].id);
      while (slots_[i].used) i = (i + 1) & mask_;
      slots_[i].id = old[k].id;
      slots_[i].value = std::move(old[k].value);
      slots_[i].used = true;
    }
  }

  std::unique_ptr<Slot[]> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace Kiv
