// Every attribute table (<Type>.def, see EntityTable.h) expanded once, here, into a list of row
// types the compiler can see: `HwEpoch::RowsOf<T>::type` is `RowList<R...>`, one row struct per
// row of T's own table, in table order, the table's HWEPOCH_DOC rows included (each after the row
// it describes). Code that walks a type's attributes walks this list with templates (`forEachRow`)
// instead of expanding the table itself; the registry's constant array of the same rows
// (HwEpoch/types/Rows.h) is computed from it. The tables' macros stay only where a declaration
// must be spelled: the accessors and members (EntityMembers.inc), the reactor handlers, the
// nested classes.
//
// Each row struct has `kind` (a RowKind), `name` and, but for a doc row, `id`; further:
//   row::Scalar      `Type`, `access` (the table's Access column), `get` and `set` (`&T::x`,
//                    `&T::xIs`)
//   row::Const       `Type`, `get`
//   row::Collection  `Member`, `isVirtual`, `flagSet` (the registry's flag set, by name:
//                    "FlagSetN", "FlagSetD"), `memberParam` (the member's constructor parameter
//                    as the row spells it, "Kiv::String8, prefdl", or empty), `param` (the
//                    member's getter of that parameter, `&Member::prefdl`, or nullptr), `get`
//                    (by key), `size`, `iterator` (`&T::xIterator`), `is`, `del` (by key),
//                    `delAll`, `field` (`&T::x_`, the private collection itself)
//   row::ValueMap    `Key`, `Value`, `Node` (the map's entry class), `get` (by key), `size`,
//                    `iterator`, `iteratorFrom` (the walk from the first entry not below a key),
//                    `is`, `del` (by key), `delAll`, `field` (`&T::x_`, the private map itself)
//   row::Procedure   `procedure` (`&T::x`), `params` (the parameter names as the table spells
//                    them: `"cardName", "hwEpoch"`)
//   row::Doc         `text`, describing the row named `name`
// `EntityBase<T>::type` is T's base class as HwEpoch/Types.def gives it (Kiv::Entity for a
// level-0 type).
//
// The fields are private: each entity class befriends `RowsOf` (HwEpoch/TypeMembers.inc), and a
// row hands its member pointer on to whoever walks the list.
//
//   HwEpoch::forEachRow<HwEpoch::CardStatus>([]<class R> { R::name; });   // "hwEpoch"
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>

#include "HwEpoch/HwEpoch.h"

namespace HwEpoch {

// What a row of a table is.
enum class RowKind : Kiv::U8 { Scalar, Const, Collection, ValueMap, Procedure, Doc };

// The write access the generic interface has to a scalar (the `Access` column of a SCALAR row);
// every other kind of row is `ReadOnly` there.
enum class Access : Kiv::U8 { Writable, ReadOnly };

// A text of a table (a name, a column) as a template argument. Hidden, as is all that is made of
// it: each library keeps its own copy of these constants, bound when it is linked, so that
// loading one costs no symbol lookup for them.
template <std::size_t N>
struct [[gnu::visibility("hidden")]] RowText {
  char text[N]{};
  constexpr RowText(char const(&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const {
    return {text, N - 1};
  }
};

namespace row {

// What every row but a doc row begins with: its kind, its name and its id.
template <RowKind K, RowText Name, Kiv::AttributeId Id>
struct Head {
  static constexpr RowKind kind = K;
  static constexpr std::string_view name = Name.view();
  static constexpr Kiv::AttributeId id = Id;
};

template <RowText Name, Kiv::AttributeId Id, class T, Access A, auto Get, auto Set>
struct Scalar : Head<RowKind::Scalar, Name, Id> {
  using Type = T;
  static constexpr Access access = A;
  static constexpr auto get = Get;
  static constexpr auto set = Set;
};

template <RowText Name, Kiv::AttributeId Id, class T, auto Get>
struct Const : Head<RowKind::Const, Name, Id> {
  using Type = T;
  static constexpr auto get = Get;
};

// The accessors a keyed row (a collection or a map) has: find by key, size, walk, set, delete one,
// delete all.
template <auto Get, auto Size, auto Iterator, auto Is, auto Del, auto DelAll>
struct Keyed {
  static constexpr auto get = Get;
  static constexpr auto size = Size;
  static constexpr auto iterator = Iterator;
  static constexpr auto is = Is;
  static constexpr auto del = Del;
  static constexpr auto delAll = DelAll;
};

template <RowText Name, Kiv::AttributeId Id, class M, RowText Virtual, RowText FlagSet,
          RowText MemberParam, auto Param, auto Get, auto Size, auto Iterator, auto Is, auto Del,
          auto DelAll, auto Field>
struct Collection : Head<RowKind::Collection, Name, Id>,
                    Keyed<Get, Size, Iterator, Is, Del, DelAll> {
  using Member = M;
  static constexpr bool isVirtual = Virtual.view() == "virtual";
  static constexpr std::string_view flagSet = FlagSet.view();
  static constexpr std::string_view memberParam = MemberParam.view();
  static constexpr auto param = Param;
  static constexpr bool hasParam = !std::is_null_pointer_v<decltype(Param)>;
  static constexpr auto field = Field;
};

// A collection member's getter of its constructor parameter as a row's argument: the getter, or
// nullptr for a member made from its name alone.
constexpr std::nullptr_t getterOrNull() {
  return nullptr;
}
template <class Getter>
constexpr Getter getterOrNull(Getter g) {
  return g;
}

// The entry class of a value map, from the type of its field.
template <class Field>
struct ValueMapNodeOf;
template <class Node, class T>
struct ValueMapNodeOf<Kiv::ValueMap<Node> T::*> {
  using type = Node;
};

template <RowText Name, Kiv::AttributeId Id, class K, class V, auto Get, auto Size, auto Iterator,
          auto IteratorFrom, auto Is, auto Del, auto DelAll, auto Field>
struct ValueMap : Head<RowKind::ValueMap, Name, Id>, Keyed<Get, Size, Iterator, Is, Del, DelAll> {
  using Key = K;
  using Value = V;
  using Node = typename ValueMapNodeOf<decltype(Field)>::type;
  static constexpr auto iteratorFrom = IteratorFrom;
  static constexpr auto field = Field;
};

template <RowText Name, Kiv::AttributeId Id, auto Function, RowText Params>
struct Procedure : Head<RowKind::Procedure, Name, Id> {
  static constexpr auto procedure = Function;
  static constexpr std::string_view params = Params.view();
};

template <RowText Name, RowText Text>
struct Doc {
  static constexpr RowKind kind = RowKind::Doc;
  static constexpr std::string_view name = Name.view();
  static constexpr std::string_view text = Text.view();
};

}  // namespace row

// A list of rows. `forEach(f)` calls `f(R{})` on each row R in order until one answers true, and
// answers whether one did.
template <class... Rows>
struct RowList {
  static constexpr std::size_t size = sizeof...(Rows);
  template <class F>
  static bool forEach(F&& f) {
    return (f(Rows{}) || ...);
  }
};

// The list without its first type (the lead that lets each row begin with a comma).
template <class List>
struct RowListTail;
template <class Lead, class... Rows>
struct RowListTail<RowList<Lead, Rows...>> {
  using type = RowList<Rows...>;
};

// The rows of T's own table, and T's base.
template <class T>
struct RowsOf;
template <class T>
struct EntityBase;

#define HWEPOCH_PER_TYPE "HwEpoch/EntityRowList.inc"
#include "HwEpoch/Types.def"
#define HWEPOCH_TYPE EpochTableMapEntry
#define HWEPOCH_DEF "HwEpoch/EpochTableMapEntry.def"
#include "HwEpoch/EntityRowList.inc"
#undef HWEPOCH_TYPE
#undef HWEPOCH_DEF

// Calls `f.template operator()<R>()` for each row R of T's own table, in table order (doc rows
// included: test `R::kind`).
template <class T, class F>
constexpr void forEachRow(F&& f) {
  [&]<class... R>(RowList<R...>) { (f.template operator()<R>(), ...); }(typename RowsOf<T>::type{});
}

// The id of the row of T's own table with that name; a compile-time error when a constant
// expression names none.
template <class T>
constexpr Kiv::AttributeId rowId(std::string_view name) {
  Kiv::AttributeId id = 0;
  bool found = false;
  forEachRow<T>([&]<class R>() {
    if constexpr (R::kind != RowKind::Doc) {
      if (R::name == name) {
        id = R::id;
        found = true;
      }
    }
  });
  if (!found) throw "no row of that name";
  return id;
}

}  // namespace HwEpoch
