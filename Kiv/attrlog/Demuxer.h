// Demuxers: the input side of an attribute log, and the registry of every live demuxer.
//
// A `Demuxer` belongs to one `NboAttrLog` (one connection). It:
// - holds the adapters bound to that log, by entity id (`reactor`, `reactorIs`, `reactorDel`), and
//   gives out new entity ids (`entityIdNew`);
// - hands every record that arrives to the adapter of the addressed entity (path A:
//   `handleAttrDeserialization(id, size, null)` with the record in the log's In), every
//   transaction marker to its `handleAttrTransaction`, every refresh request to
//   `handleAttrDeserialization` with the In (path B); a refresh request for the create record's
//   entity id is a greeting and goes to no adapter;
// - makes the entity of a create record through the type registry (the type found by its full
//   name makes the entity from the constructor arguments; a test may install a create hook in
//   the manager instead), binds an adapter to it on this log under the record's entity id and keeps
//   the entity (`roots()`). At most `createLimit()` entities are kept so (a create record for an
//   entity id already kept replaces that entity); a create record beyond the limit is refused
//   before anything is made, with a `RangeException` that the log counts as rejected. A log
//   whose peer only reads (a source's) sets the limit to 0 and makes nothing its peer asks for;
//   the default bounds what one connection can make to `kDefaultCreateLimit` entities;
// - keeps the flow-ins by entity id, and schedules the flow-outs: `createFlowOut` makes one
//   through the adapter and `resumeFlowOuts` works them off while the connection has room;
// - counts what it could not use: enumeration numbers an adapter did not know
//   (`unknownEnumsInc`), records for entity ids it holds no adapter for, attribute ids an adapter
//   did not know.
//
// `globalNboAttrLogDemuxerManager()` knows every live demuxer of the process (`demuxers()`,
// `demuxFor(out or in)`) and holds the create hook.
//
// Ownership: the log owns its demuxer; the demuxer owns its adapters, flow-ins and roots, and
// keeps a plain link to its log. The manager holds plain links; demuxers enter and leave it
// themselves. Threads: the log's; the manager is for one thread too.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

#include "Kiv/attrlog/EntityIdMap.h"
#include "Kiv/attrlog/StreamAdapter.h"

namespace Kiv {

class Demuxer {
 public:
  // Stages: 0 idle, 1 handling a record, 2 closing (the log is going).
  enum Stage : U32 { stageIdle = 0, stageHandlingRecord = 1, stageClosing = 2 };

  explicit Demuxer(NboAttrLog* log);
  ~Demuxer();
  Demuxer(Demuxer const&) = delete;
  Demuxer& operator=(Demuxer const&) = delete;

  NboAttrLog* log() const noexcept { return log_; }
  Stage stage() const noexcept { return stage_; }

  // --- Adapters by entity id ---
  Entity::KivNboAttrLogSa* reactor(EntityId eid) const {
    // Records come in runs for one entity: the adapter found last is kept at hand.
    if (eid == foundId_ && !foundId_.isNull()) return found_;
    return reactorFound(eid);
  }
  // Registers `adapter` under `eid`, replacing what was there.
  void reactorIs(EntityId eid, Entity::KivNboAttrLogSa* adapter);
  // Drops the adapter registered under `eid`: its flow-out is given up and unscheduled, its
  // flow-in dropped, and its reactors leave the entity's list, so an adapter that someone still
  // holds hears and writes nothing more.
  void reactorDel(EntityId eid);
  // Takes the registration under `eid` away and nothing else (the adapter keeps its flow-out):
  // for an adapter that moves to another id.
  void reactorUnregister(EntityId eid) {  // the caller holds the adapter
    forgetFound();
    adapters_.erase(eid);
  }
  std::size_t reactorCount() const noexcept { return adapters_.size(); }
  // A new unified entity id: the next serial of this demuxer's own counter (so the ids a
  // connection sees stay small however long the process has run, and announce in as few bytes
  // as on the first connection), and the process id, which tells the ids of two processes
  // apart. The counter runs from 1 to kMaxEntitySerial and then starts at 1 again, passing over
  // every id still registered here: no two adapters of this log ever hold one id.
  // `EntityIdUnavailableException` once `entityIdLimit` ids are in use.
  EntityId entityIdNew();
  // `entityIdNew()` and `reactorIs(id, adapter)` in one step: the new id's place in the table is
  // found once.
  EntityId entityIdNewFor(Entity::KivNboAttrLogSa* adapter);
  static constexpr U32 kMaxEntitySerial = (U32(1) << 31) - 1;  // the 31 bits above the unified bit
  // The serial the next `entityIdNew` tries first, 1 to kMaxEntitySerial (tests set it near the
  // end to see the counter start again).
  void nextEntitySerialIs(U32 serial) noexcept {
    nextSerial_ = serial == 0 || serial > kMaxEntitySerial ? 1 : serial;
  }
  // The most adapters this demuxer holds at once (tests lower it to make ids unavailable).
  void entityIdLimitIs(std::size_t n) noexcept { entityIdLimit_ = n; }
  // Drops stale state before a member is created from a record: when `entity` (the member now
  // under the name, possibly null) has an adapter here under another id, or another entity's
  // adapter holds `eid`, that adapter is dropped. True when one was dropped.
  bool checkEphemeralEntityDeletion(Entity* entity, EntityId eid, bool);

  // --- Flow-ins by entity id ---
  NboAttrLog::FlowIn* flowIn(EntityId eid) const {
    // The usual case, asked on every record and change: no value is arriving in pieces.
    return flowIns_.empty() ? nullptr : flowInFound(eid);
  }
  // The flow-in of `eid`, made when there is none.
  NboAttrLog::FlowIn* flowInIs(EntityId eid);
  void flowInDel(EntityId eid);

  // --- Flow-outs ---
  // Makes a flow-out for `adapter` through its `flowOutIs(out, desc, flag, start)` (giving up one
  // it had), marks it pending and schedules it. Its current attribute is `start` (the adapter may
  // set another).
  Ptr<NboAttrLog::FlowOut> createFlowOut(Entity::KivNboAttrLogSa* adapter, ConnectDesc const& desc,
                                         bool flag, AttributeId start);
  // Gives up the adapter's flow-out: `freeResyncState`, unscheduled, not pending.
  void flowOutDel(Entity::KivNboAttrLogSa* adapter);
  // Runs the adapter's flow-out now, as far as the log has room. True when it is worked off.
  bool runFlowOut(Entity::KivNboAttrLogSa* adapter);
  // Walks the adapter (which has no flow-out) from its first attribute as `runFlowOut` would run
  // a new flow-out of it, without making one while the log has room (the adapter's walking-
  // directly condition is held for the walk). Where the walk stops it makes the flow-out with
  // `directFlowOutIs`, which takes the place in the schedule the flow-out would have taken at
  // the start of the walk, and the run goes on with it as `runFlowOut`. True when worked off.
  bool runDirectWalk(Entity::KivNboAttrLogSa* adapter);
  // The flow-out of an adapter walking directly, made where its walk stops: through the
  // adapter's `flowOutIs(out, desc, false, start)` (so every attribute from `start` on is dirty,
  // every collection before it synced), standing at `attrId`, pending and scheduled in the
  // walk's place. The walking-directly condition ends.
  NboAttrLog::FlowOut* directFlowOutIs(Entity::KivNboAttrLogSa* adapter, AttributeId start,
                                       AttributeId attrId);
  // Whether the adapters of this log walk directly where they can (the default). Without, every
  // walk makes its flow-out at its start; the records written are the same either way.
  bool directWalks() const noexcept { return directWalksOn_; }
  void directWalksIs(bool b) noexcept { directWalksOn_ = b; }
  // Resumes the scheduled flow-outs in turn while the log has room; a flow-out that is worked
  // off (its walk answered 0 and it holds no dirt) leaves the schedule. True while some remain.
  bool resumeFlowOuts() { return !scheduled_.empty() && resumeScheduled(); }
  std::size_t scheduledFlowOuts() const noexcept { return scheduled_.size(); }
  // Flow-outs made on this log so far (by `createFlowOut` and by direct walks that stopped).
  U64 flowOutsMade() const noexcept { return flowOutsMade_; }

  // --- Records ---
  // Hands `frame`, whose record is now in the log's In, to its adapter (see the header comment).
  // Inline (below): the log's input loop makes this call for every record.
  void dispatch(AttrLogFrame const& frame);
  // The entities that create records made, in arrival order.
  std::vector<Ptr<Entity>> const& roots() const noexcept { return roots_; }
  // Flags given to the adapters this demuxer binds to the entities of create records.
  void rootFlagsIs(StreamAdapter::Flags f) noexcept { rootFlags_ = f; }
  // The most entities create records may make on this log (see the header comment).
  static constexpr std::size_t kDefaultCreateLimit = 1024;
  std::size_t createLimit() const noexcept { return createLimit_; }
  void createLimitIs(std::size_t n) noexcept { createLimit_ = n; }

  // --- Counters ---
  void unknownEnumsInc(U32 n) noexcept { unknownEnums_ += n; }
  U64 unknownEnums() const noexcept { return unknownEnums_; }
  U64 unknownEntityRecords() const noexcept { return unknownEntityRecords_; }
  void unknownAttributeRecordsInc() noexcept { ++unknownAttributeRecords_; }
  U64 unknownAttributeRecords() const noexcept { return unknownAttributeRecords_; }

 private:
  friend class NboAttrLog;
  NboAttrLog::FlowIn* flowInFound(EntityId eid) const;
  bool resumeScheduled();
  Entity::KivNboAttrLogSa* reactorFound(EntityId eid) const;
  void forgetFound() noexcept {
    foundId_ = EntityId();
    found_ = nullptr;
  }
  void create();
  // Takes the string piece at [at, end) of a create record for `eid`; true when the record now
  // holds the whole argument in its place.
  bool createPiece(Ptr<NboAttrLog::In> const& in, EntityId eid, std::size_t at, std::size_t end);
  void stageIs(Stage s) noexcept { stage_ = s; }

  NboAttrLog* log_;  // back link; the log owns this demuxer
  Stage stage_ = stageIdle;
  EntityIdMap<Ptr<Entity::KivNboAttrLogSa>> adapters_;
  // The adapter `reactor` found last and its id; forgotten whenever the table changes.
  mutable EntityId foundId_;
  mutable Entity::KivNboAttrLogSa* found_ = nullptr;
  std::unordered_map<EntityId, Ptr<NboAttrLog::FlowIn>> flowIns_;
  std::deque<Ptr<Entity::KivNboAttrLogSa>> scheduled_;
  // The direct walks under way, innermost first, each with the place in `scheduled_` its
  // flow-out takes if it makes one (kept up as entries before it leave).
  struct DirectWalk {
    Entity::KivNboAttrLogSa* adapter;
    std::size_t slot;
    DirectWalk* outer;
  };
  DirectWalk* directWalks_ = nullptr;
  bool directWalksOn_ = true;
  U64 flowOutsMade_ = 0;
  std::vector<Ptr<Entity>> roots_;
  std::vector<EntityId> rootIds_;           // beside roots_
  NboAttrLog::PartialString createPieces_;  // the create record run under way, and its entity
  EntityId createPiecesFor_;
  StreamAdapter::Flags rootFlags_ = StreamAdapter::kLive;
  std::size_t entityIdLimit_ = ~std::size_t(0);
  std::size_t createLimit_ = kDefaultCreateLimit;
  U32 nextSerial_ = 1;
  U64 unknownEnums_ = 0;
  U64 unknownEntityRecords_ = 0;
  U64 unknownAttributeRecords_ = 0;
};

// Makes the entity of a create record: given the type names of the record (most derived first)
// and the In positioned at the constructor arguments, it answers the new entity, or null when no
// type of that name is known.
using CreateRecordHook =
    std::function<Ptr<Entity>(std::vector<TypeId> const& types, Ptr<NboAttrLog::In> const& in)>;

class DemuxerManager {
 public:
  std::vector<Demuxer*> const& demuxers() const noexcept { return demuxers_; }
  // The demuxer of the log `out` (or `in`) belongs to, or null.
  Demuxer* demuxFor(NboAttrLog::Out const* out) const;
  Demuxer* demuxFor(NboAttrLog::In const* in) const;
  Demuxer* demuxFor(Ptr<NboAttrLog::Out> const& out) const { return demuxFor(out.ptr()); }
  Demuxer* demuxFor(Ptr<NboAttrLog::In> const& in) const { return demuxFor(in.ptr()); }

  // The hook that makes the entities of create records. Without one (the default) the type
  // registry makes them: the type entered under the record's first type name, its
  // `newEntity(in, flags, null)`.
  CreateRecordHook const& createRecordHook() const noexcept { return createHook_; }
  void createRecordHookIs(CreateRecordHook hook) { createHook_ = std::move(hook); }

 private:
  friend class Demuxer;
  std::vector<Demuxer*> demuxers_;
  CreateRecordHook createHook_;
};

DemuxerManager& globalNboAttrLogDemuxerManager();

// Asked by every change handler: inline, so that the usual answer (no flow-in) costs no call.
[[gnu::always_inline]] inline bool Entity::KivNboAttrLogSa::handlingFlowInFor(
    AttributeId id) const {
  Demuxer const* d = streamDemuxer();
  if (!d) return false;
  NboAttrLog::FlowIn const* f = d->flowIn(entityId_);
  return f && f->aid() == id && f->handlingTransaction();
}

inline void Demuxer::dispatch(AttrLogFrame const& frame) {
  struct StageScope {
    Demuxer* d;
    Stage previous;
    ~StageScope() { d->stage_ = previous; }
  } scope{this, stage_};
  if (stage_ != stageClosing) stage_ = stageHandlingRecord;
  MsgHeader const& h = frame.header;
  if (frame.kind == AttrLogFormat::kRecordFrame && h.entityId == kCreateRecordEntityId &&
      h.attrId == S32(kCreateRecordAttrId)) {
    create();
    return;
  }
  // A refresh request for the create record's id asks for nothing: a peer's greeting, which
  // tells a server that the peer speaks the format.
  if (frame.kind == AttrLogFormat::kRefreshFrame && h.entityId == kCreateRecordEntityId) return;
  Entity::KivNboAttrLogSa* const found = reactor(h.entityId);
  if (!found) {
    ++unknownEntityRecords_;
    return;
  }
  // The adapter is held while it handles the record (the handler may drop it), with the
  // thread-safe switch read once for the reference taken and the one dropped.
  struct Held {
    Entity::KivNboAttrLogSa* adapter;
    bool threadSafe;
    Held(Entity::KivNboAttrLogSa* a, bool ts) : adapter(a), threadSafe(ts) {
      adapter->newRef(threadSafe);
    }
    ~Held() { adapter->delRef(threadSafe); }
    Held(Held const&) = delete;
    Held& operator=(Held const&) = delete;
  } const held(found, VFPtrInterface::enableThreadSafePointers.load(std::memory_order_relaxed));
  Entity::KivNboAttrLogSa* const a = found;
  switch (frame.kind) {
    case AttrLogFormat::kRecordFrame:
      a->handleAttrDeserialization(AttributeId(h.attrId), unsigned(frame.body.size()), nullptr);
      break;
    case AttrLogFormat::kTransactionFrame:
      a->handleAttrTransaction(AttributeId(h.attrId),
                               StreamAdapter::AttrTransactionType(frame.transactionType),
                               frame.transactionCount);
      break;
    case AttrLogFormat::kRefreshFrame:
      a->handleAttrDeserialization(AttributeId(h.attrId), 0, log_->in());
      break;
  }
}

}  // namespace Kiv
