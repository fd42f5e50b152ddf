/*
 * Keeps the two-way link between an entity and the reactors watching it, and builds an entity's
 * path from its parents. A reactor sits in its notifier's list only while it is registered and has
 * a notifier, so the two setters may come in either order. Both sides hold plain pointers, so
 * whichever is destroyed first must cut the link.
 */
#include "Kiv/Entity.h"

#include "Kiv/StreamAdapter.h"

#include <algorithm>

#include "Kiv/EntityRef.h"

namespace Kiv {

Entity::Entity(Name const& name) : name_(name) {
  kivEntityTableInsert(this);  // entity references resolve through the table of live entities
}

Entity::~Entity() {
  kivEntityTableRemove(this);
  // Reactors outlive the entity they watched only as inert objects: no notifier, no list.
  for (NotifieeConst* r : reactors_) r->notifier_ = nullptr;
  reactors_.clear();
}

String8 Entity::fullName() const {
  if (!parent_) return name_;
  // Linecard3 held under card by the root status gives status/card/Linecard3; an id without a name
  // leaves an empty step, as in status//Linecard3.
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
  bool const adapter = dynamic_cast<KivNboAttrLogSa const*>(r->kivReactor()) != nullptr;
  if (adapter) {
    // Inserting at the head reverses the adapters: registering A, then B, leaves B before A.
    reactors_.insert(reactors_.begin(), r);
  } else {
    reactors_.push_back(r);
  }
  ++reactorChanges_;
}

void Entity::reactorRemove(NotifieeConst* r) {
  auto it = std::find(reactors_.begin(), reactors_.end(), r);
  // A reactor that is not listed leaves the change counter as it was.
  if (it == reactors_.end()) return;
  reactors_.erase(it);
  ++reactorChanges_;
}

Entity::NotifieeConst::~NotifieeConst() {
  if (notifier_ && registered_) notifier_->reactorRemove(this);
}

void Entity::NotifieeConst::notifierIs(Ptr<PtrInterface const> const& notifier) {
  // An object that is not an Entity casts to null, which detaches the reactor from its old
  // notifier.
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
