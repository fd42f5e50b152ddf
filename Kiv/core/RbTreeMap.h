// The framework's ordered map: a red-black tree of intrusive, counted nodes.
//
// `RbTreeNode` is the base of a node: it carries the links, the colour and the tree it is linked
// into. `RbTreeMapGeneric` is the tree itself, with the structural operations (insert below a node
// and rebalance, replace a node in place, erase, in-order walk, clear); it knows nothing of keys.
// `RbTreeMap<Node>` puts the keys on top: `Node` derives from `RbTreeNode` and has `key()`, whose
// type has `operator<` (the order) and `operator==` (the match).
//
// Ownership: the tree holds one counted reference on each linked node. Erase and replace hand that
// reference to the caller as a `Ptr`. The tree never runs a node's last release while its structure
// is half changed, so a node's destruction may use the tree. A node is linked into at most one
// tree.
//
// Walks stay valid while nodes come and go: an `RbTreeMap<Node>::Iterator` holds a counted
// reference to its node. If that node leaves the tree (erased or replaced), the iterator stands on
// no node and `++` goes on from the first node whose key is greater than the removed node's key.
// So a delete-all may be written `for (auto it = map.begin(); it; ++it) map.erase(it);` even when
// each erase runs code that inserts or erases other nodes. Iterators must not outlive their map
// (checked by an assertion in debug builds).
//
// Threads: none of its own. A tree is used by one thread at a time, like the entity that owns it.
//
//   struct Entry : Kiv::RbTreeNode { Key key() const; ... };
//   Kiv::RbTreeMap<Entry> map;
//   map.insertOrReplace(new Entry(k, v));      // the replaced node, or null
//   for (auto it = map.begin(); it; ++it) use(it->key());
#pragma once

#include <cassert>
#include <cstddef>
#include <utility>

#include "Kiv/core/Ptr.h"

namespace Kiv {

class RbTreeMapGeneric;

class RbTreeNode : public PtrInterface {
 public:
  RbTreeNode() = default;
  // A copy is a new node, not linked anywhere.
  RbTreeNode(RbTreeNode const& o) : PtrInterface(o) {}
  RbTreeNode& operator=(RbTreeNode const&) { return *this; }
  ~RbTreeNode() override;

  bool linked() const noexcept { return tree_ != nullptr; }
  // The tree this node is linked into, or null.
  RbTreeMapGeneric const* tree() const noexcept { return tree_; }
  RbTreeNode* parent() const noexcept { return parent_; }
  RbTreeNode* left() const noexcept { return left_; }
  RbTreeNode* right() const noexcept { return right_; }
  bool red() const noexcept { return red_; }

 private:
  friend class RbTreeMapGeneric;
  // Links to nodes of the same tree, which keeps them all alive; null when unlinked.
  RbTreeNode* parent_ = nullptr;
  RbTreeNode* left_ = nullptr;
  RbTreeNode* right_ = nullptr;
  RbTreeMapGeneric* tree_ = nullptr;  // back link; the tree unlinks its nodes before it goes
  bool red_ = false;
};

class RbTreeMapGeneric {
 public:
  enum class Side { left, right };

  RbTreeMapGeneric() = default;
  ~RbTreeMapGeneric();
  RbTreeMapGeneric(RbTreeMapGeneric const&) = delete;
  RbTreeMapGeneric& operator=(RbTreeMapGeneric const&) = delete;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  RbTreeNode* root() const noexcept { return root_; }
  // In-order walk; null at either end.
  RbTreeNode* first() const noexcept;
  RbTreeNode* last() const noexcept;
  static RbTreeNode* next(RbTreeNode const* node) noexcept;
  static RbTreeNode* prev(RbTreeNode const* node) noexcept;

  // Links `node` as the `side` child of `parent` and rebalances; with a null `parent`, as the root
  // of the empty tree. Preconditions (asserted): `parent` is linked in this tree and has no child
  // on `side`, or is null and the tree is empty. Throws RangeException for a null node or one that
  // is linked already, changing nothing.
  void insert(RbTreeNode* parent, Side side, Ptr<RbTreeNode> node);
  // Puts `node` in the place of `old` (linked in this tree): same parent, children and colour.
  // Returns `old`, unlinked. Throws RangeException for a null or already linked `node`.
  Ptr<RbTreeNode> replace(RbTreeNode* old, Ptr<RbTreeNode> node);
  // Unlinks `node` (linked in this tree), rebalances and returns it.
  Ptr<RbTreeNode> erase(RbTreeNode* node);
  // Unlinks every node, then releases them in order.
  void clear();

 private:
  template <class>
  friend class RbTreeMap;

  static void checkInsertable(RbTreeNode const* node);
  void replaceChild(RbTreeNode* parent, RbTreeNode* old, RbTreeNode* node) noexcept;
  static RbTreeNode*& child(RbTreeNode* n, bool right) noexcept {
    return right ? n->right_ : n->left_;
  }
  void rotate(RbTreeNode* x, bool fromRight) noexcept;
  void insertFixup(RbTreeNode* z) noexcept;
  void eraseFixup(RbTreeNode* x, RbTreeNode* parent) noexcept;
  static Ptr<RbTreeNode> adoptUnlinked(RbTreeNode* node);

  RbTreeNode* root_ = nullptr;
  std::size_t size_ = 0;
  mutable std::size_t iterators_ = 0;  // typed iterators alive on this tree (debug check)
};

// An ordered map of `Node`s by `Node::key()`.
template <class Node>
class RbTreeMap {
 public:
  class Iterator {
   public:
    Iterator() noexcept = default;
    Iterator(Iterator const& o) : map_(o.map_), node_(o.node_) {
      if (map_) ++map_->tree_.iterators_;
    }
    Iterator(Iterator&& o) noexcept
        : map_(std::exchange(o.map_, nullptr)), node_(std::move(o.node_)) {}
    Iterator& operator=(Iterator o) noexcept {
      std::swap(map_, o.map_);
      node_.swap(o.node_);
      return *this;
    }
    ~Iterator() {
      if (map_) --map_->tree_.iterators_;
    }

    // True while the iterator stands on a node that is still in the map.
    explicit operator bool() const noexcept { return node_ && node_->tree() == &map_->tree_; }
    // The node stood on, also after it left the map; null only at the end.
    Node* ptr() const noexcept { return node_.ptr(); }
    Node* operator->() const noexcept { return node_.ptr(); }
    Node& operator*() const noexcept { return *node_; }

    Iterator& operator++() {
      if (!node_) return *this;
      RbTreeNode* next = node_->tree() == &map_->tree_ ? RbTreeMapGeneric::next(node_.ptr())
                                                       : map_->upperBound(node_->key());
      node_ = static_cast<Node*>(next);
      return *this;
    }

   private:
    friend class RbTreeMap;
    Iterator(RbTreeMap const* map, Node* node) : map_(map), node_(node) {
      ++map_->tree_.iterators_;
    }
    RbTreeMap const* map_ = nullptr;  // back link; the map must outlive the iterator
    Ptr<Node> node_;
  };

  RbTreeMap() = default;
  ~RbTreeMap() { assert(tree_.iterators_ == 0 && "an RbTreeMap iterator outlives its map"); }
  RbTreeMap(RbTreeMap const&) = delete;
  RbTreeMap& operator=(RbTreeMap const&) = delete;

  std::size_t size() const noexcept { return tree_.size(); }
  bool empty() const noexcept { return tree_.empty(); }

  // The node whose key equals `key`, or null.
  template <class Key>
  Node* find(Key const& key) const {
    RbTreeNode* n = tree_.root();
    while (n) {
      Node* const node = static_cast<Node*>(n);
      if (key == node->key()) return node;
      n = key < node->key() ? n->left() : n->right();
    }
    return nullptr;
  }

  // The first node whose key is greater than `key`, or null.
  template <class Key>
  Node* upperBound(Key const& key) const {
    Node* found = nullptr;
    RbTreeNode* n = tree_.root();
    while (n) {
      Node* const node = static_cast<Node*>(n);
      if (key < node->key()) {
        found = node;
        n = n->left();
      } else {
        n = n->right();
      }
    }
    return found;
  }

  // Links `node` in key order. When a node with an equal key is linked, `node` takes its place and
  // the old node is returned; otherwise returns null. Throws RangeException for a null or already
  // linked node.
  Ptr<Node> insertOrReplace(Ptr<Node> node) {
    RbTreeMapGeneric::checkInsertable(node.ptr());
    RbTreeNode* parent = nullptr;
    RbTreeMapGeneric::Side side = RbTreeMapGeneric::Side::left;
    for (RbTreeNode* n = tree_.root(); n;) {
      Node* const at = static_cast<Node*>(n);
      if (node->key() == at->key()) return down(tree_.replace(n, std::move(node)));
      parent = n;
      if (node->key() < at->key()) {
        side = RbTreeMapGeneric::Side::left;
        n = n->left();
      } else {
        side = RbTreeMapGeneric::Side::right;
        n = n->right();
      }
    }
    tree_.insert(parent, side, std::move(node));
    return nullptr;
  }

  // Unlinks the node with an equal key and returns it; null when there is none.
  template <class Key>
  Ptr<Node> erase(Key const& key) {
    Node* const node = find(key);
    return node ? down(tree_.erase(node)) : nullptr;
  }
  // Unlinks the node the iterator stands on and returns it; null when it stands on none. The
  // iterator keeps the node, so `++` goes on to the node after it.
  Ptr<Node> erase(Iterator& it) {
    assert((it.map_ == nullptr || it.map_ == this) && "iterator of another map");
    if (!it || it.map_ != this) return nullptr;
    return down(tree_.erase(it.ptr()));
  }
  void clear() { tree_.clear(); }

  // The smallest node (or the end when empty).
  Iterator begin() const { return Iterator(this, static_cast<Node*>(tree_.first())); }
  // A walk from the first node whose key is not less than `key` (the end when there is none), so
  // an interrupted walk resumes at a remembered key.
  template <class Key>
  Iterator from(Key const& key) const {
    Node* found = nullptr;
    for (RbTreeNode* n = tree_.root(); n;) {
      Node* const node = static_cast<Node*>(n);
      if (node->key() < key) {
        n = n->right();
      } else {
        found = node;
        n = n->left();
      }
    }
    return Iterator(this, found);
  }

  // The tree, for walks and checks that need the links.
  RbTreeMapGeneric const& tree() const noexcept { return tree_; }

 private:
  static Ptr<Node> down(Ptr<RbTreeNode> p) { return Ptr<Node>(static_cast<Node*>(p.ptr())); }
  RbTreeMapGeneric tree_;
};

}  // namespace Kiv
