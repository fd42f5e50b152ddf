// Test fixture: a small entity type with a replication adapter written against the framework the
// way the library's types are: `Gauge` has an `int` scalar `level` (id 258) and a string `label`
// (id 259, written in pieces). Its adapter writes a record per change when the log has room and
// leaves the change dirty in a flow-out otherwise, resumes through `handleAttrFlowOut`, and
// applies the peer's records (path A) or answers with its present state (path B).
//
// `GaugeRegistration` installs the create hook that makes a Gauge from a create record of type
// "Test::Gauge" for as long as it lives.
//
// Threads: the test's.
#pragma once

#include <memory>

#include "Kiv/attrlog/Demuxer.h"
#include "Kiv/attrlog/StreamAdapter.h"

namespace AttrLogTest {

using Kiv::AttributeId;
using Kiv::String8;

// The order of the two ids matters: FlowOut's constructor and handleAttrFlowOut compare a start id
// with them, and the level is taken before the label.
inline constexpr AttributeId kLevelId = 258;
inline constexpr AttributeId kLabelId = 259;

class Gauge : public Kiv::Entity {
 public:
  class NotifieeConst : public Kiv::Entity::NotifieeConst {
   public:
    virtual void onLevel() {}
    virtual void onLabel() {}
  };
  class KivNboAttrLogSa;

  explicit Gauge(Kiv::Name const& name) : Entity(name) {}

  int level() const { return level_; }
  void levelIs(int v) {
    kivSetScalar<NotifieeConst, &NotifieeConst::onLevel>(level_, v, kLevelId, [] {});
  }
  String8 const& label() const { return label_; }
  void labelIs(String8 const& v) {
    kivSetScalar<NotifieeConst, &NotifieeConst::onLabel>(label_, v, kLabelId, [] {});
  }

  String8 attributeString(AttributeId id) const override {
    if (id == kLevelId) return "level";
    if (id == kLabelId) return "label";
    return Entity::attributeString(id);
  }

  Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSaIs(
      Kiv::U32 flags, Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
      Kiv::MsgChannel::Constrainer::KivEntry* entry) override;

 private:
  int level_ = 0;
  String8 label_;
};

class Gauge::KivNboAttrLogSa : public Kiv::Entity::KivNboAttrLogSa {
 public:
  class FlowOut : public Kiv::NboAttrLog::FlowOut {
   public:
    // Marks as dirty whatever lies at or after `start`: 258 or less marks both attributes, 259
    // marks only the label. defer() passes kFlowOutStartNone instead and its caller sets the one
    // flag it needs.
    FlowOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, AttributeId start)
        : Kiv::NboAttrLog::FlowOut(out, start),
          levelDirty(start <= kLevelId),
          labelDirty(start <= kLabelId) {}
    bool hasDirtyAttributes() const override {
      return Kiv::NboAttrLog::FlowOut::hasDirtyAttributes() || levelDirty || labelDirty;
    }
    bool levelDirty;
    bool labelDirty;
  };

  class Reactor : public Kiv::NboAttrLogSaReactor<Gauge::NotifieeConst> {
   public:
    using NboAttrLogSaReactor::NboAttrLogSaReactor;
    void onLevel() override {
      if (auto* a = static_cast<KivNboAttrLogSa*>(kivReactorAdapter())) a->onLevel();
    }
    void onLabel() override {
      // Only handleAttrFlowOut needs the result. When room runs out, kivHandleLabel itself keeps
      // the rest in a flow-out.
      if (auto* a = static_cast<KivNboAttrLogSa*>(kivReactorAdapter())) a->kivHandleLabel();
    }
  };

  KivNboAttrLogSa(Flags flags, Gauge* g, Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                  Kiv::MsgChannel::Constrainer::KivEntry* entry)
      : Kiv::Entity::KivNboAttrLogSa(flags, g, out, entry) {
    kivReactorIs(new Reactor(this));
  }

  Gauge* gauge() const { return static_cast<Gauge*>(notifier()); }
  // The cast holds because flowOutIs below creates this FlowOut type. The result is null while no
  // flow-out exists.
  FlowOut* gaugeFlowOut() const { return static_cast<FlowOut*>(flowOut()); }

  // Writes nothing: the change stays for a resync.
  bool silent() const {
    // onLevel and kivHandleLabel use the log and the gauge without further null checks once this
    // has answered false.
    return isSuppressed() || isActive() || isPaused() || !isLive() || !nboAttrLogOut() || !gauge();
  }

  void onLevel() {
    if (silent() || handlingFlowInFor(kLevelId)) return;
    bool const shortBuffer = !nboAttrLogOut()->hasSufficientBuffer();
    if (isFlowOutPending()) {
      // Even with a flow-out pending the level may go out at once. Its flag is then cleared, so
      // that the resume does not write the same value again.
      if (prepareImmediateTransmission(kLevelId, shortBuffer)) {
        gaugeFlowOut()->levelDirty = false;
        writeLevel();
      } else {
        gaugeFlowOut()->levelDirty = true;
      }
    } else if (isHandlingScheduledFlowOut() || (!shortBuffer && !isHoldingWrites())) {
      writeLevel();
    } else {
      defer(kLevelId)->levelDirty = true;
    }
  }

  // True when nothing of the label is left to write.
  bool kivHandleLabel() {
    // These two cases answer false, so handleAttrFlowOut keeps the label dirty. The remaining
    // silent states answer true below, and there the flag is cleared.
    if (isSuppressed() || handlingFlowInFor(kLabelId)) return false;
    if (silent()) return true;
    Kiv::Ptr<Kiv::NboAttrLog::Out> const& out = nboAttrLogOut();
    // A copy held for the whole call, since `pos` is an iterator into it.
    String8 const value = gauge()->label();
    String8::IteratorConst pos = value.begin();
    if (isFlowOutPending()) {
      // Outside the flow-out's own turn a new label is only marked. Pieces of an earlier value may
      // still be waiting, and the scheduled run writes them in order.
      if (!isHandlingScheduledFlowOut()) {
        gaugeFlowOut()->labelDirty = true;
        return false;
      }
      // Takes up the place that an earlier call saved with kivFlowOutValueEnq.
      pos = gaugeFlowOut()->kivFlowOutValueDeq(value);
    }
    bool const withFlowOut = flowOut() != nullptr;
    // With a flow-out, pieces are written for as long as continueFlowOut() allows. Without one, at
    // most a single piece goes out, and only if more than 49151 bytes are free: at 49151 nothing
    // is written and the whole label is deferred, at 49152 the first piece is written.
    while (withFlowOut ? continueFlowOut()
                       : (pos == value.begin() && out->isConnected() && out->freeSpace() > 49151)) {
      out->nextHeaderIs(Kiv::MsgHeader::scalar(entityId(), kLabelId));
      *out << Kiv::TransactToken::begin();
      bool const done = out->writeStringPiece(value, pos);
      *out << Kiv::TransactToken::end();
      if (done) return true;
      if (!withFlowOut) break;
    }
    // Reached with part or all of the label unwritten. The value and the position are saved
    // together, so the next scheduled run continues from `pos` instead of starting over.
    FlowOut* f = withFlowOut ? gaugeFlowOut() : defer(kLabelId);
    f->labelDirty = true;
    f->kivFlowOutValueEnq(value, pos);
    return false;
  }

  // Returns the attribute id to resume at, or 0 when nothing is left. A start of 0 is raised to
  // 258 and covers both attributes; a start of 259 skips the level.
  AttributeId handleAttrFlowOut(AttributeId start) override {
    // Must be in place before the handlers run: without it kivHandleLabel would see a pending
    // flow-out outside its turn and only mark the label dirty again.
    Kiv::HandlingScheduledFlowOutAnchor anchor(this);
    FlowOut* f = gaugeFlowOut();
    if (!f) return 0;
    f->stalledIs(false);
    if (start < kLevelId) start = kLevelId;
    if (start <= kLevelId) {
      f->attrIdIs(kLevelId);
      if (f->levelDirty) {
        // Cleared before the call because onLevel may set it again; clearing it afterwards would
        // lose that.
        f->levelDirty = false;
        onLevel();
      }
      if (!continueFlowOut()) return kLabelId;
    }
    f->attrIdIs(kLabelId);
    // A saved value counts as work even if the flag is clear, so a half-written label is
    // continued.
    if (f->labelDirty || f->hasSavedValue()) f->labelDirty = !kivHandleLabel();
    if (f->labelDirty) return kLabelId;
    return 0;
  }

  void freeResyncState(Kiv::NboAttrLog::FlowOut* f) override { f->kivFlowOutValueDel(); }

  Kiv::Ptr<Kiv::NboAttrLog::FlowOut> flowOutIs(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                               Kiv::ConnectDesc const&, bool,
                                               AttributeId start) override {
    return new FlowOut(out, start);
  }

  // Writes the create record as one transaction: type name, entity name and entity id, each in its
  // own payload section. The type name must equal the one GaugeRegistration compares with, or its
  // hook declines the record.
  void doSerializeOrphan() override {
    Kiv::Ptr<Kiv::NboAttrLog::Out> const& out = nboAttrLogOut();
    out->nextHeaderIs(Kiv::MsgHeader::create());
    *out << Kiv::TransactToken::begin();
    out->currentPayloadSectionIs(1);
    *out << Kiv::TypeId("Test::Gauge");
    out->currentPayloadSectionIs(3);
    *out << String8(gauge()->name());
    out->currentPayloadSectionIs(4);
    *out << entityId() << Kiv::TransactToken::end();
    doThis();
  }

  // `given` selects the path: null means the records come from the log's reverse direction and are
  // applied, non-null means the present state is written in answer. Ids other than the two here go
  // to the base adapter.
  void handleAttrDeserialization(AttributeId id, unsigned size,
                                 Kiv::Ptr<Kiv::NboAttrLog::In> const& given) override {
    Kiv::Ptr<Kiv::NboAttrLog::In> in = given ? given : nboAttrLogOut()->reverseLog();
    if (!in) return;
    if (id != kLevelId && id != kLabelId) {
      doBaseKivNboAttrLogSaMsg(id, size, in);
      return;
    }
    if (given) {  // path B: answer with the present state
      if (id == kLevelId) onLevel();
      if (id == kLabelId) kivHandleLabel();
      return;
    }
    // silent() tests isActive(), so a value applied from the peer is not written straight back to
    // it.
    Kiv::IsActiveAnchor active(this, true);
    if (id == kLevelId) {
      gauge()->levelIs(in->nextint());
      return;
    }
    Kiv::Demuxer* d = streamDemuxer();
    Kiv::NboAttrLog::FlowIn* flowIn = d->flowIn(entityId());
    Kiv::NboAttrLog::PartialString fresh;
    // A first piece is read into the local `fresh`, later ones into the string kept by the
    // flow-in. For a label in three pieces, the first creates the flow-in, the second extends it,
    // and the third completes it, so labelIs runs once with the whole text.
    Kiv::NboAttrLog::PartialString* s = flowIn ? flowIn->kivFlowInIterator(kLabelId, true) : &fresh;
    {
      Kiv::ConnectionInSizeAnchor bound(in, size);
      in >> *s;
    }
    if (!s->isComplete()) {
      if (!flowIn) d->flowInIs(entityId())->kivFlowInIteratorIs(kLabelId, *s);
      return;
    }
    // Copied out first, because `s` may point into the flow-in that the next line deletes.
    String8 const value = s->value();
    if (flowIn) d->flowInDel(entityId());
    gauge()->labelIs(value);
  }

  // Any transaction type but open discards a half-received label, so that its pieces cannot mix
  // with those of a later value. A flow-in that belongs to another attribute is left alone.
  void handleAttrTransaction(AttributeId id, AttrTransactionType type, Kiv::U32 n) override {
    Kiv::Demuxer* d = streamDemuxer();
    if (d && id == kLabelId && type != attrTransactionOpen) {
      if (Kiv::NboAttrLog::FlowIn* f = d->flowIn(entityId()); f && f->aid() == kLabelId) {
        d->flowInDel(entityId());
      }
    }
    Kiv::Entity::KivNboAttrLogSa::handleAttrTransaction(id, type, n);
  }

 private:
  // Reads the level at the time of writing. If it goes 3, 5, 7 while deferred, one record with 7
  // is written.
  void writeLevel() {
    Kiv::Ptr<Kiv::NboAttrLog::Out> const& out = nboAttrLogOut();
    out->nextHeaderIs(Kiv::MsgHeader::scalar(entityId(), kLevelId));
    *out << Kiv::TransactToken::begin() << gauge()->level() << Kiv::TransactToken::end();
  }
  // Creates a flow-out positioned at `id`; the caller must then set the matching dirty flag.
  FlowOut* defer(AttributeId id) {
    Kiv::Ptr<Kiv::NboAttrLog::FlowOut> f =
        streamDemuxer()->createFlowOut(this, Kiv::ConnectDesc(), false, Kiv::kFlowOutStartNone);
    f->attrIdIs(id);
    return static_cast<FlowOut*>(f.ptr());
  }
};

// Reuses the adapter already bound to `out` if it has this class, updating only its flags; `entry`
// is then ignored. An adapter of another class is removed before a new one is made. A null `out`
// throws.
inline Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa> Gauge::kivNboAttrLogSaIs(
    Kiv::U32 flags, Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
    Kiv::MsgChannel::Constrainer::KivEntry* entry) {
  if (!out) Kiv::throwRangeException("null ValidPtr");
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> existing = kivNboAttrLogSa(out);
  if (existing && dynamic_cast<KivNboAttrLogSa*>(existing.ptr())) {
    existing->notificationFlagsIs(flags);
    return existing;
  }
  if (existing) kivNboAttrLogSaDel(out);
  Kiv::Ptr<KivNboAttrLogSa> a = new KivNboAttrLogSa(flags, this, out, entry);
  a->hasNotificationActiveIs(true);
  return Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>(a);
}

// Installs the create hook for "Test::Gauge" while it lives.
class GaugeRegistration {
 public:
  GaugeRegistration() {
    Kiv::globalNboAttrLogDemuxerManager().createRecordHookIs(
        [](std::vector<Kiv::TypeId> const& types,
           Kiv::Ptr<Kiv::NboAttrLog::In> const& in) -> Kiv::Ptr<Kiv::Entity> {
          // Only the first type is compared. Null declines the record, also when the type list is
          // empty.
          if (types.empty() || !(types[0].name == "Test::Gauge")) return nullptr;
          return new Gauge(in->nextString());
        });
  }
  // Clears the hook instead of restoring an earlier one, so registrations must not overlap.
  ~GaugeRegistration() { Kiv::globalNboAttrLogDemuxerManager().createRecordHookIs(nullptr); }
};

}  // namespace AttrLogTest
