// An entity's whole state as key/value lines, walked over its attribute tables (and its base
// type's), so that two states compare line by line and a change shows as the lines that differ.
// Every stored attribute of a table has its line: a table row needs nothing here.
//
// Keys: a scalar or constant by name ("swiFlavor"); a name-keyed collection member as
// "<collection> <name> " and the member's own keys ("card Linecard3 hwEpoch"), or as
// "<collection> <name>" alone when the member's type stores a single attribute ("feature
// loopGuard"); a map entry as "<map> <key>" (the key as a person reads it, "tableMap us 01.00
// loopGuard"). Each line also names where its value lives: the entity's path below the walked
// entity ("card/Linecard1", "card/Linecard1/feature/loopGuard"; empty for the entity itself), the
// attribute ("hwEpoch", "mode", "tableMap") and, for a map entry, the entry's key. Values have two
// forms: text (strings between apostrophes, enumerations by name, flags true/false, numbers in
// decimal) and data (strings and names as they are, flags as booleans, numbers as numbers).
//
// Ownership: plain values. Threads: the entity's.
//
//   HwEpoch::StateLines const lines = HwEpoch::stateLinesOf(*status);
//   lines.at("systemHwEpoch").text;     // "'01.00'"
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "HwEpoch/EntityRows.h"
#include "HwEpoch/HwEpoch.h"

namespace HwEpoch {

struct StateLine {
  std::string entity;     // the entity's path below the walked entity; empty for that entity
  std::string attribute;  // the attribute's name
  std::string index;      // a map entry's key in its text form; empty for anything else
  std::string text;       // the value's text form
  std::variant<std::string, bool, Kiv::U32> data;  // the value itself
  bool operator==(StateLine const&) const = default;
};

using StateLines = std::map<std::string, StateLine>;

// --- How the keys are made (also where follow's change order finds the lines a change covers) ---

// The number of stored attributes (scalars, constants, collections, maps) of a type and its
// bases: a member of a type that stores one is one line.
template <class T>
constexpr int storedAttributesOf() {
  int n = 0;
  using Base = typename EntityBase<T>::type;
  if constexpr (!std::is_same_v<Base, Kiv::Entity>) n = storedAttributesOf<Base>();
  forEachRow<T>([&n]<class R>() {
    if constexpr (R::kind != RowKind::Doc && R::kind != RowKind::Procedure) ++n;
  });
  return n;
}
template <class T>
inline constexpr int storedAttributes = storedAttributesOf<T>();

// The key of a collection member under `keyPrefix`: "card Linecard3".
std::string memberKey(std::string const& keyPrefix, std::string_view collection,
                      std::string_view name);
// What the keys of the member's own lines start with: the member's key itself when the member is
// one line ("feature loopGuard"), else its key and a blank ("card Linecard3 ").
template <class Member>
std::string memberLinesPrefix(std::string const& memberKey) {
  return storedAttributes<Member> == 1 ? memberKey : memberKey + " ";
}
// The key of a map entry under `keyPrefix`, the entry's key as a person reads it (keyText):
// "tableMap us 01.00 loopGuard".
std::string entryKey(std::string const& keyPrefix, std::string_view map,
                     EpochTableMapEntry const& key);

// The lines of an entity of one of the types of HwEpoch/Types.def: each key after `keyPrefix`,
// each entity path `path` or below it.
template <class T>
void addStateLines(StateLines& lines, std::string const& keyPrefix, std::string const& path,
                   T const& entity);

template <class T>
StateLines stateLinesOf(T const& entity) {
  StateLines lines;
  addStateLines(lines, "", "", entity);
  return lines;
}

}  // namespace HwEpoch
