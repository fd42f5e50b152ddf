// Every attribute table as a constant array of rows: `HwEpoch::TableOf<T>::rows`, also reached as
// `HwEpoch::rows::Status`, `HwEpoch::rows::CardStatus` and so on (one per entity type of
// HwEpoch/Types.def, and `rows::EpochTableMapEntry` for the value type's fields), computed at
// compile time from the table's row list (HwEpoch/EntityRows.h, where the table is expanded).
// Code that needs a type's attributes as data (the registry, the Python module's docstrings)
// walks this array with ordinary loops; code that needs the accessors walks the row list. The
// rows are hidden from the dynamic symbol table: each library binds its own copy when linked.
//
// A row holds what the table gives and what the registry and the generic interface derive from
// it: the name, the id, the kind, the registry's flag set, the `Access` column of a scalar,
// whether a collection's operations are virtual, the attribute's type (a collection's member type,
// a map's value type, a procedure's result type), the key type of a keyed collection, and for a
// procedure the names of its parameters (as the table spells them) and their types (from the
// declaration), and the text of the row's HWEPOCH_DOC (empty when it has none).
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
#include <type_traits>
#include <utility>

#include "HwEpoch/EntityRows.h"
#include "HwEpoch/types/Types.h"

namespace HwEpoch {

// A descriptor of the registry, by the function that answers it.
using TypeAccess = Kiv::KivType const* (*)();

// A procedure's result and parameter types, from its member-function declaration.
template <class F>
struct [[gnu::visibility("hidden")]] Signature;
template <class C, class R, class... Args>
struct [[gnu::visibility("hidden")]] Signature<R (C::*)(Args...)> {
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
  // The i-th name, without its quotes (empty past the last). A plain walk of the characters, so
  // that it is a constant expression in every build (the registration's descriptions read the
  // names when the library is compiled).
  constexpr std::string_view operator[](std::size_t i) const {
    std::size_t n = 0;
    std::size_t open = 0;
    bool inside = false;
    for (std::size_t at = 0; at < spelled_.size(); ++at) {
      if (spelled_[at] != '"') continue;
      if (!inside) {
        open = at + 1;
        inside = true;
        continue;
      }
      inside = false;
      if (n++ == i) return spelled_.substr(open, at - open);
    }
    return {};
  }

 private:
  std::string_view spelled_;
};

struct [[gnu::visibility("hidden")]] Row {
  std::string_view name{};  // a view of a literal: data() is NUL-terminated
  Kiv::AttributeId id{};
  RowKind kind{};
  FlagSet const* flagSet{};  // the flags the registry gives the attribute
  Access access = Access::ReadOnly;
  bool isVirtual{};      // a collection whose operations are virtual
  TypeAccess type{};     // the attribute's type; a collection's member, a procedure's result
  TypeAccess keyType{};  // a keyed collection's key type; null for anything else
  ParamNames params{};   // a procedure's parameter names, in order
  std::span<TypeAccess const> paramTypes{};  // ... and their types
  std::string_view doc{};                    // what the attribute is, in a sentence or two

  constexpr bool isStored() const {
    return kind != RowKind::Procedure;
  }
};

namespace rowmaking {

// The registry's flag set of a collection row, by the name its table gives.
constexpr FlagSet const* collectionFlagSet(std::string_view name) {
  if (name == "FlagSetN") return &FlagSetN;
  if (name == "FlagSetD") return &FlagSetD;
  throw "a collection row names a flag set that is not one of a collection";
}

// The registry's row of a row struct of a row list.
template <class R>
constexpr Row rowFrom() {
  using Kiv::kivTypeOf;
  Row row{};
  row.name = R::name;
  row.id = R::id;
  row.kind = R::kind;
  row.access = Access::ReadOnly;
  if constexpr (R::kind == RowKind::Scalar) {
    row.flagSet = &FlagSetS;
    row.access = R::access;
    row.type = &kivTypeOf<typename R::Type>;
  } else if constexpr (R::kind == RowKind::Const) {
    row.flagSet = &FlagSetC;
    row.type = &kivTypeOf<typename R::Type>;
  } else if constexpr (R::kind == RowKind::Collection) {
    row.flagSet = collectionFlagSet(R::flagSet);
    row.isVirtual = R::isVirtual;
    row.type = &kivTypeOf<typename R::Member>;
    row.keyType = &kivTypeOf<Kiv::Name>;
  } else if constexpr (R::kind == RowKind::ValueMap) {
    row.flagSet = &FlagSetM;
    row.type = &kivTypeOf<typename R::Value>;
    row.keyType = &kivTypeOf<typename R::Key>;
  } else {
    using S = Signature<std::remove_const_t<decltype(R::procedure)>>;
    row.flagSet = &FlagSetP;
    row.type = &kivTypeOf<typename S::Result>;
    row.params = ParamNames(R::params);
    row.paramTypes = std::span<TypeAccess const>(S::types);
  }
  return row;
}

template <class... R>
constexpr std::size_t attributeCount(RowList<R...>) {
  return ((R::kind != RowKind::Doc ? 1 : 0) + ... + 0);
}

}  // namespace rowmaking

// The rows of T's own table, in table order; each HWEPOCH_DOC row gives its text to the row
// before it, whose name it must have.
template <class T>
struct [[gnu::visibility("hidden")]] TableOf {
  using List = typename RowsOf<T>::type;
  static constexpr std::array<Row, rowmaking::attributeCount(List{})> rows = [] {
    std::array<Row, rowmaking::attributeCount(List{})> out{};
    std::size_t at = 0;
    auto add = [&]<class R>() {
      if constexpr (R::kind == RowKind::Doc) {
        if (at == 0 || out[at - 1].name != R::name) throw "a doc row follows the row it describes";
        out[at - 1].doc = R::text;
      } else {
        out[at++] = rowmaking::rowFrom<R>();
      }
    };
    [&]<class... R>(RowList<R...>) { (add.template operator()<R>(), ...); }(List{});
    return out;
  }();
};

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
#define HWEPOCH_ROWS_OF(Type)                                                                    \
  inline constexpr auto const& Type = TableOf<HwEpoch::Type>::rows;                              \
  static_assert(rowcheck::checked<Type>, "every id of the " #Type                                \
                                         " table is above the ids "                              \
                                         "before it, no two rows share one, and each procedure " \
                                         "row names every parameter of its declaration");
#define HWEPOCH_ENTITY_TYPE(Type, ...) HWEPOCH_ROWS_OF(Type)
#include "HwEpoch/Types.def"
HWEPOCH_ROWS_OF(EpochTableMapEntry)
#undef HWEPOCH_ROWS_OF
}  // namespace rows

}  // namespace HwEpoch
