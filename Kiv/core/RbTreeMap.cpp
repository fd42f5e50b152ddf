#include "Kiv/core/RbTreeMap.h"

#include <cassert>
#include <vector>

#include "Kiv/core/Exception.h"

namespace Kiv {

RbTreeNode::~RbTreeNode() {
  // The tree holds a reference on each linked node, so a linked node cannot die.
  assert(!linked() && "a linked RbTreeNode is being destroyed");
}

RbTreeMapGeneric::~RbTreeMapGeneric() {
  assert(iterators_ == 0 && "an RbTreeMap iterator outlives its tree");
  clear();
}

RbTreeNode* RbTreeMapGeneric::first() const noexcept {
  RbTreeNode* n = root_;
  if (n) {
    while (n->left_) n = n->left_;
  }
  return n;
}

RbTreeNode* RbTreeMapGeneric::last() const noexcept {
  RbTreeNode* n = root_;
  if (n) {
    while (n->right_) n = n->right_;
  }
  return n;
}

RbTreeNode* RbTreeMapGeneric::next(RbTreeNode const* node) noexcept {
  if (node->right_) {
    RbTreeNode* n = node->right_;
    while (n->left_) n = n->left_;
    return n;
  }
  RbTreeNode const* n = node;
  RbTreeNode* p = n->parent_;
  while (p && n == p->right_) {
    n = p;
    p = p->parent_;
  }
  return p;
}

RbTreeNode* RbTreeMapGeneric::prev(RbTreeNode const* node) noexcept {
  if (node->left_) {
    RbTreeNode* n = node->left_;
    while (n->right_) n = n->right_;
    return n;
  }
  RbTreeNode const* n = node;
  RbTreeNode* p = n->parent_;
  while (p && n == p->left_) {
    n = p;
    p = p->parent_;
  }
  return p;
}

void RbTreeMapGeneric::checkInsertable(RbTreeNode const* node) {
  if (!node) throwRangeException("RbTreeMap: a node may not be null");
  if (node->linked()) throwRangeException("RbTreeMap: the node is linked into a tree already");
}

// Hands the tree's reference on an unlinked node to the caller.
Ptr<RbTreeNode> RbTreeMapGeneric::adoptUnlinked(RbTreeNode* node) {
  Ptr<RbTreeNode> out(node);
  node->delRef();  // the tree's own reference; `out` keeps the node alive
  return out;
}

void RbTreeMapGeneric::replaceChild(RbTreeNode* parent, RbTreeNode* old,
                                    RbTreeNode* node) noexcept {
  if (!parent) {
    root_ = node;
  } else if (parent->left_ == old) {
    parent->left_ = node;
  } else {
    parent->right_ = node;
  }
}

// Turns x's child on side `fromRight` into x's parent; x goes down on the other side.
void RbTreeMapGeneric::rotate(RbTreeNode* x, bool fromRight) noexcept {
  RbTreeNode* const y = child(x, fromRight);
  child(x, fromRight) = child(y, !fromRight);
  if (child(y, !fromRight)) child(y, !fromRight)->parent_ = x;
  y->parent_ = x->parent_;
  replaceChild(x->parent_, x, y);
  child(y, !fromRight) = x;
  x->parent_ = y;
}

void RbTreeMapGeneric::insert(RbTreeNode* parent, Side side, Ptr<RbTreeNode> node) {
  checkInsertable(node.ptr());
  assert(parent ? parent->tree_ == this : root_ == nullptr);
  assert(!parent || (side == Side::left ? parent->left_ : parent->right_) == nullptr);
  RbTreeNode* const z = node.release();  // the tree's reference from now on
  z->tree_ = this;
  z->parent_ = parent;
  z->left_ = z->right_ = nullptr;
  z->red_ = true;
  if (!parent) {
    root_ = z;
  } else if (side == Side::left) {
    parent->left_ = z;
  } else {
    parent->right_ = z;
  }
  ++size_;
  insertFixup(z);
}

// The two mirrored cases are one: `pRight` is the side of z's parent under the grandparent.
void RbTreeMapGeneric::insertFixup(RbTreeNode* z) noexcept {
  while (z->parent_ && z->parent_->red_) {
    RbTreeNode* p = z->parent_;
    RbTreeNode* const g = p->parent_;  // exists: a red node is never the root
    bool const pRight = p == g->right_;
    RbTreeNode* const uncle = child(g, !pRight);
    if (uncle && uncle->red_) {
      p->red_ = false;
      uncle->red_ = false;
      g->red_ = true;
      z = g;
      continue;
    }
    if (z == child(p, !pRight)) {
      rotate(p, !pRight);
      z = p;
      p = z->parent_;
    }
    p->red_ = false;
    g->red_ = true;
    rotate(g, pRight);
  }
  root_->red_ = false;
}

Ptr<RbTreeNode> RbTreeMapGeneric::replace(RbTreeNode* old, Ptr<RbTreeNode> node) {
  checkInsertable(node.ptr());
  assert(old && old->tree_ == this);
  RbTreeNode* const n = node.release();
  n->tree_ = this;
  n->parent_ = old->parent_;
  n->left_ = old->left_;
  n->right_ = old->right_;
  n->red_ = old->red_;
  replaceChild(old->parent_, old, n);
  if (n->left_) n->left_->parent_ = n;
  if (n->right_) n->right_->parent_ = n;
  old->parent_ = old->left_ = old->right_ = nullptr;
  old->tree_ = nullptr;
  old->red_ = false;
  return adoptUnlinked(old);
}

Ptr<RbTreeNode> RbTreeMapGeneric::erase(RbTreeNode* z) {
  assert(z && z->tree_ == this);
  RbTreeNode* x = nullptr;
  RbTreeNode* xParent = nullptr;
  bool removedBlack = !z->red_;
  if (!z->left_ || !z->right_) {
    x = z->left_ ? z->left_ : z->right_;
    xParent = z->parent_;
    replaceChild(z->parent_, z, x);
    if (x) x->parent_ = z->parent_;
  } else {
    // Two children: the successor y takes z's place and colour; the fix-up starts where y was.
    RbTreeNode* const y = next(z);
    removedBlack = !y->red_;
    x = y->right_;
    if (y->parent_ == z) {
      xParent = y;
    } else {
      xParent = y->parent_;
      replaceChild(y->parent_, y, x);
      if (x) x->parent_ = y->parent_;
      y->right_ = z->right_;
      y->right_->parent_ = y;
    }
    replaceChild(z->parent_, z, y);
    y->parent_ = z->parent_;
    y->left_ = z->left_;
    y->left_->parent_ = y;
    y->red_ = z->red_;
  }
  if (removedBlack) eraseFixup(x, xParent);
  z->parent_ = z->left_ = z->right_ = nullptr;
  z->tree_ = nullptr;
  z->red_ = false;
  --size_;
  return adoptUnlinked(z);
}

// The two mirrored cases are one: `side` is x's side under its parent (x may be null).
void RbTreeMapGeneric::eraseFixup(RbTreeNode* x, RbTreeNode* parent) noexcept {
  while (x != root_ && (!x || !x->red_)) {
    bool const side = x != parent->left_;
    RbTreeNode* w = child(parent, !side);  // exists: x's side is one black short
    assert(w);
    if (w->red_) {
      w->red_ = false;
      parent->red_ = true;
      rotate(parent, !side);
      w = child(parent, !side);
      assert(w);
    }
    if ((!w->left_ || !w->left_->red_) && (!w->right_ || !w->right_->red_)) {
      w->red_ = true;
      x = parent;
      parent = x->parent_;
    } else {
      if (!child(w, !side) || !child(w, !side)->red_) {
        child(w, side)->red_ = false;
        w->red_ = true;
        rotate(w, side);
        w = child(parent, !side);
      }
      assert(child(w, !side) && child(w, !side)->red_);
      w->red_ = parent->red_;
      parent->red_ = false;
      child(w, !side)->red_ = false;
      rotate(parent, !side);
      x = root_;
    }
  }
  if (x) x->red_ = false;
}

void RbTreeMapGeneric::clear() {
  if (!root_) return;
  // Unlink everything first and release afterwards: the last release of a node may run code that
  // uses this tree, which must then find it consistent (empty).
  std::vector<RbTreeNode*> nodes;
  nodes.reserve(size_);
  for (RbTreeNode* n = first(); n; n = next(n)) nodes.push_back(n);
  root_ = nullptr;
  size_ = 0;
  for (RbTreeNode* n : nodes) {
    n->parent_ = n->left_ = n->right_ = nullptr;
    n->tree_ = nullptr;
    n->red_ = false;
  }
  for (RbTreeNode* n : nodes) n->delRef();
}

}  // namespace Kiv
