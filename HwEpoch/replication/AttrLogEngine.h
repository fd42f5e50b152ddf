// The one engine behind every replication adapter of namespace HwEpoch: the change handling of a
// scalar, of a string written in pieces, of a collection member and of a map entry; the resend of
// a collection with its bookmark; the flow-out walk that resumes what the log could not take; and
// the application of incoming records and transaction markers.
//
// Each algorithm is a template over a row of a type's attribute table (the row types of
// HwEpoch/replication/AttrLogRows.h, listed per type from its *.def table) and over the adapter
// class. A row gives the attribute's id, its kind, its dirty bit and typed access to the entity;
// the engine gives the behaviour. Nothing here knows an attribute by name. A "level" is the part of
// an adapter that one entity class adds (HwEpoch/replication/EntityAdapter.h): its rows in id order
// (`forEachRow`), its first own id, its records.
//
// Ownership: the engine holds nothing. Adapters keep their flow-outs (the framework's demuxer
// schedules them), the demuxer keeps flow-ins and adapters.
// Threads: the log's; nothing locks. The active and the scheduled-flow-out conditions are the
// only guards against re-entry; their anchors restore them on every exit.
#pragma once

#include <array>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "HwEpoch/EntityRows.h"
#include "HwEpoch/HwEpoch.h"
#include "Kiv/attrlog/Demuxer.h"
#include "Kiv/attrlog/NboAttrLog.h"
#include "Kiv/attrlog/StreamAdapter.h"

namespace HwEpoch::attrlog {

using Adapter = Kiv::Entity::KivNboAttrLogSa;
using Out = Kiv::NboAttrLog::Out;
using In = Kiv::NboAttrLog::In;
using Kiv::AttributeId;
using Kiv::S32;

enum class RowKind { scalar, string, collection, map };

// A level's dirty bits: one word, bit i for the i-th replicated row of the level's table. For a
// scalar a set bit means "still to be written", for a collection "has synced".
class KivDirtyBitSet {
 public:
  bool test(unsigned i) const noexcept { return (bits_ >> i) & 1u; }
  void set(unsigned i, bool b) noexcept { bits_ = b ? (bits_ | (1u << i)) : (bits_ & ~(1u << i)); }
  Kiv::U32 word() const noexcept { return bits_; }

 private:
  Kiv::U32 bits_ = 0;
};

// The keys of a collection whose members still have to be written: a hash map for names, a map
// ordered like the collection for the value-keyed map.
template <class Key>
struct DirtyKeyMapOf {
  using type = std::map<Key, bool>;
};
template <>
struct DirtyKeyMapOf<Kiv::Name> {
  using type = std::unordered_map<Kiv::Name, bool>;
};
template <class Key>
using DirtyKeyMap = typename DirtyKeyMapOf<Key>::type;

// --- Gates shared by every change handler -----------------------------------------------------

enum class Guard {
  notDone,  // suppressed, or the change is the echo of a record being applied
  done,     // nothing may be written now (paused, not live, applying a record, no log)
  go,
};

// The first steps of every change handler. Raises the read-only exception for a read-only mount
// that cannot be converted, before anything is written or marked.
// The conditions other than the usual adapter's, out of line.
[[gnu::noinline]] inline Guard guardOtherwise(Adapter& a, AttributeId id, char const* attrName) {
  if (a.isSuppressed()) return Guard::notDone;
  if (!a.isActive() && a.handlingFlowInFor(id)) return Guard::notDone;
  if (a.isPaused() || !a.isLive() || a.isActive() || !a.nboAttrLogOut()) return Guard::done;
  if (a.isReadOnlyMount() && !a.convertedToWritable(false))
    a.doThrowReadOnly(Kiv::String8(attrName));
  return Guard::go;
}

[[gnu::always_inline]] inline Guard guard(Adapter& a, AttributeId id, char const* attrName) {
  // The usual adapter: live on a log, nothing holding it back; only an echo stops it.
  constexpr Kiv::StreamAdapter::Flags kStoppers =
      Kiv::StreamAdapter::kSuppressed | Kiv::StreamAdapter::kActive | Kiv::StreamAdapter::kPaused |
      Kiv::StreamAdapter::kPeerPaused | Kiv::StreamAdapter::kReadOnlyMount;
  if ((a.flags() & (kStoppers | Kiv::StreamAdapter::kLive)) == Kiv::StreamAdapter::kLive &&
      a.nboAttrLogOut()) {
    return a.handlingFlowInFor(id) ? Guard::notDone : Guard::go;
  }
  // An adapter applying a record hears its own change: nothing to write (the echo's answer).
  if ((a.flags() & (Kiv::StreamAdapter::kSuppressed | Kiv::StreamAdapter::kActive)) ==
      Kiv::StreamAdapter::kActive) {
    return Guard::done;
  }
  return guardOtherwise(a, id, attrName);
}

// What a worker answers when the guard stops it (false: not done, true: nothing to write now), or
// nothing when it may go on.
inline std::optional<bool> stoppedBy(Adapter& a, AttributeId id, char const* attrName) {
  switch (guard(a, id, attrName)) {
    case Guard::notDone:
      return false;
    case Guard::done:
      return true;
    case Guard::go:
      break;
  }
  return std::nullopt;
}

// The flow-out of an adapter walking directly (Kiv::Demuxer::runDirectWalk), made where its walk
// stops: as the walk's flow-out would stand there, every attribute from `start` on still to be
// written (not synced), those before written, the walk at `attrId`.
template <class A>
typename A::FlowOut* directWalkStops(A& a, AttributeId start, AttributeId attrId) {
  Kiv::Demuxer* d = a.streamDemuxer();
  if (!d) Kiv::throwInternalException("attribute log: a direct walk without its demuxer");
  return static_cast<typename A::FlowOut*>(d->directFlowOutIs(&a, start, attrId));
}

// A flow-out of the adapter's own asking: nothing starts dirty, the walk stands at `id`. Null when
// the log has no demuxer any more (the connection went; a resync brings the state across). An
// adapter walking directly stops its walk at `id` instead: the flow-out the walk would hold.
inline Kiv::NboAttrLog::FlowOut* newFlowOut(Adapter& a, AttributeId id) {
  Kiv::Demuxer* d = a.streamDemuxer();
  if (!d) return nullptr;
  if (a.isWalkingDirectly()) return d->directFlowOutIs(&a, id, id);
  d->createFlowOut(&a, Kiv::ConnectDesc(Kiv::EntityUriPath(""), Kiv::EntityUriPath("")), false,
                   Kiv::kFlowOutStartNone);
  Kiv::NboAttrLog::FlowOut* f = a.flowOut();
  if (f) f->attrIdIs(id);
  return f;
}

// Whether a change is written now or left dirty in the flow-out. While a flow-out is pending, the
// change is written only with the consent `prepareImmediateTransmission` gives (the buffer not
// short, writes not held, the log connected and with room). The log's room is asked once, and
// not at all where the answer does not matter (a walk writes what it meets).
enum class Now { write, mark };
[[gnu::always_inline]] inline Now decide(Adapter& a, AttributeId id) {
  if (a.isFlowOutPending()) {
    return !a.isHoldingWrites() && a.nboAttrLogOut()->hasRoom() ? Now::write : Now::mark;
  }
  if (a.isHandlingScheduledFlowOut()) return Now::write;
  if (!a.isHoldingWrites() && a.nboAttrLogOut()->hasSufficientBuffer()) return Now::write;
  return newFlowOut(a, id) ? Now::mark : Now::write;
}

template <class A>
typename A::FlowOut* typedFlowOut(A& a) {
  return static_cast<typename A::FlowOut*>(a.flowOut());
}

// --- Value codecs -------------------------------------------------------------------------------

// The number of an enumeration the registry knows (HwEpoch/Enums.h), refused with the range
// exception of the enumeration's own `...Instance` when it names no enumerator.
template <class E>
E enumNumbered(Kiv::U32 number) {
  return enumInstance(number, static_cast<E*>(nullptr));
}

// An enumeration number from a record (a scalar or a map mode): a number the enumeration does not
// know is counted by the demuxer and kept as it is.
template <class Enum>
Enum enumFrom(Kiv::U32 number, Adapter& a) {
  // The usual number names an enumerator, which the table (in the order of the values) shows at
  // its place: no refusal to expect.
  EnumDescription const& known = enumDescription(static_cast<Enum*>(nullptr));
  if (number < known.count && known.enumerators[number].value == number) {
    return static_cast<Enum>(number);
  }
  Kiv::Expect expect(Kiv::kRangeExceptionId);
  try {
    return enumNumbered<Enum>(number);
  } catch (Kiv::RangeException const&) {
    if (Kiv::Demuxer* d = a.streamDemuxer()) d->unknownEnumsInc(1);
    return static_cast<Enum>(number);
  }
}

// How a value of a replicated attribute (a scalar, a map key or value) goes on the log and comes
// back: `header` the scalar record's header, `write` the value, `read` it back (an unknown
// enumeration number counted and kept), `readStrict` it back refusing what the type does not know
// (the fields of a map key). One per built-in of the type registry: bool, Kiv::String8 (written
// in pieces by the string worker), Kiv::U32, the enumerations and the map key, whose fields are
// those of its table (HwEpoch/EpochTableMapEntry.def), in order.
template <class T, class = void>
struct WireCodec {
  static constexpr bool known = false;
};

template <>
struct WireCodec<bool> {
  static constexpr bool known = true;
  static Kiv::MsgHeader header(Kiv::EntityId const& eid, AttributeId id) {
    return Kiv::MsgHeader::boolScalar(eid, id);
  }
  static void write(Out& out, bool v) { out << v; }
  static bool read(In& in, Adapter&) { return in.nextbool(); }
};

template <>
struct WireCodec<Kiv::String8> {
  static constexpr bool known = true;
};

template <>
struct WireCodec<Kiv::U32> {
  static constexpr bool known = true;
  static Kiv::MsgHeader header(Kiv::EntityId const& eid, AttributeId id) {
    return Kiv::MsgHeader::scalar(eid, id);
  }
  static void write(Out& out, Kiv::U32 v) { out << static_cast<unsigned int>(v); }
  static Kiv::U32 read(In& in, Adapter&) { return in.nextU32(); }
  static Kiv::U32 readStrict(In& in) { return in.nextU32(); }
};

template <class E>
struct WireCodec<E, std::void_t<decltype(enumDescription(static_cast<E*>(nullptr)))>> {
  static constexpr bool known = true;
  static Kiv::MsgHeader header(Kiv::EntityId const& eid, AttributeId id) {
    return Kiv::MsgHeader::scalar(eid, id);
  }
  static void write(Out& out, E v) { out << int(static_cast<Kiv::U32>(v)); }
  static E read(In& in, Adapter& a) { return enumFrom<E>(in.nextU32(), a); }
  static E readStrict(In& in) { return enumNumbered<E>(in.nextU32()); }
};

template <>
struct WireCodec<EpochTableMapEntry> {
  static constexpr bool known = true;
  static void write(Out& out, EpochTableMapEntry const& key) {
    forEachRow<EpochTableMapEntry>(
        [&]<class R>() { WireCodec<typename R::Type>::write(out, (key.*R::get)()); });
  }
  // A field the enumeration does not know is refused with a range exception. The fields are read
  // in table order: a braced list evaluates its elements left to right.
  static EpochTableMapEntry read(In& in) {
    return []<class... R>(In& from, RowList<R...>) {
      return EpochTableMapEntry{WireCodec<typename R::Type>::readStrict(from)...};
    }(in, RowsOf<EpochTableMapEntry>::type{});
  }
};

// --- Scalars ------------------------------------------------------------------------------------

template <class Row, class A>
void writeScalar(A& a) {
  Out& out = *a.nboAttrLogOut();
  using Codec = WireCodec<typename Row::Value>;
  out.nextHeaderIs(Codec::header(a.entityId(), Row::id));
  out << Kiv::TransactToken::begin();
  Codec::write(out, Row::get(*a.entity()));
  out << Kiv::TransactToken::end();
}

// An enumeration or bool attribute changed: write it now or mark it dirty.
template <class Row, class A>
void scalarChange(A& a) {
  if (!a.entity() || guard(a, Row::id, Row::attrName) != Guard::go) return;
  if (decide(a, Row::id) == Now::write) {
    if (auto* f = typedFlowOut(a)) Row::dirtyIs(*f, false);
    writeScalar<Row>(a);
  } else if (auto* f = typedFlowOut(a)) {
    Row::dirtyIs(*f, true);
  }
}

// The free room a string piece needs before it is started: with a flow-out, one whole record;
// without one (a first write straight from the change), more than this.
inline constexpr std::size_t kDirectStringRoom = 49151;

// A string attribute changed (or its turn came in a resumed walk): writes as much of the value as
// the log takes, one record per piece. True when nothing of the value is left to write.
template <class Row, class A>
bool stringWorker(A& a) {
  if (!a.entity()) return true;
  if (std::optional<bool> const stop = stoppedBy(a, Row::id, Row::attrName)) return *stop;
  Kiv::String8 const value = Row::get(*a.entity());
  Kiv::String8::IteratorConst pos = value.begin();
  auto* f = typedFlowOut(a);
  Out& out = *a.nboAttrLogOut();
  // A walk without its flow-out writes the value whole in one record as the walk's flow-out
  // would; one that is too long, or a log without room, stops the walk here first.
  bool direct = !f && a.isWalkingDirectly();
  if (direct && !(a.continueFlowOut() && out.isConnected() &&
                  out.freeSpace() >= out.maxMessageSize() && out.takesWholeString(value))) {
    f = directWalkStops(a, Row::id, Row::id);
    direct = false;
  }
  if (a.isFlowOutPending() && f) {
    if (!a.isHandlingScheduledFlowOut()) {
      a.prepareImmediateTransmission(Row::id, true);
      Row::dirtyIs(*f, true);
      return false;
    }
    if (f->hasSavedValue() && f->savedStringAttr == Row::id) {
      pos = f->kivFlowOutValueDeq(value);
    }
  }
  for (;;) {
    bool const may =
        f || direct
            ? a.continueFlowOut() && out.isConnected() && out.freeSpace() >= out.maxMessageSize()
            : pos == value.begin() && out.isConnected() && out.freeSpace() > kDirectStringRoom;
    if (!may) break;
    out.nextHeaderIs(Kiv::MsgHeader::scalar(a.entityId(), Row::id));
    out << Kiv::TransactToken::begin();
    bool const complete = out.writeStringPiece(value, pos);
    out << Kiv::TransactToken::end();
    if (complete) return true;
    if (!f) break;
  }
  if (!f) {
    f = static_cast<typename A::FlowOut*>(newFlowOut(a, Row::id));
    if (!f) return true;
    Row::dirtyIs(*f, true);
    f->outstandingKeysIs(1);
  }
  f->kivFlowOutValueEnq(value, pos);
  f->savedStringAttr = Row::id;
  return false;
}

// A level's type names for its create record: its own, then its base level's.
template <std::size_t N>
constexpr std::array<char const*, N + 1> typeNamesOf(char const* own,
                                                     std::array<char const*, N> const& base) {
  std::array<char const*, N + 1> names{own};
  for (std::size_t i = 0; i < N; ++i) names[i + 1] = base[i];
  return names;
}

// The create record of an entity: section 1 its type names, section 3 its name and its
// constructor parameter (`param`, when the type has one), section 4 its entity id. A parameter too
// long for one record (a prefdl entry announced on its own may be as large as the hardware's
// 64 KiB) makes it a run of create records with one header, each carrying the type names, the
// name, one string piece of the parameter and the entity id; the demuxer creates the entity once
// the last piece arrived. The run is written at once, like a member add run.
inline void writeCreateRecord(Out& out, std::span<char const* const> types,
                              Kiv::String8 const& name, Kiv::String8 const* param,
                              Kiv::EntityId eid) {
  namespace F = Kiv::AttrLogFormat;
  std::size_t size =
      F::kMaxFrameHeaderSize + 3 * 2 + F::stringValueSize(name.length()) + F::kMaxEntityIdValueSize;
  for (char const* type : types) size += F::stringValueSize(std::strlen(type));
  auto front = [&] {
    out.nextHeaderIs(Kiv::MsgHeader::create());
    out << Kiv::TransactToken::begin();
    out.currentPayloadSectionIs(1);
    for (char const* type : types) out << Kiv::TypeId(type);
    out.currentPayloadSectionIs(3);
    out << name;
  };
  auto back = [&] {
    out.currentPayloadSectionIs(4);
    out << eid << Kiv::TransactToken::end();
  };
  if (!param || size + F::stringValueSize(param->length()) <= out.maxMessageSize()) {
    front();
    if (param) out << *param;
    back();
    return;
  }
  Kiv::String8::IteratorConst pos = param->begin();
  for (bool complete = false; !complete;) {
    front();
    complete = out.writeStringPiece(*param, pos, 2 + F::kMaxEntityIdValueSize);
    back();
  }
}

// --- Collection members and map entries ---------------------------------------------------------

// Writes the member add record of `member`, whose adapter on the owner's log is `memberAdapter`.
// A member whose constructor parameter (a prefdl text) does not fit in one record goes out as a
// run of member add records with one header, each carrying the name, the member's entity id and a
// piece of the text; the reader creates the member once the last piece arrived. Every other
// member add record is name, parameter, entity id, as one record.
template <class Row, class A>
void writeMemberAdd(A& a, typename Row::Member const& member, Adapter const& memberAdapter) {
  Out& out = *a.nboAttrLogOut();
  Kiv::MsgHeader const header = Kiv::MsgHeader::memberAdd(a.entityId(), Row::id);
  if constexpr (Row::hasParam) {
    Kiv::String8 const text = Row::param(member);
    // Frame header, two tagged strings and a tagged entity id, each at its largest.
    std::size_t const whole = Kiv::AttrLogFormat::kMaxFrameHeaderSize +
                              Kiv::AttrLogFormat::stringValueSize(member.name().length()) +
                              Kiv::AttrLogFormat::stringValueSize(text.length()) +
                              Kiv::AttrLogFormat::kMaxEntityIdValueSize;
    if (whole > out.maxMessageSize()) {
      Kiv::String8::IteratorConst pos = text.begin();
      for (bool complete = false; !complete;) {
        out.nextHeaderIs(header);
        out << Kiv::TransactToken::begin() << Kiv::String8(member.name())
            << memberAdapter.entityId();
        complete = out.writeStringPiece(text, pos);
        out << Kiv::TransactToken::end();
      }
      return;
    }
    out.nextHeaderIs(header);
    out << Kiv::TransactToken::begin() << Kiv::String8(member.name()) << text
        << memberAdapter.entityId() << Kiv::TransactToken::end();
  } else {
    out.nextHeaderIs(header);
    out << Kiv::TransactToken::begin() << Kiv::String8(member.name()) << memberAdapter.entityId()
        << Kiv::TransactToken::end();
  }
}

// `featureNboAttrLogAdapterIs` and its likes: binds `member` to the owner's log (an adapter it has
// there keeps its own flags outside the notification mask) and writes its member add record,
// unless the adapter's flags withhold it.
template <class Row, class A>
Kiv::Ptr<typename Row::Member::KivNboAttrLogSa> bindMember(
    A& a, Kiv::StreamAdapter::Flags flags, typename Row::Member& member, Kiv::Ptr<Out> const& out,
    Kiv::MsgChannel::Constrainer::KivEntry* channelEntry) {
  using MemberAdapter = typename Row::Member::KivNboAttrLogSa;
  Kiv::Ptr<Adapter> const bound = member.kivNboAttrLogSa(out);
  Kiv::Ptr<MemberAdapter> adapter = dynamic_cast<MemberAdapter*>(bound.ptr());
  if (adapter) {
    adapter->notificationFlagsIs(flags);
  } else {
    if (bound) member.kivNboAttrLogSaDel(out);
    adapter = new MemberAdapter(flags, &member, out, channelEntry);
    adapter->hasNotificationActiveIs(true);
    adapter->kivOnInit();
  }
  if (!adapter->hasFlag(Kiv::StreamAdapter::kWithholdMemberAdd)) {
    writeMemberAdd<Row>(a, member, *adapter);
  }
  return adapter;
}

// How often a member binding is tried again at once when the log refuses its record.
inline constexpr int kMemberBindAttempts = 3;

// What a member or map change does before it writes: nothing while the adapter is applying a
// record or its guards say so (true: nothing to write), the key marked dirty when the change
// cannot go out now (false), and otherwise (none: write now) the key taken off the dirty keys.
template <class Row, class A, class Key>
std::optional<bool> keyedChangeBeforeWriting(A& a, Key const& key) {
  if (!a.entity() || a.isActive()) return true;
  if (guard(a, Row::id, Row::attrName) != Guard::go) return true;
  if (decide(a, Row::id) == Now::mark) {
    if (auto* f = typedFlowOut(a)) Row::dirtyKeys(*f)[key] = true;
    return false;
  }
  if (auto* f = typedFlowOut(a); f && a.isFlowOutPending()) {
    // A walk's flow-out mostly has no dirty keys: an empty map is not asked (a hashed key's
    // lookup would hash it first).
    if (auto& keys = Row::dirtyKeys(*f); !keys.empty()) keys.erase(key);
  }
  return std::nullopt;
}

// One member of a name-keyed collection changed (added, deleted or to be resent). True when its
// state was written (or there was nothing to write); false when it was left dirty.
template <class Row, class A>
bool memberChange(A& a, Kiv::Name const& key, typename Row::Member* member) {
  if (std::optional<bool> const done = keyedChangeBeforeWriting<Row>(a, key)) return *done;
  Out& out = *a.nboAttrLogOut();
  if (!member) {
    out.nextHeaderIs(Kiv::MsgHeader::memberDel(a.entityId(), Row::id));
    out << Kiv::TransactToken::begin() << Kiv::String8(key) << Kiv::TransactToken::end();
    return true;
  }
  Kiv::Ptr<typename Row::Member::KivNboAttrLogSa> memberAdapter;
  for (int attempt = 1; !memberAdapter; ++attempt) {
    Kiv::Expect expect(Kiv::kAttrLogRecordExceptionId);
    try {
      memberAdapter =
          bindMember<Row>(a, a.notificationFlags(), *member, a.nboAttrLogOut(), a.channelEntry());
    } catch (Kiv::AttrLogRecordException const&) {
      if (attempt == kMemberBindAttempts) throw;
    } catch (Kiv::EntityIdUnavailableException const&) {
      auto* f = typedFlowOut(a);
      if (!f) f = static_cast<typename A::FlowOut*>(newFlowOut(a, Row::id));
      if (!f) return true;
      f->attrIdIs(Row::id);
      Row::dirtyKeys(*f)[key] = true;
      f->stalledIs(true);
      return false;
    }
  }
  a.doFixChildFlags(memberAdapter.ptr());
  if (a.syncMode() == Kiv::StreamAdapter::syncModeImmediate || a.isHandlingScheduledFlowOut()) {
    memberAdapter->doThis();
  }
  return true;
}

// One entry of the value-keyed map changed. True when written (or nothing to write).
template <class Row, class A>
bool mapChange(A& a, typename Row::Key const& key, typename Row::Value value, bool deleted) {
  if (std::optional<bool> const done = keyedChangeBeforeWriting<Row>(a, key)) return *done;
  Out& out = *a.nboAttrLogOut();
  out.nextHeaderIs(deleted ? Kiv::MsgHeader::memberDel(a.entityId(), Row::id)
                           : Kiv::MsgHeader::mapSet(a.entityId(), Row::id));
  out << Kiv::TransactToken::begin();
  WireCodec<typename Row::Key>::write(out, key);
  if (!deleted) WireCodec<typename Row::Value>::write(out, value);
  out << Kiv::TransactToken::end();
  return true;
}

// --- Collection resend --------------------------------------------------------------------------

// Resends a collection (a name-keyed one or the map): a full pass between an opening and a
// closing marker while it has not synced, resumed at its bookmark when a pass was interrupted;
// then its dirty keys. True when nothing of the collection is left.
//
// A bookmark whose member left meanwhile: a map pass resumes at the next key in order; a
// name-keyed pass starts over at its first member (members sent twice are harmless, the reader
// finds them present). A member the log refused in the pass becomes the bookmark, as a stalled
// one does, so that it is not dropped from the pass.
template <class Row, class A>
bool collectionResend(A& a) {
  if (!a.entity()) return true;
  auto* f = typedFlowOut(a);
  // Walking directly, the pass runs as it runs with a new flow-out (not synced, no bookmark, no
  // dirty keys) until a member would not be written at once or the log is short: the walk's
  // flow-out is made there, standing in the pass, and the pass goes on with it.
  bool direct = !f && a.isWalkingDirectly();
  auto stop = [&] {
    f = directWalkStops(a, Row::id, Row::id);
    direct = false;
  };
  if (std::optional<bool> const stopped = stoppedBy(a, Row::id, Row::attrName)) {
    if (direct) stop();
    return *stopped;
  }
  auto& e = *a.entity();
  if (!f && !direct) {
    for (auto it = Row::begin(e); it; ++it) Row::sing(a, it);
    return true;
  }
  if (direct || (!f->isKeysOnly() && !Row::synced(*f))) {
    auto it = Row::begin(e);
    if (direct || !f->hasBookmark()) {
      a.sendTransactionMarker(Row::id, Kiv::StreamAdapter::attrTransactionOpen, 0);
    } else {
      it = Row::at(e, f->template kivFlowOutBookmarkDeq<typename Row::Key>());
      if (!it) it = Row::begin(e);
    }
    bool roomAsked = false;  // the log's room was asked after the member before, and was there
    for (; it; ++it) {
      typename Row::Key const key = Row::keyOf(it);
      // The member is written at once when the log has room (the guard answered for the pass).
      if (direct && !roomAsked && !a.continueFlowOut()) stop();
      bool written = false;
      if (direct) {
        try {
          written = Row::sing(a, it);
        } catch (...) {
          // As the walk's flow-out would be left by the exception: in the pass, at this row.
          if (!a.flowOut()) stop();
          throw;
        }
        // A member that could not have its id stalled the walk and made its flow-out.
        f = typedFlowOut(a);
        direct = !f;
        if (direct) {
          roomAsked = a.continueFlowOut();
          if (roomAsked) continue;
          stop();
        }
      } else {
        written = Row::sing(a, it);
      }
      if (f->isStalled() || !written) {
        f->kivFlowOutBookmarkEnq(key);
        return false;
      }
      // A pass's flow-out mostly has no dirty keys: an empty map is not asked.
      if (auto& keys = Row::dirtyKeys(*f); !keys.empty()) keys.erase(key);
      if (!a.continueFlowOut()) {
        auto next = it;
        ++next;
        if (next) {
          f->kivFlowOutBookmarkEnq(Row::keyOf(next));
          return false;
        }
        break;
      }
    }
    if (f) Row::syncedIs(*f, true);
    a.sendTransactionMarker(Row::id, Kiv::StreamAdapter::attrTransactionClose, 0);
  }
  if (direct) return true;
  if (f->attrId() != Row::id) return true;
  auto& keys = Row::dirtyKeys(*f);
  if (!Row::synced(*f)) {
    Row::syncedIs(*f, true);
    a.sendTransactionMarker(Row::id, Kiv::StreamAdapter::attrTransactionClose, 0);
  }
  while (!keys.empty()) {
    if (!a.continueFlowOut()) return false;
    typename Row::Key const key = keys.begin()->first;
    bool const written = Row::singKey(a, key);
    if (f->isStalled() || !written) return false;
    keys.erase(key);
  }
  return true;
}

// --- The flow-out walk --------------------------------------------------------------------------

// One level's part of `handleAttrFlowOut(start)`: the attributes of the level from `start` on, in
// id order. Answers the id to resume at later, or 0 when the level is worked off.
//
// An attribute that could not be written in its turn (a scalar the log refused, a string with a
// rest, a collection not done) stops the walk there, and the next resume begins with it: no
// change is passed over while the log is short of room, so none is lost.
template <class A, class Level>
AttributeId walkLevel(A& a, AttributeId start, bool roomAsked = false) {
  auto* f = typedFlowOut(a);
  // Walking directly, the flow-out is made where the walk stops (or a row asks for it), standing
  // as it would have stood there; until then every row from `start` on is one to write.
  bool direct = !f && a.isWalkingDirectly();
  if (!f && !direct) return 0;
  AttributeId resumeAt = 0;
  bool pendingNext = false;  // a scalar stopped the walk: resume at the next row
  bool const stopped = Level::forEachRow([&](auto row) {
    using Row = decltype(row);
    if (Row::id < start) return false;
    if (pendingNext) {
      resumeAt = Row::id;
      return true;
    }
    bool done = true;
    if (direct) {
      if constexpr (Row::kind == RowKind::scalar) {
        // Written now when the log has room and the change handler writes it (its guard lets
        // it); otherwise the walk stops here, the handler running as it does with the flow-out.
        Out& out = *a.nboAttrLogOut();
        if (roomAsked || out.hasRoom()) {
          Kiv::U64 const before = out.recordsWritten();
          Row::handle(a);
          // A handler that wrote nothing (its guard stopped it) left the row dirty.
          if (out.recordsWritten() == before) f = directWalkStops(a, Row::id, Row::id);
        } else {
          f = directWalkStops(a, Row::id, Row::id);
          Row::handle(a);
        }
        if (f) done = !Row::dirty(*f);
      } else {
        if constexpr (Row::kind == RowKind::string) {
          done = stringWorker<Row>(a);
        } else {
          done = collectionResend<Row>(a);
        }
        f = typedFlowOut(a);
        if (!f && !done) f = directWalkStops(a, Row::id, Row::id);
        if (f) {
          f->attrIdIs(Row::id);
          if constexpr (Row::kind == RowKind::string) Row::dirtyIs(*f, !done);
        }
      }
      direct = !f;
    } else {
      f->attrIdIs(Row::id);
      if constexpr (Row::kind == RowKind::string) {
        if ((f->hasSavedValue() && f->savedStringAttr == Row::id) || Row::dirty(*f)) {
          done = stringWorker<Row>(a);
          Row::dirtyIs(*f, !done);
        }
      } else if constexpr (Row::kind == RowKind::scalar) {
        if (Row::dirty(*f)) {
          Row::handle(a);
          done = !Row::dirty(*f);
        }
      } else {
        done = collectionResend<Row>(a);
      }
    }
    roomAsked = false;
    if (direct) {
      roomAsked = a.continueFlowOut();
      if (roomAsked) return false;
      // The log is short after this row: the walk stops behind it.
      f = directWalkStops(a, Row::id + 1, Row::id);
      direct = false;
    }
    if (f->isStalled() || !done) {
      resumeAt = Row::id;
      return true;
    }
    if (!a.continueFlowOut()) {
      if constexpr (Row::kind == RowKind::scalar) {
        pendingNext = true;
        return false;
      } else {
        pendingNext = f->hasDirtyAttributes();
        return !pendingNext;
      }
    }
    return false;
  });
  if (pendingNext && !stopped) return 0;  // the stop came at the level's last row
  return stopped ? resumeAt : 0;
}

// `handleAttrFlowOut(start)` of one level: the scheduled-flow-out condition for the duration, the
// stall cleared, pending aborts sent, the base level first for ids below the level's own.
template <class A, class Level, class BaseCall>
AttributeId handleFlowOut(A& a, AttributeId start, BaseCall&& base) {
  std::optional<Kiv::HandlingScheduledFlowOutAnchor> anchor;
  auto* f = typedFlowOut(a);
  if (f) {
    anchor.emplace(&a);
    f->stalledIs(false);
    std::vector<AttributeId> const aborts = f->pendingAborts();
    for (AttributeId id : aborts) {
      a.sendTransactionMarker(id, Kiv::StreamAdapter::attrTransactionAbort, 0);
      f->pendingAbortDel(id);
    }
  }
  if (start < Level::firstOwnId) {
    if (AttributeId const r = base(start)) return r;
    if (!a.continueFlowOut()) {
      // Walking directly, the walk stops before this level's rows.
      if (!a.flowOut() && a.isWalkingDirectly()) {
        directWalkStops(a, Level::firstOwnId, Level::firstOwnId);
      }
      return Level::firstOwnId;
    }
    return walkLevel<A, Level>(a, Level::firstOwnId, true);
  }
  return walkLevel<A, Level>(a, start);
}

// --- Reading records ----------------------------------------------------------------------------

// A scalar value record. Path A applies it through the setter (a string once its last piece has
// arrived; the pieces wait in the entity's flow-in); path B writes the present value instead.
template <class Row, class A>
void readScalar(A& a, Kiv::Ptr<In> const& in, bool pathA, unsigned size,
                Kiv::NboAttrLog::FlowIn* flowIn) {
  auto& e = *a.entity();
  if constexpr (Row::kind == RowKind::string) {
    if (auto* entry = a.channelEntry())
      entry->modeIs(Kiv::MsgChannel::Constrainer::KivEntry::kModeValueArrived);
    if (!pathA) {
      Row::handle(a);
      return;
    }
    Kiv::NboAttrLog::PartialString local;
    Kiv::NboAttrLog::PartialString* s = flowIn ? flowIn->kivFlowInIterator(Row::id, true) : &local;
    if (size != 0) {
      Kiv::ConnectionInSizeAnchor anchor(in, size);
      in->readStringPiece(*s);
    }
    Kiv::Demuxer* d = a.streamDemuxer();
    if (!s->isComplete()) {
      if (!flowIn && d) d->flowInIs(a.entityId())->kivFlowInIteratorIs(Row::id, *s);
      return;
    }
    Kiv::String8 const value = s->value();
    if (flowIn) {
      flowIn->kivFlowInIteratorDel();
      if (d) d->flowInDel(a.entityId());
    }
    Row::set(e, value);
  } else {
    auto const value = WireCodec<typename Row::Value>::read(*in, a);
    if (pathA) {
      Row::set(e, value);
    } else {
      Row::handle(a);
    }
  }
}

// Skips the reader to `memberEnd` (an offset from the start of the body), when it is set.
inline void skipToMemberEnd(In& in, Kiv::U16 memberEnd) {
  if (memberEnd == 0) return;
  if (in.bodyOffset() > memberEnd) Kiv::throwAttrLogRecordException("member end before member");
  in.skip(memberEnd - in.bodyOffset());
}

// A member add or delete record of a name-keyed collection. Path A creates (or deletes) the
// member through the owner's collection and binds the new member's adapter under the entity id
// the record carries; path B writes the member's present state instead.
template <class Row, class A>
void readMember(A& a, Kiv::Ptr<In> const& in, bool pathA, bool add, Kiv::U16 memberEnd) {
  auto& e = *a.entity();
  Kiv::Name const name = in->nextString();
  if (!add) {
    if (pathA) {
      Row::del(e, name);
    } else {
      Row::handleKey(a, name);
    }
    return;
  }
  Kiv::String8 param;
  std::optional<Kiv::EntityId> pieceEid;
  if constexpr (Row::hasParam) {
    if (in->nextTag() == Kiv::AttrLogFormat::kEntityIdTag) {
      // A parameter too long for one record: its pieces wait in the owner's flow-in.
      pieceEid = in->nextEntityId();
      Kiv::Demuxer* d = a.streamDemuxer();
      if (!d) return;
      Kiv::NboAttrLog::FlowIn* flowIn = d->flowInIs(a.entityId());
      Kiv::NboAttrLog::PartialString* s = flowIn->kivFlowInIterator(Row::id, true);
      in->readStringPiece(*s);
      if (!s->isComplete()) return;
      param = s->value();
      flowIn->kivFlowInIteratorDel();
      d->flowInDel(a.entityId());
    } else {
      param = in->nextString();
    }
  }
  if (!pieceEid) skipToMemberEnd(*in, memberEnd);
  Kiv::Expect expect(Kiv::kNameInUseExceptionId);
  if (!pathA) {
    Row::handleKey(a, name);
    return;
  }
  Kiv::Demuxer* d = a.streamDemuxer();
  Kiv::EntityId eid;
  if (pieceEid) {
    eid = *pieceEid;
  } else {
    std::size_t const at = in->position();
    eid = in->nextEntityId();
    in->positionIs(at);
  }
  // A member under the name that this log knows under another entity id is an earlier
  // incarnation (the peer deleted it and made a new one under the same name): it goes, so that
  // the new member starts from its own defaults rather than the old one's state.
  typename Row::Member* const present = Row::find(e, name);
  if (d && d->checkEphemeralEntityDeletion(present, eid, true) && present) Row::del(e, name);
  Kiv::MsgChannel::DeserializingEidAnchor anchor(eid, &e);
  Kiv::Ptr<typename Row::Member> member;
  try {
    member = Row::create(e, name, param);
  } catch (Kiv::NameInUseException const&) {
    Row::del(e, name);
    member = Row::create(e, name, param);
  }
  // Bound here rather than by the change handler the creation ran, which stays silent while the
  // adapter is active.
  Kiv::Ptr<Adapter> bound =
      member->kivNboAttrLogSaIs(a.notificationFlags(), a.nboAttrLogOut(), a.channelEntry());
  if (!pieceEid) {
    eid = in->nextEntityId();
    if (!a.hasUnifiedEntityId()) in->lastEntityIdIs(a.entityId());
  }
  if (d) bound->doEntityIdIs(eid, d, true);
  bound->staleIs(false);
  if (auto* entry = a.channelEntry())
    entry->modeIs(Kiv::MsgChannel::Constrainer::KivEntry::kModeValueArrived);
}

template <class Row, class A>
void readMapEntry(A& a, Kiv::Ptr<In> const& in, bool pathA, bool set) {
  auto& e = *a.entity();
  typename Row::Key const key = WireCodec<typename Row::Key>::read(*in);
  if (!set) {
    if (pathA) {
      Row::del(e, key);
    } else {
      Row::handleKey(a, key);
    }
    return;
  }
  auto const mode = WireCodec<typename Row::Value>::read(*in, a);
  if (!pathA) {
    Row::handleKey(a, key);
    return;
  }
  Row::set(e, key, mode);
  Row::markIs(e, key, false);
}

// The id-list record: the first id of the list that names one of the type's instantiating
// collections (or its negation) becomes the record's id. Answers the id (unchanged when none
// matched) and the member end.
template <class A>
S32 readIdList(In& in, S32 id, Kiv::U16& memberEnd) {
  Kiv::U16 const listEnd = in.nextU16();
  memberEnd = in.nextU16();
  std::optional<S32> found;
  while (in.bodyOffset() < listEnd) {
    S32 const candidate = in.nextint();
    if (!found && A::isCollectionRecordId(candidate)) found = candidate;
  }
  if (in.bodyOffset() != listEnd) Kiv::throwAttrLogRecordException("id list overruns its end");
  if (!found) return id;
  if (*found > 0) in.nextU32();
  return *found;
}

template <class A>
void syncModeRecord(A& a, In& in);

// The frame of `handleAttrDeserialization`: the input of the path, the active condition of path
// A, the read-only proxy check (its write-updates are refused, "write-update from readonly proxy:
// <full name> peerName: <peer>", unless the attribute is `readOnlyRemoteOk`), the sync-mode and
// id-list records, then the type's own records; what no level knows goes to the framework.
template <class A>
void deserialize(A& a, AttributeId rawId, unsigned size, Kiv::Ptr<In> const& given) {
  bool const pathA = !given;
  // The In is held while the record is applied (a handler may drop the log that owns it): one
  // reference, taken and dropped inline.
  Kiv::Ptr<In> const in =
      pathA ? (a.nboAttrLogOut() ? a.nboAttrLogOut()->reverseLog() : nullptr) : given;
  if (!in || !a.entity()) return;
  // Path A holds the active condition while the record is applied (an adapter that holds it
  // already is refused) and gives it back on every exit.
  struct ActiveScope {
    Adapter* adapter = nullptr;
    ~ActiveScope() {
      if (adapter) adapter->activeIs(false);
    }
  } active;
  if (pathA) {
    if (a.isActive()) Kiv::throwInternalException("entity reactor is already active");
    a.activeIs(true);
    active.adapter = &a;
    // A read-only proxy's write-updates are refused whatever this side's mount is: only the
    // attributes the adapter declares open to it (`readOnlyRemoteOk`) may be written.
    if (a.isReadOnlyProxyPeer() && !a.readOnlyRemoteOk(rawId)) {
      Kiv::throwInternalException(Kiv::String8("write-update from readonly proxy: ") +
                                  a.entity()->fullName() +
                                  " peerName: " + a.nboAttrLogOut()->peerName());
    }
  }
  S32 id = S32(rawId);
  if (id == S32(Kiv::kSyncModeRecordAttrId)) {
    syncModeRecord(a, *in);
    return;
  }
  Kiv::U16 memberEnd = 0;
  if ((id == S32(Kiv::kIdListRecordAttrId) || id == -S32(Kiv::kIdListRecordAttrId)) &&
      A::ownsCollections()) {
    id = readIdList<A>(*in, id, memberEnd);
  }
  Kiv::Demuxer* d = a.streamDemuxer();
  Kiv::NboAttrLog::FlowIn* flowIn = d ? d->flowIn(a.entityId()) : nullptr;
  if (!a.applyRecord(id, in, pathA, size, flowIn, memberEnd)) {
    a.doBaseKivNboAttrLogSaMsg(AttributeId(id), size, in);
  }
}

// One level's records: the row whose id (or negated id, for a collection) the record carries.
template <class A, class Level>
bool applyLevel(A& a, S32 id, Kiv::Ptr<In> const& in, bool pathA, unsigned size,
                Kiv::NboAttrLog::FlowIn* flowIn, Kiv::U16 memberEnd) {
  return Level::forEachRow([&](auto row) {
    using Row = decltype(row);
    S32 const own = S32(Row::id);
    if constexpr (Row::kind == RowKind::scalar || Row::kind == RowKind::string) {
      if (id != own) return false;
      readScalar<Row>(a, in, pathA, size, flowIn);
    } else if constexpr (Row::kind == RowKind::collection) {
      if (id != own && id != -own) return false;
      readMember<Row>(a, in, pathA, id > 0, memberEnd);
    } else {
      if (id != own && id != -own) return false;
      readMapEntry<Row>(a, in, pathA, id > 0);
    }
    return true;
  });
}

// The sync-mode record: every adapter of this entity under this entity id takes the new mode
// (suppressed meanwhile); a deferred mode marks the entity's directory entry.
template <class A>
void syncModeRecord(A& a, In& in) {
  Kiv::StreamAdapter::SyncMode const mode = Kiv::StreamAdapter::SyncModeInstance(in.nextU32());
  if (a.hasUnifiedEntityId()) {
    for (Kiv::Demuxer* d : Kiv::globalNboAttrLogDemuxerManager().demuxers()) {
      Kiv::Ptr<Adapter> other = d->reactor(a.entityId());
      if (!other || other->kivNotifierEntity() != a.kivNotifierEntity()) continue;
      Kiv::SuppressedAnchor suppressed(other.ptr());
      other->syncModeIs(mode);
    }
  }
  if (auto* entry = a.channelEntry())
    entry->modeIs(Kiv::MsgChannel::Constrainer::KivEntry::kModeSyncModeChanged);
  Kiv::Entity* e = a.kivNotifierEntity();
  if (mode == Kiv::StreamAdapter::syncModeDeferred && e) {
    if (auto* dir = dynamic_cast<Kiv::Dir*>(e->parent()); dir && dir->entry(e->name()).ptr() == e) {
      a.activeIs(false);
      dir->entryValueIs(e->name(), Kiv::Dir::kEntrySyncingDeferred);
    }
  }
}

// The flow-in bookkeeping of `handleAttrTransaction`, once per marker.
template <class A>
void transactionFlowIn(A& a, AttributeId id, Kiv::StreamAdapter::AttrTransactionType type) {
  Kiv::Demuxer* d = a.streamDemuxer();
  if (!d) return;
  Kiv::NboAttrLog::FlowIn* flowIn = d->flowIn(a.entityId());
  if (!flowIn) {
    if (type == Kiv::StreamAdapter::attrTransactionOpen && !a.isSuppressed()) {
      d->flowInIs(a.entityId())->aidIs(id);
    }
  } else if (type == Kiv::StreamAdapter::attrTransactionClose && flowIn->aid() == id) {
    flowIn->handlingTransactionIs(true);
  }
}

// One level's part of a transaction marker: a string's partial value dropped on an abort or a
// close; a collection's members marked stale at the opening and those still stale (or unbound)
// deleted at the close; the map's entries likewise through their marks.
template <class A, class Level>
void transactionLevel(A& a, AttributeId id, Kiv::StreamAdapter::AttrTransactionType type) {
  if (!a.entity()) return;
  auto& e = *a.entity();
  bool const open = type == Kiv::StreamAdapter::attrTransactionOpen;
  bool const close = type == Kiv::StreamAdapter::attrTransactionClose;
  Level::forEachRow([&](auto row) {
    using Row = decltype(row);
    if (Row::id != id) return false;
    if constexpr (Row::kind == RowKind::string) {
      Kiv::Demuxer* d = a.streamDemuxer();
      Kiv::NboAttrLog::FlowIn* flowIn = d ? d->flowIn(a.entityId()) : nullptr;
      if (!open && flowIn && flowIn->aid() == id) {
        flowIn->kivFlowInIteratorDel();
        d->flowInDel(a.entityId());
      }
    } else if constexpr (Row::kind == RowKind::collection) {
      for (auto it = Row::begin(e); it; ++it) {
        Kiv::Ptr<typename Row::Member> member = Row::memberOf(it);
        Kiv::Ptr<Adapter> memberAdapter = member->kivNboAttrLogSa(a.nboAttrLogOut());
        if (open) {
          if (memberAdapter) memberAdapter->staleIs(true);
        } else if (close && (!memberAdapter || memberAdapter->isStale())) {
          Kiv::IsActiveAnchor active(&a);
          Row::del(e, member->name());
        }
      }
    } else if constexpr (Row::kind == RowKind::map) {
      for (auto it = Row::begin(e); it; ++it) {
        if (open) {
          it->kivMarkedForDeletionIs(true);
        } else if (close && it->kivMarkedForDeletion()) {
          Kiv::IsActiveAnchor active(&a);
          Row::del(e, it->key());
        }
      }
    }
    return true;
  });
}

}  // namespace HwEpoch::attrlog
