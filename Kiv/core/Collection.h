// The collection mechanics of entity types, written once for every type: the name-keyed
// instantiating collection and the value-keyed ordered map.
//
// An instantiating collection creates its members itself, from their key (and a constructor
// parameter where the member type has one); nothing inserts an entity made elsewhere. It holds one
// counted reference on each member; a member's parent is the owning entity while it is in, and a
// removed member lives on as long as someone references it.
//
// The entity types call these templates from their generated operations and pass the owner and
// a callable that runs the type's own notification (`xNotify`), so that an operation declared
// virtual stays a virtual call of the owner.
//
// Threads: as the owning entity (one thread).
#pragma once

#include <utility>

#include "Kiv/core/Entity.h"
#include "Kiv/core/HashMap.h"
#include "Kiv/core/RbTreeMap.h"

namespace Kiv {

// Raises NameInUseException when a member is instantiated again with a constructor parameter
// other than the one it holds: "Reinstantiating the entity with name <name> where constructor
// parameter attribute <parameter> has a different value of <given> than the current value of
// <current> not allowed", each value in its text form.
void checkSameConstructorParameter(Name const& key, char const* parameter, String8 const& current,
                                   String8 const& given);

template <class Member>
class InstantiatingCollection {
 public:
  using Map = HashMap<Member>;
  using Iterator = typename Map::Iterator;

  explicit InstantiatingCollection(std::size_t initialSize) : map_(initialSize) {}

  Member* find(Name const& key) const { return map_.find(key); }
  std::size_t size() const { return map_.size(); }
  Iterator begin() const { return map_.begin(); }
  // A walk from the member with the key (the end when absent).
  Iterator at(Name const& key) const { return map_.at(key); }
  // The owner's word beside each member (Kiv/core/HashMap.h): set by key, read by a walk that must
  // not change the collection.
  bool tagIs(Name const& key, std::uint64_t tag) noexcept { return map_.tagIs(key, tag); }
  std::uint64_t changes() const noexcept { return map_.changes(); }
  template <class F>
  void forEachTagged(F&& f) const {
    map_.forEachTagged(std::forward<F>(f));
  }
  // The members' places in the walk's order (Kiv/core/HashMap.h), for an owner's index.
  std::uint64_t layout() const noexcept { return map_.layout(); }
  std::size_t position(Name const& key) const noexcept { return map_.position(key); }
  Member* memberAt(std::size_t position, std::uint64_t* tag) const noexcept {
    return map_.memberAt(position, tag);
  }
  template <class F>
  void forEachPositioned(F&& f) const {
    map_.forEachPositioned(std::forward<F>(f));
  }

  // Makes a member with the key (and constructor arguments), links it to the owner under
  // `attrId` and puts it in; no version change, no notification. A member already present under
  // the key is left as it is and returned: the entity types call this only for absent keys.
  template <class... Args>
  Ptr<Member> create(Entity& owner, AttributeId attrId, Name const& key, Args const&... args) {
    if (Member* existing = map_.find(key)) return existing;
    Ptr<Member> m = new Member(key, args...);
    m->parentAttrIdIs(attrId);
    map_.insert(key, m);
    m->parentIs(&owner);
    return m;
  }

  // The member under the key, made by `create()` and announced by `notify(key)` when absent.
  // `check(existing)` may refuse an existing member by throwing, before anything changes. The
  // owner's version rises by one either way; an existing member is not announced again.
  template <class Create, class Notify, class Check>
  Ptr<Member> instantiate(Entity& owner, Name const& key, Create&& create, Notify&& notify,
                          Check&& check) {
    if (Member* existing = map_.find(key)) {
      check(*existing);
      owner.kivVersionInc();
      return existing;
    }
    Ptr<Member> m = create();
    owner.kivVersionInc();
    notify(key);
    if (!m) throwRangeException("null ValidPtr");
    return m;
  }

  // Takes the member under the key out: version +1, parent cleared, `notify(key)`. Returns the
  // removed member, or null (and nothing changes) when the key is absent.
  template <class Notify>
  Ptr<Member> remove(Entity& owner, Name const& key, Notify&& notify) {
    Ptr<Member> m = map_.erase(key);
    return removed(owner, std::move(m), std::forward<Notify>(notify));
  }
  template <class Notify>
  Ptr<Member> remove(Entity& owner, Iterator& it, Notify&& notify) {
    Ptr<Member> m = map_.erase(it);
    return removed(owner, std::move(m), std::forward<Notify>(notify));
  }

  // Walks the collection from its first member and hands each position to `del`, the owner's
  // own removal, so that every removal is counted and announced on its own. The walk holds a
  // reference on the owner to its end: a reactor that drops the owner's last reference while it
  // hears of a removal leaves the owner (and this map) alive until the walk is done.
  template <class Del>
  void removeAll(Entity const& owner, Del&& del) {
    Ptr<Entity const> const keep(&owner);
    for (Iterator it = map_.begin(); it; ++it) del(it);
  }

 private:
  template <class Notify>
  Ptr<Member> removed(Entity& owner, Ptr<Member> m, Notify&& notify) {
    if (!m) return m;
    owner.kivVersionInc();
    m->parentIs(nullptr);
    Name const key = m->name();
    notify(key);
    return m;
  }

  Map map_;
};

// One entry of a value-keyed map: a counted tree node holding a copy of the key and the value.
template <class K, class V>
class ValueMapNode : public RbTreeNode {
 public:
  using Key = K;
  using Value = V;
  ValueMapNode(K const& key, V const& value) : key_(key), value_(value) {}
  K const& key() const noexcept { return key_; }
  V const& value() const noexcept { return value_; }
  void valueIs(V const& v) { value_ = v; }
  // Marked while a resynchronisation of the map is open and the peer has not sent the entry
  // again; the entries still marked at its close are deleted.
  bool kivMarkedForDeletion() const noexcept { return markedForDeletion_; }
  void kivMarkedForDeletionIs(bool b) noexcept { markedForDeletion_ = b; }

 private:
  K const key_;
  V value_;
  bool markedForDeletion_ = false;
};

// A map from a value key to a value, ordered by the key's `operator<`. `V{}` is the answer for
// an absent key.
template <class Node>
class ValueMap {
 public:
  using Key = typename Node::Key;
  using Value = typename Node::Value;
  using Tree = RbTreeMap<Node>;
  using Iterator = typename Tree::Iterator;

  Node* find(Key const& key) const { return tree_.find(key); }
  Value value(Key const& key) const {
    Node const* n = tree_.find(key);
    return n ? n->value() : Value{};
  }
  std::size_t size() const { return tree_.size(); }
  Iterator begin() const { return tree_.begin(); }
  // A walk from the first entry whose key is not less than `key`.
  Iterator from(Key const& key) const { return tree_.from(key); }

  // A new node with the key and value; it takes the place of a node with an equal key. No
  // version change, no notification.
  Ptr<Node> create(Key const& key, Value const& value) {
    Ptr<Node> n = new Node(key, value);
    tree_.insertOrReplace(n);
    return n;
  }

  // Nothing when the key holds the value already; otherwise store it (or create the node),
  // version +1, `notify(key)`.
  template <class Notify>
  void set(Entity& owner, Key const& key, Value const& value, Notify&& notify) {
    if (Node* n = tree_.find(key)) {
      if (n->value() == value) return;
      n->valueIs(value);
    } else {
      create(key, value);
    }
    owner.kivVersionInc();
    notify(key);
  }

  // Takes the node with the key out: version +1, `notify(key)`; returns the value it held, or
  // `Value{}` (and nothing changes) when there is none.
  template <class Notify>
  Value remove(Entity& owner, Key const& key, Notify&& notify) {
    return removed(owner, tree_.erase(key), std::forward<Notify>(notify));
  }
  template <class Notify>
  Value remove(Entity& owner, Iterator& it, Notify&& notify) {
    return removed(owner, tree_.erase(it), std::forward<Notify>(notify));
  }
  // As InstantiatingCollection::removeAll: the walk keeps the owner alive to its end.
  template <class Del>
  void removeAll(Entity const& owner, Del&& del) {
    Ptr<Entity const> const keep(&owner);
    for (Iterator it = tree_.begin(); it; ++it) del(it);
  }

  // Releases every node without counting or announcing anything (an owner going away).
  void clearQuietly() { tree_.clear(); }

 private:
  template <class Notify>
  Value removed(Entity& owner, Ptr<Node> n, Notify&& notify) {
    if (!n) return Value{};
    owner.kivVersionInc();
    notify(n->key());
    return n->value();
  }

  Tree tree_;
};

}  // namespace Kiv
