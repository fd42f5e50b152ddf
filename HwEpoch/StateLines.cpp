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

// A member of a name-keyed collection under its key (`memberKey`) and `path`.
template <class Member>
void addMemberLines(StateLines& lines, std::string const& key, std::string const& path,
                    Member const& member) {
  if constexpr (storedAttributes<Member> == 1) {
    StateLines one;
    addStateLines(one, "", path, member);
    if (!one.empty()) lines[key] = one.begin()->second;
  } else {
    addStateLines(lines, memberLinesPrefix<Member>(key), path, member);
  }
}

std::string below(std::string const& path, char const* collection, std::string const& key) {
  return (path.empty() ? std::string() : path + "/") + collection + "/" + key;
}

}  // namespace

std::string memberKey(std::string const& keyPrefix, std::string_view collection,
                      std::string_view name) {
  std::string key = keyPrefix;
  key.append(collection).append(" ").append(name);
  return key;
}

std::string entryKey(std::string const& keyPrefix, std::string_view map,
                     EpochTableMapEntry const& key) {
  return memberKey(keyPrefix, map, keyText(key));
}

#define HWEPOCH_PER_TYPE "HwEpoch/StateLinesOfType.inc"
#include "HwEpoch/Types.def"

}  // namespace HwEpoch
