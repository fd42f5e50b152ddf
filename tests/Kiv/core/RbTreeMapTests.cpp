/*
 * Drives a map of reference-counted nodes with int keys through insertion, replacement, erasure,
 * clearing and walks that change the map under way. After changes a checker recomputes the
 * red-black rules from the links alone, and walk() gives the keys in order to compare with the
 * expected ones. The map holds one reference to each linked node, so an unlinked node lives only
 * as long as a pointer or iterator still holds it. A node can be in one tree at a time and must be
 * erased before it goes into another. The fixture requires that no node is left alive after each
 * test.
 */
#include "Kiv/core/RbTreeMap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "Kiv/core/Exception.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A tree node keyed by an int that counts live instances and may run a hook from its destructor.
class IntNode : public Kiv::RbTreeNode {
 public:
  static inline int live = 0;
  explicit IntNode(int key, int initial = 0) : key_(key), value(initial) { ++live; }
  ~IntNode() override {
    --live;
    // Runs while the node is being destroyed and already out of the live count; a hook may call
    // back into the map.
    if (onDestroy) onDestroy();
  }
  int key() const { return key_; }

  // Const, because a key that changed while its node is linked would break the order the tree is
  // searched by.
  int const key_;
  int value;
  std::function<void()> onDestroy;
};

using Map = Kiv::RbTreeMap<IntNode>;

// Checks every red-black rule and the bookkeeping; returns the first fault found, or "".
class InvariantChecker {
 public:
  // Keeps a reference to the map's tree, so a checker must not outlive the map.
  explicit InvariantChecker(Map const& map) : tree_(map.tree()) {}

  std::string check() {
    Kiv::RbTreeNode const* root = tree_.root();
    if (root && root->parent()) return "the root has a parent";
    if (root && root->red()) return "the root is red";
    // The walk's state is reset here, since blackHeight carries it across the whole recursion. An
    // empty tree passes with a count of 0.
    count_ = 0;
    previous_ = nullptr;
    if (blackHeight(root) < 0) return fault_;
    if (count_ != tree_.size()) {
      return "size() is " + std::to_string(tree_.size()) + " but " + std::to_string(count_) +
             " nodes are linked";
    }
    return "";
  }

 private:
  // The black height of the subtree, or -1 with fault_ set.
  int blackHeight(Kiv::RbTreeNode const* n) {
    // A missing child counts 0 and each black node adds 1 on the way up, so a single black node
    // has height 1 and a black node with two red children also has 1.
    if (!n) return 0;
    auto const* node = static_cast<IntNode const*>(n);
    if (n->tree() != &tree_) return fail("node " + std::to_string(node->key()) + " not linked");
    for (Kiv::RbTreeNode const* child : {n->left(), n->right()}) {
      // Checked before the recursion enters the child, so a link that leads back up to an ancestor
      // is reported instead of being followed forever.
      if (child && child->parent() != n) {
        return fail("wrong parent link below " + std::to_string(node->key()));
      }
      if (child && n->red() && child->red()) {
        return fail("red node " + std::to_string(node->key()) + " has a red child");
      }
    }
    // The left subtree comes before this node and the right one after it, so previous_ is the
    // preceding key of the whole tree, not just of a neighbour. With root 10, left child 5 and 12
    // to the right of 5, each link looks fine alone, but 10 after 12 is reported.
    int const left = blackHeight(n->left());
    if (left < 0) return -1;
    // In-order position: keys strictly increase.
    if (previous_ && !(previous_->key() < node->key())) {
      return fail("key " + std::to_string(node->key()) + " out of order");
    }
    previous_ = node;
    ++count_;
    int const right = blackHeight(n->right());
    if (right < 0) return -1;
    if (left != right) return fail("black heights differ below " + std::to_string(node->key()));
    return left + (n->red() ? 0 : 1);
  }
  // Returns -1 so that a caller can pass it straight up; each level stops at once, which keeps the
  // first fault.
  int fail(std::string fault) {
    fault_ = std::move(fault);
    return -1;
  }

  Kiv::RbTreeMapGeneric const& tree_;
  std::size_t count_ = 0;
  IntNode const* previous_ = nullptr;
  std::string fault_;
};

std::vector<int> walk(Map const& map) {
  std::vector<int> keys;
  for (auto it = map.begin(); it; ++it) keys.push_back(it->key());
  return keys;
}

class RbTreeMapTest : public ::testing::Test {
 protected:
  void SetUp() override { IntNode::live = 0; }
  void TearDown() override { EXPECT_EQ(IntNode::live, 0) << "nodes leaked or died twice"; }

  // A key given twice fails, as the second insertion returns the first node. A failed assertion
  // leaves only this helper, not the test that called it.
  static void fill(Map& map, std::vector<int> const& keys) {
    for (int key : keys) ASSERT_EQ(map.insertOrReplace(new IntNode(key)), nullptr);
  }
};

TEST_F(RbTreeMapTest, AgreesWithStdMapOverRandomOperations) {
  for (unsigned seed : {1u, 7u, 42u, 1234u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    Map map;
    // Holds plain pointers, so the comparisons below check that the very same node comes back, not
    // just one with an equal key.
    std::map<int, IntNode*> model;
    for (int step = 0; step < 4000; ++step) {
      // Few keys for many steps, so replacing and erasing present keys are both common. Two of
      // four cases insert and one erases, so the map settles near 200 of the 300 keys.
      int const key = static_cast<int>(random() % 300);
      switch (random() % 4) {
        case 0:
        case 1: {
          Kiv::Ptr<IntNode> node = new IntNode(key, step);
          Kiv::Ptr<IntNode> replaced = map.insertOrReplace(node);
          auto const found = model.find(key);
          ASSERT_EQ(replaced.ptr(), found == model.end() ? nullptr : found->second);
          if (replaced) {
            ASSERT_FALSE(replaced->linked());
          }
          model[key] = node.ptr();
          break;
        }
        case 2: {
          // The returned pointer keeps the node alive for the checks; the model drops its entry in
          // the same step, before the node dies at the end of the block.
          Kiv::Ptr<IntNode> removed = map.erase(key);
          auto const found = model.find(key);
          ASSERT_EQ(removed.ptr(), found == model.end() ? nullptr : found->second);
          if (removed) {
            ASSERT_FALSE(removed->linked());
          }
          if (found != model.end()) model.erase(found);
          break;
        }
        default: {
          auto const found = model.find(key);
          ASSERT_EQ(map.find(key), found == model.end() ? nullptr : found->second);
        }
      }
      ASSERT_EQ(InvariantChecker(map).check(), "") << "after step " << step;
    }
    std::vector<int> keys;
    for (auto const& [k, node] : model) keys.push_back(k);
    EXPECT_EQ(walk(map), keys);
    // Both directions of the generic walk agree.
    std::vector<int> backwards;
    for (Kiv::RbTreeNode* n = map.tree().last(); n; n = Kiv::RbTreeMapGeneric::prev(n)) {
      backwards.insert(backwards.begin(), static_cast<IntNode*>(n)->key());
    }
    EXPECT_EQ(backwards, keys);
  }
}

TEST_F(RbTreeMapTest, SortedAndReverseInsertionsStayBalanced) {
  for (bool ascending : {true, false}) {
    Map map;
    for (int i = 0; i < 1000; ++i) map.insertOrReplace(new IntNode(ascending ? i : 999 - i));
    ASSERT_EQ(InvariantChecker(map).check(), "");
    int depth = 0;
    // Climbs from the smallest node to the root. For 1000 nodes 2 log2(1001) is about 19.9, while
    // a tree that never rebalanced would be 1000 deep here after descending insertions.
    for (Kiv::RbTreeNode* n = map.tree().first(); n; n = n->parent()) ++depth;
    EXPECT_LE(depth, 20);  // at most 2 log2(n+1) on the path to the smallest node
    for (int i = 0; i < 1000; i += 2) ASSERT_NE(map.erase(i), nullptr);
    ASSERT_EQ(InvariantChecker(map).check(), "");
    EXPECT_EQ(map.size(), 500u);
  }
}

TEST_F(RbTreeMapTest, AReplacementTakesThePlaceAndColourOfTheOldNode) {
  Map map;
  fill(map, {50, 20, 80, 10, 30, 70, 90, 60});
  IntNode* const old = map.find(70);
  // The first seven keys fill three levels under 50, then 60 goes to the left of 70. So 70 has
  // parent 80, one child and one empty side, and all three links can be compared. They are read
  // now because the replacement clears them in the old node.
  Kiv::RbTreeNode* const parent = old->parent();
  Kiv::RbTreeNode* const left = old->left();
  Kiv::RbTreeNode* const right = old->right();
  bool const red = old->red();

  Kiv::Ptr<IntNode> fresh = new IntNode(70, 1);
  Kiv::Ptr<IntNode> replaced = map.insertOrReplace(fresh);
  EXPECT_EQ(replaced.ptr(), old);
  EXPECT_FALSE(old->linked());
  EXPECT_EQ(old->parent(), nullptr);
  EXPECT_EQ(old->left(), nullptr);
  EXPECT_EQ(old->references(), 1u);  // only `replaced`: the tree let go
  EXPECT_EQ(fresh->parent(), parent);
  EXPECT_EQ(fresh->left(), left);
  EXPECT_EQ(fresh->right(), right);
  EXPECT_EQ(fresh->red(), red);
  // Held by `fresh` and by the tree.
  EXPECT_EQ(fresh->references(), 2u);
  EXPECT_EQ(map.find(70), fresh.ptr());
  EXPECT_EQ(map.size(), 8u);
  EXPECT_EQ(InvariantChecker(map).check(), "");
}

TEST_F(RbTreeMapTest, TheGenericTreeLinksBelowAGivenNode) {
  Map map;
  // The cast is allowed because the map itself is not const. Linking this way leaves the key order
  // to the caller, who names the parent and the side.
  Kiv::RbTreeMapGeneric& tree = const_cast<Kiv::RbTreeMapGeneric&>(map.tree());
  Kiv::Ptr<IntNode> root = new IntNode(2);
  tree.insert(nullptr, Kiv::RbTreeMapGeneric::Side::left, root);
  tree.insert(root.ptr(), Kiv::RbTreeMapGeneric::Side::left, new IntNode(1));
  tree.insert(root.ptr(), Kiv::RbTreeMapGeneric::Side::right, new IntNode(3));
  // Below 3 on the right, so the tree must rebalance when 5 comes below 4.
  tree.insert(map.find(3), Kiv::RbTreeMapGeneric::Side::right, new IntNode(4));
  // Here 3 is black with no left child and 4 is red, so a red 5 below 4 forces a left rotation: 4
  // moves up with 3 and 5 as its children, and 2 stays the root.
  tree.insert(map.find(4), Kiv::RbTreeMapGeneric::Side::right, new IntNode(5));
  EXPECT_EQ(InvariantChecker(map).check(), "");
  EXPECT_THAT(walk(map), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_EQ(static_cast<IntNode*>(tree.root())->key(), 2);
  EXPECT_EQ(map.find(4)->left(), map.find(3));
  // The root has two children, so another node must take its place, while the erased node itself
  // comes back unlinked.
  Kiv::Ptr<Kiv::RbTreeNode> gone = tree.erase(map.find(2));
  EXPECT_FALSE(gone->linked());
  EXPECT_THAT(walk(map), ElementsAre(1, 3, 4, 5));
  EXPECT_EQ(InvariantChecker(map).check(), "");
}

TEST_F(RbTreeMapTest, NullAndLinkedNodesAreRefused) {
  Map map;
  Map other;
  fill(map, {1, 2});
  Kiv::Ptr<IntNode> linked = map.find(1);
  EXPECT_THROW(map.insertOrReplace(nullptr), Kiv::RangeException);
  EXPECT_THROW(map.insertOrReplace(linked), Kiv::RangeException);
  EXPECT_THROW(other.insertOrReplace(linked), Kiv::RangeException);
  Kiv::RbTreeMapGeneric& tree = const_cast<Kiv::RbTreeMapGeneric&>(map.tree());
  EXPECT_THROW(tree.replace(map.find(2), linked), Kiv::RangeException);
  EXPECT_THAT(walk(map), ElementsAre(1, 2));
  EXPECT_TRUE(other.empty());
  // One reference from the map and one from `linked`: none of the refused calls kept another.
  EXPECT_EQ(linked->references(), 2u);
  EXPECT_EQ(InvariantChecker(map).check(), "");
}

// --- Walks while nodes come and go --------------------------------------------------------------

struct Hazard {
  char const* name;
  // Runs on each visited node before the walk moves on, and may take that node out of the map
  // through the iterator.
  std::function<void(Map& map, Map::Iterator& it)> onVisit;
  // The keys the walk must hand out, in order.
  std::vector<int> visited;
  // The keys still in the map once the walk is over.
  std::vector<int> remaining;
};

TEST_F(RbTreeMapTest, AWalkStaysValidWhileNodesComeAndGo) {
  Map elsewhere;  // a second tree, to move nodes into
  Hazard const hazards[] = {
      {"erase the node under the iterator",
       [](Map& map, Map::Iterator& it) { EXPECT_NE(map.erase(it), nullptr); },
       {10, 20, 30, 40, 50},
       {}},
      {"erase the node under the iterator by key",
       [](Map& map, Map::Iterator& it) { EXPECT_NE(map.erase(it->key()), nullptr); },
       {10, 20, 30, 40, 50},
       {}},
      {"erase self and the next node: ++ goes on past both",
       [](Map& map, Map::Iterator& it) {
         // At 10 this erases 10 and 20, so the walk goes on to 30, which takes 40 with it. At 50
         // there is no 60 to erase.
         int const self = it->key();
         map.erase(it);
         map.erase(self + 10);
       },
       {10, 30, 50},
       {}},
      {"insert a smaller and a greater key on each visit of an original",
       [](Map& map, Map::Iterator& it) {
         int const self = it->key();
         // Inserted keys such as 15 are visited but add nothing. At 10 the new 5 lies behind the
         // walk and is never visited, while 15 lies ahead and is; at 20 the 15 is replaced behind
         // the walk and not visited again.
         if (self % 10 != 0) return;
         map.insertOrReplace(new IntNode(self - 5));
         map.insertOrReplace(new IntNode(self + 5));
       },
       {10, 15, 20, 25, 30, 35, 40, 45, 50, 55},
       {5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55}},
      {"replace the node under the iterator: the replacement is not visited again",
       [](Map& map, Map::Iterator& it) {
         EXPECT_NE(map.insertOrReplace(new IntNode(it->key(), 1)), nullptr);
       },
       {10, 20, 30, 40, 50},
       {10, 20, 30, 40, 50}},
      {"erase self and insert it again after the walk's position",
       [](Map& map, Map::Iterator& it) {
         if (it->key() != 20) return;
         // The walk stands at 20 with its node gone. The new 45 lies ahead and is visited, but the
         // new 20 is not past the position, so the next key is 30.
         Kiv::Ptr<IntNode> self = map.erase(it);
         map.insertOrReplace(new IntNode(45));
         map.insertOrReplace(new IntNode(20));  // a new node with the visited key
       },
       {10, 20, 30, 40, 45, 50},
       {10, 20, 30, 40, 45, 50}},
      {"move the node under the iterator into another tree",
       [&elsewhere](Map& map, Map::Iterator& it) {
         Kiv::Ptr<IntNode> moved = map.erase(it);
         // The iterator's node is now linked in the other tree, so ++ has to go on in the first
         // map and not follow the node's new links.
         elsewhere.insertOrReplace(moved);
       },
       {10, 20, 30, 40, 50},
       {}},
      {"clear the map", [](Map& map, Map::Iterator&) { map.clear(); }, {10}, {}},
  };
  for (Hazard const& h : hazards) {
    SCOPED_TRACE(h.name);
    Map map;
    fill(map, {30, 10, 50, 20, 40});
    std::vector<int> visited;
    for (auto it = map.begin(); it; ++it) {
      // The longest expected walk has 10 visits, so 20 stops one that goes round in circles.
      ASSERT_LT(visited.size(), 20u) << "the walk does not end";
      visited.push_back(it->key());
      ASSERT_EQ(map.find(it->key()), it.ptr()) << "visited a node that is not in the map";
      h.onVisit(map, it);
      ASSERT_EQ(InvariantChecker(map).check(), "");
    }
    EXPECT_THAT(visited, ElementsAreArray(h.visited));
    EXPECT_THAT(walk(map), ElementsAreArray(h.remaining));
    elsewhere.clear();
  }
}

TEST_F(RbTreeMapTest, AnIteratorKeepsAnErasedNodeAlive) {
  Map map;
  fill(map, {1, 2, 3});
  auto it = map.begin();
  ++it;
  IntNode* const two = it.ptr();
  EXPECT_EQ(map.erase(2)->key(), 2);  // the returned reference goes at once
  // False because the node has left the map, although ptr() still gives it: the iterator now holds
  // its last reference.
  EXPECT_FALSE(it);
  EXPECT_EQ(IntNode::live, 3);
  EXPECT_EQ(it.ptr(), two);
  EXPECT_EQ(it->key(), 2);
  // The iterator's node is already out, so there is nothing to erase and the call returns null.
  EXPECT_EQ(map.erase(it), nullptr);
  ++it;
  EXPECT_EQ(IntNode::live, 2);  // the iterator let go of the erased node
  EXPECT_EQ(it->key(), 3);
  ++it;
  EXPECT_FALSE(it);
  EXPECT_EQ(it.ptr(), nullptr);
  Map::Iterator none;
  EXPECT_FALSE(none);
  EXPECT_EQ(map.erase(none), nullptr);
}

TEST_F(RbTreeMapTest, ALastReleaseMayUseTheTree) {
  Map map;
  fill(map, {1, 2, 3});
  // The hook runs in the middle of clear(), so the map must already be empty and usable, and the 9
  // added here must survive the rest of the clearing.
  map.find(1)->onDestroy = [&map] {
    EXPECT_EQ(map.find(2), nullptr);  // clear() unlinked everything before releasing any node
    map.insertOrReplace(new IntNode(9));
  };
  map.clear();
  EXPECT_THAT(walk(map), ElementsAre(9));
  EXPECT_EQ(InvariantChecker(map).check(), "");
}

TEST_F(RbTreeMapTest, AnIteratorMayNotOutliveItsMap) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is an assertion of debug builds";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in a child process, so the node and iterator it leaves behind do not touch this
  // process's live count.
  EXPECT_DEATH(
      {
        auto* map = new Map;
        map->insertOrReplace(new IntNode(1));
        // In a buffer that is never destroyed: only the check may notice the iterator.
        alignas(Map::Iterator) static unsigned char buffer[sizeof(Map::Iterator)];
        new (buffer) Map::Iterator(map->begin());
        delete map;
      },
      "outlives its map");
#endif
}

}  // namespace
