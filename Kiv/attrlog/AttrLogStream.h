// The writer and the reader of an attribute log: `NboAttrLog::Out` and `NboAttrLog::In`.
//
// `Out` writes one record at a time: `nextHeaderIs(header)` opens it, the values follow with
// `<<`, and the end token (`TransactToken::end()`) completes it and hands the whole record to the
// connection. A record is never cut: it goes whole or not at all, so a peer that reads what
// arrived never sees half a record of ours. Writers ask `hasSufficientBuffer()` (or `freeSpace()`)
// before they write and leave the rest to a flow-out; a record written regardless is still taken
// (a change is never lost), it only overshoots the capacity by at most one record.
//
// `In` reads the body of the record the demuxer is handing out: typed values in the order they
// were written. Every read checks the value's tag and the bytes left; a mismatch raises
// `AttrLogRecordException` with the byte offset in the body. Offsets count from the start of the
// body (the first byte after the begin token).
//
// Ownership: both belong to their `NboAttrLog` and keep a plain back link to it, cleared when it
// goes (who holds an Out or In longer holds a disconnected one). Threads: the log's.
//
//   out->nextHeaderIs(Kiv::MsgHeader::memberAdd(owner, 258));
//   *out << Kiv::TransactToken::begin() << name << member->entityId() << Kiv::TransactToken::end();
//   ...
//   Kiv::String8 name = in->nextString();
//   Kiv::EntityId member = in->nextEntityId();
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Kiv/attrlog/NboAttrLog.h"

namespace Kiv {

struct AttrLogFrame;
enum class FrameParse { ok, needMore, malformed };
class FrameContext;
// The names a direction's member adds entered (see `AttrLogFormat::kMaxNames`), by index.
using NameTable = std::vector<String8>;
FrameParse parseFrame(std::string_view bytes, AttrLogFrame* frame, std::string* error,
                      FrameContext* context);

// `NboAttrLog::Out`; named at namespace scope so that the layers below the attribute log can
// name it in their hooks (Kiv/core/Entity.h) without knowing the log.
class NboAttrLogOut : public PtrInterface {
 public:
  using Out = NboAttrLogOut;
  using In = NboAttrLogIn;
  static constexpr std::size_t kMaxMessageSize = AttrLogFormat::kMaxMessageSize;

  NboAttrLogOut(NboAttrLog* log, Ptr<Connection> const& connection);

  // The largest record, header included: 32768 bytes.
  std::size_t maxMessageSize() const noexcept { return kMaxMessageSize; }

  // Opens a record with this header. A record left open (its writer broke off with an exception)
  // is dropped: nothing of it was sent.
  void nextHeaderIs(MsgHeader const& header) {
    header_ = header;
    len_ = 0;
    open_ = true;
    relativeId_ = false;
    hasPendingName_ = false;
  }
  // Begin token: first in the body (it takes no bytes: the frame bounds the body). End token:
  // completes the record and sends it.
  Out& operator<<(TransactToken token) {
    if (token == TransactToken::end()) endRecord();
    return *this;
  }
  Out& operator<<(TypeId const& type) {
    putCounted(AttrLogFormat::kTypeIdTag, type.name);
    return *this;
  }
  // A string: by its index when the connection's name table holds it, else whole (and, as the
  // first value of a member add, entered in the table when the record goes out).
  Out& operator<<(String8 const& value);
  Out& operator<<(char const* value) { return *this << String8(value); }
  // An entity id, relative to the last alias definition sent when it shares its second word.
  Out& operator<<(EntityId id) {
    char* p = room(AttrLogFormat::kMaxEntityIdValueSize);
    len_ += putEntityId(p, id);
    return *this;
  }
  Out& operator<<(int value) {
    putTaggedVarint(AttrLogFormat::kIntTag, AttrLogFormat::zigzag(value));
    return *this;
  }
  Out& operator<<(unsigned int value) {
    putTaggedVarint(AttrLogFormat::kUnsignedTag, value);
    return *this;
  }
  Out& operator<<(bool value) {
    putTaggedVarint(AttrLogFormat::kBoolTag, value ? 1 : 0);
    return *this;
  }
  void writeU16(U16 value) {
    char* p = reserve(3);
    p[0] = char(AttrLogFormat::kU16Tag << 4);
    p[1] = char(value >> 8);
    p[2] = char(value);
  }
  // Switches the body to payload section 1, 3 or 4 (create records).
  void currentPayloadSectionIs(U32 section) {
    putTaggedVarint(AttrLogFormat::kSectionTag, section);
  }
  // Writes as much of `value` from `pos` as the record takes (a record never grows beyond
  // `maxMessageSize()`), leaving room for `after` more bytes behind the piece, and advances `pos`.
  // True when `pos` reached the end of the value. An empty value, or a position at its end, writes
  // an empty piece. The reader puts the pieces together (`In::readStringPiece`); a piece at
  // offset 0 starts the value afresh.
  bool writeStringPiece(String8 const& value, String8::IteratorConst& pos, std::size_t after = 0);
  // True when a record opened now takes `value` whole in one piece.
  static bool takesWholeString(String8 const& value) noexcept {
    return value.length() <= kMaxMessageSize - AttrLogFormat::kMaxFrameHeaderSize -
                                 AttrLogFormat::kStringPieceOverhead;
  }

  // A transaction marker for `attrId` of entity `entity` (type 0 opens, 1 aborts, 2 closes),
  // written as a frame of its own (also while a record is open: it goes out first).
  void transactionMarkerIs(EntityId entity, AttributeId attrId, U32 type, U32 n);
  // A request that the peer write the present state of `attrId` (the peer's adapter runs its
  // change handler for it: path B).
  void refreshRequestIs(EntityId entity, S32 attrId);

  // True when the connection is up and has at least `maxMessageSize()` bytes free: one more
  // record of any size fits.
  [[gnu::always_inline]] bool hasSufficientBuffer() const {
    return connection_->freeSpaceNow() >= kMaxMessageSize;
  }
  // `isConnected() && hasSufficientBuffer()`, asked once: a connection with free space is up.
  [[gnu::always_inline]] bool hasRoom() const { return log_ != nullptr && hasSufficientBuffer(); }
  std::size_t freeSpace() const;
  bool isConnected() const;
  String8 peerName() const;
  // The same connection's In (the records the peer writes back), or null.
  Ptr<In> reverseLog() const;
  NboAttrLog* log() const noexcept { return log_; }
  // The demuxer of this log's connection, or null.
  Demuxer* demuxer() const noexcept { return log_ ? &log_->demuxer() : nullptr; }

  bool isRecordOpen() const noexcept { return open_; }
  // Bytes the open record may hold so far, its header counted at its largest.
  std::size_t recordSize() const noexcept { return AttrLogFormat::kMaxFrameHeaderSize + len_; }
  // Frames sent so far (records and markers).
  U64 recordsWritten() const noexcept { return records_; }
  // Bytes of those frames, headers included.
  U64 bytesWritten() const noexcept { return bytes_; }

 private:
  friend class NboAttrLog;
  // The body of the open record starts here; its header goes in front of it when it is sent.
  char* body() const noexcept { return buf_.get() + AttrLogFormat::kMaxFrameHeaderSize; }
  // Room for `n` more bytes of the open record, its header counted at its largest; the bytes are
  // not taken yet (`len_` grows by what the caller wrote).
  char* room(std::size_t n) {
    if (!open_ || AttrLogFormat::kMaxFrameHeaderSize + len_ + n > kMaxMessageSize) refuseValue();
    return body() + len_;
  }
  char* reserve(std::size_t n) {
    char* p = room(n);
    len_ += n;
    return p;
  }
  void putTaggedVarint(U8 tag, U32 v) {
    char* p = room(1 + AttrLogFormat::kMaxVarint32Size);
    len_ += AttrLogFormat::putTagged(p, tag, v);
  }
  void putCounted(U8 tag, String8 const& s) {
    char* p = reserve(AttrLogFormat::stringValueSize(s.length()));
    std::size_t const n = AttrLogFormat::putTagged(p, tag, U32(s.length()));
    std::memcpy(p + n, s.charPtr(), s.length());
  }
  // Writes the entity id value of `id` at `p`; answers its bytes.
  std::size_t putEntityId(char* p, EntityId id);
  [[noreturn]] void refuseValue();
  // Writes the header of a frame whose body of `bodyLength` bytes ends at `end` in front of it
  // and sends the frame; the alias the header defines, if any, is then known to the peer.
  void sendFrame(AttrLogFormat::FrameCode code, MsgHeader const& h, char* end,
                 std::size_t bodyLength);
  template <class PutHeader>
  void sendWithHeader(std::size_t n, PutHeader const& putHeader);
  void endRecord();
  // After a record went out: an empty body again, and a member add's name entered in the table.
  void recordSent(AttrLogFormat::FrameCode code);

  // The entity aliases this writer defined on its connection: each id the first time it heads a
  // frame is sent with the alias it gets (its words, or relative to the last definition), every
  // later frame names it by the alias. An open addressed table: aliases are only ever added (or
  // all dropped at once), so it needs no deletion, and an insertion allocates only when the table
  // doubles.
  struct AliasSlot {
    EntityId id;
    U32 alias = 0;
    bool used = false;
  };
  AliasSlot* aliasSlot(EntityId id) noexcept;
  void aliasIs(EntityId id, U32 alias);
  std::vector<AliasSlot> aliases_ = std::vector<AliasSlot>(256);
  std::size_t aliasCount_ = 0;
  U32 nextAlias_ = 0;
  EntityId lastEntity_;  // the entity of the last frame sent
  S32 lastAttr_ = 0;     // the attribute of the last frame sent
  bool hasLast_ = false;
  EntityId base_;  // the id of the last alias definition sent
  bool hasBase_ = false;
  bool versionSent_ = false;  // the version byte goes in front of the first frame
  // The names this writer's member adds entered, and the one the open record would enter: their
  // bytes back to back in one buffer, found through an open addressed table of their places (the
  // table index of a name is its order of entry). A lookup allocates nothing, an entry only when
  // the buffer or the table grows.
  struct NameSlot {
    U32 offset = 0;
    U32 length = 0;
    bool used = false;
  };
  NameSlot* nameSlot(std::string_view name) noexcept;
  void nameIs(std::string_view name);
  std::vector<NameSlot> nameSlots_;
  std::string nameBytes_;
  std::vector<U32> nameIndex_;  // per slot: the name's index
  std::size_t nameCount_ = 0;
  std::size_t pendingName_ = 0;  // the open record's first value, if it may enter: its offset
  std::size_t pendingLength_ = 0;
  bool hasPendingName_ = false;
  bool relativeId_ = false;  // the open record holds an entity id relative to `base_`

  NboAttrLog* log_;  // back link; the log clears it when it goes
  Ptr<Connection> connection_;
  std::unique_ptr<char[]> buf_;  // the open record: header room, then the body
  MsgHeader header_;
  std::size_t len_ = 0;  // bytes of the body
  bool open_ = false;
  U64 records_ = 0;
  U64 bytes_ = 0;
};

// Writes `value` into the out of `out`: `out << x` on a counted pointer.
template <class T>
NboAttrLog::Out& operator<<(Ptr<NboAttrLog::Out> const& out, T const& value) {
  return *out << value;
}

// `NboAttrLog::In`, named at namespace scope for the same reason as the writer.
class NboAttrLogIn : public PtrInterface {
 public:
  using In = NboAttrLogIn;
  using Out = NboAttrLogOut;
  using PartialString = NboAttrLog::PartialString;
  explicit NboAttrLogIn(NboAttrLog* log);

  // --- The record being read ---
  MsgHeader const& header() const noexcept { return header_; }
  AttrLogFormat::FrameKind frameKind() const noexcept { return kind_; }
  // Makes `body` (the bytes between the two tokens) the record being read, a copy of it. `base`
  // is the id of the last alias definition before the record (the entity ids of the body may be
  // relative to it; a null one allows none).
  void recordIs(AttrLogFormat::FrameKind kind, MsgHeader const& header, std::string_view body,
                EntityId base = EntityId(), NameTable const* names = nullptr);
  // The same without a copy: the record is read where its bytes are, which stay valid and
  // unchanged until `recordDone` (the log lends the frame as it arrived on the connection).
  void recordLentIs(AttrLogFormat::FrameKind kind, MsgHeader const& header, std::string_view body,
                    EntityId base, NameTable const* names) noexcept {
    kind_ = kind;
    header_ = header;
    base_ = base;
    names_ = names;
    body_ = body;
    pos_ = 0;
    limit_ = ~std::size_t(0);
    lastEntityIdAt_ = ~std::size_t(0);
  }
  // The lent bytes are given back: the body reads as empty from here on (the header stays).
  void recordDone() noexcept {
    if (body_.data() != owned_.data()) body_ = std::string_view();
  }
  EntityId base() const noexcept { return base_; }
  // The name table the strings of the body may name (null: none); it belongs to the log's
  // reading state, which outlives the record.
  NameTable const* names() const noexcept { return names_; }

  // An `unsigned int` or an `int` value, as 32 bits. The usual value holds its number in its lead
  // byte and is read here; the others, and every refusal, out of line.
  [[gnu::always_inline]] U32 nextU32() {
    if (pos_ < body_.size() && pos_ < limit_) {
      U8 const lead = U8(body_[pos_]);
      U8 const n = lead & 0x0f;
      if (n != AttrLogFormat::kInlineVarint) {
        if ((lead >> 4) == AttrLogFormat::kUnsignedTag) {
          ++pos_;
          return n;
        }
        if ((lead >> 4) == AttrLogFormat::kIntTag) {
          ++pos_;
          return U32(AttrLogFormat::unzigzag(n));
        }
      }
    }
    return nextU32Read();
  }
  U16 nextU16();
  int nextint() { return int(nextU32()); }  // an `int` or an `unsigned int` value
  [[gnu::always_inline]] bool nextbool() {
    if (pos_ < body_.size() && pos_ < limit_) {
      U8 const lead = U8(body_[pos_]);
      if ((lead & 0xfe) == U8(AttrLogFormat::kBoolTag << 4)) {
        ++pos_;
        return (lead & 1) != 0;
      }
    }
    return nextboolRead();
  }
  String8 nextString();
  EntityId nextEntityId();
  TypeId nextTypeId();
  // A section switch: its number.
  U32 nextSection();
  // Reads one string piece into `s`. True when `s` now holds the whole value.
  bool readStringPiece(PartialString& s);
  // Reads one string piece as it is: the value's total length, the piece's offset in it, and its
  // bytes (a view into the record, valid until the next record).
  void nextStringPiece(U32* total, U32* offset, std::string_view* bytes);
  // Skips one value of any kind.
  void skipValue();
  // Skips n bytes of the body.
  void skip(std::size_t n);

  // Bytes of the body not read yet.
  std::size_t bytesLeft() const noexcept { return body_.size() - pos_; }
  // The whole body of the record being read.
  std::string_view body() const noexcept { return body_; }
  // Bytes read since the start of the body.
  std::size_t bodyOffset() const noexcept { return pos_; }
  // The read position, to come back to with `positionIs` (a peek).
  std::size_t position() const noexcept { return pos_; }
  void positionIs(std::size_t pos);
  // The tag of the next value, or 0 at the end of the body.
  U8 nextTag() const noexcept { return pos_ < body_.size() ? U8(U8(body_[pos_]) >> 4) : 0; }
  // Overwrites the value of the entity id read last with `id` (the record then reads so to
  // whoever reads it after this).
  void lastEntityIdIs(EntityId id);

  String8 peerName() const;
  NboAttrLog* log() const noexcept { return log_; }
  // The demuxer of this log's connection, or null.
  Demuxer* demuxer() const;
  // The same connection's Out, or null.
  Ptr<Out> reverseLog() const;

 private:
  friend class NboAttrLog;
  friend class ConnectionInSizeAnchor;
  U32 nextU32Read();
  bool nextboolRead();
  [[noreturn]] void fail(char const* what) const;
  // Fails with the read position put back at `at`, where the value began.
  [[noreturn]] void failAt(std::size_t at, char const* what);
  // The bytes a read may see: the body, up to `ConnectionInSizeAnchor`'s bound.
  std::string_view readable() const noexcept {
    return std::string_view(body_).substr(0, limit_ < body_.size() ? limit_ : body_.size());
  }
  void need(std::size_t n, char const* what) const;
  // Reads the lead byte of a value of this tag and answers its number (inline or the varint
  // after it).
  U32 tagged(U8 tag, char const* what);
  // Reads the lead byte of a value of this tag whose number must be 0.
  void expectTag(U8 tag, char const* what);
  U32 getVarint(std::size_t at, char const* what);
  U8 getU8();
  U16 getU16();

  NboAttrLog* log_;  // back link; the log clears it when it goes
  AttrLogFormat::FrameKind kind_ = AttrLogFormat::kRecordFrame;
  MsgHeader header_;
  EntityId base_;
  NameTable const* names_ = nullptr;
  std::string_view body_;  // the record: `owned_`, or bytes lent by the log
  std::string owned_;      // the copy `recordIs` takes, kept from record to record
  std::size_t pos_ = 0;
  std::size_t limit_ = ~std::size_t(0);  // ConnectionInSizeAnchor's bound
  std::size_t lastEntityIdAt_ = ~std::size_t(0);
  std::size_t lastEntityIdEnd_ = 0;
};

// What the frames read so far on one direction of a connection leave for the next one: whether
// the version byte was read, the entity ids the aliases stand for, the id of the last definition
// (the base of the relative entity forms) and the entity and attribute of the frame before. A
// definition gives the next alias an id (once all are given out, alias 0 again, which it
// replaces); a frame that names an alias not defined is malformed.
class FrameContext {
 public:
  EntityId const* find(U32 alias) const noexcept {
    return alias < ids_.size() ? &ids_[alias] : nullptr;
  }
  void define(EntityId id) {
    if (next_ == ids_.size()) {
      ids_.push_back(id);
    } else {
      ids_[next_] = id;
    }
    next_ = next_ + 1 == AttrLogFormat::kMaxEntityAliases ? 0 : next_ + 1;
    base_ = id;
  }
  // Aliases defined (at most `kMaxEntityAliases`).
  std::size_t size() const noexcept { return ids_.size(); }
  // The id of the last definition (null before the first).
  EntityId base() const noexcept { return base_; }
  NameTable const& names() const noexcept { return names_; }

 private:
  friend FrameParse parseFrame(std::string_view, AttrLogFrame*, std::string*, FrameContext*);
  friend bool parseShortRecord(std::string_view, AttrLogFrame*, FrameContext&);
  std::vector<EntityId> ids_;
  U32 next_ = 0;
  EntityId base_;
  NameTable names_;
  EntityId previousEntity_;
  S32 previousAttr_ = 0;
  bool hasPrevious_ = false;
  bool versionRead_ = false;
};

// One frame of the byte format, as `parseFrame` finds it at the start of some bytes.
struct AttrLogFrame {
  AttrLogFormat::FrameKind kind = AttrLogFormat::kRecordFrame;
  MsgHeader header;
  // Record frames: the body between the two tokens. Other frames: empty.
  std::string_view body;
  // Transaction frames: the marker's type and count.
  U32 transactionType = 0;
  U32 transactionCount = 0;
  // The id of the last alias definition before the frame: the base of its body's entity ids.
  EntityId base;
  // The direction's name table, which the body's strings may name (null without a context).
  NameTable const* names = nullptr;
  // The frame's bytes, header included (and the version byte in front of a direction's first
  // frame), and those of its header.
  std::size_t size = 0;
  std::size_t headerSize = 0;
};
// Reads the frame at the start of `bytes`. `malformed`: `error` says what is wrong and the byte
// offset in the frame (the caller adds where the frame starts). `needMore`: the bytes end inside
// the frame. `context` holds what the frames before on this direction left (it starts empty: the
// first frame begins with the version byte) and takes what this one leaves when it is whole and
// sound; without one, the frame is read as the first of its direction.
FrameParse parseFrame(std::string_view bytes, AttrLogFrame* frame, std::string* error,
                      FrameContext* context = nullptr);

// Inline: the replica's adapters ask for it on every record they apply.
[[gnu::always_inline]] inline Ptr<NboAttrLogIn> NboAttrLogOut::reverseLog() const {
  return log_ ? log_->in() : nullptr;
}

// Reads one string piece: `in >> partial`.
inline Ptr<NboAttrLog::In> const& operator>>(Ptr<NboAttrLog::In> const& in,
                                             NboAttrLog::PartialString& s) {
  in->readStringPiece(s);
  return in;
}

// While it lives, the reads of `in` may not go more than `size` bytes past the position where it
// began; a read beyond raises `AttrLogRecordException`. Bounds the string piece a record of
// `size` body bytes may carry.
class ConnectionInSizeAnchor {
 public:
  ConnectionInSizeAnchor(Ptr<NboAttrLog::In> const& in, std::size_t size);
  ~ConnectionInSizeAnchor();
  ConnectionInSizeAnchor(ConnectionInSizeAnchor const&) = delete;
  ConnectionInSizeAnchor& operator=(ConnectionInSizeAnchor const&) = delete;

 private:
  Ptr<NboAttrLog::In> in_;
  std::size_t previous_;
};

}  // namespace Kiv
