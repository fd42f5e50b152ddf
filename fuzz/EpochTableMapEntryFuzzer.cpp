// The feature table key's parser on arbitrary bytes.
//
// Properties: arbitrary text gives an entry or a Kiv::RangeException; an entry that was read
// writes a text that reads back to an equal entry; every entry built from raw field values (in
// the table or not) round-trips through its text form exactly when its names read back, and
// otherwise is refused with a range exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "HwEpoch/EpochTableMapEntry.h"
#include "Kiv/core/Exception.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

HwEpoch::EpochTableMapEntry read(Kiv::String8 const& text) {
  return Kiv::strepToValue(text, static_cast<HwEpoch::EpochTableMapEntry*>(nullptr));
}

bool namesReadBack(HwEpoch::EpochTableMapEntry const& e) {
  return static_cast<HwEpoch::U32>(e.swiVariant()) <= 2 &&
         static_cast<HwEpoch::U32>(e.feature()) <= 5;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  Kiv::String8 const input(std::string_view(reinterpret_cast<char const*>(data), size));
  try {
    HwEpoch::EpochTableMapEntry const e = read(input);
    check(namesReadBack(e));
    check(read(HwEpoch::valueToStrep(e)) == e);
  } catch (Kiv::RangeException const&) {
  }

  HwEpoch::U32 fields[3] = {0, 0, 0};
  std::memcpy(fields, data, size < sizeof fields ? size : sizeof fields);
  HwEpoch::EpochTableMapEntry const built(static_cast<HwEpoch::SwiVariant>(fields[0] % 4),
                                          fields[1],
                                          static_cast<HwEpoch::EpochFeature>(fields[2] % 7));
  try {
    check(read(HwEpoch::valueToStrep(built)) == built);
    check(namesReadBack(built));
  } catch (Kiv::RangeException const&) {
    check(!namesReadBack(built));
  }
  return 0;
}
