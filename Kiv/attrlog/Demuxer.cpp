#include "Kiv/attrlog/Demuxer.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "Kiv/types/KivType.h"

namespace Kiv {

namespace {

// The process id, asked of the system once (it is a system call) and again after a fork.
std::atomic<U32> cachedPid{0};
U32 processId() {
  U32 pid = cachedPid.load(std::memory_order_relaxed);
  if (pid == 0) {
    static bool const registered =
        ::pthread_atfork(nullptr, nullptr, [] { cachedPid.store(0); }) == 0;
    (void)registered;
    pid = U32(::getpid());
    cachedPid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

}  // namespace

DemuxerManager& globalNboAttrLogDemuxerManager() {
  static DemuxerManager* manager = new DemuxerManager;  // process lifetime
  return *manager;
}

Demuxer* DemuxerManager::demuxFor(NboAttrLog::Out const* out) const {
  if (!out || !out->log()) return nullptr;
  return &out->log()->demuxer();
}

Demuxer* DemuxerManager::demuxFor(NboAttrLog::In const* in) const {
  if (!in || !in->log()) return nullptr;
  return &in->log()->demuxer();
}

Demuxer::Demuxer(NboAttrLog* log) : log_(log) {
  globalNboAttrLogDemuxerManager().demuxers_.push_back(this);
}

Demuxer::~Demuxer() {
  stage_ = stageClosing;
  std::erase(globalNboAttrLogDemuxerManager().demuxers_, this);
  while (!scheduled_.empty()) flowOutDel(scheduled_.front().ptr());
  // Adapters go before the entities of create records, so that those leave without adapters.
  // Released in the order their ids were given (for the ids of this process), which is the
  // order the adapters and most of their entities were made in: a log bound to a large tree
  // then releases it front to back, not in the scattered order of the table.
  forgetFound();
  auto adapters = adapters_.takeAll();
  std::sort(adapters.begin(), adapters.end(), [](auto const& a, auto const& b) {
    return std::pair(a.first.word1, a.first.word0) < std::pair(b.first.word1, b.first.word0);
  });
  for (auto& held : adapters) held.second = nullptr;
  adapters.clear();
  flowIns_.clear();
  auto roots = std::move(roots_);
  roots_.clear();
}

Entity::KivNboAttrLogSa* Demuxer::reactorFound(EntityId eid) const {
  Ptr<Entity::KivNboAttrLogSa> const* held = adapters_.find(eid);
  if (!held || !*held) return nullptr;
  foundId_ = eid;
  found_ = held->ptr();
  return found_;
}

void Demuxer::reactorIs(EntityId eid, Entity::KivNboAttrLogSa* adapter) {
  if (stage_ == stageClosing) return;
  forgetFound();
  auto [held, made] = adapters_.slotFor(eid);
  if (made || held.ptr() == adapter) {
    held = adapter;  // nothing else runs here: no release, no call out
    return;
  }
  Ptr<Entity::KivNboAttrLogSa> keep = adapter;
  Ptr<Entity::KivNboAttrLogSa> old = held;
  flowOutDel(old.ptr());
  old->kivReactorsUnregister();
  // The calls above may have changed the map (and looked adapters up).
  adapters_[eid] = keep;
  forgetFound();
}

void Demuxer::reactorDel(EntityId eid) {
  forgetFound();
  Ptr<Entity::KivNboAttrLogSa> const old = adapters_.erase(eid);
  if (!old) return;
  flowOutDel(old.ptr());
  flowInDel(eid);
  old->kivReactorsUnregister();
}

EntityId Demuxer::entityIdNewFor(Entity::KivNboAttrLogSa* adapter) {
  if (stage_ == stageClosing) return entityIdNew();              // registers nothing, as reactorIs
  if (adapters_.size() >= entityIdLimit_) return entityIdNew();  // refused there
  U32 const pid = processId();
  for (;;) {
    U32 const serial = nextSerial_;
    nextSerial_ = serial >= kMaxEntitySerial ? 1 : serial + 1;
    EntityId const eid((serial << 1) | 1u, pid);
    auto [held, made] = adapters_.slotFor(eid);
    if (!made) continue;  // held by another adapter: passed over
    forgetFound();
    held = adapter;
    return eid;
  }
}

EntityId Demuxer::entityIdNew() {
  if (adapters_.size() >= entityIdLimit_) {
    throw EntityIdUnavailableException(
        format("no entity id left on the attribute log to %s (%zu in use)",
               log_ ? log_->connection()->peerName().charPtr() : "nothing", adapters_.size()));
  }
  // Fewer than kMaxEntitySerial ids are registered (the map could not hold that many), so a free
  // serial is found; after a wrap the ones still held are passed over.
  U32 const pid = processId();
  for (;;) {
    U32 const serial = nextSerial_;
    nextSerial_ = serial >= kMaxEntitySerial ? 1 : serial + 1;
    EntityId const eid((serial << 1) | 1u, pid);
    if (!adapters_.find(eid)) return eid;
  }
}

bool Demuxer::checkEphemeralEntityDeletion(Entity* entity, EntityId eid, bool) {
  bool dropped = false;
  if (Entity::KivNboAttrLogSa* held = reactor(eid); held && held->notifier() != entity) {
    reactorDel(eid);
    dropped = true;
  }
  if (entity) {
    for (Entity::KivNboAttrLogSa* a : entity->kivStreamAdapters()) {
      if (a->nboAttrLogOut() == log_->out() && !(a->entityId() == eid) &&
          reactor(a->entityId()) == a) {
        reactorDel(a->entityId());
        dropped = true;
      }
    }
  }
  return dropped;
}

NboAttrLog::FlowIn* Demuxer::flowInFound(EntityId eid) const {
  auto it = flowIns_.find(eid);
  return it == flowIns_.end() ? nullptr : it->second.ptr();
}

NboAttrLog::FlowIn* Demuxer::flowInIs(EntityId eid) {
  Ptr<NboAttrLog::FlowIn>& slot = flowIns_[eid];
  if (!slot) slot = new NboAttrLog::FlowIn;
  return slot.ptr();
}

void Demuxer::flowInDel(EntityId eid) {
  flowIns_.erase(eid);
}

Ptr<NboAttrLog::FlowOut> Demuxer::createFlowOut(Entity::KivNboAttrLogSa* adapter,
                                                ConnectDesc const& desc, bool flag,
                                                AttributeId start) {
  Ptr<Entity::KivNboAttrLogSa> keep = adapter;
  if (adapter->flowOut()) flowOutDel(adapter);
  Ptr<NboAttrLog::FlowOut> f = adapter->flowOutIs(adapter->nboAttrLogOut(), desc, flag, start);
  if (!f) throwInternalException("attribute log: an adapter made no flow-out");
  f->attrIdIs(start);
  adapter->kivFlowOutIs(f);
  adapter->flagIs(StreamAdapter::kFlowOutPending, true);
  scheduled_.push_back(keep);
  ++flowOutsMade_;
  return f;
}

void Demuxer::flowOutDel(Entity::KivNboAttrLogSa* adapter) {
  Ptr<Entity::KivNboAttrLogSa> keep = adapter;
  // From the back: a flow-out that is worked off at once (a member streamed while its owner's
  // walk runs) is the last one scheduled, so leaving the schedule costs no walk and no shift.
  std::size_t left = scheduled_.size();  // the place it left, if it was scheduled
  if (!scheduled_.empty() && scheduled_.back().ptr() == adapter) {
    left = scheduled_.size() - 1;
    scheduled_.pop_back();
  } else {
    for (auto it = scheduled_.rbegin(); it != scheduled_.rend(); ++it) {
      if (it->ptr() == adapter) {
        auto const at = std::next(it).base();
        left = std::size_t(at - scheduled_.begin());
        scheduled_.erase(at);
        break;
      }
    }
  }
  for (DirectWalk* w = directWalks_; w; w = w->outer) {
    if (left < w->slot) --w->slot;
  }
  if (Ptr<NboAttrLog::FlowOut> f = adapter->flowOut()) {
    adapter->freeResyncState(f.ptr());
    adapter->kivFlowOutIs(nullptr);
  }
  adapter->flagIs(StreamAdapter::kFlowOutPending, false);
}

bool Demuxer::runFlowOut(Entity::KivNboAttrLogSa* adapter) {
  Ptr<Entity::KivNboAttrLogSa> keep = adapter;
  Ptr<NboAttrLog::Out> const out = adapter->nboAttrLogOut();
  while (true) {
    Ptr<NboAttrLog::FlowOut> f = adapter->flowOut();
    if (!f) return true;
    if (!adapter->notifier() || !out) {
      flowOutDel(adapter);
      return true;
    }
    if (!adapter->continueFlowOut()) return false;
    AttributeId const at = f->attrId();
    U64 const before = out->recordsWritten();
    AttributeId const next = adapter->handleAttrFlowOut(at);
    if (adapter->flowOut() != f) continue;  // the walk replaced its flow-out: run the new one
    bool const progressed = out->recordsWritten() != before;
    if (next == 0) {
      if (!f->hasDirtyAttributes()) {
        flowOutDel(adapter);
        return true;
      }
      f->attrIdIs(0);  // dirt behind the walk: once more from the first attribute
    } else {
      f->attrIdIs(next);
    }
    // Nothing written and no step forward: wait for the next resume.
    if (!progressed && (f->isStalled() || next == 0 || next <= at)) return false;
  }
}

bool Demuxer::runDirectWalk(Entity::KivNboAttrLogSa* adapter) {
  Ptr<Entity::KivNboAttrLogSa> keep = adapter;
  Ptr<NboAttrLog::Out> const out = adapter->nboAttrLogOut();
  HandlingScheduledFlowOutAnchor anchor(adapter);
  U64 const before = out->recordsWritten();
  AttributeId next = 0;
  {
    // The walk's place: where `createFlowOut` would have put its flow-out now.
    struct Walk {
      Demuxer* d;
      DirectWalk w;
      ~Walk() {
        d->directWalks_ = w.outer;
        w.adapter->flagIs(StreamAdapter::kWalkingDirectly, false);
      }
    } walk{this, DirectWalk{adapter, scheduled_.size(), directWalks_}};
    directWalks_ = &walk.w;
    adapter->flagIs(StreamAdapter::kWalkingDirectly, true);
    next = adapter->handleAttrFlowOut(0);
  }
  if (!adapter->flowOut()) return true;  // through without a stop: as a flow-out worked off at once
  Ptr<NboAttrLog::FlowOut> const f = adapter->flowOut();
  // The walk stopped and made its flow-out: what `runFlowOut` does after a turn of the walk.
  bool const progressed = out->recordsWritten() != before;
  if (next == 0) {
    if (!f->hasDirtyAttributes()) {
      flowOutDel(adapter);
      return true;
    }
    f->attrIdIs(0);
  } else {
    f->attrIdIs(next);
  }
  if (!progressed && (f->isStalled() || next == 0)) return false;
  return runFlowOut(adapter);
}

NboAttrLog::FlowOut* Demuxer::directFlowOutIs(Entity::KivNboAttrLogSa* adapter, AttributeId start,
                                              AttributeId attrId) {
  DirectWalk* w = directWalks_;
  while (w && w->adapter != adapter) w = w->outer;
  if (!w || adapter->flowOut()) throwInternalException("attribute log: no direct walk to stop");
  Ptr<NboAttrLog::FlowOut> f =
      adapter->flowOutIs(adapter->nboAttrLogOut(), ConnectDesc(), false, start);
  if (!f) throwInternalException("attribute log: an adapter made no flow-out");
  f->attrIdIs(attrId);
  adapter->kivFlowOutIs(f);
  adapter->flagIs(StreamAdapter::kFlowOutPending, true);
  adapter->flagIs(StreamAdapter::kWalkingDirectly, false);
  ++flowOutsMade_;
  scheduled_.insert(scheduled_.begin() + std::ptrdiff_t(w->slot),
                    Ptr<Entity::KivNboAttrLogSa>(adapter));
  // A walk inside this one (none is left open when the walk stops, but an exception may pass
  // through both) keeps its place behind it.
  for (DirectWalk* inner = directWalks_; inner != w; inner = inner->outer) {
    if (inner->slot >= w->slot) ++inner->slot;
  }
  return f.ptr();
}

bool Demuxer::resumeScheduled() {
  std::size_t turns = scheduled_.size();
  while (turns-- > 0 && !scheduled_.empty() && log_->out()->hasSufficientBuffer()) {
    Ptr<Entity::KivNboAttrLogSa> a = scheduled_.front();
    scheduled_.pop_front();
    scheduled_.push_back(a);  // its turn is over; it leaves the schedule when worked off
    runFlowOut(a.ptr());
  }
  return !scheduled_.empty();
}

// A constructor argument too long for one create record comes as a run of create records with
// one header, each with one piece of it. The pieces of one run are kept until the last; then the
// record reads as if it held the whole argument. Only one run is under way at a time (a writer
// writes a run at once): a run for another entity that starts replaces it.
bool Demuxer::createPiece(Ptr<NboAttrLog::In> const& in, EntityId eid, std::size_t at,
                          std::size_t end) {
  in->positionIs(at);
  if (createPiecesFor_ != eid) {
    createPieces_.clear();
    createPiecesFor_ = eid;
  }
  if (!in->readStringPiece(createPieces_)) return false;
  std::string const body(in->body());
  std::string whole = body.substr(0, at);
  String8 const value = createPieces_.value();
  char lead[1 + AttrLogFormat::kMaxVarint32Size];
  whole.append(lead,
               AttrLogFormat::putTagged(lead, AttrLogFormat::kStringTag, U32(value.length())));
  whole.append(value.view());
  whole.append(body, end);
  createPieces_.clear();
  createPiecesFor_ = EntityId();
  in->recordIs(in->frameKind(), in->header(), whole, in->base(), in->names());
  return true;
}

void Demuxer::create() {
  if (createLimit_ == 0) {
    throwRangeException(format("create record refused: the peer %s only reads",
                               log_->connection()->peerName().charPtr()));
  }
  Ptr<NboAttrLog::In> const in = log_->in();
  if (in->nextSection() != 1) throwAttrLogRecordException("a create record without section 1");
  std::vector<TypeId> types;
  while (in->nextTag() == AttrLogFormat::kTypeIdTag) types.push_back(in->nextTypeId());
  if (types.empty()) throwAttrLogRecordException("a create record without a type");
  if (in->nextSection() != 3) throwAttrLogRecordException("a create record without section 3");
  std::size_t const arguments = in->position();
  // The entity id comes first: an entity id in use is replaced before the new entity is made.
  std::size_t pieceAt = 0, pieceEnd = 0;
  while (in->nextTag() != AttrLogFormat::kSectionTag) {
    if (in->nextTag() == AttrLogFormat::kStringPieceTag ||
        in->nextTag() == AttrLogFormat::kWholePieceTag) {
      if (pieceEnd != 0) throwAttrLogRecordException("a create record with two string pieces");
      pieceAt = in->position();
      in->skipValue();
      pieceEnd = in->position();
    } else {
      in->skipValue();
    }
  }
  if (in->nextSection() != 4) throwAttrLogRecordException("a create record without section 4");
  EntityId const eid = in->nextEntityId();
  if (!eid.isUnified()) throwAttrLogRecordException("a create record for an entity id not unified");
  if (pieceEnd != 0 && !createPiece(in, eid, pieceAt, pieceEnd)) return;
  in->positionIs(arguments);
  if (roots_.size() >= createLimit_ &&
      std::find(rootIds_.begin(), rootIds_.end(), eid) == rootIds_.end()) {
    throwRangeException(
        format("create record refused: %zu entities made on the attribute log from %s already",
               roots_.size(), log_->connection()->peerName().charPtr()));
  }
  CreateRecordHook const& hook = globalNboAttrLogDemuxerManager().createRecordHook();
  Ptr<Entity> entity;
  if (hook) {
    entity = hook(types, in);
  } else if (KivType const* type = KivType::typeNode(types[0].name.view())) {
    entity = type->newEntity(in, rootFlags_, nullptr);
  }
  if (!entity) {
    throwRangeException(format("no type named %s to create entity %s from", types[0].name.charPtr(),
                               eid.text().charPtr()));
  }
  checkEphemeralEntityDeletion(nullptr, eid, true);
  Ptr<Entity::KivNboAttrLogSa> adapter;
  {
    MsgChannel::DeserializingEidAnchor anchor(eid, entity->parent());
    adapter = entity->kivNboAttrLogSaIs(rootFlags_, log_->out(), nullptr);
  }
  adapter->doEntityIdIs(eid, this, true);
  for (std::size_t i = 0; i < roots_.size(); ++i) {
    if (rootIds_[i] == eid) {
      roots_[i] = entity;
      return;
    }
  }
  roots_.push_back(entity);
  rootIds_.push_back(eid);
}

}  // namespace Kiv
