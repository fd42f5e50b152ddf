#include "Kiv/Entity.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace Kiv {

Entity::Entity(Name const& name) : name_(name) {}

Entity::~Entity() {
  // Reactors outlive the entity they watched only as inert objects: no notifier, no list.
  for (NotifieeConst* r = reactorHead_; r;) {
    NotifieeConst* const next = r->next_;
    r->notifier_ = nullptr;
    r->prev_ = r->next_ = nullptr;
    r->listed_ = false;
    r = next;
  }
  reactorHead_ = reactorTail_ = nullptr;
  reactorCount_ = 0;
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

void Entity::reactorInsert(NotifieeConst* r) {
  if (r->listed_) return;
  bool const adapter = dynamic_cast<KivNboAttrLogSa const*>(r->kivReactor()) != nullptr;
  if (adapter) {
    r->prev_ = nullptr;
    r->next_ = reactorHead_;
    (reactorHead_ ? reactorHead_->prev_ : reactorTail_) = r;
    reactorHead_ = r;
  } else {
    r->next_ = nullptr;
    r->prev_ = reactorTail_;
    (reactorTail_ ? reactorTail_->next_ : reactorHead_) = r;
    reactorTail_ = r;
  }
  r->listed_ = true;
  ++reactorCount_;
  ++reactorChanges_;
}

void Entity::reactorRemove(NotifieeConst* r) {
  if (!r->listed_) return;
  (r->prev_ ? r->prev_->next_ : reactorHead_) = r->next_;
  (r->next_ ? r->next_->prev_ : reactorTail_) = r->prev_;
  r->prev_ = r->next_ = nullptr;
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

}  // namespace detail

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
