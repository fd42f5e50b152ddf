// The one engine behind the generic interfaces of the six entity types
// (HwEpoch/generic/GenericIf.h).
//
// Each entity type's attribute table (<Type>.def) is expanded, in GenericIf.cpp, into a table of
// `GenericRow`s: per attribute its id, its name, the function that serves a request on it and,
// for what can change, the function that delivers a deferred notification; per procedure its
// parameter names; per collection the functions of its iterators. The functions are instances of
// a handful of templates (a scalar, a name-keyed collection, a value-keyed map, a procedure),
// so the per-type code is the table alone: no request is decided by a switch written for one
// attribute.
//
// `GenericIfEngine<GI, E, Base>` is the part of `E::GenericIf_` (GI) that walks that table:
// `attributeOp`, the iterator operations and `handleNotification`; a request on
// an id the table does not hold goes to `Base` (the base type's interface, or
// Kiv::GenericIfEntity).
//
// Threads: as the entity (one thread).
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>

#include "HwEpoch/HwEpoch.h"
#include "Kiv/generic/GenericIf.h"

namespace HwEpoch::detail {

using Kiv::AttributeId;
using Kiv::GenericIf;

// The refusals of the request paths, each out of line and cold: building an exception's text
// stays off the paths that succeed.
// The const exception "attempting to modify a const instance".
[[noreturn, gnu::cold, gnu::noinline]] void refuseConst();
// The type exception, text `expected`.
[[noreturn, gnu::cold, gnu::noinline]] void refuseType(char const* expected);
// The type exception naming the type of `gi`, which stands for no entity.
[[noreturn, gnu::cold, gnu::noinline]] void refuseNoEntity(Kiv::GenericIf const& gi);
// The bad-index exception, text `attribute`.
[[noreturn, gnu::cold, gnu::noinline]] void refuseIndex(char const* attribute);
// Operation-not-supported: `attribute`, the code, false.
[[noreturn, gnu::cold, gnu::noinline]] void refuseOp(char const* attribute,
                                                     Kiv::GenericIf::AttributeOp const& op);
// The unknown-argument exception, text `procedure`.
[[noreturn, gnu::cold, gnu::noinline]] void refuseArgument(char const* procedure);

// The write access the generic interface has to a scalar (the `Access` column of a SCALAR row).
enum class Access { Writable, ReadOnly };

// An attribute id as a type (HwEpoch/HwEpoch.h), by which a handler or a slot spelled per
// attribute is reached from a template walking the type's rows.
using HwEpoch::AttributeIdConstant;

// Where an adapter keeps the deferred keyed changes of one collection: the last key (a Kiv::Name
// or an EpochTableMapEntry, by the collection's key type) and their count.
struct PendingSlot {
  void* key = nullptr;
  Kiv::PendingCount* count = nullptr;
};

// What iterating one collection takes; each function works on the collection's own state.
struct IteratorOps {
  std::unique_ptr<GenericIf::IteratorState> (*begin)(Kiv::GenericIfEntity const& gi);
  // Null key: the type exception of the collection's key ("name" or "kiv_index").
  std::unique_ptr<GenericIf::IteratorState> (*at)(Kiv::GenericIfEntity const& gi,
                                                  GenericIf::PtrConst const& key);
  bool (*nonNull)(GenericIf::IteratorState const& state);
  GenericIf::Ptr (*obj)(GenericIf::IteratorState const& state, bool isConst);
  GenericIf::PtrConst (*key)(GenericIf::IteratorState const& state);
  void (*inc)(GenericIf::IteratorState& state);
  std::unique_ptr<GenericIf::IteratorState> (*clone)(GenericIf::IteratorState const& state);
};

// One attribute of a type, for its interface class GI.
template <class GI>
struct GenericRow {
  AttributeId id;
  char const* name;
  // The request's own arguments first and the row last, so that the interface's attributeOp
  // passes them on as it received them and ends in a jump.
  GenericIf::Ptr (*op)(GI& gi, GenericIf::AttributeOp const& op, GenericIf::PtrConst const& index,
                       GenericIf::Ptr const& value, GenericRow const& row);
  // Delivers a deferred notification (`pending` is the attribute's id, or one of the "all"
  // ids); null for what never changes (procedures, constants).
  void (*deliver)(GI& gi, AttributeId pending);
  // The parameter names of a procedure, in order, ending with a null; null for attributes.
  char const* const* params;
  IteratorOps const* iteration;
};

// The rows of GI's own attributes, in id order (defined in GenericIf.cpp).
template <class GI>
std::span<GenericRow<GI> const> genericRows();

// GI's rows by id, built once per type from genericRows<GI>(): the row of id `first + i` is
// `byOffset[i]`, null where the type has no attribute of that id. A type's ids are a short
// run, so the index is small; it lives until the process ends, as the interfaces that read it
// may.
template <class GI>
struct RowIndex {
  std::span<GenericRow<GI> const> rows;  // in id order
  AttributeId first = 0;
  AttributeId count = 0;
  std::unique_ptr<GenericRow<GI> const*[]> byOffset;

  // The row of `id`, or null (ids below the first wrap to large offsets).
  [[gnu::always_inline]] GenericRow<GI> const* find(AttributeId id) const noexcept {
    AttributeId const offset = id - first;
    return offset < count ? byOffset[offset] : nullptr;
  }
};

template <class GI>
RowIndex<GI> const& rowIndex() {
  static RowIndex<GI> const* const index = [] {
    auto* r = new RowIndex<GI>;
    r->rows = genericRows<GI>();
    if (r->rows.empty()) return r;
    AttributeId low = r->rows.front().id;
    AttributeId high = low;
    for (GenericRow<GI> const& row : r->rows) {
      low = std::min(low, row.id);
      high = std::max(high, row.id);
    }
    r->first = low;
    r->count = high - low + 1;
    r->byOffset = std::make_unique<GenericRow<GI> const*[]>(r->count);
    for (GenericRow<GI> const& row : r->rows) r->byOffset[row.id - low] = &row;
    return r;
  }();
  return *index;
}

// A key as a value: a Kiv::Name or an EpochTableMapEntry.
GenericIf::PtrConst keyValue(Kiv::Name const& key, bool isConst);
GenericIf::PtrConst keyValue(EpochTableMapEntry const& key, bool isConst);

// The part of every entity interface that holds the entity (null when it was made on an object
// of another type).
class EntityGenericIfRoot : public Kiv::GenericIfEntity {
 public:
  EntityGenericIfRoot(Kiv::Ptr<Kiv::Entity> entity, bool isConst) noexcept
      : GenericIfEntity(isConst), entity_(std::move(entity)) {}
  Kiv::Entity* kivEntity() const noexcept override { return entity_.ptr(); }
  // The same, without a virtual call (the engine's path).
  Kiv::Entity* rootEntity() const noexcept { return entity_.ptr(); }
  // The most derived adapter's slot for a keyed collection of the interface's type.
  virtual PendingSlot kivPendingSlot(AttributeId id) = 0;

  // A scalar changed: deferred, or told to the reactors at once.
  void scalarChanged(AttributeId id) {
    if (kivOnAttribute(id, nullptr)) return;
    actsm();
    onAttribute(id);
  }
  // The member or entry under `key` changed: the key goes into the adapter's slot first, then
  // the change is deferred or told at once with the key as a value.
  template <class Key>
  void keyedChanged(AttributeId id, Key const& key) {
    PendingSlot const slot = kivPendingSlot(id);
    if (slot.key) *static_cast<Key*>(slot.key) = key;
    if (kivOnAttribute(id, slot.count)) return;
    actsm();
    onAttribute(id, keyValue(key, isConst()));
  }

 private:
  Kiv::Ptr<Kiv::Entity> entity_;
};

// The table-walking operations of E::GenericIf_ (GI), over Base.
template <class GI, class E, class Base>
class GenericIfEngine : public Base {
 public:
  using Base::Base;

  // The entity, typed; null when none.
  E* entity() const noexcept { return static_cast<E*>(this->rootEntity()); }

  // The request on the row of its id (found in a table the compiler made), or on the base.
  // Defined with the rows, in GenericIf.cpp, which makes every type's interface.
  GenericIf::Ptr attributeOp(GenericIf::AttributeOp const& op, GenericIf::PtrConst const& index,
                             GenericIf::Ptr const& value) override;

  GenericIf::AttributeIteratorConst attributeIteratorConst(AttributeId id) const override {
    IteratorOps const* ops = iteration(id);
    if (!ops) return Base::attributeIteratorConst(id);
    return {GenericIf::PtrConst(this), id, ops->begin(*this)};
  }
  GenericIf::AttributeIteratorConst attributeIteratorKeyConst(
      AttributeId id, GenericIf::PtrConst const& key) const override {
    IteratorOps const* ops = iteration(id);
    if (!ops) return Base::attributeIteratorKeyConst(id, key);
    return {GenericIf::PtrConst(this), id, ops->at(*this, key)};
  }
  GenericIf::Ptr attributeIterator_iterObj(GenericIf::AttributeIteratorConst const& it) override {
    return static_cast<GenericIfEngine const*>(this)->attributeIterator_iterObj(it);
  }
  GenericIf::Ptr attributeIterator_iterObj(
      GenericIf::AttributeIteratorConst const& it) const override {
    IteratorOps const* ops = iteration(it.attrId());
    if (!ops) return Base::attributeIterator_iterObj(it);
    return it.state() ? ops->obj(*it.state(), this->isConst()) : nullptr;
  }
  GenericIf::Ptr attributeIterator_iterInc(
      GenericIf::AttributeIteratorConst const& it) const override {
    IteratorOps const* ops = iteration(it.attrId());
    if (!ops) return Base::attributeIterator_iterInc(it);
    if (it.state()) ops->inc(*it.state());
    return nullptr;
  }
  GenericIf::PtrConst attributeIterator_iterKey(
      GenericIf::AttributeIteratorConst const& it) const override {
    IteratorOps const* ops = iteration(it.attrId());
    if (!ops) return Base::attributeIterator_iterKey(it);
    return it.state() ? ops->key(*it.state()) : nullptr;
  }
  GenericIf::AttributeIteratorConst attributeIterator_iterClone(
      GenericIf::AttributeIteratorConst const& it) const override {
    IteratorOps const* ops = iteration(it.attrId());
    if (!ops) return Base::attributeIterator_iterClone(it);
    return {it.source(), it.attrId(), it.state() ? ops->clone(*it.state()) : nullptr};
  }
  bool attributeIterator_nonNull(GenericIf::AttributeIteratorConst const& it) const override {
    IteratorOps const* ops = iteration(it.attrId());
    if (!ops) return Base::attributeIterator_nonNull(it);
    return it.state() && ops->nonNull(*it.state());
  }

  // Delivers what the configuration deferred for this interface (see Kiv::ActivityConfig).
  void handleNotification(Kiv::ActivityConfig* config) override {
    Kiv::ActivityConfig* const kept = this->actsm();
    AttributeId const pending = this->kivPendingAttributeId();
    this->kivPendingAttributeIdIs(Kiv::kNoAttributePending);
    bool const all =
        pending == Kiv::kAllAttributesPending || pending == Kiv::kAllAttributesWholePending;
    GenericRow<GI> const* row = all ? nullptr : rows_.find(pending);
    if (!row) {
      // Another type's id (a base's) or all of them: the base class first.
      this->kivPendingAttributeIdIs(pending);
      Base::handleNotification(config);
      if (!all) return;
    }
    if (row) {
      if (row->deliver) row->deliver(self(), pending);
      return;
    }
    for (GenericRow<GI> const& r : rows_.rows) {
      if (!r.deliver) continue;
      if (!this->redispatch(kept)) return;
      r.deliver(self(), pending);
    }
  }

 protected:
  GI& self() noexcept { return static_cast<GI&>(*this); }

 private:
  IteratorOps const* iteration(AttributeId id) const {
    GenericRow<GI> const* row = rows_.find(id);
    return row ? row->iteration : nullptr;
  }

  // The type's index, taken once per interface: the request path then reads it from the
  // interface itself (reaching it otherwise costs a guarded static and, for the table, a call
  // across the library's linkage table).
  RowIndex<GI> const& rows_ = rowIndex<GI>();
};

// The part every adapter shares: the back link to its interface, the switches, and the
// forwarding of the framework's slots. `Reactor` is the type's X::Notifiee.
template <class GI, class Reactor>
class GenericIfAdapterBase : public Reactor {
 public:
  GenericIfAdapterBase(Kiv::Ptr<Kiv::Entity> const& entity, GI* owner) : owner_(owner) {
    this->notifierIs(entity);
  }

  // The interface this adapter acts for, counted; null once the interface went.
  Kiv::Ptr<GI> kivReactorAdapter() const { return owner_; }
  GI* kivRawReactor() const noexcept { return owner_; }
  Kiv::PtrInterface const* kivReactor() const override {
    return owner_ ? static_cast<Kiv::PtrInterface const*>(owner_) : this;
  }
  void kivReactorAdapterIs(GI* owner) noexcept { owner_ = owner; }

  bool hasNotificationActive() const noexcept { return active_; }
  // Off takes the adapter out of the entity's list (remembering whether it was in); on puts it
  // back if it was.
  void hasNotificationActiveIs(bool active) {
    if (active == active_) return;
    active_ = active;
    if (!active) {
      wasRegistered_ = this->isRegisteredNotifiee();
      this->isRegisteredNotifieeIs(false);
    } else if (wasRegistered_) {
      this->isRegisteredNotifieeIs(true);
    }
  }
  bool isZombie() const noexcept { return zombie_; }
  void kivDoZombieReactors(bool zombie) {
    if (zombie == zombie_) return;
    zombie_ = zombie;
    if (zombie) {
      hasNotificationActiveIs(false);
    } else if (this->notifier()) {
      hasNotificationActiveIs(true);
    }
  }

  void onNotificationException(AttributeId id) override {
    forward([id](GI& o) { o.onNotificationException(id); });
  }
  void onZeroReferences() override {
    forward([](GI& o) { o.onZeroReferences(); });
    hasNotificationActiveIs(false);
  }

 protected:
  // Calls `fn(owner)` unless the adapter is marked for deletion or its interface went; the
  // interface is held for the length of the call, so a handler may drop the last reference.
  template <class Fn>
  void forward(Fn&& fn) {
    if (zombie_ || !owner_) return;
    Kiv::Ptr<GI> const o = owner_;
    fn(*o);
  }

 private:
  GI* owner_;  // back link; the interface clears it when it goes
  bool active_ = false;
  bool wasRegistered_ = true;
  bool zombie_ = false;
};

}  // namespace HwEpoch::detail
