/*
 * Ties an entity to attribute logs by keeping three things in step: the demuxer's registration of
 * an adapter under its entity id, the adapter's reactors on the entity's list, and the adapter's
 * plain link to the entity. A new adapter takes an anchored or fresh id and enters the demuxer;
 * the entity later finds it by walking its own reactor list back to the adapters. Leaving a
 * demuxer may drop the last reference, so the adapter methods that do so hold a `keep` pointer
 * until they return. Streaming starts in `doThis`, which hands the walk to the demuxer.
 */
#include "Kiv/attrlog/StreamAdapter.h"

#include <algorithm>
#include <typeinfo>

#include "Kiv/attrlog/Demuxer.h"

namespace Kiv {

// The check comes before the cast, so no `SyncMode` outside the enum is made: 2 converts, 3
// throws.
StreamAdapter::SyncMode StreamAdapter::SyncModeInstance(U32 value) {
  if (value >= kSyncModeCount) throwRangeException(format("StreamAdapter::SyncMode: %u", value));
  return SyncMode(value);
}

// --- Message channel -------------------------------------------------------------------------

namespace MsgChannel {

namespace {
// Initial-exec, as the exception scopes' (Kiv/core/Exception.h): every adapter made asks it.
thread_local DeserializingEidAnchor* innermostAnchor __attribute__((tls_model("initial-exec"))) =
    nullptr;
}  // namespace

// Anchors form a per-thread stack linked through `outer_`. They must go in reverse order of their
// making and on the same thread, since the destructor puts `outer_` back without checking that
// this anchor is the innermost.
DeserializingEidAnchor::DeserializingEidAnchor(EntityId eid, Entity const* parent)
    : eid_(eid), parent_(parent), outer_(innermostAnchor) {
  innermostAnchor = this;
}

DeserializingEidAnchor::~DeserializingEidAnchor() {
  innermostAnchor = outer_;
}

// Searches from the innermost anchor outwards. With (e1, P) outside (e2, Q), a lookup for P passes
// over e2 and gives e1, so an adapter made for an unrelated parent does not take the id of the
// member being created.
EntityId DeserializingEidAnchor::eidFor(Entity const* parent) noexcept {
  for (DeserializingEidAnchor const* a = innermostAnchor; a; a = a->outer_) {
    if (a->parent_ == parent) return a->eid_;
  }
  return EntityId();
}

}  // namespace MsgChannel

// --- The base adapter ------------------------------------------------------------------------

Entity::KivNboAttrLogSa::KivNboAttrLogSa(Flags flags, Entity* notifier,
                                         Kiv::Ptr<NboAttrLog::Out> const& out,
                                         MsgChannel::Constrainer::KivEntry* channelEntry)
    : StreamAdapter(flags & ~kTransientConditions),
      notifier_(notifier),
      out_(out),
      channelEntry_(channelEntry) {
  // With no log, the id stays null and nothing is registered. The transient bits of `flags` are
  // already masked off, so flags copied from an active or stale adapter do not carry that state
  // over.
  if (!out_) return;
  EntityId eid =
      MsgChannel::DeserializingEidAnchor::eidFor(notifier ? notifier->parent() : nullptr);
  Demuxer* d = out_->demuxer();
  // Only a fresh id needs the demuxer, hence the throw just here. An anchored id is kept even when
  // the demuxer is gone; the adapter then has an id but no registration.
  if (eid.isNull()) {
    if (!d) throw EntityIdUnavailableException("no entity id: the attribute log is gone");
    entityId_ = d->entityIdNewFor(this);
    return;
  }
  entityId_ = eid;
  if (d) d->reactorIs(eid, this);
}

// Others may still hold references to the reactors, so each is detached rather than just released.
// Its link is cleared first: from then on a call arriving at the reactor finds no adapter instead
// of one being destroyed.
Entity::KivNboAttrLogSa::~KivNboAttrLogSa() {
  for (Kiv::Ptr<Entity::NotifieeConst> const& r : kivReactors()) {
    if (NboAttrLogSaReactorLink* link = r->kivReactorLink()) {
      link->kivReactorAdapterIs(nullptr);
    }
    r->isRegisteredNotifieeIs(false);
    r->notifierIs(nullptr);
  }
  for (Kiv::Ptr<Entity::NotifieeConst>& r : inlineReactors_) r = nullptr;
  moreReactors_.clear();
  flowOut_ = nullptr;
}

// The old registration is left while `entityId_` still holds the old id, because that id is its
// key. Only a registration that is this adapter's own is removed. A null `demuxer` changes the id
// and registers nowhere.
void Entity::KivNboAttrLogSa::doEntityIdIs(EntityId eid, Demuxer* demuxer, bool replace) {
  Kiv::Ptr<KivNboAttrLogSa> keep(this);
  if (Demuxer* old = streamDemuxer();
      old && old->reactor(entityId_) == this && !(eid == entityId_)) {
    old->reactorUnregister(entityId_);  // the flow-out goes along
  }
  entityId_ = eid;
  if (!demuxer) return;
  // Without `replace`, another holder of `eid` keeps its registration. This adapter then carries
  // the same id unregistered, which is why other methods compare `reactor(entityId_)` with `this`
  // before they remove anything.
  if (!replace) {
    if (KivNboAttrLogSa* held = demuxer->reactor(eid); held && held != this) return;
  }
  demuxer->reactorIs(eid, this);
}

void Entity::KivNboAttrLogSa::kivReactorIs(Kiv::Ptr<Entity::NotifieeConst> const& reactor) {
  std::size_t const count = kivReactors().size();
  // The limit matches the 64 bits of `reactorsWereRegistered_`, which has one bit for each reactor
  // index.
  if (count == kMaxReactors) {
    throwRangeException(format("an adapter holds at most %zu reactors", kMaxReactors));
  }
  if (count < std::size(inlineReactors_)) {
    inlineReactors_[inlineReactorCount_++] = reactor;
  } else {
    // `kivReactors()` reads either the array or the vector, never both, so the third reactor moves
    // everything: room for 4 is reserved, the two inline ones are copied in order, the third is
    // appended, and the array is emptied.
    if (moreReactors_.empty()) {
      moreReactors_.reserve(2 * count);
      for (Kiv::Ptr<Entity::NotifieeConst>& r : inlineReactors_) moreReactors_.push_back(r);
    }
    moreReactors_.push_back(reactor);
    for (Kiv::Ptr<Entity::NotifieeConst>& r : inlineReactors_) r = nullptr;
    inlineReactorCount_ = 0;
  }
  // The notifier is set before the reactor is marked registered, so that registration finds the
  // entity whose list it joins.
  if (notifier_) {
    if (NboAttrLogSaReactorLink* link = reactor->kivReactorLink()) {
      link->kivAdapterNotifierIs(notifier_);
    } else {
      reactor->notifierIs(notifier_);
    }
  }
  reactor->isRegisteredNotifieeIs(true);
}

// Records who was on the list before taking them off: with three reactors and the second already
// off, the mask is binary 101, or 5. The early return matters, as a second pass would find all of
// them off and overwrite the mask with 0.
void Entity::KivNboAttrLogSa::kivReactorsUnregister() {
  if (reactorsUnregistered_) return;
  reactorsUnregistered_ = true;
  reactorsWereRegistered_ = 0;
  std::span<Kiv::Ptr<Entity::NotifieeConst> const> const reactors = kivReactors();
  for (std::size_t i = 0; i < reactors.size(); ++i) {
    if (reactors[i]->isRegisteredNotifiee()) reactorsWereRegistered_ |= U64(1) << i;
    reactors[i]->isRegisteredNotifieeIs(false);
  }
}

// Puts back only the reactors whose bit is set, so one that was off before stays off. Reactors are
// only ever appended, so bit i still means the same reactor; one added in between has no bit and
// is left as it is.
void Entity::KivNboAttrLogSa::kivReactorsReregister() {
  if (!reactorsUnregistered_) return;
  reactorsUnregistered_ = false;
  std::span<Kiv::Ptr<Entity::NotifieeConst> const> const reactors = kivReactors();
  for (std::size_t i = 0; i < reactors.size(); ++i) {
    if (reactorsWereRegistered_ & (U64(1) << i)) reactors[i]->isRegisteredNotifieeIs(true);
  }
  reactorsWereRegistered_ = 0;
}

// The notifier is cleared first, so whatever runs during the removal sees no entity. The
// comparison with `this` protects another adapter registered under the same id.
void Entity::KivNboAttrLogSa::onZeroReferences() {
  Kiv::Ptr<KivNboAttrLogSa> keep(this);
  notifier_ = nullptr;
  if (Demuxer* d = streamDemuxer(); d && d->reactor(entityId_) == this) d->reactorDel(entityId_);
}

void Entity::KivNboAttrLogSa::onNotificationException(AttributeId) {
  ++notificationExceptions_;
}

bool Entity::KivNboAttrLogSa::prepareImmediateTransmission(AttributeId, bool bufferShort) {
  return !bufferShort && !isHoldingWrites() && continueFlowOut();
}

// The conversion lasts: later calls return true at the first test, and member adapters given this
// adapter's flags afterwards are writable too.
bool Entity::KivNboAttrLogSa::convertedToWritable(bool) {
  if (!isReadOnlyMount()) return true;
  if (!hasFlag(kConvertibleMount)) return false;
  flagIs(kReadOnlyMount, false);
  return true;
}

void Entity::KivNboAttrLogSa::doThrowReadOnly(String8 const& attributeName) const {
  String8 const where = notifier_ ? notifier_->fullName() : String8("an entity that is gone");
  throw ReadOnlyException("attribute " + attributeName + " of " + where +
                          " is read-only on this mount");
}

// Falls back to the number when the entity is gone or has no name for the attribute, so id 300 is
// reported as "300".
void Entity::KivNboAttrLogSa::doThrowReadOnly(AttributeId id) const {
  String8 name = notifier_ ? notifier_->attributeString(id) : String8();
  if (name.empty()) name = format("%u", id);
  doThrowReadOnly(name);
}

void Entity::KivNboAttrLogSa::sendTransactionMarker(AttributeId id, AttrTransactionType type,
                                                    U32 n) {
  if (out_) out_->transactionMarkerIs(entityId_, id, type, n);
}

void Entity::KivNboAttrLogSa::doThis() {
  Demuxer* d = streamDemuxer();
  if (!d) return;
  // The conditions under which the walk writes every attribute it meets: what stops it then is
  // only the log's room, which the walk asks before each record.
  constexpr Flags kWriteStoppers = kSuppressed | kActive | kPaused | kPeerPaused | kReadOnlyMount |
                                   kHoldingWrites | kFlowOutPending | kWalkingDirectly;
  // Both the `flowOut_` pointer and the pending flag must be clear, since a direct walk beside an
  // existing flow-out would leave two walks over one entity.
  if (!flowOut_ && notifier_ && isLive() && !hasFlag(kWriteStoppers) && walksDirectly() &&
      d->directWalks() && continueFlowOut()) {
    d->runDirectWalk(this);
    return;
  }
  // Start 0 means from the first attribute. The anchor covers the run because a flow-out is now
  // pending, and the walk's own writes must go out directly instead of being left to that
  // flow-out.
  d->createFlowOut(this, ConnectDesc(), false, 0);
  HandlingScheduledFlowOutAnchor anchor(this);
  d->runFlowOut(this);
}

void Entity::KivNboAttrLogSa::doSerializeOrphan() {
  doThis();
}

Kiv::Ptr<NboAttrLog::FlowOut> Entity::KivNboAttrLogSa::flowOutIs(
    Kiv::Ptr<NboAttrLog::Out> const& out, ConnectDesc const&, bool, AttributeId start) {
  return new NboAttrLog::FlowOut(out, start);
}

// Nothing is written at this level; 0 reports the walk as finished, and the stalled mark is
// cleared so the flow-out does not look as if it were still waiting.
AttributeId Entity::KivNboAttrLogSa::handleAttrFlowOut(AttributeId) {
  if (flowOut_) flowOut_->stalledIs(false);
  return 0;
}

void Entity::KivNboAttrLogSa::freeResyncState(NboAttrLog::FlowOut*) {}

void Entity::KivNboAttrLogSa::doNotification(AttributeId, Name const&) {}

// The old demuxer is reached through `out_` and the registration through `entityId_`, so both are
// used before either is overwritten. The id is then reset, as it belonged to the old log. Moving
// to the same log changes nothing, id included; moving to null leaves the reactors as they are.
void Entity::KivNboAttrLogSa::doRemountSelf(Kiv::Ptr<NboAttrLog::Out> const& out) {
  Kiv::Ptr<KivNboAttrLogSa> keep(this);
  if (out == out_) return;
  if (Demuxer* old = streamDemuxer()) {
    old->flowOutDel(this);
    if (old->reactor(entityId_) == this) old->reactorUnregister(entityId_);
  }
  out_ = out;
  entityId_ = EntityId();
  if (!out_) return;
  if (Demuxer* d = out_->demuxer()) {
    entityId_ = d->entityIdNew();
    d->reactorIs(entityId_, this);
  }
  kivReactorsReregister();
}

// Every bit under the notification mask is overwritten, including those the child had set for
// itself, while its transient conditions stay. The qualified call skips overrides of `syncModeIs`:
// the mode is only stored and no type-specific reaction runs.
void Entity::KivNboAttrLogSa::doFixChildFlags(KivNboAttrLogSa* child) const {
  child->notificationFlagsIs(notificationFlags());
  child->StreamAdapter::syncModeIs(syncMode());
}

void Entity::KivNboAttrLogSa::handleAttrDeserialization(AttributeId id, unsigned int size,
                                                        Kiv::Ptr<NboAttrLog::In> const& in) {
  doBaseKivNboAttrLogSaMsg(id, size, in);
}

void Entity::KivNboAttrLogSa::doBaseKivNboAttrLogSaMsg(AttributeId, unsigned int,
                                                       Kiv::Ptr<NboAttrLog::In> const&) {
  if (Demuxer* d = streamDemuxer()) d->unknownAttributeRecordsInc();
}

// An abort or close ends the flow-in only when it is for the same attribute: a close for 300
// leaves a flow-in on 301 in place.
void Entity::KivNboAttrLogSa::handleAttrTransaction(AttributeId id, AttrTransactionType type, U32) {
  if (type == attrTransactionOpen) return;
  Demuxer* d = streamDemuxer();
  if (!d) return;
  if (NboAttrLog::FlowIn* f = d->flowIn(entityId_); f && f->aid() == id) d->flowInDel(entityId_);
}

void Entity::KivNboAttrLogSa::kivFlowOutIs(Kiv::Ptr<NboAttrLog::FlowOut> const& f) {
  flowOut_ = f;
}

// --- Dir -------------------------------------------------------------------------------------

Kiv::Ptr<Entity> Dir::entry(Name const& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : it->second.entity;
}

// Replacing the entity of an existing entry keeps its framework value; a new entry starts at 0.
void Dir::entryIs(Name const& name, Kiv::Ptr<Entity> const& entity) {
  entries_[name].entity = entity;
}

void Dir::entryDel(Name const& name) {
  entries_.erase(name);
}

U32 Dir::entryValue(Name const& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? 0 : it->second.value;
}

// An absent name is ignored, so no slot without an entity comes into being.
void Dir::entryValueIs(Name const& name, U32 value) {
  auto it = entries_.find(name);
  if (it != entries_.end()) it->second.value = value;
}

// --- The entity's side of replication --------------------------------------------------------

// The adapter a reactor acts for, or null. An adapter's own reactor says so through its link;
// of another reactor only one that acts for another object than itself is asked with a cast.
Entity::KivNboAttrLogSa* kivAdapterOf(Entity::NotifieeConst const* r) {
  // A reactor with a link is answered from the link alone, even when that is null because its
  // adapter has gone.
  if (NboAttrLogSaReactorLink const* link = r->kivReactorLink()) return link->kivReactorAdapter();
  PtrInterface const* actor = r->kivReactor();
  if (actor == r) return nullptr;
  return const_cast<Entity::KivNboAttrLogSa*>(dynamic_cast<Entity::KivNboAttrLogSa const*>(actor));
}

bool kivActsForAdapter(Entity::NotifieeConst const* r) {
  return kivAdapterOf(r) != nullptr;
}

namespace {

bool logIsReady(Entity::KivNboAttrLogSa const* a) {
  return a->nboAttrLogOut() && a->nboAttrLogOut()->isConnected();
}

}  // namespace

// An adapter with several reactors turns up once for each, so repeats are dropped: reactors of A,
// A, B give A, B. The pointers are plain and keep no adapter alive.
std::vector<Entity::KivNboAttrLogSa*> Entity::kivStreamAdapters() const {
  std::vector<KivNboAttrLogSa*> result;
  kivForEachReactor([&result](NotifieeConst* r) {
    KivNboAttrLogSa* adapter = kivAdapterOf(r);
    if (adapter && std::find(result.begin(), result.end(), adapter) == result.end()) {
      result.push_back(adapter);
    }
  });
  return result;
}

namespace {

// The first adapter among the entity's reactors, in list order, for which `pick` answers true,
// or null. Walks the list in place: a lookup makes no copy of it.
template <class Pick>
Entity::KivNboAttrLogSa* firstAdapter(Entity const& entity, Pick&& pick) {
  Entity::KivNboAttrLogSa* found = nullptr;
  entity.kivForEachReactor([&](Entity::NotifieeConst* r) {
    // The walk still visits the remaining reactors, but `pick` is not called again after it has
    // answered true.
    if (found) return;
    if (Entity::KivNboAttrLogSa* a = kivAdapterOf(r); a && pick(a)) found = a;
  });
  return found;
}

}  // namespace

// A null `out` asks for any adapter with a unified id on a connected log. Otherwise an adapter
// bound to exactly `out` wins, connected or not. Failing that, the unified ids of the entity's
// adapters on other logs are looked up in the demuxer of `out`.
Ptr<Entity::KivNboAttrLogSa> Entity::kivNboAttrLogSa(Ptr<NboAttrLog::Out> const& out) {
  if (reactorCount_ == 0) return nullptr;  // no reactor listed: no adapter (a new member's case)
  if (!out) {
    return firstAdapter(
        *this, [](KivNboAttrLogSa* a) { return a->hasUnifiedEntityId() && logIsReady(a); });
  }
  if (KivNboAttrLogSa* bound =
          firstAdapter(*this, [&out](KivNboAttrLogSa* a) { return a->nboAttrLogOut() == out; })) {
    return bound;
  }
  Demuxer* d = globalNboAttrLogDemuxerManager().demuxFor(out);
  if (!d || reactorCount_ == 0) return nullptr;
  KivNboAttrLogSa* held = nullptr;
  // The adapter `firstAdapter` returns is only the one whose id led to the match; the wanted one
  // is `h`, kept in `held`. Its notifier is checked because that id may be registered there for a
  // different entity.
  firstAdapter(*this, [&](KivNboAttrLogSa* a) {
    if (!a->hasUnifiedEntityId()) return false;
    KivNboAttrLogSa* h = d->reactor(a->entityId());
    if (!h || h->notifier() != this) return false;
    held = h;
    return true;
  });
  return held;
}

Ptr<Entity::KivNboAttrLogSa const> Entity::kivNboAttrLogSa(Ptr<NboAttrLog::Out> const& out) const {
  return const_cast<Entity*>(this)->kivNboAttrLogSa(out);
}

ValidPtr<Entity::KivNboAttrLogSa> Entity::kivNboAttrLogSaIs(
    U32 flags, Ptr<NboAttrLog::Out> const& out, MsgChannel::Constrainer::KivEntry* channelEntry) {
  if (!out) throwRangeException("null ValidPtr");
  if (Ptr<KivNboAttrLogSa> existing = kivNboAttrLogSa(out)) {
    KivNboAttrLogSa const& bound = *existing;
    // Only an adapter of exactly the base class is reused, with its notification flags updated and
    // its own channel entry kept. One of a derived type is removed and a base adapter takes its
    // place.
    if (typeid(bound) == typeid(KivNboAttrLogSa)) {
      existing->notificationFlagsIs(flags);
      return existing;
    }
    kivNboAttrLogSaDel(out);
  }
  // The constructor strips the notification-active condition from `flags`, so it has to be
  // switched on afterwards, once the reactor is attached.
  Ptr<KivNboAttrLogSa> a = new KivNboAttrLogSa(flags, this, out, channelEntry);
  a->kivReactorIs(new NboAttrLogSaReactor<Entity::NotifieeConst>(a.ptr()));
  a->hasNotificationActiveIs(true);
  return a;
}

// The returned pointer keeps the adapter alive after the demuxer has let go of it; null means
// there was nothing to remove.
Ptr<Entity::KivNboAttrLogSa> Entity::kivNboAttrLogSaDel(Ptr<NboAttrLog::Out> const& out) {
  Demuxer* d = globalNboAttrLogDemuxerManager().demuxFor(out);
  if (!d) return nullptr;
  Ptr<KivNboAttrLogSa> a = kivNboAttrLogSa(out);
  if (a) d->reactorDel(a->entityId());
  return a;
}

// Finds a different adapter of this entity that is ready to send. When `adapter` has a channel
// entry, the other must share that same entry object; with no adapter or no entry, the first ready
// one with a unified id is taken.
Ptr<Entity::KivNboAttrLogSa> Entity::kivNboAttrLogSaForMsgChannel(
    KivNboAttrLogSa const* adapter) const {
  return firstAdapter(*this, [adapter](KivNboAttrLogSa* a) {
    if (a == adapter || !a->hasUnifiedEntityId() || !logIsReady(a)) return false;
    return !adapter || !adapter->channelEntry() || a->channelEntry() == adapter->channelEntry();
  });
}

}  // namespace Kiv
