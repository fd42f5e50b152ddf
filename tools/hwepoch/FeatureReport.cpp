// `hwepoch features`: the feature table map a new Status is filled with.
#include "Commands.h"

namespace HwEpochTool {

std::vector<Column> withFeatureColumns(std::vector<Column> leading) {
  forEachFeature([&](HwEpoch::EpochFeature feature) {
    leading.push_back({HwEpoch::stringValue(feature).stdString(), ""});
  });
  return leading;
}

int runFeatures(FeaturesOptions const& options, std::ostream& out) {
  HwEpoch::Status::Ptr const status = HwEpoch::statusFactory("status");
  Report report;
  Table& table =
      report.table("tableMap", withFeatureColumns({{"swiVariant", ""}, {"hwEpoch", ""}}));
  // The map is ordered by variant, epoch major and feature: one row for each run of entries that
  // share a variant and a major. A feature the map lacks shows its default, `unknown`.
  std::optional<HwEpoch::EpochTableMapEntry> rowKey;
  for (auto it = status->tableMapIterator(); it; ++it) {
    HwEpoch::EpochTableMapEntry const& key = it->key();
    if (rowKey && rowKey->swiVariant() == key.swiVariant() && rowKey->hwEpoch() == key.hwEpoch()) {
      continue;
    }
    rowKey = key;
    std::vector<Value> row{HwEpoch::stringValue(key.swiVariant()).stdString(),
                           HwEpoch::majorEpoch(key.hwEpoch()).stdString()};
    appendFeatureModes(row, [&](HwEpoch::EpochFeature feature) {
      return status->tableMap(
          HwEpoch::EpochTableMapEntry(key.swiVariant(), key.hwEpoch(), feature));
    });
    table.rows.push_back(std::move(row));
  }
  writeReport(out, report, options.json);
  return kExitOk;
}

}  // namespace HwEpochTool
