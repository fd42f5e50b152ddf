// `EpochTableMapEntry`, the key of the feature table map `Status::tableMap`: for a software image
// variant, a hardware epoch major number and a feature, the map holds the feature's restriction
// mode.
//
// A plain value of three 32-bit fields; copies are independent. Each field is read by `x()` and
// written by `xIs(value)`. A default entry is (unknown, 0, privateVlan).
//
// Order: lexicographic over swiVariant (as a signed 32-bit number), hwEpoch (unsigned) and feature
// (signed), so the map holds all `unknown` entries first, then `us`, then `international`; within a
// variant by rising epoch; within an epoch by feature.
//
// Text form, written by `valueToStrep` and `operator<<` on one line (here broken in two):
//   Value('HwEpoch::EpochTableMapEntry', ** {'swiVariant': 'us', 'hwEpoch': 2,
//                                            'feature': 'loopGuard'})
// The parsing constructor reads it back with optional white space between any two parts and at
// the end (not inside "**" nor inside a quoted name), the attributes in any order, any of them
// left out (the field keeps its default, so "{}" gives the default entry) or repeated (the later
// value wins). The hwEpoch is read as a signed 64-bit number and its low 32 bits are kept. Every
// refusal is a `Kiv::RangeException`:
//   - a missing or different fixed part: the framework's `needString` message;
//   - the text ending inside the braces: "premature end of value type EpochTableMapEntry";
//   - an unknown attribute: "EpochTableMapEntry has no such attribute: <name>";
//   - a bad value: the value reader's message after "<attribute>: " ("swiVariant: SwiVariant");
//   - text after the closing parenthesis (`Kiv::strepToValue` only): "junk at column <offset>
//     deserializing <text>".
// On a refusal the position is left where the failure was found.
//
// Threads: a value; every operation is pure and may run on any thread.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>

#include <string>
#include "HwEpoch/Enums.h"
#include "Kiv/core/Strep.h"

#include "Kiv/core/String8.h"

namespace HwEpoch {

class EpochTableMapEntry {
 public:
  // The type descriptor and the generic value interface (HwEpoch/types/Types.h).
  class _Type;
  class GenericIf_;
  // The type's descriptor, never null; the first call registers the library's types.
  static _Type const* _fwkType();
  // The same descriptor, reached from a value.
  _Type const* fwkType() const { return _fwkType(); }

  EpochTableMapEntry() = default;
  EpochTableMapEntry(SwiVariant swiVariant, U32 hwEpoch, EpochFeature feature) noexcept
      : swiVariant_(swiVariant), hwEpoch_(hwEpoch), feature_(feature) {}
  // Reads the text form at pos and moves pos past it (and past white space after it).
  EpochTableMapEntry(Kiv::String8::IteratorConst& pos, Kiv::String8::IteratorConst const& end);

  SwiVariant swiVariant() const noexcept { return swiVariant_; }
  void swiVariantIs(SwiVariant swiVariant) noexcept { swiVariant_ = swiVariant; }
  U32 hwEpoch() const noexcept { return hwEpoch_; }
  void hwEpochIs(U32 hwEpoch) noexcept { hwEpoch_ = hwEpoch; }
  EpochFeature feature() const noexcept { return feature_; }
  void featureIs(EpochFeature feature) noexcept { feature_ = feature; }

  friend bool operator==(EpochTableMapEntry const& a, EpochTableMapEntry const& b) = default;
  friend std::strong_ordering operator<=>(EpochTableMapEntry const& a,
                                          EpochTableMapEntry const& b) noexcept {
    using S32 = std::int32_t;
    if (auto c = static_cast<S32>(a.swiVariant_) <=> static_cast<S32>(b.swiVariant_); c != 0) {
      return c;
    }
    if (auto c = a.hwEpoch_ <=> b.hwEpoch_; c != 0) return c;
    return static_cast<S32>(a.feature_) <=> static_cast<S32>(b.feature_);
  }

 private:
  SwiVariant swiVariant_ = SwiVariant::unknown;
  U32 hwEpoch_ = 0;
  EpochFeature feature_ = EpochFeature::privateVlan;
};

Kiv::String8 valueToStrep(EpochTableMapEntry const& entry);
// The key as a person reads it: variant, epoch and feature, "us 01.00 loopGuard".
std::string keyText(EpochTableMapEntry const& entry);
std::ostream& operator<<(std::ostream& os, EpochTableMapEntry const& entry);

}  // namespace HwEpoch

namespace Kiv {

// The entry that the whole text holds (see above).
template <>
HwEpoch::EpochTableMapEntry strepToValue(String8 const& text, HwEpoch::EpochTableMapEntry* tag);

}  // namespace Kiv

template <>
struct std::hash<HwEpoch::EpochTableMapEntry> {
  std::size_t operator()(HwEpoch::EpochTableMapEntry const& e) const noexcept {
    std::uint64_t h = (std::uint64_t{static_cast<Kiv::U32>(e.swiVariant())} << 32) | e.hwEpoch();
    h ^= std::uint64_t{static_cast<Kiv::U32>(e.feature())} * 0x9e3779b97f4a7c15ull;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
  }
};
