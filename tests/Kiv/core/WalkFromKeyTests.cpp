// Walks that resume at a remembered key: the hash map's `at` and the tree's `from`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kiv/core/HashMap.h"
#include "Kiv/core/RbTreeMap.h"

namespace {

class Named : public Kiv::PtrInterface {};

class IntNode : public Kiv::RbTreeNode {
 public:
  explicit IntNode(int key) : key_(key) {}
  int key() const { return key_; }

 private:
  // Constant because the tree places a node by its key; a change while linked would break the
  // order.
  int const key_;
};

TEST(WalkFromKey, HashMapResumesAtTheKeyInInsertionOrder) {
  Kiv::HashMap<Named> map(2);
  for (char const* k : {"c", "a", "d", "b"}) map.insert(Kiv::Name(k), new Named);
  std::vector<std::string> seen;
  // Only d and b, inserted last, are left to visit. A walk in key order would give d alone, so the
  // result tells the two orders apart.
  for (auto it = map.at(Kiv::Name("d")); it; ++it) seen.push_back(it.key().stdString());
  EXPECT_EQ(seen, (std::vector<std::string>{"d", "b"}));
  EXPECT_FALSE(map.at(Kiv::Name("absent")));
  Kiv::HashMap<Named> empty;
  EXPECT_FALSE(empty.at(Kiv::Name("a")));
}

TEST(WalkFromKey, TreeResumesAtTheFirstKeyNotLess) {
  Kiv::RbTreeMap<IntNode> tree;
  // Inserted out of order, so the sorted walks below come from the tree itself.
  for (int k : {50, 10, 40, 20, 30}) tree.insertOrReplace(new IntNode(k));
  auto walk = [&](int from) {
    std::vector<int> seen;
    for (auto it = tree.from(from); it; ++it) seen.push_back(it->key());
    return seen;
  };
  EXPECT_EQ(walk(30), (std::vector<int>{30, 40, 50}));
  EXPECT_EQ(walk(31), (std::vector<int>{40, 50}));
  EXPECT_EQ(walk(0), (std::vector<int>{10, 20, 30, 40, 50}));
  // Past the greatest key the iterator is false from the start and the loop body never runs.
  EXPECT_TRUE(walk(51).empty());
}

}  // namespace
