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

#include "Kiv/Exception.h"
#include "Kiv/String8.h"

namespace Kiv {

using AttributeId = U32;
using S32 = std::int32_t;

// Exception ids of the attribute log (beside those of Kiv/Exception.h).
enum AttrLogExceptionId : U32 {
  kEntityIdUnavailableExceptionId = 47,
  kAttrLogRecordExceptionId = 48,
  kReadOnlyExceptionId = 49,
};

#define KIV_ATTRLOG_EXCEPTION(Class, id)                                   \
  class Class : public Exception {                                         \
   public:                                                                 \
    using Exception::Exception;                                            \
    U32 exceptionId() const noexcept override { return id; }               \
    [[noreturn]] void rethrowWithMessage(String8 message) const override { \
      throw Class(std::move(message));                                     \
    }                                                                      \
  };

// No entity id can be given out now (the connection's demuxer has none left, or there is no
// demuxer). A member binding that meets it is tried again on the next resume.
KIV_ATTRLOG_EXCEPTION(EntityIdUnavailableException, kEntityIdUnavailableExceptionId)
// A record from a peer is malformed, truncated or oversized. The message names what was wrong and
// where (a byte offset). (A record that a writer makes too large is refused with a
// `RangeException` instead: that is the writer's own fault, and a member binding tries again on
// this exception.)
KIV_ATTRLOG_EXCEPTION(AttrLogRecordException, kAttrLogRecordExceptionId)
// A change of an attribute on a read-only mount: "attribute <name> of <entity> is read-only on
// this mount".
KIV_ATTRLOG_EXCEPTION(ReadOnlyException, kReadOnlyExceptionId)
#undef KIV_ATTRLOG_EXCEPTION

[[noreturn]] void throwAttrLogRecordException(String8 const& text);

// A counted pointer that is never null: made from a null pointer it raises
// `RangeException("null ValidPtr")`.
template <class T>
class ValidPtr : public Ptr<T> {
 public:
  ValidPtr(Ptr<T> p) : Ptr<T>(std::move(p)) {
    if (!*this) throwRangeException("null ValidPtr");
  }
  template <class U>
  ValidPtr(Ptr<U> const& p) : ValidPtr(Ptr<T>(p)) {}
  ValidPtr(T* p) : ValidPtr(Ptr<T>(p)) {}
};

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

// The byte format. Every frame starts with this header (network byte order):
//   u8 version, u8 frame kind, u16 body length, u32 entity word 0, u32 entity word 1,
//   s32 attribute id, u8 first flag, u32 first word, u32 second word, u8 last flag.
namespace AttrLogFormat {
inline constexpr U8 kVersion = 1;
inline constexpr std::size_t kFrameHeaderSize = 26;
// The largest frame, header included.
inline constexpr std::size_t kMaxMessageSize = 32768;

enum FrameKind : U8 {
  kRecordFrame = 1,       // a record: body of typed values between the two tokens
  kTransactionFrame = 2,  // a transaction marker: body u8 type, u32 n
  kRefreshFrame = 3,      // a request for the present state of one attribute (path B)
};

// Tags of the typed values in a record body.
enum ValueTag : U8 {
  kTokenTag = 0x01,        // u8 token
  kIntTag = 0x02,          // s32
  kUnsignedTag = 0x03,     // u32
  kBoolTag = 0x04,         // u8 0 or 1
  kStringTag = 0x05,       // u32 length, bytes
  kEntityIdTag = 0x06,     // u32, u32
  kTypeIdTag = 0x07,       // u32 length, bytes
  kSectionTag = 0x08,      // u8 section number
  kStringPieceTag = 0x09,  // u32 total length, u32 offset, u32 piece length, bytes
  kU16Tag = 0x0a,          // u16
};

// The bytes a string piece adds to a record besides its bytes.
inline constexpr std::size_t kStringPieceOverhead = 13;
// The bytes of the end token.
inline constexpr std::size_t kEndTokenSize = 2;
}  // namespace AttrLogFormat

}  // namespace Kiv

template <>
struct std::hash<Kiv::EntityId> {
  std::size_t operator()(Kiv::EntityId const& e) const noexcept {
    return std::hash<Kiv::U64>()((Kiv::U64(e.word1) << 32) | e.word0);
  }
};
