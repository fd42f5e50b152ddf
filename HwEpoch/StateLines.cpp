// An entity's state as lines (StateLines.h): one walk over the row list of each entity type's
// table (HwEpoch/EntityRows.h), its base's first.
#include "HwEpoch/StateLines.h"

#include <type_traits>

#include "Kiv/core/Strep.h"

namespace HwEpoch {

namespace {

// The text form comes from valueToStrep, which quotes the string, while the data form keeps it
// bare. The index stays empty here; the map branch of addStateLines fills it in afterwards.
StateLine lineOf(std::string const& path, char const* attribute, Kiv::String8 const& s) {
  return {path, attribute, "", Kiv::valueToStrep(s).stdString(), s.stdString()};
}
StateLine lineOf(std::string const& path, char const* attribute, bool b) {
  return {path, attribute, "", b ? "true" : "false", b};
}
[[maybe_unused]] StateLine lineOf(std::string const& path, char const* attribute, Kiv::U32 n) {
  return {path, attribute, "", std::to_string(n), n};
}
// The data variant has no enumeration alternative, so the value's name serves as both text and
// data.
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
  // A member with one stored attribute is walked with an empty prefix and its line refiled under
  // the member's own key: "feature loopGuard", not "feature loopGuard mode". The line still names
  // "mode" as its attribute.
  if constexpr (storedAttributes<Member> == 1) {
    StateLines one;
    addStateLines(one, "", path, member);
    // The single attribute may be a collection or map without entries, which yields no line to
    // take.
    if (!one.empty()) lines[key] = one.begin()->second;
  } else {
    addStateLines(lines, memberLinesPrefix<Member>(key), path, member);
  }
}

// An empty path adds no leading slash: "card/Linecard1" at the top, then
// "card/Linecard1/feature/loopGuard" below it.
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

// The lines of one entity: its base's, then one per stored row of its own table.
template <class T>
void addStateLines(StateLines& lines, std::string const& keyPrefix, std::string const& path,
                   T const& e) {
  using Base = typename EntityBase<T>::type;
  if constexpr (!std::is_same_v<Base, Kiv::Entity>) {
    // Base must be spelled out: deduced from e, T would be the same type again and the recursion
    // would not end.
    addStateLines<Base>(lines, keyPrefix, path, e);
  }
  // Rows of the remaining kinds, Doc and Procedure, match no branch and give no line, in step with
  // storedAttributesOf.
  forEachRow<T>([&]<class R>() {
    char const* const name = R::name.data();  // NUL-terminated
    if constexpr (R::kind == RowKind::Scalar || R::kind == RowKind::Const) {
      lines[keyPrefix + name] = lineOf(path, name, (e.*R::get)());
    } else if constexpr (R::kind == RowKind::Collection) {
      for (auto it = (e.*R::iterator)(); it; ++it) {
        std::string const key = it.key().stdString();
        addMemberLines<typename R::Member>(lines, memberKey(keyPrefix, R::name, key),
                                           below(path, name, key), *it.value());
      }
    } else if constexpr (R::kind == RowKind::ValueMap) {
      for (auto it = (e.*R::iterator)(); it; ++it) {
        StateLine line = lineOf(path, name, it->value());
        line.index = keyText(it->key());
        lines[entryKey(keyPrefix, R::name, it->key())] = std::move(line);
      }
    }
  });
}

// The header only declares the template, so each entity type needs its instantiation here for
// callers in other sources to link.
#define HWEPOCH_ENTITY_TYPE(Type, ...)                                                   \
  template void addStateLines<Type>(StateLines&, std::string const&, std::string const&, \
                                    Type const&);
#include "HwEpoch/Types.def"

}  // namespace HwEpoch
