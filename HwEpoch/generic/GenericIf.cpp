// The generic interfaces of the six entity types: the request templates of each kind of
// attribute, and each type's table of rows computed from the row list of its attribute table.
#include "HwEpoch/generic/GenericIf.h"

#include <array>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "HwEpoch/EntityRows.h"
#include "HwEpoch/types/Types.h"
#include "Kiv/types/KivType.h"

namespace HwEpoch {

namespace detail {

namespace {

using Kiv::GenericIf;
using Op = GenericIf::AttributeOp;

// --- Values in and out -----------------------------------------------------------------------

// The descriptor of each type that crosses the interface (looked up once), held as the counted
// reference the type checks take, so that a check costs no count changes on the shared
// descriptor.
template <class T>
Kiv::Ptr<Kiv::KivType const> const& descriptorOf() {
  static Kiv::Ptr<Kiv::KivType const> const type = Kiv::kivTypeOf<T>();
  return type;
}

// A value as its type's descriptor hands it out, made without the descriptor's virtual call.
template <class T>
[[gnu::always_inline]] inline GenericIf::Ptr wrap(T const& value, bool isConst) {
  return Kiv::ValueIfOf<T>::make(value, isConst);
}

// How an argument or written value of type T is taken from a generic value.
template <class T>
struct Incoming {
  static constexpr bool nullable = false;
  // A reference to the value held by `value` (which the caller holds).
  [[gnu::always_inline]] static T const& take(GenericIf const& value) {
    // The interface class T's descriptor makes, whose own descriptor is descriptorOf<T>(): its
    // value is read without asking voidPtrIs.
    if constexpr (requires { typename Kiv::ValueIfOf<T>::Class; }) {
      if (T const* held = Kiv::exactValue<typename Kiv::ValueIfOf<T>::Class>(value)) [[likely]] {
        return *held;
      }
    }
    return Kiv::valueAs<T>(value, descriptorOf<T>());
  }
};
// An entity reference: the entity the value's interface stands for (a null value is none).
template <class X>
struct Incoming<Kiv::Ptr<X>> {
  static constexpr bool nullable = true;
  static Kiv::Ptr<X> take(GenericIf const& value) {
    return static_cast<X*>(value.voidPtrIs(std::remove_const_t<X>::_fwkType()));
  }
};

// The member's interface, made by the framework from the member's own type.
GenericIf::Ptr memberValue(Kiv::Entity* member, bool isConst) {
  return member ? Kiv::KivType::genericIf(member, isConst) : nullptr;
}

Kiv::Name const& nameKey(GenericIf::PtrConst const& index) {
  if (!index) refuseType("name");
  return Kiv::valueAs<Kiv::Name>(*index, descriptorOf<Kiv::Name>());
}

EpochTableMapEntry const& entryKey(GenericIf::PtrConst const& index) {
  if (!index) refuseType("kiv_index");
  return Kiv::valueAs<EpochTableMapEntry>(*index, descriptorOf<EpochTableMapEntry>());
}

[[noreturn, gnu::cold]] inline void notSupported(char const* name, Op const& op) {
  refuseOp(name, op);
}

template <class GI>
[[gnu::always_inline]] inline auto& entityOf(GI& gi) {
  auto* e = gi.entity();
  if (!e) [[unlikely]]
    refuseNoEntity(gi);
  return *e;
}

// --- Scalars ---------------------------------------------------------------------------------

// A request on a scalar other than a read without an index, with the checks in their order:
// a modifying code on a const interface, an index, the entity; then a write where the table
// allows it (out of line, so that the read stays short).
template <class GI, class T, auto Set, Access A>
[[gnu::noinline]] GenericIf::Ptr scalarOther(GI& gi, GenericRow<GI> const& row, Op const& op,
                                             GenericIf::PtrConst const& index,
                                             GenericIf::Ptr const& value) {
  if (op.modifies() && gi.isConst()) refuseConst();
  if (index) refuseIndex(row.name);
  auto& e = entityOf(gi);
  if constexpr (A == Access::Writable) {
    if (op.opId() == Op::kWrite) {
      if (!value) refuseType(row.name);
      T const v = Incoming<T>::take(*value);
      (e.*Set)(v);
      return nullptr;
    }
  }
  notSupported(row.name, op);
}

// Flattened, as a read is the common request: the value's interface is made inline (a write
// and the refusals stay out of line).
template <class GI, class T, auto Get, auto Set, Access A>
[[gnu::flatten]] GenericIf::Ptr scalarOp(GI& gi, Op const& op, GenericIf::PtrConst const& index,
                                         GenericIf::Ptr const& value, GenericRow<GI> const& row) {
  if (op.opId() == Op::kRead && !index) [[likely]]
    return wrap<T>((entityOf(gi).*Get)(), gi.isConst());
  return scalarOther<GI, T, Set, A>(gi, row, op, index, value);
}

// A value fixed at construction: read only.
template <class GI, class T, auto Get>
GenericIf::Ptr constOp(GI& gi, Op const& op, GenericIf::PtrConst const& index,
                       GenericIf::Ptr const&, GenericRow<GI> const& row) {
  if (op.modifies() && gi.isConst()) refuseConst();
  if (index) refuseIndex(row.name);
  auto& e = entityOf(gi);
  if (op.opId() != Op::kRead) notSupported(row.name, op);
  return wrap<T>((e.*Get)(), gi.isConst());
}

template <class GI, auto Handler>
void deliverScalar(GI& gi, AttributeId) {
  (gi.*Handler)();
}

// --- Name-keyed collections ------------------------------------------------------------------

template <class GI, auto Find, auto Size>
GenericIf::Ptr collectionOp(GI& gi, Op const& op, GenericIf::PtrConst const& index,
                            GenericIf::Ptr const&, GenericRow<GI> const& row) {
  if (op.modifies() && gi.isConst()) refuseConst();
  auto& e = entityOf(gi);
  switch (op.opId()) {
    case Op::kRead:
      return memberValue((e.*Find)(nameKey(index)).ptr(), gi.isConst());
    case Op::kCount:
      return wrap<U32>(static_cast<U32>((e.*Size)()), gi.isConst());
    case Op::kVersion:
      return wrap<U32>(e.version(), gi.isConst());
    case Op::kContains:
      return wrap<bool>((e.*Find)(nameKey(index)) != nullptr, gi.isConst());
    default:
      notSupported(row.name, op);
  }
}

// The keyed delivery of a collection or the map: one change with its key, several as a whole.
template <class GI, class Key, AttributeId id, auto Keyed>
void deliverKeyed(GI& gi, AttributeId pending) {
  PendingSlot const slot = gi.kivPendingSlot(id);
  Kiv::PendingCount const count = *slot.count;
  *slot.count = 0;
  if (pending == Kiv::kAllAttributesWholePending) {
    gi.onAttribute(id);
  } else if (count == 1) {
    (gi.*Keyed)(*static_cast<Key*>(slot.key));
  } else if (count > 1) {
    gi.onAttribute(id);
  }
}

// The state of a walk over a name-keyed collection: the owner (which keeps the collection
// alive), the collection's own walk (which survives members coming and going) and the version
// stamp the walk last saw.
template <class E, class Iterator>
struct CollectionWalk : GenericIf::IteratorState {
  CollectionWalk(Kiv::Ptr<E> o, Iterator i) : owner(std::move(o)), it(std::move(i)) {
    seen = owner->version();
  }
  Kiv::Ptr<E> owner;
  Iterator it;
  U32 seen;
};

// Walking a name-keyed collection: a member is found by its name, handed out as its interface.
struct NameKeyed {
  template <class It>
  static void seek(It& it, GenericIf::PtrConst const& key) {
    Kiv::Name const& name = nameKey(key);
    while (it && it.key() != name) ++it;
  }
  template <class It>
  static GenericIf::Ptr obj(It const& it, bool isConst) {
    return memberValue(it.value(), isConst);
  }
  template <class It>
  static GenericIf::PtrConst key(It const& it) {
    return keyValue(it.key(), true);
  }
};

// Walking the value-keyed map: an entry is found in key order, handed out as its mode.
struct EntryKeyed {
  template <class It>
  static void seek(It& it, GenericIf::PtrConst const& key) {
    EpochTableMapEntry const& entry = entryKey(key);
    while (it && it->key() < entry) ++it;
    if (it && !(it->key() == entry)) it = It();
  }
  template <class It>
  static GenericIf::Ptr obj(It const& it, bool isConst) {
    return wrap<RestrictionStatusMode>(it->value(), isConst);
  }
  template <class It>
  static GenericIf::PtrConst key(It const& it) {
    return keyValue(it->key(), true);
  }
};

// The iterator operations of one collection: `Begin` starts the collection's own walk, `Keys`
// finds and hands out members (NameKeyed or EntryKeyed).
template <class GI, class Walk, auto Begin, class Keys>
struct Iteration {
  static Walk& walk(GenericIf::IteratorState& s) { return static_cast<Walk&>(s); }
  static Walk const& walk(GenericIf::IteratorState const& s) { return static_cast<Walk const&>(s); }

  static std::unique_ptr<GenericIf::IteratorState> begin(Kiv::GenericIfEntity const& gi) {
    auto& e = entityOf(static_cast<GI const&>(gi));
    return std::make_unique<Walk>(&e, (e.*Begin)());
  }
  static std::unique_ptr<GenericIf::IteratorState> at(Kiv::GenericIfEntity const& gi,
                                                      GenericIf::PtrConst const& key) {
    auto w = begin(gi);
    Keys::seek(walk(*w).it, key);
    return w;
  }
  static bool nonNull(GenericIf::IteratorState const& s) { return static_cast<bool>(walk(s).it); }
  static GenericIf::Ptr obj(GenericIf::IteratorState const& s, bool isConst) {
    return walk(s).it ? Keys::obj(walk(s).it, isConst) : nullptr;
  }
  static GenericIf::PtrConst key(GenericIf::IteratorState const& s) {
    return walk(s).it ? Keys::key(walk(s).it) : nullptr;
  }
  static void inc(GenericIf::IteratorState& s) {
    // The collection's own walk goes on from where it stood when members came or went (the
    // tree's from the key it stood on), so a change under the iterator does not throw it off;
    // the stamp records the state it now reflects.
    Walk& w = walk(s);
    ++w.it;
    w.seen = w.owner->version();
  }
  static std::unique_ptr<GenericIf::IteratorState> clone(GenericIf::IteratorState const& s) {
    auto c = std::make_unique<Walk>(walk(s).owner, walk(s).it);
    c->seen = walk(s).seen;
    return c;
  }
  static constexpr IteratorOps ops{&begin, &at, &nonNull, &obj, &key, &inc, &clone};
};

// --- The value-keyed map -----------------------------------------------------------------------

template <class E, auto From>
bool mapContains(E const& e, EpochTableMapEntry const& key) {
  auto const it = (e.*From)(key);
  return it && it->key() == key;
}

template <class GI, auto Get, auto Set, auto Del, auto Size, auto From>
GenericIf::Ptr mapOp(GI& gi, Op const& op, GenericIf::PtrConst const& index,
                     GenericIf::Ptr const& value, GenericRow<GI> const& row) {
  if (op.modifies() && gi.isConst()) refuseConst();
  auto& e = entityOf(gi);
  switch (op.opId()) {
    case Op::kRead:
      return wrap<RestrictionStatusMode>((e.*Get)(entryKey(index)), gi.isConst());
    case Op::kCount:
      return wrap<U32>(static_cast<U32>((e.*Size)()), gi.isConst());
    case Op::kVersion:
      return wrap<U32>(e.version(), gi.isConst());
    case Op::kContains:
      return wrap<bool>(mapContains<std::remove_reference_t<decltype(e)>, From>(e, entryKey(index)),
                        gi.isConst());
    case Op::kWrite: {
      EpochTableMapEntry const key = entryKey(index);
      if (!value) refuseType(row.name);
      RestrictionStatusMode const mode = Incoming<RestrictionStatusMode>::take(*value);
      (e.*Set)(key, mode);
      return nullptr;
    }
    case Op::kRemove: {
      EpochTableMapEntry const key = entryKey(index);
      return wrap<RestrictionStatusMode>((e.*Del)(key), gi.isConst());
    }
    default:
      notSupported(row.name, op);
  }
}

// --- Procedures ------------------------------------------------------------------------------

// The argument for parameter `i`: missing or null (unless the parameter is an entity
// reference, for which null passes none) raises the type exception with the parameter's name.
// A reference to the value in the list (which the caller holds), or an entity reference.
// `Checked` false: the caller knows the list has an element for every parameter.
template <class T, bool Checked>
[[gnu::always_inline]] inline decltype(auto) argument(GenericIf::List const& list, std::size_t i,
                                                      char const* const* params) {
  if constexpr (Checked) {
    if (i >= list.size()) refuseType(params[i]);
  }
  GenericIf::Ptr const& v = list[i];
  if constexpr (Incoming<T>::nullable) {
    if (!v) return T();
    return Incoming<T>::take(*v);
  } else {
    if (!v) refuseType(params[i]);
    return Incoming<T>::take(*v);
  }
}

template <class Signature>
struct Procedure;

template <class R, class E, class... A>
struct Procedure<R (E::*)(A...)> {
  static constexpr bool changes = true;
};
template <class R, class E, class... A>
struct Procedure<R (E::*)(A...) const> {
  static constexpr bool changes = false;
};

// The member a generic call runs for procedure Proc: Proc itself, or the entity's form of it
// that takes its texts by reference (the same body without the copies into by-value
// parameters), where the entity has one. Only queries have one: nothing runs during the call
// that could reach the list the arguments stay in.
template <auto Proc>
struct CalledForm {
  static constexpr auto procedure = Proc;
};
template <>
struct CalledForm<&Status::doGetRestrictionMode> {
  static constexpr auto procedure = &Status::restrictionMode;
};

// A call with the arguments read from the list in parameter order. Unchecked (`Checked`
// false), for a list with exactly one element per parameter; checked, for any other list, each
// argument is first looked for and then a surplus one refused, so that the refusal is the one
// the first missing or ill-typed argument gives.
template <class GI, auto Proc, bool Checked, class R, class E, class... A, std::size_t... I>
[[gnu::always_inline]] inline GenericIf::Ptr callProcedure(E& e, GenericRow<GI> const& row,
                                                           GenericIf::List const& list,
                                                           bool isConst,
                                                           std::index_sequence<I...>) {
  // Braced initialisation reads the arguments in parameter order. A value argument is passed
  // from where the list holds it (a parameter by value copies it once, in the call; one by
  // reference not at all); an entity reference is the call's own and moved in.
  std::tuple<decltype(argument<std::decay_t<A>, Checked>(list, I, row.params))...> args{
      argument<std::decay_t<A>, Checked>(list, I, row.params)...};
  if constexpr (Checked) {
    if (list.size() > sizeof...(A)) refuseArgument(row.name);
  }
  if constexpr (std::is_void_v<R>) {
    (e.*Proc)(std::get<I>(std::move(args))...);
    return nullptr;
  } else {
    R const result = (e.*Proc)(std::get<I>(std::move(args))...);
    return wrap<std::decay_t<R>>(result, isConst);
  }
}

// The checked call, out of line: a list of the wrong length ends in a refusal but for
// nullable trailing parameters.
template <class GI, auto Proc, class R, class E, class... A>
[[gnu::noinline]] GenericIf::Ptr checkedCall(E& e, GenericRow<GI> const& row,
                                             GenericIf::List const& list, bool isConst) {
  return callProcedure<GI, Proc, true, R, E, A...>(e, row, list, isConst,
                                                   std::index_sequence_for<A...>());
}

template <class GI, auto Proc, class R, class E, class... A>
[[gnu::always_inline]] inline GenericIf::Ptr dispatchCall(E& e, GenericRow<GI> const& row,
                                                          GenericIf::List const& list,
                                                          bool isConst) {
  if (list.size() == sizeof...(A)) [[likely]] {
    return callProcedure<GI, Proc, false, R, E, A...>(e, row, list, isConst,
                                                      std::index_sequence_for<A...>());
  }
  return checkedCall<GI, Proc, R, E, A...>(e, row, list, isConst);
}

template <class GI, auto Proc, class R, class E, class... A>
[[gnu::always_inline]] inline GenericIf::Ptr dispatchProcedure(GI& gi, GenericRow<GI> const& row,
                                                               GenericIf::List const& list,
                                                               R (E::*)(A...)) {
  return dispatchCall<GI, Proc, R, E, A...>(entityOf(gi), row, list, gi.isConst());
}
template <class GI, auto Proc, class R, class E, class... A>
[[gnu::always_inline]] inline GenericIf::Ptr dispatchProcedure(GI& gi, GenericRow<GI> const& row,
                                                               GenericIf::List const& list,
                                                               R (E::*)(A...) const) {
  return dispatchCall<GI, Proc, R, E const, A...>(entityOf(gi), row, list, gi.isConst());
}

// Flattened: the argument reads and copies, the call of a form defined inline and the result's
// value are all inline (the refusals, a list of the wrong length and the making of a new value
// interface stay out of line).
template <class GI, auto Proc>
[[gnu::flatten]] GenericIf::Ptr procedureOp(GI& gi, Op const& op, GenericIf::PtrConst const& index,
                                            GenericIf::Ptr const&, GenericRow<GI> const& row) {
  if (op.opId() != Op::kRead) [[unlikely]] {
    if (op.modifies() && gi.isConst()) refuseConst();
    notSupported(row.name, op);
  }
  // A const interface calls only the procedures that leave the entity as it is.
  if (Procedure<decltype(Proc)>::changes && gi.isConst()) refuseConst();
  GenericIf::List const& list = Kiv::argumentList(index);
  constexpr auto called = CalledForm<Proc>::procedure;
  static_assert(Procedure<std::remove_const_t<decltype(called)>>::changes ==
                Procedure<decltype(Proc)>::changes);
  return dispatchProcedure<GI, called>(gi, row, list, called);
}

}  // namespace

void refuseConst() {
  Kiv::throwConstException("attempting to modify a const instance");
}
void refuseType(char const* expected) {
  Kiv::throwTypeException(expected);
}
void refuseNoEntity(Kiv::GenericIf const& gi) {
  Kiv::throwTypeException(gi.type()->name());
}
void refuseIndex(char const* attribute) {
  Kiv::throwBadIndexAttrException(attribute);
}
void refuseOp(char const* attribute, Op const& op) {
  Kiv::throwOpNotSupportedException(attribute, op.opId(), false);
}
void refuseArgument(char const* procedure) {
  Kiv::throwUnknownArgException(procedure);
}

GenericIf::PtrConst keyValue(Kiv::Name const& key, bool isConst) {
  return wrap<Kiv::Name>(key, isConst);
}
GenericIf::PtrConst keyValue(EpochTableMapEntry const& key, bool isConst) {
  return wrap<EpochTableMapEntry>(key, isConst);
}

// --- The tables ------------------------------------------------------------------------------

namespace {

// The parameter names of a procedure row R, as the row spells them (`"cardName", "hwEpoch"`):
// `list` holds each name, in order, ending with a null.
template <class R>
struct ParamNames {
  static constexpr std::string_view spelled = R::params;
  static constexpr std::size_t count = [] {
    std::size_t quotes = 0;
    for (char c : spelled) quotes += c == '"';
    return quotes / 2;
  }();
  // The names, each ended by a NUL.
  static constexpr auto text = [] {
    std::array<char, spelled.size() + 1> t{};
    std::size_t n = 0;
    bool inside = false;
    for (char c : spelled) {
      if (c == '"') {
        if (inside) t[n++] = '\0';
        inside = !inside;
      } else if (inside) {
        t[n++] = c;
      }
    }
    return t;
  }();
  static constexpr auto list = [] {
    std::array<char const*, count + 1> l{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
      l[i] = &text[at];
      while (text[at] != '\0') ++at;
      ++at;
    }
    return l;
  }();
};

template <class E>
using EntityOf = std::remove_const_t<std::remove_pointer_t<decltype(std::declval<E&>().entity())>>;

// The walk a collection row's `iterator` starts.
template <class E, class R>
using WalkOf = CollectionWalk<E, decltype((std::declval<E&>().*R::iterator)())>;

constexpr Access accessOf(HwEpoch::Access a) {
  return a == HwEpoch::Access::Writable ? Access::Writable : Access::ReadOnly;
}

// The interface's row of table row R (R not a doc row).
template <class GI, class R>
constexpr GenericRow<GI> genericRowOf() {
  using E = EntityOf<GI>;
  if constexpr (R::kind == RowKind::Scalar) {
    return {R::id,
            R::name.data(),
            &scalarOp<GI, typename R::Type, R::get, R::set, accessOf(R::access)>,
            &deliverScalar<GI, GI::kivHandler(AttributeIdConstant<R::id>{})>,
            nullptr,
            nullptr};
  } else if constexpr (R::kind == RowKind::Const) {
    return {R::id,   R::name.data(), &constOp<GI, typename R::Type, R::get>,
            nullptr, nullptr,        nullptr};
  } else if constexpr (R::kind == RowKind::Collection) {
    return {R::id,
            R::name.data(),
            &collectionOp<GI, R::get, R::size>,
            &deliverKeyed<GI, Kiv::Name, R::id, GI::kivHandler(AttributeIdConstant<R::id>{})>,
            nullptr,
            &Iteration<GI, WalkOf<E, R>, R::iterator, NameKeyed>::ops};
  } else if constexpr (R::kind == RowKind::ValueMap) {
    return {R::id,
            R::name.data(),
            &mapOp<GI, R::get, R::is, R::del, R::size, R::iteratorFrom>,
            &deliverKeyed<GI, typename R::Key, R::id, GI::kivHandler(AttributeIdConstant<R::id>{})>,
            nullptr,
            &Iteration<GI, WalkOf<E, R>, R::iterator, EntryKeyed>::ops};
  } else {
    static_assert(R::kind == RowKind::Procedure);
    return {
        R::id,  R::name.data(), &procedureOp<GI, R::procedure>, nullptr, ParamNames<R>::list.data(),
        nullptr};
  }
}

template <class GI, class... R>
constexpr auto genericRowArray(RowList<R...>) {
  constexpr std::size_t n = ((R::kind != RowKind::Doc ? 1 : 0) + ... + 0);
  std::array<GenericRow<GI>, n> rows{};
  std::size_t i = 0;
  auto put = [&]<class Row>() {
    if constexpr (Row::kind != RowKind::Doc) rows[i++] = genericRowOf<GI, Row>();
  };
  (put.template operator()<R>(), ...);
  return rows;
}

template <class GI>
struct GenericRowsOf {
  static constexpr auto rows = genericRowArray<GI>(typename RowsOf<EntityOf<GI>>::type{});
};

}  // namespace

// Each type's rows, in table order (which is id order), made by the compiler from its table.
template <class GI>
std::span<GenericRow<GI> const> genericRows() {
  return GenericRowsOf<GI>::rows;
}

namespace {

// GI's rows by id, made by the compiler: the row of id `first + i` is `byOffset[i]`, null where
// the type has no attribute of that id.
template <class GI>
struct RowTable {
  static constexpr auto const& rows = GenericRowsOf<GI>::rows;
  static constexpr AttributeId first = rows.empty() ? 0 : rows.front().id;
  static constexpr AttributeId count = rows.empty() ? 0 : rows.back().id - first + 1;
  static constexpr auto byOffset = [] {
    std::array<GenericRow<GI> const*, count> index{};
    for (GenericRow<GI> const& row : rows) index[row.id - first] = &row;
    return index;
  }();
  // True when every id from the first to the last has a row (the usual table).
  static constexpr bool dense = rows.size() == count;
  // Whether `id` has a row (ids below the first wrap to large offsets); a dense table's entries
  // need no test.
  [[gnu::always_inline]] static bool has(AttributeId id) noexcept {
    AttributeId const offset = id - first;
    return offset < count && (dense || byOffset[offset]);
  }
};

}  // namespace

// Each row checks a modifying code on a const interface itself, where its request is not the
// plain read; an id without a row goes to the base, which does the same.
template <class GI, class E, class Base>
GenericIf::Ptr GenericIfEngine<GI, E, Base>::attributeOp(GenericIf::AttributeOp const& op,
                                                         GenericIf::PtrConst const& index,
                                                         GenericIf::Ptr const& value) {
  if (RowTable<GI>::has(op.attrId())) {
    GenericRow<GI> const& row = *RowTable<GI>::byOffset[op.attrId() - RowTable<GI>::first];
    return row.op(self(), op, index, value, row);
  }
  return Base::attributeOp(op, index, value);
}

}  // namespace detail

// --- The interface classes ---------------------------------------------------------------------

namespace {

// True when `t` is `type` or one of its ancestors.
bool isTypeOrAncestor(Kiv::Ptr<Kiv::KivType const> const& t, Kiv::KivType const* type) {
  return t && type->isKindOf(t.ptr());
}

// What every entity interface does the same way, for entity type E: the shared operations and
// the construction of its interface `E::GenericIf_`.
template <class E>
struct SharedGenericIf {
  using GI = typename E::GenericIf_;
  using Base = typename EntityBase<E>::type;
  static constexpr bool hasBaseType = !std::is_same_v<Base, Kiv::Entity>;

  // The entity, the flag and the adapter. A derived type's interface makes its base part (with
  // its adapter) first, then its own adapter, which hears the base's changes too; the base's one
  // is switched off.
  static void construct(GI& gi, Kiv::Ptr<E> const& entity) {
    if constexpr (hasBaseType) gi.Base::GenericIf_::kivBaseAdapterRetire();
    gi.Kiv::GenericIf::notifierIs(entity);
  }
  static void destroy(GI& gi) {
    if (gi.adapter()) gi.adapter()->kivReactorAdapterIs(nullptr);
  }
  static void* voidPtrIs(GI const& gi, Kiv::Ptr<Kiv::KivType const> const& t,
                         char const* typeName) {
    if (!isTypeOrAncestor(t, E::_fwkType())) Kiv::throwTypeException(typeName);
    return gi.entity();
  }
  static Kiv::GenericIf::Ptr clone(GI const& gi) {
    Kiv::GenericIf::Ptr c = new GI(gi.entity(), gi.isConst());
    c->hasNotificationActiveIs(true);
    return c;
  }
  // The interface's own adapter only: a derived type's leaves its base's retired.
  static void hasNotificationActiveIs(GI& gi, bool active) {
    if (active == gi.hasNotificationActive()) return;
    gi.Kiv::GenericIf::hasNotificationActiveIs(active);
    gi.adapter()->hasNotificationActiveIs(active);
  }
  static void notifierIs(GI& gi, Kiv::Ptr<Kiv::PtrInterface const> const& notifier) {
    gi.adapter()->notifierIs(notifier);
    gi.Kiv::GenericIf::notifierIs(notifier);
  }
  static void kivDoZombieReactors(GI& gi, bool zombie) {
    if (zombie == gi.isZombie()) return;
    gi.adapter()->kivDoZombieReactors(zombie);
    gi.Kiv::GenericIf::kivDoZombieReactors(zombie);
  }
  static void baseAdapterRetire(GI& gi) {
    gi.adapter()->hasNotificationActiveIs(false);
    gi.adapter()->kivReactorAdapterIs(nullptr);
  }

  // The slot of row R (a type without keyed collections declares no slot at all).
  template <class R, class Adapter>
  static detail::PendingSlot slotAt(Adapter& adapter) {
    return adapter.kivPendingSlot(detail::AttributeIdConstant<R::id>{});
  }
  // The adapter's slot of the keyed collection `id` of T's table (none when it has no such).
  template <class T>
  static detail::PendingSlot slotOf(typename GI::GenericIf_Adapter_& adapter, Kiv::AttributeId id) {
    detail::PendingSlot slot;
    forEachRow<T>([&]<class R>() {
      if constexpr (R::kind == RowKind::Collection || R::kind == RowKind::ValueMap) {
        if (id == R::id) slot = slotAt<R>(adapter);
      }
    });
    return slot;
  }
  // The adapter's slot of each keyed collection of the type and its base.
  static detail::PendingSlot pendingSlot(GI& gi, Kiv::AttributeId id) {
    detail::PendingSlot slot = slotOf<E>(*gi.adapter(), id);
    if constexpr (hasBaseType) {
      if (!slot.count) slot = slotOf<Base>(*gi.adapter(), id);
    }
    return slot;
  }
};

}  // namespace

Kiv::GenericIf::Ptr detail::GenericIfExtras<Status>::genericIfListConstructor(
    Kiv::GenericIf const* list) {
  Kiv::GenericIf::List const& args = Kiv::argumentList(list);
  if (args.empty() || !args[0]) Kiv::throwTypeException("name");
  Kiv::Name const name = Kiv::valueAs<Kiv::Name>(*args[0], detail::descriptorOf<Kiv::Name>());
  if (args.size() > 1) Kiv::throwUnknownArgException("Status");
  Status::Ptr const status = statusFactory(name);
  return Kiv::KivType::genericIf(status.ptr(), false);
}

// The members each interface class declares (HWEPOCH_GENERIC_IF_BASICS), each type's spelled
// here and carried out once, above, for all; and each type's rows.
#define HWEPOCH_ENTITY_TYPE(Type, Base, level, firstId, table, baseTable)                          \
  template std::span<detail::GenericRow<Type::GenericIf_> const>                                   \
  detail::genericRows<Type::GenericIf_>();                                                         \
  template Kiv::GenericIf::Ptr detail::                                                            \
      GenericIfEngine<Type::GenericIf_, Type, detail::GenericIfParentOf<Base>::type>::attributeOp( \
          Kiv::GenericIf::AttributeOp const&, Kiv::GenericIf::PtrConst const&,                     \
          Kiv::GenericIf::Ptr const&);                                                             \
  Type::GenericIf_::GenericIf_(Kiv::Ptr<Type> const& entity, bool isConst)                         \
      : GenericIfEngine(entity, isConst),                                                          \
        adapter_(GenericIf_Adapter_::GenericIf_Adapter_Is(entity, this)) {                         \
    SharedGenericIf<Type>::construct(*this, entity);                                               \
  }                                                                                                \
  Type::GenericIf_::~GenericIf_() {                                                                \
    SharedGenericIf<Type>::destroy(*this);                                                         \
  }                                                                                                \
  Kiv::Ptr<Kiv::KivType const> Type::GenericIf_::type() const {                                    \
    return Type::_fwkType();                                                                       \
  }                                                                                                \
  void* Type::GenericIf_::voidPtrIs(Kiv::Ptr<Kiv::KivType const> const& t) const {                 \
    return SharedGenericIf<Type>::voidPtrIs(*this, t, #Type);                                      \
  }                                                                                                \
  Kiv::GenericIf::Ptr Type::GenericIf_::clone() const {                                            \
    return SharedGenericIf<Type>::clone(*this);                                                    \
  }                                                                                                \
  void Type::GenericIf_::hasNotificationActiveIs(bool active) {                                    \
    SharedGenericIf<Type>::hasNotificationActiveIs(*this, active);                                 \
  }                                                                                                \
  void Type::GenericIf_::notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& notifier) {           \
    SharedGenericIf<Type>::notifierIs(*this, notifier);                                            \
  }                                                                                                \
  void Type::GenericIf_::kivDoZombieReactors(bool zombie) {                                        \
    SharedGenericIf<Type>::kivDoZombieReactors(*this, zombie);                                     \
  }                                                                                                \
  void Type::GenericIf_::kivBaseAdapterRetire() {                                                  \
    SharedGenericIf<Type>::baseAdapterRetire(*this);                                               \
  }                                                                                                \
  detail::PendingSlot Type::GenericIf_::kivPendingSlot(Kiv::AttributeId id) {                      \
    return SharedGenericIf<Type>::pendingSlot(*this, id);                                          \
  }
#include "HwEpoch/Types.def"

}  // namespace HwEpoch
