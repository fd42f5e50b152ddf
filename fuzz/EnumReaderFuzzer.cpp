// The enumeration readers on arbitrary bytes.
//
// Properties, for each of the three enumerations: arbitrary text gives an enumerator of the table
// or a Kiv::RangeException; an enumerator read back from its text form is the same; a number is
// accepted exactly when it names an enumerator, and its text form then reads back to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "HwEpoch/Enums.h"
#include "Kiv/core/Exception.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <class E>
bool inTable(E e) {
  auto const& d = HwEpoch::enumDescription(static_cast<E*>(nullptr));
  for (std::size_t i = 0; i < d.count; ++i) {
    if (d.enumerators[i].value == static_cast<HwEpoch::U32>(e)) return true;
  }
  return false;
}

template <class E>
void readText(Kiv::String8 const& input) {
  try {
    E const e = Kiv::strepToValue(input, static_cast<E*>(nullptr));
    check(inTable(e));
    check(Kiv::strepToValue(HwEpoch::valueToStrep(e), static_cast<E*>(nullptr)) == e);
  } catch (Kiv::RangeException const&) {
  }
  auto pos = input.begin();
  try {
    E const e = HwEpoch::sequenceToValue(pos, input.end(), static_cast<E*>(nullptr));
    check(inTable(e) && pos > input.begin() && pos <= input.end());
  } catch (Kiv::RangeException const&) {
    check(pos == input.begin());
  }
}

template <class E>
void fromNumber(HwEpoch::U32 n, E (*instance)(HwEpoch::U32)) {
  E const raw = static_cast<E>(n);
  Kiv::String8 const text = HwEpoch::valueToStrep(raw);  // never fails, whatever the value
  try {
    check(instance(n) == raw && inTable(raw));
    check(Kiv::strepToValue(text, static_cast<E*>(nullptr)) == raw);
  } catch (Kiv::RangeException const&) {
    check(!inTable(raw));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  Kiv::String8 const input(std::string_view(reinterpret_cast<char const*>(data), size));
  readText<HwEpoch::SwiVariant>(input);
  readText<HwEpoch::EpochFeature>(input);
  readText<HwEpoch::RestrictionStatusMode>(input);
  try {
    (void)HwEpoch::SwiVariantInstance(input);
    (void)HwEpoch::EpochFeatureInstance(input);
    (void)HwEpoch::RestrictionStatusModeInstance(input);
  } catch (Kiv::RangeException const&) {
  }

  HwEpoch::U32 n = 0;
  std::memcpy(&n, data, size < sizeof n ? size : sizeof n);
  fromNumber(n, &HwEpoch::SwiVariantInstance);
  fromNumber(n, &HwEpoch::EpochFeatureInstance);
  fromNumber(n, &HwEpoch::RestrictionStatusModeInstance);
  return 0;
}
