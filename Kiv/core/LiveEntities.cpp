#include "Kiv/core/LiveEntities.h"

#include <mutex>
#include <unordered_map>

namespace Kiv {

namespace {

// The live entities: all of them in a list linked through the entities themselves (for the
// path lookup and the count), and those that were given a number by their number. Numbers start
// at 1 and are never reused.
struct EntityTable {
  // Room for the numbers given out first, so the table does not grow step by step at the start;
  // made when the first number is given, so that entities made at load time (type descriptors)
  // cost no more than their links.
  static constexpr std::size_t kInitialBuckets = 64;
  std::mutex lock;
  Entity* head = nullptr;
  std::size_t count = 0;
  std::unordered_map<U64, Entity*> numbered;
  U64 next = 1;
};

// Never destroyed: entities with static storage may go after every other static object.
EntityTable& table() {
  static EntityTable* const t = new EntityTable;
  return *t;
}

// A counted reference to an entity of the list, unless its count is zero: its last reference
// went, and it is leaving the list (or it was never counted). Called under the table's lock,
// which an entity whose last reference went takes before anything of its destruction runs.
Ptr<Entity> liveReference(Entity* e) {
  if (!e || !e->newRefUnlessZero()) return nullptr;
  Ptr<Entity> counted = e;
  e->delRef();  // the reference taken above, now held by `counted` (never the last)
  return counted;
}

}  // namespace

// The table's access to the links it keeps in each entity.
struct EntityTableLinks {
  static void insert(EntityTable& t, Entity* e) noexcept {
    e->tablePrev_ = nullptr;
    e->tableNext_ = t.head;
    if (t.head) t.head->tablePrev_ = e;
    t.head = e;
    e->inTable_ = true;
    ++t.count;
  }
  static void unlink(EntityTable& t, Entity* e) noexcept {
    if (!e->inTable_) return;
    (e->tablePrev_ ? e->tablePrev_->tableNext_ : t.head) = e->tableNext_;
    if (e->tableNext_) e->tableNext_->tablePrev_ = e->tablePrev_;
    e->tablePrev_ = e->tableNext_ = nullptr;
    e->inTable_ = false;
    --t.count;
  }
  // The entity's number stays in the map while the entity is out of the list (it resolves to
  // none then), so that a return costs no allocation; it goes with the entity.
  static void forget(EntityTable& t, Entity* e) noexcept {
    unlink(t, e);
    if (e->refNumber_ != 0) t.numbered.erase(e->refNumber_);
  }
  static bool needsForget(Entity const* e) noexcept { return e->inTable_ || e->refNumber_ != 0; }
  static bool linked(Entity const* e) noexcept { return e->inTable_; }
  // Numbers the entity on first use; 0 for one that is not (or no longer) in the table.
  static U64 number(EntityTable& t, Entity* e) {
    if (!e->inTable_) return 0;
    if (e->refNumber_ == 0) {
      if (t.numbered.empty()) t.numbered.reserve(EntityTable::kInitialBuckets);
      t.numbered.emplace(t.next, e);
      e->refNumber_ = t.next++;
    }
    return e->refNumber_;
  }
  static Entity* next(Entity const* e) noexcept { return e->tableNext_; }
};

void kivEntityTableInsert(Entity const* entity) {
  EntityTable& t = table();
  std::lock_guard<std::mutex> const guard(t.lock);
  EntityTableLinks::insert(t, const_cast<Entity*>(entity));
}

void kivEntityTableUnlink(Entity const* entity) noexcept {
  EntityTable& t = table();
  std::lock_guard<std::mutex> const guard(t.lock);
  EntityTableLinks::unlink(t, const_cast<Entity*>(entity));
}

void kivEntityTableRelink(Entity const* entity) noexcept {
  EntityTable& t = table();
  std::lock_guard<std::mutex> const guard(t.lock);
  if (!EntityTableLinks::linked(entity)) EntityTableLinks::insert(t, const_cast<Entity*>(entity));
}

void kivEntityTableForget(Entity const* entity) noexcept {
  // Read without the lock: only the thread destroying the entity changes these now (its list
  // link went on this thread as the last reference went; a number is given only to an entity
  // in the list).
  if (!EntityTableLinks::needsForget(entity)) return;
  EntityTable& t = table();
  std::lock_guard<std::mutex> const guard(t.lock);
  EntityTableLinks::forget(t, const_cast<Entity*>(entity));
}

U64 entityRefNumber(Entity const* entity) {
  if (!entity) return 0;
  EntityTable& t = table();
  std::lock_guard<std::mutex> const guard(t.lock);
  return EntityTableLinks::number(t, const_cast<Entity*>(entity));
}

Ptr<Entity> entityOfRefNumber(U64 number) {
  EntityTable& t = table();
  std::lock_guard<std::mutex> const guard(t.lock);
  auto const it = t.numbered.find(number);
  if (it == t.numbered.end() || !EntityTableLinks::linked(it->second)) return nullptr;
  return liveReference(it->second);
}

Ptr<Entity> entityOfPath(String8 const& path) {
  EntityTable& t = table();
  std::lock_guard<std::mutex> const guard(t.lock);
  Entity* found = nullptr;
  for (Entity* e = t.head; e; e = EntityTableLinks::next(e)) {
    // A full name ends with the entity's own name: only those entities have theirs built.
    if (e->references() == 0 || !path.view().ends_with(e->name().view())) continue;
    if (e->fullName() != path) continue;
    if (found) return nullptr;  // ambiguous: names no one entity
    found = e;
  }
  return liveReference(found);
}

std::size_t liveEntityCount() {
  EntityTable& t = table();
  std::lock_guard<std::mutex> const guard(t.lock);
  return t.count;
}

}  // namespace Kiv
