// An entity's state as lines (StateLines.h), one walk per entity type of HwEpoch/Types.def.
#include "HwEpoch/StateLines.h"

#include <type_traits>

#include "Kiv/core/Strep.h"

namespace HwEpoch {

namespace {

StateLine lineOf(std::string const& path, char const* attribute, Kiv::String8 const& s) {
  return {path, attribute, "", Kiv::valueToStrep(s).stdString(), s.stdString()};
}
StateLine lineOf(std::string const& path, char const* attribute, bool b) {
  return {path, attribute, "", b ? "true" : "false", b};
}
[[maybe_unused]] StateLine lineOf(std::string const& path, char const* attribute, Kiv::U32 n) {
  return {path, attribute, "", std::to_string(n), n};
}
template <class E>
requires std::is_enum_v<E> StateLine lineOf(std::string const& path, char const* attribute,
                                            E value) {
  std::string const name = stringValue(value).stdString();
  return {path, attribute, "", name, name};
}

// The number of stored attributes (scalars, constants, collections, maps) of a type and its
// bases: a type that stores one shows a collection member as one line.
template <class T>
constexpr int storedAttributes = 0;

#define HWEPOCH_PER_TYPE "HwEpoch/StateLinesCount.inc"
#include "HwEpoch/Types.def"

// A member of a name-keyed collection under `keyPrefix` ("card Linecard3") and `path`.
template <class Member>
void addMemberLines(StateLines& lines, std::string const& keyPrefix, std::string const& path,
                    Member const& member) {
  if constexpr (storedAttributes<Member> == 1) {
    StateLines one;
    addStateLines(one, "", path, member);
    if (!one.empty()) lines[keyPrefix] = one.begin()->second;
  } else {
    addStateLines(lines, keyPrefix + " ", path, member);
  }
}

std::string below(std::string const& path, char const* collection, std::string const& key) {
  return (path.empty() ? std::string() : path + "/") + collection + "/" + key;
}

}  // namespace

#define HWEPOCH_PER_TYPE "HwEpoch/StateLinesOfType.inc"
#include "HwEpoch/Types.def"

}  // namespace HwEpoch
