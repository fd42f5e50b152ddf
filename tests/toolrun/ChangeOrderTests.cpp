// follow's order of a round's changes (tools/hwepoch/ChangeOrder.h): the changes heard on a
// Status, its cards and their features, ranked against the keys of the state lines.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ChangeOrder.h"
#include "HwEpoch/StateLines.h"

namespace {

using HwEpoch::EpochFeature;
using HwEpoch::EpochTableMapEntry;
using HwEpoch::SwiVariant;
using Mode = HwEpoch::RestrictionStatus::Mode;

Mode flipped(Mode m) {
  return m == Mode::enabled ? Mode::disabled : Mode::enabled;
}

// Every line a change left different is covered by a change heard, and each ranks by the change
// that made it, a map entry's by its own change and not by the map's last.
TEST(ChangeOrderTest, EachChangedLineRanksByTheChangeThatMadeIt) {
  HwEpoch::Status::Ptr const status = HwEpoch::statusFactory("status");
  HwEpoch::CardStatus::Ptr const card = status->cardIs("Linecard3");
  card->hwEpochIs("01.00");
  card->doSetFeatureStatus("01.00", SwiVariant::us);
  HwEpoch::StateLines const before = HwEpoch::stateLinesOf(*status);
  HwEpochTool::ChangeOrder order;
  order.watch(status);

  EpochTableMapEntry const first(SwiVariant::us, 1, EpochFeature::loopGuard);
  EpochTableMapEntry const second(SwiVariant::us, 2, EpochFeature::privateVlan);
  status->tableMapIs(first, flipped(status->tableMap(first)));
  HwEpoch::RestrictionStatus::Ptr const feature = card->feature("loopGuard");
  ASSERT_NE(feature, nullptr);
  feature->modeIs(flipped(feature->mode()));
  card->hwEpochIs("02.00");
  status->swiFlavorIs("LAB");
  status->tableMapIs(second, flipped(status->tableMap(second)));
  status->cardIs("Linecard4");

  HwEpoch::StateLines const after = HwEpoch::stateLinesOf(*status);
  std::set<std::string> changed;
  for (auto const& [key, line] : after) {
    auto const was = before.find(key);
    if (was == before.end() || was->second != line) changed.insert(key);
  }
  for (auto const& [key, line] : before) {
    if (!after.contains(key)) changed.insert(key);
  }
  EXPECT_FALSE(changed.empty());
  for (std::string const& key : changed) EXPECT_GT(order.rank(key), 0u) << key;

  std::string const inOrder[] = {
      "tableMap us 01.00 loopGuard",   "card Linecard3 feature loopGuard",
      "card Linecard3 hwEpoch",        "swiFlavor",
      "tableMap us 02.00 privateVlan", "card Linecard4 hwEpoch"};
  for (std::size_t i = 1; i < std::size(inOrder); ++i) {
    EXPECT_LT(order.rank(inOrder[i - 1]), order.rank(inOrder[i]))
        << inOrder[i - 1] << " before " << inOrder[i];
  }
  // A line no change covered.
  EXPECT_EQ(order.rank("swiVariant"), 0u);
}

}  // namespace
