#include "Kiv/core/HashMap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Kiv/core/Exception.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A member that counts live instances (so a leak or a double release shows) and may run a hook
// from its destructor, the way an entity's last release runs reactor code.
class Member : public Kiv::PtrInterface {
 public:
  static inline int live = 0;
  explicit Member(std::string text) : tag(std::move(text)) { ++live; }
  ~Member() override {
    --live;
    if (onDestroy) onDestroy();
  }
  std::string const tag;
  std::function<void()> onDestroy;
};

using Map = Kiv::HashMap<Member>;

Kiv::Name key(std::string const& text) {
  return Kiv::Name(text);  // a fresh buffer each time, so lookups compare content
}

// The keys of a walk, in order.
std::vector<std::string> walk(Map const& map) {
  std::vector<std::string> keys;
  for (auto it = map.begin(); it; ++it) keys.push_back(it.key().stdString());
  return keys;
}

class HashMapTest : public ::testing::Test {
 protected:
  void SetUp() override { Member::live = 0; }
  void TearDown() override { EXPECT_EQ(Member::live, 0) << "members leaked or died twice"; }

  // Inserts members "k0".."k<n-1>" in that order.
  static void fill(Map& map, int n) {
    for (int i = 0; i < n; ++i) {
      std::string const k = "k" + std::to_string(i);
      ASSERT_TRUE(map.insert(key(k), new Member(k)));
    }
  }
};

TEST_F(HashMapTest, InsertFindEraseByContent) {
  Map map(4);
  Kiv::Ptr<Member> card = new Member("card");
  EXPECT_TRUE(map.insert(key("Linecard3"), card));
  EXPECT_EQ(card->references(), 2u);  // the map holds one reference
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.find(key("Linecard3")), card.ptr());
  EXPECT_EQ(map.find(key("Linecard4")), nullptr);

  // An existing key is left alone: false, and the member is not replaced.
  Kiv::Ptr<Member> other = new Member("other");
  EXPECT_FALSE(map.insert(key("Linecard3"), other));
  EXPECT_EQ(map.find(key("Linecard3")), card.ptr());
  EXPECT_EQ(other->references(), 1u);

  EXPECT_EQ(map.erase(key("Linecard4")), nullptr);
  Kiv::Ptr<Member> removed = map.erase(key("Linecard3"));
  EXPECT_EQ(removed, card);
  EXPECT_EQ(card->references(), 2u);  // ours and `removed`: the map's went to the caller
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.find(key("Linecard3")), nullptr);
  EXPECT_THROW(map.insert(key("null"), nullptr), Kiv::RangeException);
  EXPECT_TRUE(map.empty());
}

TEST_F(HashMapTest, EmptyAndLongAndZeroByteKeysAreDistinct) {
  Map map;
  std::string const zero("a\0b", 3);
  std::vector<std::string> const keys = {"", "a", zero, std::string("a\0c", 3),
                                         std::string(300, 'x')};
  for (std::string const& k : keys) ASSERT_TRUE(map.insert(Kiv::Name(k), new Member(k)));
  for (std::string const& k : keys) {
    ASSERT_NE(map.find(Kiv::Name(k)), nullptr);
    EXPECT_EQ(map.find(Kiv::Name(k))->tag, k);
  }
  EXPECT_EQ(map.find(Kiv::Name(std::string("a\0", 2))), nullptr);
}

// Random inserts and erases against a model (a map for contents, a list for insertion order);
// enough keys to make the table grow several times and probe runs collide.
TEST_F(HashMapTest, AgreesWithAModelOverRandomOperations) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    Map map(4);
    std::map<std::string, Member*> model;
    std::vector<std::string> order;
    for (int step = 0; step < 6000; ++step) {
      std::string const k = "card" + std::to_string(random() % 700);
      if (random() % 3 != 0) {
        Kiv::Ptr<Member> m = new Member(k);
        bool const inserted = map.insert(key(k), m);
        ASSERT_EQ(inserted, model.count(k) == 0);
        if (inserted) {
          model[k] = m.ptr();
          order.push_back(k);
        }
      } else {
        Kiv::Ptr<Member> removed = map.erase(key(k));
        auto const found = model.find(k);
        ASSERT_EQ(removed.ptr(), found == model.end() ? nullptr : found->second);
        if (found != model.end()) {
          model.erase(found);
          order.erase(std::find(order.begin(), order.end(), k));
        }
      }
      ASSERT_EQ(map.size(), model.size());
      // Every key, present or not, every so often: a misplaced entry shows as a failed lookup.
      if (step % 50 == 0) {
        for (int i = 0; i < 700; ++i) {
          std::string const probe = "card" + std::to_string(i);
          auto const found = model.find(probe);
          ASSERT_EQ(map.find(key(probe)), found == model.end() ? nullptr : found->second)
              << probe << " at step " << step;
        }
      }
    }
    EXPECT_EQ(walk(map), order);
  }
}

// --- Walks while members come and go ------------------------------------------------------------

// One hazard: what runs on each member a walk visits. `index` is the visit's position in the walk.
struct Hazard {
  char const* name;
  std::function<void(Map& map, Map::Iterator& it, int index)> onVisit;
  std::vector<std::string> visited;
  std::vector<std::string> remaining;
};

std::string k(int i) {
  return "k" + std::to_string(i);
}

TEST_F(HashMapTest, AWalkStaysValidWhileMembersComeAndGo) {
  Hazard const hazards[] = {
      {"erase the member under the iterator",
       [](Map& map, Map::Iterator& it, int) { EXPECT_NE(map.erase(it), nullptr); },
       {"k0", "k1", "k2", "k3", "k4"},
       {}},
      {"erase the member under the iterator by its key",
       [](Map& map, Map::Iterator& it, int) { EXPECT_NE(map.erase(it.key()), nullptr); },
       {"k0", "k1", "k2", "k3", "k4"},
       {}},
      {"erase the next member",
       [](Map& map, Map::Iterator& it, int) {
         std::string const self = it.key().stdString();
         map.erase(key(k(std::stoi(self.substr(1)) + 1)));
       },
       {"k0", "k2", "k4"},
       {"k0", "k2", "k4"}},
      {"erase an earlier member",
       [](Map& map, Map::Iterator&, int index) {
         if (index > 0) map.erase(key(k(index - 1)));
       },
       {"k0", "k1", "k2", "k3", "k4"},
       {"k4"}},
      {"erase self and every later member",
       [](Map& map, Map::Iterator& it, int) {
         map.erase(it);
         for (int i = 0; i < 5; ++i) map.erase(key(k(i)));
       },
       {"k0"},
       {}},
      {"insert a member on each visit of an original (the map grows meanwhile)",
       [](Map& map, Map::Iterator& it, int) {
         std::string const self = it.key().stdString();
         if (self[0] == 'k') map.insert(key("n" + self.substr(1)), new Member("n"));
       },
       {"k0", "k1", "k2", "k3", "k4", "n0", "n1", "n2", "n3", "n4"},
       {"k0", "k1", "k2", "k3", "k4", "n0", "n1", "n2", "n3", "n4"}},
      {"erase self and insert a replacement under another key",
       [](Map& map, Map::Iterator& it, int) {
         std::string const self = it.key().stdString();
         map.erase(it);
         if (self[0] == 'k') map.insert(key("r" + self.substr(1)), new Member("r"));
       },
       {"k0", "k1", "k2", "k3", "k4", "r0", "r1", "r2", "r3", "r4"},
       {}},
      {"erase self and insert it again: it comes again at the end, as a new member",
       [](Map& map, Map::Iterator& it, int index) {
         if (index >= 5) return;
         Kiv::Name const self = it.key();
         Kiv::Ptr<Member> m = map.erase(it);
         map.insert(self, m);
       },
       {"k0", "k1", "k2", "k3", "k4", "k0", "k1", "k2", "k3", "k4"},
       {"k0", "k1", "k2", "k3", "k4"}},
      {"clear the map", [](Map& map, Map::Iterator&, int) { map.clear(); }, {"k0"}, {}},
  };
  for (Hazard const& h : hazards) {
    SCOPED_TRACE(h.name);
    Map map(4);
    fill(map, 5);
    std::vector<std::string> visited;
    std::set<Member*> seen;
    int index = 0;
    for (auto it = map.begin(); it; ++it) {
      ASSERT_LT(index, 20) << "the walk does not end";
      visited.push_back(it.key().stdString());
      ASSERT_EQ(map.find(it.key()), it.value()) << "visited a member that is not in the map";
      h.onVisit(map, it, index++);
    }
    EXPECT_THAT(visited, ElementsAreArray(h.visited));
    EXPECT_THAT(walk(map), ElementsAreArray(h.remaining));
    EXPECT_EQ(map.size(), h.remaining.size());
  }
}

TEST_F(HashMapTest, AnIteratorOnAnErasedMemberStandsOnNothingButGoesOn) {
  Map map;
  fill(map, 3);
  auto it = map.begin();
  ++it;
  auto copy = it;  // two iterators pin the same entry
  Kiv::Ptr<Member> removed = map.erase(copy);
  EXPECT_EQ(removed->tag, "k1");
  EXPECT_FALSE(it);
  EXPECT_FALSE(copy);
  EXPECT_EQ(it.value(), nullptr);
  EXPECT_EQ(it.key(), "k1");
  EXPECT_EQ(map.erase(it), nullptr);  // nothing under it any more
  ++copy;
  EXPECT_EQ(copy.key(), "k2");
  map.erase(key("k2"));  // the one after the dead entry goes too
  ++it;
  EXPECT_FALSE(it);
  EXPECT_EQ(it.value(), nullptr);
  ++it;  // at the end, ++ stays at the end
  EXPECT_FALSE(it);
  EXPECT_EQ(map.erase(it), nullptr);
  Map::Iterator none;
  EXPECT_FALSE(none);
  EXPECT_EQ(map.erase(none), nullptr);
  EXPECT_THAT(walk(map), ElementsAre("k0"));
}

TEST_F(HashMapTest, AWalkSkipsAMemberErasedUnderAnotherIterator) {
  Map map;
  fill(map, 3);
  auto behind = map.begin();
  auto ahead = map.begin();
  ++ahead;
  map.erase(ahead);  // k1 is dead but stays in the order list while `ahead` pins it
  ++behind;
  EXPECT_EQ(behind.key(), "k2");
  EXPECT_EQ(behind.value(), map.find(key("k2")));
  ++ahead;
  EXPECT_EQ(ahead.key(), "k2");
}

TEST_F(HashMapTest, ALastReleaseMayUseTheMap) {
  Map map;
  fill(map, 3);
  // k0's destruction erases k2 and inserts "late": during clear() the map must be consistent.
  map.find(key("k0"))->onDestroy = [&map] {
    map.erase(key("k2"));
    map.insert(key("late"), new Member("late"));
  };
  map.clear();
  EXPECT_THAT(walk(map), ElementsAre("late"));
  EXPECT_EQ(map.find(key("k1")), nullptr);

  // The same during erase: the caller gets the member and its release runs after the map is done.
  Kiv::Ptr<Member> m = new Member("self");
  map.insert(key("self"), m);
  m->onDestroy = [&map] { map.erase(key("late")); };
  m = nullptr;
  map.erase(key("self"));
  EXPECT_TRUE(map.empty());
}

TEST_F(HashMapTest, TheDeleteAllIdiomEmptiesTheMapWhileDelRunsOtherCode) {
  Map map;
  fill(map, 8);
  std::vector<std::string> deleted;
  auto del = [&](Map::Iterator& it) {
    Kiv::Ptr<Member> m = map.erase(it);
    deleted.push_back(m->tag);
    if (m->tag == "k2") map.erase(key("k5"));                   // a reactor removes a later member
    if (m->tag == "k3") map.insert(key("x"), new Member("x"));  // and one adds a member
  };
  for (auto it = map.begin(); it; ++it) del(it);
  EXPECT_THAT(deleted, ElementsAre("k0", "k1", "k2", "k3", "k4", "k6", "k7", "x"));
  EXPECT_TRUE(map.empty());
}

TEST_F(HashMapTest, DestroyingTheMapReleasesEveryMember) {
  Kiv::Ptr<Member> kept = new Member("kept");
  {
    Map map(1);
    fill(map, 50);
    map.insert(key("kept"), kept);
  }
  EXPECT_EQ(Member::live, 1);
  EXPECT_EQ(kept->references(), 1u);
}

TEST_F(HashMapTest, AnIteratorMayNotOutliveItsMap) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is an assertion of debug builds";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* map = new Map;
        map->insert(key("a"), new Member("a"));
        // In a buffer that is never destroyed: only the check may notice the iterator.
        alignas(Map::Iterator) static unsigned char buffer[sizeof(Map::Iterator)];
        new (buffer) Map::Iterator(map->begin());
        delete map;
      },
      "outlives its map");
#endif
}

}  // namespace

// A walk may start at a member found by key (a walk resumed after an interruption), also after
// erasures have left dead entries before it; an absent key gives the end.
TEST_F(HashMapTest, AWalkStartsAtAKey) {
  Map map(4);
  fill(map, 6);
  map.erase(key("k1"));
  std::vector<std::string> keys;
  for (auto it = map.at(key("k3")); it; ++it) keys.push_back(it.key().stdString());
  EXPECT_EQ(keys, (std::vector<std::string>{"k3", "k4", "k5"}));
  EXPECT_FALSE(map.at(key("k1")));
  EXPECT_FALSE(map.at(key("absent")));
}

// Each member's tag starts at 0, follows tagIs and stays with the member through the growth of
// the map; a walk over the tags sees the members in order.
TEST_F(HashMapTest, TagsStayWithTheirMembers) {
  Map map(4);
  fill(map, 3);
  EXPECT_TRUE(map.tagIs(key("k1"), 11));
  EXPECT_FALSE(map.tagIs(key("absent"), 5));
  std::uint64_t const before = map.changes();
  for (int i = 3; i < 40; ++i) map.insert(key("k" + std::to_string(i)), new Member("x"));
  EXPECT_GT(map.changes(), before);
  map.erase(key("k0"));
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  map.forEachTagged([&](Member* m, std::uint64_t tag) {
    if (seen.size() < 2) seen.emplace_back(m->tag, tag);
  });
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::uint64_t>>{{"k1", 11}, {"k2", 0}}));
}
