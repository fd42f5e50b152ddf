// Every attribute table (<Type>.def, see HwEpoch/EntityTable.h) expanded once into a constant
// array of rows the compiler can see: `HwEpoch::TableOf<T>::rows`, also reached as
// `HwEpoch::rows::Status`, `HwEpoch::rows::CardStatus` and so on (one per entity type of
// HwEpoch/Types.def, and `rows::EpochTableMapEntry` for the value type's fields). Code that walks
// a type's attributes walks this array with ordinary loops and templates instead of expanding the
// table itself; the macros of the tables stay only where a declaration must be spelled (the
// accessors, the reactor handlers, the nested classes).
//
// A row holds what the table gives and what the registry and the generic interface derive from
// it: the name, the id, the kind, the registry's flag set, the `Access` column of a scalar,
// whether a collection's operations are virtual, the attribute's type (a collection's member type,
// a map's value type, a procedure's result type), the key type of a keyed collection, and for a
// procedure the names of its parameters (as the table spells them) and their types (from the
// declaration).
//
// Checked when this header is compiled: in every table the ids are unique and strictly ascending
// (the generic interface searches rows by id, a flow-out resumes its walk at an id), and a
// procedure names each parameter of its declaration. A row that breaks either is named in the
// compiler's message, letter by letter (`TableRowIdIsNotAboveTheIdsBeforeIt<'c', 'a', 'r', 'd'>`,
// `ProcedureRowDoesNotNameEachParameter<...>`).
//
//   for (HwEpoch::Row const& row : HwEpoch::rows::Status) row.name;   // "configFile", ...
//   static_assert(HwEpoch::rowOf(HwEpoch::rows::Status, "maxHwEpoch").id == 389);
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "HwEpoch/types/Types.h"

namespace HwEpoch {

// What a row of a table is.
enum class RowKind : Kiv::U8 { Scalar, Const, Collection, ValueMap, Procedure };

// The write access the generic interface has to a scalar (the `Access` column of a SCALAR row);
// every other kind of row is `ReadOnly` here.
enum class Access : Kiv::U8 { Writable, ReadOnly };

// A descriptor of the registry, by the function that answers it.
using TypeAccess = Kiv::KivType const* (*)();

// A procedure's result and parameter types, from its member-function declaration.
template <class F>
struct Signature;
template <class C, class R, class... Args>
struct Signature<R (C::*)(Args...)> {
  using Result = R;
  static constexpr std::size_t arity = sizeof...(Args);
  static constexpr std::array<TypeAccess, sizeof...(Args)> types{&Kiv::kivTypeOf<Args>...};
};
template <class C, class R, class... Args>
struct Signature<R (C::*)(Args...) const> : Signature<R (C::*)(Args...)> {};

// The parameter names of a procedure row as the table spells them, one string of their quoted
// names separated by commas (`"cardName", "hwEpoch"`), read at compile time.
class ParamNames {
 public:
  constexpr ParamNames() = default;
  constexpr explicit ParamNames(std::string_view spelled) : spelled_(spelled) {}

  constexpr std::size_t size() const {
    std::size_t quotes = 0;
    for (char c : spelled_) quotes += c == '"';
    return quotes / 2;
  }
  // The i-th name, without its quotes.
  constexpr std::string_view operator[](std::size_t i) const {
    std::size_t at = 0;
    for (std::size_t n = 0;; ++n) {
      std::size_t const open = spelled_.find('"', at);
      std::size_t const close = spelled_.find('"', open + 1);
      if (n == i) return spelled_.substr(open + 1, close - open - 1);
      at = close + 1;
    }
  }

 private:
  std::string_view spelled_;
};

struct Row {
  std::string_view name;  // a view of a literal: data() is NUL-terminated
  Kiv::AttributeId id;
  RowKind kind;
  FlagSet const* flagSet;  // the flags the registry gives the attribute
  Access access;
  bool isVirtual;      // a collection whose operations are virtual
  TypeAccess type;     // the attribute's type; a collection's member, a procedure's result
  TypeAccess keyType;  // a keyed collection's key type; null for anything else
  ParamNames params;   // a procedure's parameter names, in order
  std::span<TypeAccess const> paramTypes;  // ... and their types

  constexpr bool isStored() const { return kind != RowKind::Procedure; }
};

namespace rowmaking {

template <class T>
constexpr Row scalar(std::string_view name, Kiv::AttributeId id, Access access) {
  return {name, id, RowKind::Scalar, &FlagSetS, access, false, &Kiv::kivTypeOf<T>, nullptr, {}, {}};
}
template <class T>
constexpr Row constant(std::string_view name, Kiv::AttributeId id) {
  return {name, id, RowKind::Const, &FlagSetC, Access::ReadOnly, false, &Kiv::kivTypeOf<T>, nullptr,
          {},   {}};
}
template <class Member>
constexpr Row collection(std::string_view name, Kiv::AttributeId id, bool isVirtual,
                         FlagSet const& flagSet) {
  return {name,
          id,
          RowKind::Collection,
          &flagSet,
          Access::ReadOnly,
          isVirtual,
          &Kiv::kivTypeOf<Member>,
          &Kiv::kivTypeOf<Kiv::Name>,
          {},
          {}};
}
template <class Key, class Value>
constexpr Row valueMap(std::string_view name, Kiv::AttributeId id) {
  return {name,
          id,
          RowKind::ValueMap,
          &FlagSetM,
          Access::ReadOnly,
          false,
          &Kiv::kivTypeOf<Value>,
          &Kiv::kivTypeOf<Key>,
          {},
          {}};
}
template <class F>
constexpr Row procedure(std::string_view name, Kiv::AttributeId id, std::string_view params) {
  using S = Signature<F>;
  return {name,
          id,
          RowKind::Procedure,
          &FlagSetP,
          Access::ReadOnly,
          false,
          &Kiv::kivTypeOf<typename S::Result>,
          nullptr,
          ParamNames(params),
          std::span<TypeAccess const>(S::types)};
}
// `virtual` or nothing, as a collection row's `Virtual` column spells it.
constexpr bool isVirtualColumn(std::string_view spelled) {
  return spelled == "virtual";
}

}  // namespace rowmaking

// The rows of T's own table, in table order.
template <class T>
struct TableOf;

#define HWEPOCH_PER_TYPE "HwEpoch/types/TableRows.inc"
#include "HwEpoch/Types.def"
#define HWEPOCH_TYPE EpochTableMapEntry
#define HWEPOCH_DEF "HwEpoch/EpochTableMapEntry.def"
#include "HwEpoch/types/TableRows.inc"
#undef HWEPOCH_TYPE
#undef HWEPOCH_DEF

// The row of that name in `table`; a compile-time error when a constant expression names none.
constexpr Row const& rowOf(std::span<Row const> table, std::string_view name) {
  for (Row const& row : table) {
    if (row.name == name) return row;
  }
  throw "no row of that name";
}

// --- Compile-time checks of every table ------------------------------------------------------

namespace rowcheck {

// Never defined: a failed check instantiates one with the row's name, letter by letter, which
// the compiler's message then shows ('s', 'w', 'i', ...).
template <char... Name>
struct TableRowIdIsNotAboveTheIdsBeforeIt;
template <char... Name>
struct ProcedureRowDoesNotNameEachParameter;

template <template <char...> class Check, auto const& table, std::size_t I, std::size_t... J>
constexpr bool refuse(std::index_sequence<J...>) {
  return sizeof(Check<table[I].name[J]...>) == 0;
}

template <auto const& table, std::size_t I>
constexpr bool idInOrder() {
  for (std::size_t i = 0; i < std::size(table); ++i) {
    if (i < I && table[i].id >= table[I].id) return false;
    if (i != I && table[i].id == table[I].id) return false;
  }
  return true;
}

template <auto const& table, std::size_t I>
constexpr bool rowChecked() {
  if constexpr (!idInOrder<table, I>()) {
    return refuse<TableRowIdIsNotAboveTheIdsBeforeIt, table, I>(
        std::make_index_sequence<table[I].name.size()>());
  } else if constexpr (table[I].params.size() != table[I].paramTypes.size()) {
    return refuse<ProcedureRowDoesNotNameEachParameter, table, I>(
        std::make_index_sequence<table[I].name.size()>());
  } else {
    return true;
  }
}

template <auto const& table, std::size_t... I>
constexpr bool tableChecked(std::index_sequence<I...>) {
  return (rowChecked<table, I>() && ...);
}

template <auto const& table>
inline constexpr bool checked = tableChecked<table>(std::make_index_sequence<std::size(table)>());

}  // namespace rowcheck

// The tables by the name of their type.
namespace rows {
#define HWEPOCH_ENTITY_TYPE(Type, ...) \
  inline constexpr auto const& Type = TableOf<HwEpoch::Type>::rows;
#include "HwEpoch/Types.def"
inline constexpr auto const& EpochTableMapEntry = TableOf<HwEpoch::EpochTableMapEntry>::rows;

#define HWEPOCH_ENTITY_TYPE(Type, ...)                                  \
  static_assert(rowcheck::checked<TableOf<HwEpoch::Type>::rows>,        \
                "every id of the " #Type                                \
                " table is above the ids before it, no two rows share " \
                "one, and each procedure row names every parameter of its declaration");
#include "HwEpoch/Types.def"
static_assert(rowcheck::checked<TableOf<HwEpoch::EpochTableMapEntry>::rows>);
}  // namespace rows

}  // namespace HwEpoch
