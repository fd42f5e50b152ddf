// The rows of the replication adapters, computed from the entity types' row lists
// (HwEpoch/EntityRows.h): each row of a type's own table that the log replicates becomes one
// adapter row, which puts the model row's data (its id, its name, the entity's accessors and
// fields) in the terms the engine walks (HwEpoch/replication/AttrLogEngine.h).
//
//   model row          adapter row       in
//   row::Scalar        ScalarRow         AdapterRows<E>
//   row::Collection    CollectionRow     AdapterRows<E>
//   row::ValueMap      MapRow            AdapterRows<E>
//   row::Const         ConstRow          AdapterConstants<E> (the create record's parameters)
//   row::Procedure, row::Doc             neither
//
// A row is a type with static members only: the engine's templates take it as a parameter and
// `if constexpr` on its `kind`. A row reaches the adapter's change handler of its attribute by
// id: `a.onChange(AttributeIdConstant<id>{})` (and `(..., key)` for a keyed row), the overload
// declared beside each `on<Name>` in E::KivNboAttrLogSa (AttrLogClasses.inc), which calls that
// virtual handler.
//
// Threads: none of their own; rows hold no state.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>

#include "HwEpoch/EntityRows.h"
#include "HwEpoch/replication/AttrLogEngine.h"

namespace HwEpoch::attrlog {

using HwEpoch::RowList;

// `(o.*M)(args...)` and `o.*M` with the model row's member pointer as a template argument: a
// constant the compiler sees from the start, so the call is direct and inlined alike wherever
// a row is used.
template <auto M, class O, class... A>
inline decltype(auto) callMember(O& o, A&&... a) {
  return (o.*M)(static_cast<A&&>(a)...);
}
template <auto M, class O>
inline auto& fieldOf(O& o) {
  return o.*M;
}

// A stored scalar of entity type E from its model row R: bool, Kiv::U32 or an enumeration
// (written whole), or a Kiv::String8 (written in pieces). The engine runs its change handler for
// a dirty scalar in a resumed walk and to answer a record on path B.
template <class E, class R>
struct ScalarRow {
  using Value = typename R::Type;
  static constexpr AttributeId id = R::id;
  static constexpr RowKind kind =
      std::is_same_v<Value, Kiv::String8> ? RowKind::string : RowKind::scalar;
  static constexpr char const* attrName = R::name.data();

  static Value get(E const& e) { return callMember<R::get>(e); }
  static void set(E& e, Value const& v) { callMember<R::set>(e, v); }
  template <class A>
  static void handle(A& a) {
    a.onChange(AttributeIdConstant<id>{});
  }
  template <class FlowOut>
  static bool dirty(FlowOut const& f) {
    return f.template rowBit<id>();
  }
  template <class FlowOut>
  static void dirtyIs(FlowOut& f, bool b) {
    f.template rowBitIs<id>(b);
  }
};

// What the keyed rows share: the dirty keys and the synced bit of the flow-out, and the change
// handler under a key.
template <AttributeId Id>
struct KeyedRowState {
  template <class FlowOut>
  static auto& dirtyKeys(FlowOut& f) {
    return f.template rowKeys<Id>();
  }
  template <class FlowOut>
  static bool synced(FlowOut const& f) {
    return f.template rowBit<Id>();
  }
  template <class FlowOut>
  static void syncedIs(FlowOut& f, bool b) {
    f.template rowBitIs<Id>(b);
  }
  template <class A, class Key>
  static void handleKey(A& a, Key const& k) {
    a.onChange(AttributeIdConstant<Id>{}, k);
  }
};

// A name-keyed instantiating collection of E from its model row R. A member made with a
// constructor parameter (a prefdl text, `R::param` its getter) carries it in its member add
// record.
template <class E, class R>
struct CollectionRow : KeyedRowState<R::id> {
  using Member = typename R::Member;
  using Key = Kiv::Name;
  using Iterator = typename Kiv::InstantiatingCollection<Member>::Iterator;
  static constexpr AttributeId id = R::id;
  static constexpr RowKind kind = RowKind::collection;
  static constexpr char const* attrName = R::name.data();
  static constexpr bool hasParam = R::hasParam;

  static Kiv::String8 param(Member const& m) {
    if constexpr (hasParam) {
      return callMember<R::param>(m);
    } else {
      (void)m;
      return Kiv::String8();
    }
  }
  static Iterator begin(E const& e) { return fieldOf<R::field>(e).begin(); }
  static Iterator at(E const& e, Key const& k) { return fieldOf<R::field>(e).at(k); }
  static Key keyOf(Iterator const& it) { return it.key(); }
  static Member* memberOf(Iterator const& it) { return it.value(); }
  static Member* find(E const& e, Key const& k) { return fieldOf<R::field>(e).find(k); }
  static Kiv::Ptr<Member> create(E& e, Key const& k, Kiv::String8 const& p) {
    if constexpr (hasParam) {
      return callMember<R::is>(e, k, p);
    } else {
      (void)p;
      return callMember<R::is>(e, k);
    }
  }
  static Kiv::Ptr<Member> del(E& e, Key const& k) { return callMember<R::del>(e, k); }
  // The member's change (added, or deleted when absent); false when it was left dirty.
  template <class A>
  static bool sing(A& a, Iterator const& it) {
    return memberChange<CollectionRow>(a, it.key(), it.value());
  }
  template <class A>
  static bool singKey(A& a, Key const& k) {
    return memberChange<CollectionRow>(a, k, find(*a.entity(), k));
  }
};

// A value-keyed map of E from its model row R.
template <class E, class R>
struct MapRow : KeyedRowState<R::id> {
  using Key = typename R::Key;
  using Value = typename R::Value;
  using Iterator = typename Kiv::ValueMap<typename R::Node>::Iterator;
  static constexpr AttributeId id = R::id;
  static constexpr RowKind kind = RowKind::map;
  static constexpr char const* attrName = R::name.data();

  static Iterator begin(E const& e) { return fieldOf<R::field>(e).begin(); }
  static Iterator at(E const& e, Key const& k) { return fieldOf<R::field>(e).from(k); }
  static Key keyOf(Iterator const& it) { return it->key(); }
  static void set(E& e, Key const& k, Value v) { callMember<R::is>(e, k, v); }
  static void del(E& e, Key const& k) { callMember<R::del>(e, k); }
  static void markIs(E& e, Key const& k, bool b) {
    if (auto* n = fieldOf<R::field>(e).find(k)) n->kivMarkedForDeletionIs(b);
  }
  // The entry's change (set, or deleted when absent); false when it was left dirty.
  template <class A>
  static bool sing(A& a, Iterator const& it) {
    return mapChange<MapRow>(a, it->key(), it->value(), false);
  }
  template <class A>
  static bool singKey(A& a, Key const& k) {
    if (auto* n = fieldOf<R::field>(*a.entity()).find(k)) {
      return mapChange<MapRow>(a, k, n->value(), false);
    }
    return mapChange<MapRow>(a, k, Value{}, true);
  }
};

// A constant of the entity (a constructor parameter) from its model row R, which its create
// record carries.
template <class E, class R>
struct ConstRow {
  using Value = typename R::Type;
  static Value const& get(E const& e) { return callMember<R::get>(e); }
};

// --- From a type's row list to its adapter's ---

// The adapter rows of one model row R of E's table in the list of kind `Wanted`: a list of one
// row, or an empty list.
template <class E, class R, class Wanted, HwEpoch::RowKind K = R::kind>
struct AdapterRowOfT {
  using type = RowList<>;
};
struct ReplicatedRows {};
struct ConstantRows {};
template <class E, class R>
struct AdapterRowOfT<E, R, ReplicatedRows, HwEpoch::RowKind::Scalar> {
  using type = RowList<ScalarRow<E, R>>;
};
template <class E, class R>
struct AdapterRowOfT<E, R, ReplicatedRows, HwEpoch::RowKind::Collection> {
  using type = RowList<CollectionRow<E, R>>;
};
template <class E, class R>
struct AdapterRowOfT<E, R, ReplicatedRows, HwEpoch::RowKind::ValueMap> {
  using type = RowList<MapRow<E, R>>;
};
template <class E, class R>
struct AdapterRowOfT<E, R, ConstantRows, HwEpoch::RowKind::Const> {
  using type = RowList<ConstRow<E, R>>;
};

// The lists joined, in order.
template <class... Lists>
struct JoinedRowsT;
template <>
struct JoinedRowsT<> {
  using type = RowList<>;
};
template <class... A>
struct JoinedRowsT<RowList<A...>> {
  using type = RowList<A...>;
};
template <class... A, class... B, class... Rest>
struct JoinedRowsT<RowList<A...>, RowList<B...>, Rest...> {
  using type = typename JoinedRowsT<RowList<A..., B...>, Rest...>::type;
};

template <class E, class Wanted, class ModelRows = typename HwEpoch::RowsOf<E>::type>
struct AdapterRowsT;
template <class E, class Wanted, class... R>
struct AdapterRowsT<E, Wanted, RowList<R...>> {
  using type = typename JoinedRowsT<typename AdapterRowOfT<E, R, Wanted>::type...>::type;
};

// The replicated rows of E's own table (its scalars, collections and map), in table order: id
// order, which the table's checks ensure.
template <class E>
using AdapterRows = typename AdapterRowsT<E, ReplicatedRows>::type;
// The constants of E's own table, in table order: the create record's texts after the name.
template <class E>
using AdapterConstants = typename AdapterRowsT<E, ConstantRows>::type;

// What a level's flow-out keeps per row (HwEpoch/replication/EntityAdapter.h): its id, its kind
// and, for a keyed row, its key type. A type of its own, so that the flow-out, exported with its
// adapter, is not made of the rows, which are made of the tables' texts (hidden in each library,
// HwEpoch/EntityRows.h).
template <AttributeId Id, RowKind K, class KeyType = void>
struct FlowOutSlot {
  static constexpr AttributeId id = Id;
  static constexpr RowKind kind = K;
  using Key = KeyType;
};
template <class Row, bool Keyed = Row::kind == RowKind::collection || Row::kind == RowKind::map>
struct FlowOutSlotOfT {
  using type = FlowOutSlot<Row::id, Row::kind>;
};
template <class Row>
struct FlowOutSlotOfT<Row, true> {
  using type = FlowOutSlot<Row::id, Row::kind, typename Row::Key>;
};
template <class Rows>
struct FlowOutSlotsT;
template <class... R>
struct FlowOutSlotsT<RowList<R...>> {
  using type = RowList<typename FlowOutSlotOfT<R>::type...>;
};
// The flow-out's slots of a level's rows, in their order.
template <class Rows>
using FlowOutSlots = typename FlowOutSlotsT<Rows>::type;

// The row of `Rows` whose id is `Id`.
template <class Rows, AttributeId Id>
struct RowOfT;
template <AttributeId Id, class... R>
struct RowOfT<RowList<R...>, Id> {
  static_assert(((R::id == Id) + ... + 0) == 1, "no row, or more than one, has this id");
  static constexpr std::size_t index() {
    std::size_t i = 0;
    std::size_t found = 0;
    ((found = R::id == Id ? i : found, ++i), ...);
    return found;
  }
  using type = std::tuple_element_t<index(), std::tuple<R...>>;
};
template <class Rows, AttributeId Id>
using RowOf = typename RowOfT<Rows, Id>::type;

}  // namespace HwEpoch::attrlog
