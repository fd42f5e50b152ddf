// The demuxer's table of adapters by entity id: lookups, replacement and removal stay right through
// long runs of insertions and removals whose probe runs overlap and wrap around the array, and a
// value leaves the table before it is released.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "Kiv/attrlog/EntityIdMap.h"

using namespace Kiv;

namespace {

TEST(EntityIdMap, AgreesWithAnOrderedMapThroughInsertionsAndRemovals) {
  EntityIdMap<int> map;
  std::map<std::pair<U32, U32>, int> expected;
  std::mt19937 random(7);
  for (int step = 0; step < 200000; ++step) {
    // Few distinct ids, so the table grows, shrinks in use and collides a lot.
    EntityId const id((U32(random() % 3000) << 1) | 1u, U32(random() % 2));
    auto const key = std::pair(id.word0, id.word1);
    if (random() % 3 == 0) {
      auto it = expected.find(key);
      int const want = it == expected.end() ? 0 : it->second;
      if (it != expected.end()) expected.erase(it);
      ASSERT_EQ(map.erase(id), want) << "step " << step;
    } else {
      map[id] = step;
      expected[key] = step;
    }
    if (step % 997 == 0) {
      ASSERT_EQ(map.size(), expected.size());
      for (auto const& [k, v] : expected) {
        int const* found = map.find(EntityId(k.first, k.second));
        ASSERT_TRUE(found && *found == v) << "step " << step;
      }
    }
  }
  auto all = map.takeAll();
  EXPECT_EQ(all.size(), expected.size());
  EXPECT_EQ(map.size(), 0u);
  EXPECT_EQ(map.find(EntityId(3, 0)), nullptr);
}

// A value whose release looks itself up in the table it was taken from.
struct SelfLookup : PtrInterface {
  EntityIdMap<Ptr<SelfLookup>>* table = nullptr;
  EntityId id;
  bool* stillThere = nullptr;
  std::size_t* sizeThen = nullptr;
  ~SelfLookup() override {
    *stillThere = table->find(id) != nullptr;
    *sizeThen = table->size();
  }
};

TEST(EntityIdMap, AValueIsOutOfTheTableWhenItIsReleased) {
  EntityIdMap<Ptr<SelfLookup>> table;
  bool stillThere = true;
  std::size_t sizeThen = 0;
  for (U32 i = 1; i <= 3; ++i) {
    Ptr<SelfLookup> v = new SelfLookup;
    v->table = &table;
    v->id = EntityId((i << 1) | 1u, 9);
    v->stillThere = &stillThere;
    v->sizeThen = &sizeThen;
    table[v->id] = v;
  }
  table.erase(EntityId(5, 9));  // the table held the only reference
  EXPECT_FALSE(stillThere);
  EXPECT_EQ(sizeThen, 2u);
  table.takeAll();  // the others go the same way, the table empty as they do
  EXPECT_FALSE(stillThere);
  EXPECT_EQ(sizeThen, 0u);
}

}  // namespace
