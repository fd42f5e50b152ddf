// The value types of the attribute log and its exceptions: entity ids, type ids, record headers,
// transaction tokens, and the constants of the byte format (docs/attribute-log.md).
//
// Everything here is a plain value; nothing is shared or counted. Any thread may use them.
//
//   Kiv::MsgHeader h = Kiv::MsgHeader::scalar(adapter->entityId(), 258);
//   out->nextHeaderIs(h);
//   *out << Kiv::TransactToken::begin() << int(mode) << Kiv::TransactToken::end();
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "Kiv/core/Exception.h"
#include "Kiv/core/String8.h"
#include "Kiv/core/ValidPtr.h"

namespace Kiv {

using AttributeId = U32;
using S32 = std::int32_t;

// Exception ids of the attribute log (beside those of Kiv/core/Exception.h).
enum AttrLogExceptionId : U32 {
  kEntityIdUnavailableExceptionId = 47,
  kAttrLogRecordExceptionId = 48,
  kReadOnlyExceptionId = 49,
};

// No entity id can be given out now (the connection's demuxer has none left, or there is no
// demuxer). A member binding that meets it is tried again on the next resume.
KIV_DECLARE_EXCEPTION(EntityIdUnavailableException, kEntityIdUnavailableExceptionId)
// A record from a peer is malformed, truncated or oversized. The message names what was wrong and
// where (a byte offset). (A record that a writer makes too large is refused with a
// `RangeException` instead: that is the writer's own fault, and a member binding tries again on
// this exception.)
KIV_DECLARE_EXCEPTION(AttrLogRecordException, kAttrLogRecordExceptionId)
// A change of an attribute on a read-only mount: "attribute <name> of <entity> is read-only on
// this mount".
KIV_DECLARE_EXCEPTION(ReadOnlyException, kReadOnlyExceptionId)

[[noreturn]] void throwAttrLogRecordException(String8 const& text);

// An entity's id on a connection: two 32-bit words. The id is unified (known to both sides) when
// the lowest bit of the first word is set; the demuxers hand out only unified ids. The zero id
// names no entity.
struct EntityId {
  U32 word0 = 0;
  U32 word1 = 0;

  constexpr EntityId() = default;
  constexpr EntityId(U32 w0, U32 w1) : word0(w0), word1(w1) {}
  constexpr bool isUnified() const noexcept { return (word0 & 1u) != 0; }
  constexpr bool isNull() const noexcept { return word0 == 0 && word1 == 0; }
  // "<word0>.<word1>" in decimal.
  String8 text() const;
  friend constexpr bool operator==(EntityId const&, EntityId const&) = default;
};

// The fixed address of create records (Part of the record kinds below): words 1 and 0.
inline constexpr EntityId kCreateRecordEntityId{1, 0};
// The attribute id of a create record.
inline constexpr AttributeId kCreateRecordAttrId = 136;
// The attribute id of a sync-mode record (body: one u32, the new sync mode).
inline constexpr AttributeId kSyncModeRecordAttrId = 135;
// The attribute id of an id-list record (also negated).
inline constexpr AttributeId kIdListRecordAttrId = 144;
// The second header word of a member add record.
inline constexpr U32 kMemberAddRecordCode = 151;
// The start attribute of a flow-out that an adapter asks for itself: nothing starts dirty.
inline constexpr AttributeId kFlowOutStartNone = 2147483647;

// The name of a type, as create records carry it ("HwEpoch::CardStatus").
struct TypeId {
  String8 name;
  TypeId() = default;
  explicit TypeId(String8 n) : name(std::move(n)) {}
  friend bool operator==(TypeId const&, TypeId const&) = default;
};

// Where a flow-out leads: the local and the remote entity path. Only carried; the framework
// attaches no meaning to it yet.
class EntityUriPath {
 public:
  explicit EntityUriPath(String8 path = String8()) : path_(std::move(path)) {}
  String8 const& path() const noexcept { return path_; }

 private:
  String8 path_;
};
struct ConnectDesc {
  EntityUriPath local;
  EntityUriPath remote;
  ConnectDesc() = default;
  ConnectDesc(EntityUriPath l, EntityUriPath r) : local(std::move(l)), remote(std::move(r)) {}
};

// The token that frames a record body: 1 before the body, 3 after it. Writing the end token
// completes the record and hands it to the connection.
class TransactToken {
 public:
  static constexpr U8 kBegin = 1;
  static constexpr U8 kEnd = 3;
  constexpr explicit TransactToken(U8 value) : value_(value) {}
  static constexpr TransactToken begin() { return TransactToken(kBegin); }
  static constexpr TransactToken end() { return TransactToken(kEnd); }
  constexpr U8 value() const noexcept { return value_; }
  friend constexpr bool operator==(TransactToken, TransactToken) = default;

 private:
  U8 value_;
};

// The header of a record: the addressed entity, the attribute (a collection's id negated marks a
// member delete), and four values whose meaning depends on the record kind. The named
// constructors give the values of each kind the adapters write.
//
// What the framework reads in them: `firstFlag` 1 means the body holds typed values written by
// the adapter, 0 a single bool value counted by `firstWord` (1); `secondWord` 151 marks a member
// add (the body ends with the member's entity id); `lastFlag` is reserved and written as 0.
struct MsgHeader {
  EntityId entityId;
  S32 attrId = 0;
  U8 firstFlag = 1;
  U32 firstWord = 0;
  U32 secondWord = 0;
  U8 lastFlag = 0;

  static MsgHeader create() {
    return {kCreateRecordEntityId, S32(kCreateRecordAttrId), 1, 0, 0, 0};
  }
  // A string or enumeration value.
  static MsgHeader scalar(EntityId e, AttributeId id) { return {e, S32(id), 1, 0, 0, 0}; }
  static MsgHeader boolScalar(EntityId e, AttributeId id) { return {e, S32(id), 0, 1, 0, 0}; }
  static MsgHeader memberAdd(EntityId e, AttributeId id) {
    return {e, S32(id), 1, 0, kMemberAddRecordCode, 0};
  }
  // Member delete and map entry delete: the id negated.
  static MsgHeader memberDel(EntityId e, AttributeId id) { return {e, -S32(id), 1, 0, 0, 0}; }
  // Map entry set: the map's id.
  static MsgHeader mapSet(EntityId e, AttributeId id) { return {e, S32(id), 1, 0, 0, 0}; }
  friend bool operator==(MsgHeader const&, MsgHeader const&) = default;
};

// The byte format (docs/attribute-log.md). Each direction of a connection starts with one byte,
// the format version; frames follow back to back. Every frame starts with a compact header:
//   u8 lead (frame code, entity form, "attribute as in the frame before"), varint body length
//   (record frames only), the entity in its form, zigzag varint attribute id (unless the lead
//   says it is the last frame's), and, for frame code kRecordWords only, the four header values
//   (u8, varint, varint, u8).
// The frame code names the frame kind and, for records, the header values of the usual record
// kinds, so those carry none of them; transaction markers of count 0 carry their type in it.
namespace AttrLogFormat {
inline constexpr U8 kVersion = 4;
// The TCP port of the attribute log: where `hwepoch serve --listen HOST` listens and
// `hwepoch follow --connect HOST` connects when no port is given, and the port the dissector
// decodes by default.
inline constexpr unsigned kTcpPort = 7421;
// The largest frame, header included.
inline constexpr std::size_t kMaxMessageSize = 32768;
// The most bytes a varint of a 32-bit number takes.
inline constexpr std::size_t kMaxVarint32Size = 5;
// The most bytes a frame header takes: the version (first frame of a direction), the lead byte,
// the length, the entity (both words), the attribute id, the four header values.
inline constexpr std::size_t kMaxFrameHeaderSize =
    2 + 3 + 2 * kMaxVarint32Size + kMaxVarint32Size + 2 + 2 * kMaxVarint32Size;
// The most aliases of entity ids a connection holds; a writer that used them all starts again at
// alias 0 (a definition replaces what the alias meant before).
inline constexpr U32 kMaxEntityAliases = 1u << 16;

enum FrameKind : U8 {
  kRecordFrame = 1,       // a record: body of typed values
  kTransactionFrame = 2,  // a transaction marker
  kRefreshFrame = 3,      // a request for the present state of one attribute (path B)
};

// The low four bits of a frame's lead byte.
enum FrameCode : U8 {
  kRecordPlain = 1,         // a record with the header values 1, 0, 0, 0
  kRecordBool = 2,          // a record with the header values 0, 1, 0, 0
  kRecordMemberAdd = 3,     // a record with the header values 1, 0, 151, 0
  kRecordWords = 4,         // a record whose header carries its four values
  kTransactionOpen = 5,     // transaction marker type 0, count 0: no body
  kTransactionAbort = 6,    // type 1, count 0
  kTransactionClose = 7,    // type 2, count 0
  kTransactionCounted = 8,  // a marker of any type and count: u8 type, varint count
  kRefreshCode = 9,         // a refresh request: no body
};
// Bits 4 to 6 of a frame's lead byte, and the low four bits of an entity id value: how the
// entity's bytes follow. "The base" is the id that the last alias definition of this direction
// gave before this frame. In a frame header the forms kEntityWords, kEntityWord0 and kEntityNext
// define the next alias as that id; in a body they only give the id.
enum EntityForm : U8 {
  kEntityAlias = 0,     // headers: varint alias, defined before
  kEntityPrevious = 1,  // headers: the entity of the frame before
  kEntityWords = 2,     // varint first word, varint second word
  kEntityWord0 = 3,     // varint first word; the second word is the base's
  kEntityNext = 4,      // nothing: the base's first word + 2, the base's second word
  kEntityNoAlias = 5,   // headers: varint first word, varint second word, defining no alias
};
// Bit 7 of the lead byte: the attribute id is that of the frame before; none follows.
inline constexpr U8 kSameAttributeBit = 0x80;

// Tags of the typed values in a record body: the high four bits of a value's lead byte. The low
// four bits hold a small number (a number value, a length, a section, a bool, an entity form):
// 0 to 14 as it is; 15 says that a varint with the number follows. Numbers and lengths are
// varints (7 bits a byte, most significant group first, the high bit set on every byte but the
// last: network byte order in groups of seven); `int` values are zigzag coded first.
enum ValueTag : U8 {
  kTokenTag = 0x01,        // a transaction token (not written: a frame's bounds frame its body)
  kIntTag = 0x02,          // n: the zigzag coded number
  kUnsignedTag = 0x03,     // n: the number
  kBoolTag = 0x04,         // n: 0 or 1
  kStringTag = 0x05,       // n: the length; the bytes follow
  kEntityIdTag = 0x06,     // n: the entity form (kEntityWords, kEntityWord0, kEntityNext)
  kTypeIdTag = 0x07,       // n: the length; the type's full name follows
  kSectionTag = 0x08,      // n: the section number
  kStringPieceTag = 0x09,  // n 0; varint total length, varint offset, varint piece length, bytes
  kU16Tag = 0x0a,          // n 0; u16, most significant byte first
  kWholePieceTag = 0x0b,   // a string piece that holds the whole value: n the length, the bytes
  kNameTag = 0x0c,         // a String8 of the direction's name table: n its index
};
// The name table of a direction: the names that member adds carried whole as their first value
// (the member's name), in order, while the table holds fewer than kMaxNames and the name is at
// most kMaxNameLength bytes. A later String8 equal to one of them may be sent as its index.
inline constexpr std::size_t kMaxNames = 1024;
inline constexpr std::size_t kMaxNameLength = 64;
// The low four bits of a value's lead byte that say a varint follows.
inline constexpr U8 kInlineVarint = 15;

// The most bytes a string piece adds to a record besides its bytes.
inline constexpr std::size_t kStringPieceOverhead = 1 + 3 * kMaxVarint32Size;
// The most bytes an entity id value takes.
inline constexpr std::size_t kMaxEntityIdValueSize = 1 + 2 * kMaxVarint32Size;

// Bytes of the varint of `v`.
constexpr std::size_t varintSize(U32 v) noexcept {
  return v < (1u << 7) ? 1 : v < (1u << 14) ? 2 : v < (1u << 21) ? 3 : v < (1u << 28) ? 4 : 5;
}
// Writes the varint of `v` at `p`, most significant group first; answers the bytes written.
inline std::size_t putVarint(char* p, U32 v) noexcept {
  // Most numbers of a frame (lengths, aliases, attribute ids, values) take one or two bytes.
  if (v < (1u << 7)) {
    p[0] = char(v);
    return 1;
  }
  if (v < (1u << 14)) {
    p[0] = char(U8(v >> 7) | 0x80);
    p[1] = char(v & 0x7f);
    return 2;
  }
  std::size_t const n = varintSize(v);
  for (std::size_t i = 0; i + 1 < n; ++i) p[i] = char(U8(v >> (7 * (n - 1 - i))) | 0x80);
  p[n - 1] = char(v & 0x7f);
  return n;
}
// Reads a varint of a 32-bit number from `bytes` at `*pos`. 1: read (`*pos` advances); 0: the
// bytes end inside it; -1: it is longer than a 32-bit number takes (more than 5 bytes, or a
// value above 32 bits).
inline int getVarint(std::string_view bytes, std::size_t* pos, U32* v) noexcept {
  U32 value = 0;
  for (std::size_t i = 0; i < kMaxVarint32Size; ++i) {
    if (*pos + i >= bytes.size()) return 0;
    U8 const b = U8(bytes[*pos + i]);
    if (value > (0xffffffffu >> 7)) return -1;
    value = (value << 7) | U32(b & 0x7f);
    if ((b & 0x80) == 0) {
      *pos += i + 1;
      *v = value;
      return 1;
    }
  }
  return -1;
}
constexpr U32 zigzag(S32 v) noexcept {
  return (U32(v) << 1) ^ U32(v >> 31);
}
constexpr S32 unzigzag(U32 v) noexcept {
  return S32((v >> 1) ^ (~(v & 1) + 1));
}
// Bytes of a value's lead byte and the number it carries.
constexpr std::size_t taggedSize(U32 n) noexcept {
  return n < kInlineVarint ? 1 : 1 + varintSize(n);
}
// Writes a value's lead byte with tag `tag` and the number `n` (inline or as a varint after it);
// answers the bytes written.
inline std::size_t putTagged(char* p, U8 tag, U32 n) noexcept {
  if (n < kInlineVarint) {
    p[0] = char((tag << 4) | n);
    return 1;
  }
  p[0] = char((tag << 4) | kInlineVarint);
  return 1 + putVarint(p + 1, n);
}
// Bytes of a tagged string value of `n` bytes.
constexpr std::size_t stringValueSize(std::size_t n) noexcept {
  return taggedSize(U32(n)) + n;
}
}  // namespace AttrLogFormat

}  // namespace Kiv

template <>
struct std::hash<Kiv::EntityId> {
  std::size_t operator()(Kiv::EntityId const& e) const noexcept {
    return std::hash<Kiv::U64>()((Kiv::U64(e.word1) << 32) | e.word0);
  }
};
