/*
 * Turns the map key into one-line text and back, and also into a shorter form for people. The
 * parsing constructor checks the fixed parts in order, then looks up each attribute name in a
 * static table, whose function reads the value and stores it through the entry's setter. The
 * writer spells the same names itself, so a name changed in only one of the two places makes
 * written text unreadable.
 */
#include "HwEpoch/EpochTableMapEntry.h"

#include <ostream>

#include "HwEpoch/EpochStrings.h"
#include "Kiv/core/Exception.h"

namespace HwEpoch {

namespace {

using Pos = Kiv::String8::IteratorConst;

// One attribute of the text form: its name and how its value is read into an entry.
struct Attribute {
  char const* name;
  void (*read)(EpochTableMapEntry& entry, Pos& pos, Pos const& end);
};

Attribute const kAttributes[] = {
    {"swiVariant",
     [](EpochTableMapEntry& entry, Pos& pos, Pos const& end) {
       entry.swiVariantIs(sequenceToValue(pos, end, static_cast<SwiVariant*>(nullptr)));
     }},
    {"hwEpoch",
     [](EpochTableMapEntry& entry, Pos& pos, Pos const& end) {
       // The cast keeps the low 32 bits, so 4294967298 is stored as 2 and -1 as 4294967295.
       entry.hwEpochIs(
           static_cast<U32>(Kiv::sequenceToValue(pos, end, static_cast<Kiv::S64*>(nullptr))));
     }},
    {"feature",
     [](EpochTableMapEntry& entry, Pos& pos, Pos const& end) {
       entry.featureIs(sequenceToValue(pos, end, static_cast<EpochFeature*>(nullptr)));
     }},
};

Attribute const* findAttribute(Kiv::String8 const& name) {
  for (Attribute const& a : kAttributes) {
    if (name.view() == a.name) return &a;
  }
  return nullptr;
}

}  // namespace

EpochTableMapEntry::EpochTableMapEntry(Pos& pos, Pos const& end) {
  for (char const* part : {" Value", " (", " 'HwEpoch::EpochTableMapEntry'", " ,", " **", " {"}) {
    Kiv::needString(pos, end, part);
  }
  for (bool first = true;; first = false) {
    // White space goes first, so that the end test and the read of *pos both look at the next real
    // character.
    Kiv::needString(pos, end, " ");
    if (pos == end) Kiv::throwRangeException("premature end of value type EpochTableMapEntry");
    if (*pos == '}') {
      Kiv::needString(pos, end, "} ");
      Kiv::needString(pos, end, ") ");
      return;
    }
    // The closing brace was tested before this, so once a comma is taken another name must follow.
    if (!first) Kiv::needString(pos, end, ", ");
    Kiv::String8 const name = Kiv::sequenceToValue(pos, end, static_cast<Kiv::String8*>(nullptr));
    Kiv::needString(pos, end, " : ");
    Attribute const* attribute = findAttribute(name);
    if (!attribute) Kiv::throwRangeException("EpochTableMapEntry has no such attribute: " + name);
    try {
      attribute->read(*this, pos, end);
    } catch (Kiv::RangeException const& e) {
      Kiv::rethrowFromDeserializeAttr(e, name);
    }
  }
}

Kiv::String8 valueToStrep(EpochTableMapEntry const& entry) {
  // The epoch is written unsigned: 4294967295 appears as such, not as -1, and fits the signed
  // 64-bit reader.
  return "Value('HwEpoch::EpochTableMapEntry', ** {'swiVariant': " +
         valueToStrep(entry.swiVariant()) +
         ", 'hwEpoch': " + Kiv::valueToStrep(Kiv::U64{entry.hwEpoch()}) +
         ", 'feature': " + valueToStrep(entry.feature()) + "})";
}

std::ostream& operator<<(std::ostream& os, EpochTableMapEntry const& entry) {
  return os << valueToStrep(entry);
}

std::string keyText(EpochTableMapEntry const& entry) {
  return stringValue(entry.swiVariant()).stdString() + " " +
         majorEpoch(entry.hwEpoch()).stdString() + " " + stringValue(entry.feature()).stdString();
}

}  // namespace HwEpoch

namespace Kiv {

template <>
HwEpoch::EpochTableMapEntry strepToValue(String8 const& text, HwEpoch::EpochTableMapEntry*) {
  // The constructor has already consumed trailing white space, so only other leftover text counts
  // as junk.
  return strepToValueWith(text, [](String8::IteratorConst& pos, String8::IteratorConst const& end) {
    return HwEpoch::EpochTableMapEntry(pos, end);
  });
}

}  // namespace Kiv
