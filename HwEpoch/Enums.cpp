/*
 * Converts three enumerations to and from numbers, names and streamed text. The enumerator list
 * macros are expanded into constant tables, and a description ties each table to the texts used in
 * messages. The functions in the unnamed namespace work on plain U32 values and a description; the
 * macro-made public functions cast and forward to them, and the Kiv::strepToValue specialisations
 * build on the resulting sequenceToValue. Unknown numbers and names raise on the way in, while on
 * the way out an unknown number is still given a text.
 */
#include "HwEpoch/Enums.h"

#include <cstdint>
#include <iterator>
#include <ostream>

#include "Kiv/core/Exception.h"

namespace HwEpoch {

namespace {

// The text is made from the same token that the list pairs with the value, so a renamed enumerator
// changes its text as well.
#define HWEPOCH_ENUMERATOR_ROW(name, value) {#name, value},
EnumeratorDescription const kSwiVariantEnumerators[] = {
    HWEPOCH_SWI_VARIANT_ENUMERATORS(HWEPOCH_ENUMERATOR_ROW)};
EnumeratorDescription const kEpochFeatureEnumerators[] = {
    HWEPOCH_EPOCH_FEATURE_ENUMERATORS(HWEPOCH_ENUMERATOR_ROW)};
EnumeratorDescription const kRestrictionStatusModeEnumerators[] = {
    HWEPOCH_RESTRICTION_STATUS_MODE_ENUMERATORS(HWEPOCH_ENUMERATOR_ROW)};
#undef HWEPOCH_ENUMERATOR_ROW

// The count is taken from the array itself, so an enumerator added to the list needs no change
// here.
EnumDescription const kSwiVariant{"SwiVariant", "SwiVariant", kSwiVariantEnumerators,
                                  std::size(kSwiVariantEnumerators)};
EnumDescription const kEpochFeature{"EpochFeature", "EpochFeature", kEpochFeatureEnumerators,
                                    std::size(kEpochFeatureEnumerators)};
// The two texts differ only for this enumeration, so a refused number and a refused name are
// reported with different words.
EnumDescription const kRestrictionStatusMode{"RestrictionStatus::Mode", "Mode",
                                             kRestrictionStatusModeEnumerators,
                                             std::size(kRestrictionStatusModeEnumerators)};

// The conversion engine: every enumeration's conversions are these, run over its description.

char const* nameOf(EnumDescription const& d, U32 value) {
  // The first match wins: if two enumerators shared a value, the one listed earlier would be
  // written, though fromName would still accept both names.
  for (std::size_t i = 0; i < d.count; ++i) {
    if (d.enumerators[i].value == value) return d.enumerators[i].name;
  }
  // Null is how the callers learn that the value belongs to no enumerator.
  return nullptr;
}

// The name lookup serves purely as a membership test, so the later cast to the enumeration yields
// a listed value.
U32 fromNumber(EnumDescription const& d, U32 value) {
  if (!nameOf(d, value)) Kiv::throwRangeException(d.typeText);
  return value;
}

U32 fromName(EnumDescription const& d, Kiv::String8 const& name) {
  for (std::size_t i = 0; i < d.count; ++i) {
    // The whole name must match exactly: case counts and blanks are not trimmed.
    if (name.view() == d.enumerators[i].name) return d.enumerators[i].value;
  }
  Kiv::throwRangeException(d.nameRefusalText);
}

Kiv::String8 stringValueOf(EnumDescription const& d, U32 value) {
  if (char const* name = nameOf(d, value)) return name;
  // The value is shown as signed: 4294967295, if it has no enumerator, becomes SwiVariant(-1).
  // fromName does not read this form back.
  return Kiv::format("%s(%d)", d.typeText, static_cast<int>(static_cast<std::int32_t>(value)));
}

std::ostream& write(std::ostream& os, EnumDescription const& d, U32 value) {
  // A known name goes straight to the stream without a String8 being made.
  if (char const* name = nameOf(d, value)) return os << name;
  return os << stringValueOf(d, value);
}

U32 read(EnumDescription const& d, Kiv::String8::IteratorConst& pos,
         Kiv::String8::IteratorConst const& end) {
  // Work is done on a copy, and pos moves only once the name is accepted; if parsing or the lookup
  // raises, the caller's position is unchanged.
  Kiv::String8::IteratorConst p = pos;
  // The null pointer is only a tag that selects the String8 overload by its type.
  U32 const value = fromName(d, Kiv::sequenceToValue(p, end, static_cast<Kiv::String8*>(nullptr)));
  pos = p;
  return value;
}

}  // namespace

// The thin per-enumeration faces of the engine.
#define HWEPOCH_ENUM_CONVERSIONS(E, description)                                              \
  EnumDescription const& enumDescription(E*) {                                                \
    return description;                                                                       \
  }                                                                                           \
  E E##Instance(U32 value) {                                                                  \
    return static_cast<E>(fromNumber(description, value));                                    \
  }                                                                                           \
  E E##Instance(Kiv::String8 const& name) {                                                   \
    return static_cast<E>(fromName(description, name));                                       \
  }                                                                                           \
  Kiv::String8 stringValue(E value) {                                                         \
    return stringValueOf(description, static_cast<U32>(value));                               \
  }                                                                                           \
  Kiv::String8 valueToStrep(E const& value) {                                                 \
    return Kiv::valueToStrep(stringValue(value));                                             \
  }                                                                                           \
  std::ostream& operator<<(std::ostream& os, E const& value) {                                \
    return write(os, description, static_cast<U32>(value));                                   \
  }                                                                                           \
  E sequenceToValue(Kiv::String8::IteratorConst& pos, Kiv::String8::IteratorConst const& end, \
                    E*) {                                                                     \
    return static_cast<E>(read(description, pos, end));                                       \
  }

// Each use defines a full set, for example SwiVariantInstance for a number and for a name. The
// unnamed E* parameter of enumDescription and sequenceToValue is what tells the sets apart, since
// overloads cannot differ by result type alone.
HWEPOCH_ENUM_CONVERSIONS(SwiVariant, kSwiVariant)
HWEPOCH_ENUM_CONVERSIONS(EpochFeature, kEpochFeature)
HWEPOCH_ENUM_CONVERSIONS(RestrictionStatusMode, kRestrictionStatusMode)
#undef HWEPOCH_ENUM_CONVERSIONS

}  // namespace HwEpoch

namespace Kiv {

// The specialisation has to be declared in a namespace enclosing Kiv's template, hence the
// reopened namespace. The tag is passed on so that the matching HwEpoch overload is chosen.
#define HWEPOCH_ENUM_STREP_TO_VALUE(E)                                                \
  template <>                                                                         \
  HwEpoch::E strepToValue(String8 const& text, HwEpoch::E* tag) {                     \
    return strepToValueWith(                                                          \
        text, [tag](String8::IteratorConst& pos, String8::IteratorConst const& end) { \
          return HwEpoch::sequenceToValue(pos, end, tag);                             \
        });                                                                           \
  }

// Names are given unqualified because the macro itself puts HwEpoch:: in front.
HWEPOCH_ENUM_STREP_TO_VALUE(SwiVariant)
HWEPOCH_ENUM_STREP_TO_VALUE(EpochFeature)
HWEPOCH_ENUM_STREP_TO_VALUE(RestrictionStatusMode)
#undef HWEPOCH_ENUM_STREP_TO_VALUE

}  // namespace Kiv
