#include "Kiv/core/Entity.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "Kiv/core/LiveEntities.h"

namespace Kiv {

Entity::Entity(Name const& name) : name_(name) {
  kivEntityTableInsert(this);  // entity references resolve through the table of live entities
}

Entity::~Entity() {
  // An entity released through its count left the list already (kivFindableIs, on this thread);
  // one that never was counted (on the stack, or a constructor that threw) leaves it here.
  kivEntityTableForget(this);
  // Reactors outlive the entity they watched only as inert objects: no notifier, no list.
  for (NotifieeConst* r : reactorSlots_) {
    if (!r) continue;
    r->notifier_ = nullptr;
    r->listed_ = false;
  }
}

void Entity::kivFindableIs(bool findable) noexcept {
  if (findable) {
    kivEntityTableRelink(this);
  } else {
    kivEntityTableUnlink(this);
  }
}

String8 Entity::fullName() const {
  if (!parent_) return name_;
  return parent_->fullName() + "/" + parent_->attributeString(parentAttrId_) + "/" + name_;
}

String8 Entity::attributeString(AttributeId id) const {
  switch (id) {
    case kZeroReferencesAttrId:
      return "zeroReferences";
    case kEntityNameAttrId:
      return "name";
    case kEntityParentAttrId:
      return "parent";
    case kKivNboAttrLogSaForMsgChannelAttrId:
      return "kivNboAttrLogSaForMsgChannel";
    case kKivHasAttrLogInterfaceAttrId:
      return "kivHasAttrLogInterface";
    default:
      return String8();
  }
}

void Entity::kivNotifyZeroReferences() {
  kivNotify<NotifieeConst>(kZeroReferencesAttrId, [](NotifieeConst& r) { r.onZeroReferences(); });
}

void Entity::reactorsSqueeze() {
  std::size_t kept = 0;
  for (NotifieeConst* r : reactorSlots_) {
    if (!r) continue;
    r->slot_ = kept;
    reactorSlots_[kept++] = r;
  }
  reactorSlots_.resize(kept);
}

void Entity::reactorInsert(NotifieeConst* r) {
  if (r->listed_) return;
  bool const adapter = kivActsForAdapter(r);
  if (adapter && reactorCount_ == 0) {
    // The first reactor of an entity bound to a log: the list holds nothing else to number.
    reactorSlots_.clear();
    r->slot_ = 0;
    reactorSlots_.push_back(r);
  } else if (adapter) {
    // Adapters are few: putting one at the head moves the list once, and the squeeze that
    // follows numbers every slot, the new one included.
    reactorSlots_.insert(reactorSlots_.begin(), r);
    reactorsSqueeze();
  } else {
    // Squeezing when at least half the slots are empty keeps both the list's size and the cost
    // of a removal's share of it bounded.
    if (reactorSlots_.size() >= 2 * static_cast<std::size_t>(reactorCount_) &&
        !reactorSlots_.empty()) {
      reactorsSqueeze();
    }
    r->slot_ = reactorSlots_.size();
    reactorSlots_.push_back(r);
  }
  r->listed_ = true;
  ++reactorCount_;
  ++reactorChanges_;
}

void Entity::reactorRemove(NotifieeConst* r) {
  if (!r->listed_) return;
  reactorSlots_[r->slot_] = nullptr;
  while (!reactorSlots_.empty() && !reactorSlots_.back()) reactorSlots_.pop_back();
  r->listed_ = false;
  --reactorCount_;
  ++reactorChanges_;
}

namespace detail {

namespace {
// The calling thread's snapshot buffers, one per nesting depth of large passes.
struct SnapshotBuffers {
  struct Buffer {
    std::unique_ptr<Entity::NotifieeConst*[]> items;
    std::size_t capacity = 0;
  };
  std::vector<Buffer> byDepth;
  std::size_t depth = 0;
};
thread_local SnapshotBuffers snapshotBuffers;
}  // namespace

Entity::NotifieeConst** snapshotBufferTake(std::size_t size) {
  SnapshotBuffers& buffers = snapshotBuffers;
  if (buffers.depth == buffers.byDepth.size()) buffers.byDepth.emplace_back();
  SnapshotBuffers::Buffer& b = buffers.byDepth[buffers.depth];
  if (b.capacity < size) {
    std::size_t const capacity = std::max(size, 2 * b.capacity);
    b.items.reset(new Entity::NotifieeConst*[capacity]);
    b.capacity = capacity;
  }
  ++buffers.depth;
  return b.items.get();
}

void snapshotBufferGive() noexcept {
  --snapshotBuffers.depth;
}

void reactorHandlerThrew(Entity::NotifieeConst* reactor, Entity::NotifieeConst* const* rest,
                         std::size_t count, AttributeId id, bool counted) {
  try {
    reactor->onNotificationException(id);
  } catch (...) {
    if (counted) {
      for (std::size_t i = 0; i < count; ++i) rest[i]->delRef(true);
    }
    throw;
  }
}

bool notificationPassKeeps(PtrInterface const* object) noexcept {
  // A pass with a snapshot that has the object ahead of it keeps it first (so the pass passes
  // over it); else a one-reactor pass that is calling it.
  if (PassInProgress::active() && PassInProgress::deferLastReference(object)) return true;
  return Expect::kivHandlerCalls() != 0 && Entity::kivOneReactorKeeps(object);
}

bool PassInProgress::deferLastReference(PtrInterface const* object) noexcept {
  // Only reactors are in snapshots; an object found in none is freed as usual. Slots before a
  // pass's `next_` are done with: a reactor released there is not the pass's any more.
  for (PassInProgress* p = innermost_; p; p = p->outer_) {
    for (std::size_t i = p->next_; i < p->size_; ++i) {
      // A marked slot is not a pointer to use (and its reactor is deferred already).
      if (p->released(i) || static_cast<PtrInterface const*>(p->items_[i]) != object) continue;
      auto const tagged = reinterpret_cast<std::uintptr_t>(p->items_[i]) | 1;
      p->items_[i] = reinterpret_cast<Entity::NotifieeConst*>(tagged);
      ++p->deferred_;
      return true;
    }
  }
  return false;
}

void PassInProgress::dropDeferred() noexcept {
  for (std::size_t i = 0; i < size_ && deferred_ != 0; ++i) {
    auto const slot = reinterpret_cast<std::uintptr_t>(items_[i]);
    if ((slot & 1) == 0) continue;
    --deferred_;
    // The reference kept at the release is dropped now; an outer pass may defer it again.
    reinterpret_cast<Entity::NotifieeConst*>(slot & ~std::uintptr_t(1))->delRef(false);
  }
}

}  // namespace detail

void Entity::kivOneReactorThrew(NotifieeConst* r, AttributeId id) {
  // The call ends after the exception handler, also when that throws: a release in either is
  // kept until then.
  struct CallEnd {
    NotifieeConst* r;
    ~CallEnd() {
      if (--r->oneReactorCalls_ == NotifieeConst::kReleasedInCall) kivOneReactorRelease(r);
    }
  } const end{r};
  r->onNotificationException(id);
}

void Entity::kivOneReactorRelease(NotifieeConst* r) noexcept {
  r->oneReactorCalls_ = 0;
  // The reference kept at the release is dropped now; an outer pass may keep it again.
  r->delRef(false);
}

bool Entity::kivOneReactorKeeps(PtrInterface const* object) noexcept {
  auto* const r = const_cast<NotifieeConst*>(dynamic_cast<NotifieeConst const*>(object));
  if (!r || (r->oneReactorCalls_ & ~NotifieeConst::kReleasedInCall) == 0) return false;
  r->oneReactorCalls_ |= NotifieeConst::kReleasedInCall;
  return true;
}

Entity::NotifieeConst::~NotifieeConst() {
  if (notifier_) notifier_->reactorRemove(this);
}

void Entity::NotifieeConst::notifierIs(Ptr<PtrInterface const> const& notifier) {
  kivNotifierIs(dynamic_cast<Entity const*>(notifier.ptr()));
}

void Entity::NotifieeConst::kivNotifierIs(Entity const* e) {
  auto* next = const_cast<Entity*>(e);
  if (next == notifier_) return;
  if (registered_ && notifier_) notifier_->reactorRemove(this);
  notifier_ = next;
  if (registered_ && notifier_) notifier_->reactorInsert(this);
}

void Entity::NotifieeConst::isRegisteredNotifieeIs(bool registered) {
  if (registered == registered_) return;
  registered_ = registered;
  if (!notifier_) return;
  if (registered) {
    notifier_->reactorInsert(this);
  } else {
    notifier_->reactorRemove(this);
  }
}

String8 Entity::NotifieeConst::name() const {
  return notifier_ ? String8(notifier_->name()) : String8();
}

}  // namespace Kiv
