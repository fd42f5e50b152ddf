// The three enumerations of feature restriction and their conversions to and from numbers and
// text: `SwiVariant` (the variant of the running software image), `EpochFeature` (the restricted
// features) and `RestrictionStatusMode` (a feature's restriction mode; the entity
// `RestrictionStatus` names it `RestrictionStatus::Mode` and forwards its `ModeInstance` to the
// functions here).
//
// Each enumeration's enumerators are listed once, in an X-macro below (`X(name, value)`, in the
// order of the values); the enumeration itself, its table of names and its type description are
// all expanded from that list. One table-driven engine serves the conversions of all three.
//
// Text forms. `stringValue` gives the enumerator's name, or for a value outside the table the
// numbered form "SwiVariant(3)", "EpochFeature(-1)", "RestrictionStatus::Mode(7)" (the value as a
// signed decimal number); it never fails, nor do `valueToStrep` (the name between apostrophes, in
// the framework's quoted-string form) and `operator<<` (the bare name). The readers accept the
// quoted form only (Kiv/core/Strep.h) and only the exact names of the table: a numbered form does
// not read back. A number or name outside the table raises `Kiv::RangeException` with the text
// "SwiVariant", "EpochFeature" or, for the mode, "RestrictionStatus::Mode" (from a number) and
// "Mode" (from a name).
//
// Ownership: values only; the tables are static and live until the process ends.
// Threads: every function is pure and may run on any thread.
//
//   HwEpoch::SwiVariant v = HwEpoch::SwiVariantInstance(Kiv::String8("us"));
//   Kiv::String8 text = HwEpoch::valueToStrep(v);                             // 'us'
//   v = Kiv::strepToValue(text, static_cast<HwEpoch::SwiVariant*>(nullptr));  // us
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "Kiv/core/Strep.h"
#include "Kiv/core/String8.h"

namespace HwEpoch {

using U32 = Kiv::U32;

// The variant of the running software image.
#define HWEPOCH_SWI_VARIANT_ENUMERATORS(X) \
  X(unknown, 0)                            \
  X(us, 1)                                 \
  X(international, 2)

// The restricted features. `maxFeature` counts the real ones: feature loops run over 0 to 4.
#define HWEPOCH_EPOCH_FEATURE_ENUMERATORS(X) \
  X(privateVlan, 0)                          \
  X(loopGuard, 1)                            \
  X(oldAclsTcam, 2)                          \
  X(permitOnlyAclsTcam, 3)                   \
  X(vanillaCoPP, 4)                          \
  X(maxFeature, 5)

// A feature's restriction mode; a new `RestrictionStatus` starts `unknown`.
#define HWEPOCH_RESTRICTION_STATUS_MODE_ENUMERATORS(X) \
  X(unknown, 0)                                        \
  X(enabled, 1)                                        \
  X(disabled, 2)

#define HWEPOCH_ENUMERATOR_DECLARATION(name, value) name = value,
enum class SwiVariant : U32 { HWEPOCH_SWI_VARIANT_ENUMERATORS(HWEPOCH_ENUMERATOR_DECLARATION) };
enum class EpochFeature : U32 { HWEPOCH_EPOCH_FEATURE_ENUMERATORS(HWEPOCH_ENUMERATOR_DECLARATION) };
enum class RestrictionStatusMode : U32 {
  HWEPOCH_RESTRICTION_STATUS_MODE_ENUMERATORS(HWEPOCH_ENUMERATOR_DECLARATION)
};
#undef HWEPOCH_ENUMERATOR_DECLARATION

// What the conversion engine (and the type registry) knows of an enumeration.
struct EnumeratorDescription {
  char const* name;
  U32 value;
};
struct EnumDescription {
  // "SwiVariant", "EpochFeature", "RestrictionStatus::Mode": the refusal of a number and the
  // prefix of the numbered form.
  char const* typeText;
  // "SwiVariant", "EpochFeature", "Mode": the refusal of a name.
  char const* nameRefusalText;
  EnumeratorDescription const* enumerators;  // in the order of the values
  std::size_t count;
};
// The tag is not used; it selects the enumeration.
EnumDescription const& enumDescription(SwiVariant* tag);
EnumDescription const& enumDescription(EpochFeature* tag);
EnumDescription const& enumDescription(RestrictionStatusMode* tag);

// From a number or an exact name (case-sensitive, not trimmed); refused with a range exception.
SwiVariant SwiVariantInstance(U32 value);
SwiVariant SwiVariantInstance(Kiv::String8 const& name);
EpochFeature EpochFeatureInstance(U32 value);
EpochFeature EpochFeatureInstance(Kiv::String8 const& name);
RestrictionStatusMode RestrictionStatusModeInstance(U32 value);
RestrictionStatusMode RestrictionStatusModeInstance(Kiv::String8 const& name);

// The same, chosen by the enumeration the tag names (the tag is not used).
inline SwiVariant enumInstance(U32 value, SwiVariant*) {
  return SwiVariantInstance(value);
}
inline EpochFeature enumInstance(U32 value, EpochFeature*) {
  return EpochFeatureInstance(value);
}
inline RestrictionStatusMode enumInstance(U32 value, RestrictionStatusMode*) {
  return RestrictionStatusModeInstance(value);
}

Kiv::String8 stringValue(SwiVariant value);
Kiv::String8 stringValue(EpochFeature value);
Kiv::String8 stringValue(RestrictionStatusMode value);

Kiv::String8 valueToStrep(SwiVariant const& value);
Kiv::String8 valueToStrep(EpochFeature const& value);
Kiv::String8 valueToStrep(RestrictionStatusMode const& value);

std::ostream& operator<<(std::ostream& os, SwiVariant const& value);
std::ostream& operator<<(std::ostream& os, EpochFeature const& value);
std::ostream& operator<<(std::ostream& os, RestrictionStatusMode const& value);

// Reads one quoted name and moves pos past it; on a refusal pos is left where the name begins.
// The tag is not used.
SwiVariant sequenceToValue(Kiv::String8::IteratorConst& pos, Kiv::String8::IteratorConst const& end,
                           SwiVariant* tag);
EpochFeature sequenceToValue(Kiv::String8::IteratorConst& pos,
                             Kiv::String8::IteratorConst const& end, EpochFeature* tag);
RestrictionStatusMode sequenceToValue(Kiv::String8::IteratorConst& pos,
                                      Kiv::String8::IteratorConst const& end,
                                      RestrictionStatusMode* tag);

}  // namespace HwEpoch

namespace Kiv {

// The enumerator that the whole text names; text after the quoted name is refused with
// "junk at column <offset> deserializing <text>".
template <>
HwEpoch::SwiVariant strepToValue(String8 const& text, HwEpoch::SwiVariant* tag);
template <>
HwEpoch::EpochFeature strepToValue(String8 const& text, HwEpoch::EpochFeature* tag);
template <>
HwEpoch::RestrictionStatusMode strepToValue(String8 const& text,
                                            HwEpoch::RestrictionStatusMode* tag);

}  // namespace Kiv
