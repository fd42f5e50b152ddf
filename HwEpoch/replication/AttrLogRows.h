// The rows of the replication adapters: one type per replicated attribute of a table, made from
// the row's data (its id, its name, the entity's accessors and the adapter's change handler), and
// the list of a level's rows that the engine walks (HwEpoch/replication/AttrLogEngine.h).
//
// Each entity type lists its rows once, expanded from its table inside its adapter class
// (HwEpoch/replication/AttrLogClasses.inc):
//
//   using Rows = attrlog::RowsOf<void,
//       attrlog::ScalarRow<RestrictionStatus, RestrictionStatusMode, 258, "mode",
//                          &RestrictionStatus::mode, &RestrictionStatus::modeIs,
//                          &KivNboAttrLogSa::onMode>>;
//
// A row is a type with static members only: the engine's templates take it as a parameter and
// `if constexpr` on its `kind`. The adapter class names the entity's collections there (it may:
// it is nested in the entity class), so the rows reach them without a lookup of their own.
//
// Threads: none of their own; rows hold no state.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>

#include "HwEpoch/replication/AttrLogEngine.h"

namespace HwEpoch::attrlog {

// An attribute's name as a template argument ("mode").
template <std::size_t N>
struct RowName {
  constexpr RowName(char const (&name)[N]) {  // NOLINT: made from a literal on purpose
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
  char text[N];
};

// A stored scalar of entity type E: bool, Kiv::U32 or an enumeration (written whole), or a
// Kiv::String8 (written in pieces). `Handler` is the adapter's change handler (`&A::onMode`): the
// engine runs it for a dirty scalar in a resumed walk and to answer a record on path B.
template <class E, class T, AttributeId Id, RowName Name, T const& (E::*Get)() const,
          void (E::*Set)(T const&), auto Handler>
struct ScalarRow {
  using Value = T;
  static constexpr AttributeId id = Id;
  static constexpr RowKind kind =
      std::is_same_v<T, Kiv::String8> ? RowKind::string : RowKind::scalar;
  static constexpr char const* attrName = Name.text;

  static T get(E const& e) { return (e.*Get)(); }
  static void set(E& e, T const& v) { (e.*Set)(v); }
  template <class A>
  static void handle(A& a) {
    (a.*Handler)();
  }
  template <class FlowOut>
  static bool dirty(FlowOut const& f) {
    return f.template rowBit<Id>();
  }
  template <class FlowOut>
  static void dirtyIs(FlowOut& f, bool b) {
    f.template rowBitIs<Id>(b);
  }
};

// What the keyed rows share: the dirty keys and the synced bit of the flow-out.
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
};

// A name-keyed instantiating collection of `M`s, the entity's member `Collection`. `Create` is
// the collection's `xIs(name[, param])`, `Del` its `xDel(name)`; `Param`, when given, the
// member's getter of its constructor parameter (a prefdl text), which its member add record
// carries.
template <class E, class M, AttributeId Id, RowName Name,
          Kiv::InstantiatingCollection<M> E::*Collection, auto Create,
          Kiv::Ptr<M> (E::*Del)(Kiv::Name), auto Handler, auto Param = nullptr>
struct CollectionRow : KeyedRowState<Id> {
  using Member = M;
  using Key = Kiv::Name;
  using Iterator = typename Kiv::InstantiatingCollection<M>::Iterator;
  static constexpr AttributeId id = Id;
  static constexpr RowKind kind = RowKind::collection;
  static constexpr char const* attrName = Name.text;
  static constexpr bool hasParam = !std::is_same_v<decltype(Param), std::nullptr_t>;

  static Kiv::String8 param(M const& m) {
    if constexpr (hasParam) {
      return (m.*Param)();
    } else {
      (void)m;
      return Kiv::String8();
    }
  }
  static Iterator begin(E const& e) { return (e.*Collection).begin(); }
  static Iterator at(E const& e, Key const& k) { return (e.*Collection).at(k); }
  static Key keyOf(Iterator const& it) { return it.key(); }
  static M* memberOf(Iterator const& it) { return it.value(); }
  static M* find(E const& e, Key const& k) { return (e.*Collection).find(k); }
  static Kiv::Ptr<M> create(E& e, Key const& k, Kiv::String8 const& p) {
    if constexpr (hasParam) {
      return (e.*Create)(k, p);
    } else {
      (void)p;
      return (e.*Create)(k);
    }
  }
  static Kiv::Ptr<M> del(E& e, Key const& k) { return (e.*Del)(k); }
  // The member's change (added, or deleted when absent); false when it was left dirty.
  template <class A>
  static bool sing(A& a, Iterator const& it) {
    return memberChange<CollectionRow>(a, it.key(), it.value());
  }
  template <class A>
  static bool singKey(A& a, Key const& k) {
    return memberChange<CollectionRow>(a, k, find(*a.entity(), k));
  }
  template <class A>
  static void handleKey(A& a, Key const& k) {
    (a.*Handler)(k);
  }
};

// A value-keyed map of the entity, its member `Map` of `Node`s. `Set` is its `xIs(key, value)`,
// `Del` its `xDel(key)`.
template <class E, class Node, AttributeId Id, RowName Name, Kiv::ValueMap<Node> E::*Map,
          void (E::*Set)(typename Node::Key const&, typename Node::Value),
          typename Node::Value (E::*Del)(typename Node::Key const&), auto Handler>
struct MapRow : KeyedRowState<Id> {
  using Key = typename Node::Key;
  using Value = typename Node::Value;
  using Iterator = typename Kiv::ValueMap<Node>::Iterator;
  static constexpr AttributeId id = Id;
  static constexpr RowKind kind = RowKind::map;
  static constexpr char const* attrName = Name.text;

  static Iterator begin(E const& e) { return (e.*Map).begin(); }
  static Iterator at(E const& e, Key const& k) { return (e.*Map).from(k); }
  static Key keyOf(Iterator const& it) { return it->key(); }
  static void set(E& e, Key const& k, Value v) { (e.*Set)(k, v); }
  static void del(E& e, Key const& k) { (e.*Del)(k); }
  static void markIs(E& e, Key const& k, bool b) {
    if (auto* n = (e.*Map).find(k)) n->kivMarkedForDeletionIs(b);
  }
  // The entry's change (set, or deleted when absent); false when it was left dirty.
  template <class A>
  static bool sing(A& a, Iterator const& it) {
    return mapChange<MapRow>(a, it->key(), it->value(), false);
  }
  template <class A>
  static bool singKey(A& a, Key const& k) {
    if (auto* n = (a.entity()->*Map).find(k)) return mapChange<MapRow>(a, k, n->value(), false);
    return mapChange<MapRow>(a, k, Value{}, true);
  }
  template <class A>
  static void handleKey(A& a, Key const& k) {
    (a.*Handler)(k);
  }
};

// A constant of the entity (a constructor parameter), which its create record carries.
template <class E, class T, T const& (E::*Get)() const>
struct ConstRow {
  using Value = T;
  static T const& get(E const& e) { return (e.*Get)(); }
};

// A level's rows in id order. `forEach(f)` calls `f(row)` on each until one answers true, and
// answers whether one did.
template <class... R>
struct RowList {
  static constexpr std::size_t size = sizeof...(R);
  template <class F>
  static bool forEach(F&& f) {
    return (f(R{}) || ...);
  }
};

// The list of the rows after the first argument, which is `void`: a table expands to
// `RowsOf<void, Row...>` with a comma before each row.
template <class Void, class... R>
using RowsOf = RowList<R...>;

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
