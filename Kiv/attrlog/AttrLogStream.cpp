#include "Kiv/attrlog/AttrLogStream.h"

#include <algorithm>
#include <cstring>

namespace Kiv {

using namespace AttrLogFormat;

void throwAttrLogRecordException(String8 const& text) {
  throw AttrLogRecordException(text);
}

String8 EntityId::text() const {
  return format("%u.%u", word0, word1);
}

// --- Out -------------------------------------------------------------------------------------

NboAttrLog::Out::NboAttrLogOut(NboAttrLog* log, Ptr<Connection> const& connection)
    : log_(log), connection_(connection), buf_(new char[kMaxFrameHeaderSize + kMaxMessageSize]) {
  // A short body is sent as the first 16 bytes behind the header room (`sendWithHeader`): those
  // start out zero, and each later record leaves its own bytes there, so none is ever read
  // unwritten. The rest of the buffer is only read up to what a record wrote.
  std::memset(buf_.get(), 0, kMaxFrameHeaderSize + 16);
}

NboAttrLog::Out::AliasSlot* NboAttrLog::Out::aliasSlot(EntityId id) noexcept {
  // Fibonacci hashing of both words; the table's size is a power of two.
  U64 const key = (U64(id.word1) << 32) | id.word0;
  std::size_t const mask = aliases_.size() - 1;
  std::size_t i = std::size_t((key * 0x9e3779b97f4a7c15ull) >> 32) & mask;
  while (aliases_[i].used && !(aliases_[i].id == id)) i = (i + 1) & mask;
  return &aliases_[i];
}

void NboAttrLog::Out::aliasIs(EntityId id, U32 alias) {
  if (2 * (aliasCount_ + 1) > aliases_.size()) {
    std::vector<AliasSlot> old(aliases_.size() * 2);
    old.swap(aliases_);
    for (AliasSlot const& slot : old) {
      if (slot.used) *aliasSlot(slot.id) = slot;
    }
  }
  AliasSlot* slot = aliasSlot(id);
  if (!slot->used) ++aliasCount_;
  *slot = AliasSlot{id, alias, true};
}

void NboAttrLog::Out::refuseValue() {
  if (!open_) throwInternalException("attribute log: a value written outside a record");
  open_ = false;
  len_ = 0;
  throwRangeException(
      format("attribute log: record exceeds the message size of %zu bytes", kMaxMessageSize));
}

namespace {

// The frame code of a record with this header: the usual record kinds carry no header values.
FrameCode recordCode(MsgHeader const& h) {
  if (h.lastFlag != 0) return kRecordWords;
  if (h.firstFlag == 1 && h.firstWord == 0) {
    if (h.secondWord == 0) return kRecordPlain;
    if (h.secondWord == kMemberAddRecordCode) return kRecordMemberAdd;
  } else if (h.firstFlag == 0 && h.firstWord == 1 && h.secondWord == 0) {
    return kRecordBool;
  }
  return kRecordWords;
}

// Copies a frame header of `n` bytes (at most kMaxFrameHeaderSize) in a few moves of fixed size,
// overlapping within the header: no call, and nothing beyond it is touched.
void copyHeader(char* to, char const* from, std::size_t n) noexcept {
  static_assert(kMaxFrameHeaderSize <= 32);
  if (n >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

}  // namespace

std::size_t NboAttrLog::Out::putEntityId(char* p, EntityId id) {
  std::size_t n = 1;
  U8 form = kEntityWords;
  if (hasBase_ && id.word1 == base_.word1) {
    relativeId_ = true;
    if (id.word0 == base_.word0 + 2) {
      form = kEntityNext;
    } else {
      form = kEntityWord0;
      n += putVarint(p + n, id.word0);
    }
  } else {
    n += putVarint(p + n, id.word0);
    n += putVarint(p + n, id.word1);
  }
  p[0] = char((kEntityIdTag << 4) | form);
  return n;
}

void NboAttrLog::Out::sendFrame(FrameCode code, MsgHeader const& h, char* end,
                                std::size_t bodyLength) {
  // The entity: the frame before's, an alias, or a definition of the next alias. Frames come in
  // runs for one entity, so the last one is looked at before the table.
  U8 form = kEntityPrevious;
  U32 alias = 0;
  AliasSlot* slot = nullptr;  // a definition's place in the table, while the table stays as it is
  if (!hasLast_ || !(h.entityId == lastEntity_)) {
    AliasSlot* const known = aliasSlot(h.entityId);
    if (known->used) {
      form = kEntityAlias;
      alias = known->alias;
    } else if (open_ && relativeId_) {
      // A marker sent while a record whose entity ids are relative to the last definition is
      // open must not move that base: it names its entity by its words alone.
      form = kEntityNoAlias;
    } else {
      slot = known;
      if (nextAlias_ == kMaxEntityAliases) {
        // Every alias is given out: start again, each definition replaces.
        std::fill(aliases_.begin(), aliases_.end(), AliasSlot{});
        aliasCount_ = 0;
        nextAlias_ = 0;
        slot = nullptr;
      }
      alias = nextAlias_;
      form = kEntityWords;
      if (hasBase_ && h.entityId.word1 == base_.word1) {
        form = h.entityId.word0 == base_.word0 + 2 ? kEntityNext : kEntityWord0;
      }
    }
  }
  bool const defines = form == kEntityWords || form == kEntityWord0 || form == kEntityNext;
  bool const sameAttr = hasLast_ && h.attrId == lastAttr_;
  // The header is written forward into `head`, then put in front of the body.
  char head[kMaxFrameHeaderSize];
  char* p = head;
  if (!versionSent_) *p++ = char(kVersion);
  *p++ = char(code | (form << 4) | (sameAttr ? kSameAttributeBit : 0));
  if (code <= kRecordWords) p += putVarint(p, U32(bodyLength));
  switch (form) {
    case kEntityAlias:
      p += putVarint(p, alias);
      break;
    case kEntityWords:
    case kEntityNoAlias:
      p += putVarint(p, h.entityId.word0);
      p += putVarint(p, h.entityId.word1);
      break;
    case kEntityWord0:
      p += putVarint(p, h.entityId.word0);
      break;
    default:
      break;
  }
  if (!sameAttr) p += putVarint(p, zigzag(h.attrId));
  if (code == kRecordWords) {
    *p++ = char(h.firstFlag);
    p += putVarint(p, h.firstWord);
    p += putVarint(p, h.secondWord);
    *p++ = char(h.lastFlag);
  }
  std::size_t const size = std::size_t(p - head);
  char* const frame = end - size;
  copyHeader(frame, head, size);
  connection_->send(frame, size + bodyLength);
  ++records_;
  bytes_ += size + bodyLength;
  versionSent_ = true;
  if (defines) {
    if (slot && 2 * (aliasCount_ + 1) <= aliases_.size()) {
      *slot = AliasSlot{h.entityId, alias, true};
      ++aliasCount_;
    } else {
      aliasIs(h.entityId, alias);
    }
    ++nextAlias_;
    base_ = h.entityId;
    hasBase_ = true;
  }
  lastEntity_ = h.entityId;
  lastAttr_ = h.attrId;
  hasLast_ = true;
}

namespace {

// The home slot of a name in the writer's table: the bytes taken eight at a time, multiplied and
// folded (the table's order never reaches the wire; a name is at most kMaxNameLength bytes).
std::size_t nameHash(std::string_view name) noexcept {
  U64 h = U64(name.size()) * 0x9e3779b97f4a7c15ull;
  std::size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    U64 w;
    std::memcpy(&w, name.data() + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  // The last bytes: two overlapping words of four when there are four or more, else bytes.
  std::size_t const rest = name.size() - i;
  U64 w = 0;
  if (rest >= 4) {
    U32 lo, hi;
    std::memcpy(&lo, name.data() + i, 4);
    std::memcpy(&hi, name.data() + name.size() - 4, 4);
    w = (U64(hi) << 32) | lo;
  } else {
    for (std::size_t k = 0; k < rest; ++k) w |= U64(U8(name[i + k])) << (8 * k);
  }
  h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
  return std::size_t(h ^ (h >> 29));
}

}  // namespace

NboAttrLog::Out::NameSlot* NboAttrLog::Out::nameSlot(std::string_view name) noexcept {
  std::size_t const mask = nameSlots_.size() - 1;
  std::size_t i = nameHash(name) & mask;
  while (nameSlots_[i].used &&
         (nameSlots_[i].length != name.size() ||
          std::memcmp(nameBytes_.data() + nameSlots_[i].offset, name.data(), name.size()) != 0)) {
    i = (i + 1) & mask;
  }
  return &nameSlots_[i];
}

void NboAttrLog::Out::nameIs(std::string_view name) {
  if (nameSlots_.empty()) {
    nameSlots_.resize(64);
    nameIndex_.resize(64);
    nameBytes_.reserve(512);
  } else if (2 * (nameCount_ + 1) > nameSlots_.size()) {
    std::vector<NameSlot> old(nameSlots_.size() * 2);
    std::vector<U32> oldIndex(old.size());
    old.swap(nameSlots_);
    oldIndex.swap(nameIndex_);
    for (std::size_t i = 0; i < old.size(); ++i) {
      if (!old[i].used) continue;
      NameSlot* slot = nameSlot(std::string_view(nameBytes_).substr(old[i].offset, old[i].length));
      *slot = old[i];
      nameIndex_[std::size_t(slot - nameSlots_.data())] = oldIndex[i];
    }
  }
  NameSlot* slot = nameSlot(name);
  if (slot->used) return;
  *slot = NameSlot{U32(nameBytes_.size()), U32(name.size()), true};
  nameIndex_[std::size_t(slot - nameSlots_.data())] = U32(nameCount_++);
  nameBytes_.append(name);
}

NboAttrLog::Out& NboAttrLog::Out::operator<<(String8 const& value) {
  if (nameCount_ != 0 && value.length() <= kMaxNameLength) {
    NameSlot const* known = nameSlot(value.view());
    if (known->used) {
      putTaggedVarint(kNameTag, nameIndex_[std::size_t(known - nameSlots_.data())]);
      return *this;
    }
  }
  bool const first = open_ && len_ == 0;
  putCounted(kStringTag, value);
  if (first && value.length() <= kMaxNameLength && nameCount_ < kMaxNames) {
    // Its bytes stay in the record's body until the record goes out.
    pendingName_ = len_ - value.length();
    pendingLength_ = value.length();
    hasPendingName_ = true;
  }
  return *this;
}

// The open record's body goes out behind its `n` header bytes, which `putHeader(p)` writes at `p`.
// A memory peer that is not reading a record receives the frame as it is put together in its
// received bytes (what its `send` would append, without the copy from here); any other
// connection is sent the frame assembled in front of the body.
template <class PutHeader>
[[gnu::always_inline]] inline void NboAttrLog::Out::sendWithHeader(std::size_t n,
                                                                   PutHeader const& putHeader) {
  std::size_t const size = n + len_;
  if (ByteQueue* const q = connection_->peerInboxToWrite()) {
    // A short body is copied as 16 bytes: the record buffer holds them (its bytes start out
    // zero), and the queue's room behind the frame is not taken.
    char* const to = q->room(size + 16);
    putHeader(to);
    if (len_ <= 16) {
      std::memcpy(to + n, body(), 16);
    } else {
      std::memcpy(to + n, body(), len_);
    }
    q->grown(size);
  } else {
    char* const frame = body() - n;
    putHeader(frame);
    connection_->send(frame, size);
  }
  ++records_;
  bytes_ += size;
}

[[gnu::always_inline]] inline void NboAttrLog::Out::recordSent(AttrLogFormat::FrameCode code) {
  len_ = 0;
  // The peer enters a member add's first value, a whole name, in its table as this record is read.
  if (hasPendingName_ && code == kRecordMemberAdd) {
    nameIs(std::string_view(body() + pendingName_, pendingLength_));
  }
  hasPendingName_ = false;
}

void NboAttrLog::Out::endRecord() {
  if (!open_) throwInternalException("attribute log: end token outside a record");
  open_ = false;
  FrameCode const code = recordCode(header_);
  MsgHeader const& h = header_;
  U32 const attr = zigzag(h.attrId);
  bool const sameAttr = hasLast_ && h.attrId == lastAttr_;
  if (code != kRecordWords && len_ < 0x80 && versionSent_ && hasLast_ &&
      (sameAttr || attr < (1u << 14))) {
    // The usual records: their length in one byte, their attribute that of the frame before or in
    // at most two, and their entity the frame before's, one with an alias, or the next one after
    // the last definition (an announce's new entity), which defines the next alias while the
    // table has room. Their header is written in one step in front of the body; what `sendFrame`
    // would write, byte for byte.
    if (h.entityId == lastEntity_) {
      // The usual change, of the frame before's entity: its two to four header bytes are put in
      // place at once.
      std::size_t const n = sameAttr ? 2 : attr < (1u << 7) ? 3 : 4;
      sendWithHeader(n, [&](char* frame) {
        frame[0] = char(code | (kEntityPrevious << 4) | (sameAttr ? kSameAttributeBit : 0));
        frame[1] = char(len_);
        if (!sameAttr) putVarint(frame + 2, attr);
      });
      lastAttr_ = h.attrId;
      recordSent(code);
      return;
    }
    U8 form = kEntityPrevious;
    AliasSlot* slot = nullptr;
    U32 alias = 0;
    bool usual = true;
    if (!(h.entityId == lastEntity_)) {
      slot = aliasSlot(h.entityId);
      if (slot->used && slot->alias < (1u << 14)) {
        form = kEntityAlias;
        alias = slot->alias;
      } else if (!slot->used && nextAlias_ != kMaxEntityAliases && hasBase_ &&
                 h.entityId.word1 == base_.word1 && h.entityId.word0 == base_.word0 + 2 &&
                 2 * (aliasCount_ + 1) <= aliases_.size()) {
        form = kEntityNext;
      } else {
        usual = false;
      }
    }
    if (usual) {
      char head[8];
      std::size_t n = 0;
      head[n++] = char(code | (form << 4) | (sameAttr ? kSameAttributeBit : 0));
      head[n++] = char(len_);
      if (form == kEntityAlias) n += putVarint(head + n, alias);
      if (!sameAttr) n += putVarint(head + n, attr);
      sendWithHeader(n, [&](char* frame) { copyHeader(frame, head, n); });
      if (form == kEntityNext) {
        *slot = AliasSlot{h.entityId, nextAlias_, true};
        ++aliasCount_;
        ++nextAlias_;
        base_ = h.entityId;
      }
      lastEntity_ = h.entityId;
      lastAttr_ = h.attrId;
      recordSent(code);
      return;
    }
  }
  sendFrame(code, header_, body(), len_);
  recordSent(code);
}

bool NboAttrLog::Out::writeStringPiece(String8 const& value, String8::IteratorConst& pos,
                                       std::size_t after) {
  room(kStringPieceOverhead + after);
  std::size_t const offset = std::size_t(pos.offset());
  std::size_t const rest = offset < value.length() ? value.length() - offset : 0;
  std::size_t const space =
      kMaxMessageSize - kMaxFrameHeaderSize - kStringPieceOverhead - after - len_;
  std::size_t const n = rest < space ? rest : space;
  char* p = room(kStringPieceOverhead + n);
  std::size_t at = 0;
  if (offset == 0 && n == rest) {
    // The whole value in one piece: its length alone.
    at = putTagged(p, kWholePieceTag, U32(n));
  } else {
    p[at++] = char(kStringPieceTag << 4);
    at += putVarint(p + at, U32(value.length()));
    at += putVarint(p + at, U32(offset));
    at += putVarint(p + at, U32(n));
  }
  std::memcpy(p + at, value.charPtr() + offset, n);
  len_ += at + n;
  pos += std::ptrdiff_t(n);
  return n == rest;
}

void NboAttrLog::Out::transactionMarkerIs(EntityId entity, AttributeId attrId, U32 type, U32 n) {
  // A frame of its own, beside an open record. The usual markers (count 0) say their type in the
  // frame code and carry no body.
  char f[kMaxFrameHeaderSize + 1 + kMaxVarint32Size];
  char* const body = f + kMaxFrameHeaderSize;
  MsgHeader const h{entity, S32(attrId), 0, 0, 0, 0};
  if (n == 0 && type <= 2) {
    sendFrame(FrameCode(kTransactionOpen + type), h, body, 0);
    return;
  }
  body[0] = char(type);
  std::size_t const length = 1 + putVarint(body + 1, n);
  sendFrame(kTransactionCounted, h, body, length);
}

void NboAttrLog::Out::refreshRequestIs(EntityId entity, S32 attrId) {
  char f[kMaxFrameHeaderSize];
  sendFrame(kRefreshCode, MsgHeader{entity, attrId, 0, 0, 0, 0}, f + kMaxFrameHeaderSize, 0);
}

std::size_t NboAttrLog::Out::freeSpace() const {
  return connection_->freeSpaceNow();
}

bool NboAttrLog::Out::isConnected() const {
  return log_ != nullptr && connection_->isConnected();
}

String8 NboAttrLog::Out::peerName() const {
  return connection_->peerName();
}

// --- In --------------------------------------------------------------------------------------

NboAttrLog::In::NboAttrLogIn(NboAttrLog* log) : log_(log) {}

void NboAttrLog::In::recordIs(FrameKind kind, MsgHeader const& header, std::string_view body,
                              EntityId base, NameTable const* names) {
  kind_ = kind;
  header_ = header;
  base_ = base;
  names_ = names;
  owned_.assign(body);  // the buffer is kept from record to record
  body_ = owned_;
  pos_ = 0;
  limit_ = ~std::size_t(0);
  lastEntityIdAt_ = ~std::size_t(0);
}

void NboAttrLog::In::fail(char const* what) const {
  throwAttrLogRecordException(
      format("attribute log: %s at byte %zu of the body of a record for %s "
             "attribute %d",
             what, pos_, header_.entityId.text().charPtr(), header_.attrId));
}

void NboAttrLog::In::failAt(std::size_t at, char const* what) {
  pos_ = at;
  fail(what);
}

void NboAttrLog::In::need(std::size_t n, char const* what) const {
  if (body_.size() - pos_ < n) fail(what);
  if (limit_ != ~std::size_t(0) && pos_ + n > limit_) fail(what);
}

U8 NboAttrLog::In::getU8() {
  return U8(body_[pos_++]);
}

U16 NboAttrLog::In::getU16() {
  U16 v = U16((U8(body_[pos_]) << 8) | U8(body_[pos_ + 1]));
  pos_ += 2;
  return v;
}

U32 NboAttrLog::In::getVarint(std::size_t at, char const* what) {
  U32 v = 0;
  if (AttrLogFormat::getVarint(readable(), &pos_, &v) != 1) failAt(at, what);
  return v;
}

U32 NboAttrLog::In::tagged(U8 tag, char const* what) {
  std::size_t const at = pos_;
  need(1, what);
  U8 const lead = U8(body_[pos_]);
  if ((lead >> 4) != tag) fail(what);
  ++pos_;
  U32 const n = lead & 0x0f;
  return n == kInlineVarint ? getVarint(at, what) : n;
}

void NboAttrLog::In::expectTag(U8 tag, char const* what) {
  need(1, what);
  if (U8(body_[pos_]) != U8(tag << 4)) fail(what);
  ++pos_;
}

U32 NboAttrLog::In::nextU32Read() {
  char const* const what = "a 32-bit number expected";
  need(1, what);
  U8 const tag = nextTag();
  if (tag != kUnsignedTag && tag != kIntTag) fail(what);
  U32 const v = tagged(tag, what);
  return tag == kIntTag ? U32(unzigzag(v)) : v;
}

U16 NboAttrLog::In::nextU16() {
  need(3, "a 16-bit number expected");
  expectTag(kU16Tag, "a 16-bit number expected");
  return getU16();
}

bool NboAttrLog::In::nextboolRead() {
  std::size_t const at = pos_;
  U32 const v = tagged(kBoolTag, "a bool expected");
  if (v > 1) failAt(at, "a bool of value 0 or 1 expected");
  return v == 1;
}

String8 NboAttrLog::In::nextString() {
  std::size_t const at = pos_;
  if (nextTag() == kNameTag) {
    U32 const i = tagged(kNameTag, "a string expected");
    if (!names_ || i >= names_->size()) failAt(at, "a name that was not sent before");
    return (*names_)[i];
  }
  U32 const n = tagged(kStringTag, "a string expected");
  if (readable().size() - pos_ < n) failAt(at, "a string longer than its record");
  String8 s(body_.data(), pos_, n);
  pos_ += n;
  return s;
}

EntityId NboAttrLog::In::nextEntityId() {
  char const* const what = "an entity id expected";
  std::size_t const at = pos_;
  need(1, what);
  U8 const lead = U8(body_[pos_]);
  if ((lead >> 4) != kEntityIdTag) fail(what);
  ++pos_;
  EntityId e;
  switch (lead & 0x0f) {
    case kEntityWords:
      e.word0 = getVarint(at, what);
      e.word1 = getVarint(at, what);
      break;
    case kEntityWord0:
    case kEntityNext:
      if (base_.isNull()) failAt(at, "an entity id relative to no alias definition");
      e.word0 = (lead & 0x0f) == kEntityNext ? base_.word0 + 2 : getVarint(at, what);
      e.word1 = base_.word1;
      break;
    default:
      failAt(at, "an unknown entity id form");
  }
  lastEntityIdAt_ = at;
  lastEntityIdEnd_ = pos_;
  return e;
}

TypeId NboAttrLog::In::nextTypeId() {
  std::size_t const at = pos_;
  U32 const n = tagged(kTypeIdTag, "a type id expected");
  if (readable().size() - pos_ < n) failAt(at, "a type name longer than its record");
  TypeId t(String8(body_.data(), pos_, n));
  pos_ += n;
  return t;
}

U32 NboAttrLog::In::nextSection() {
  return tagged(kSectionTag, "a section expected");
}

void NboAttrLog::In::nextStringPiece(U32* total, U32* offset, std::string_view* bytes) {
  char const* const what = "a string piece expected";
  std::size_t const at = pos_;
  U32 n = 0;
  if (nextTag() == kWholePieceTag) {
    n = tagged(kWholePieceTag, what);
    *total = n;
    *offset = 0;
  } else {
    expectTag(kStringPieceTag, what);
    *total = getVarint(at, what);
    *offset = getVarint(at, what);
    n = getVarint(at, what);
  }
  if (readable().size() - pos_ < n) failAt(at, "a string piece longer than its record");
  if (U64(*offset) + n > *total) failAt(at, "a string piece beyond its value's length");
  *bytes = std::string_view(body_.data() + pos_, n);
  pos_ += n;
}

bool NboAttrLog::In::readStringPiece(PartialString& s) {
  std::size_t const at = pos_;
  U32 total = 0, offset = 0;
  std::string_view bytes;
  nextStringPiece(&total, &offset, &bytes);
  try {
    s.pieceIs(total, offset, bytes);
  } catch (AttrLogRecordException const&) {
    failAt(at, "a string piece that does not continue its value");
  }
  return s.isComplete();
}

void NboAttrLog::In::skipValue() {
  need(1, "a value expected");
  switch (nextTag()) {
    case kTokenTag:
      tagged(kTokenTag, "a value expected");
      return;
    case kBoolTag:
      nextbool();
      return;
    case kSectionTag:
      nextSection();
      return;
    case kU16Tag:
      nextU16();
      return;
    case kIntTag:
    case kUnsignedTag:
      nextU32();
      return;
    case kEntityIdTag:
      nextEntityId();
      return;
    case kStringTag:
    case kNameTag:
      nextString();
      return;
    case kTypeIdTag:
      nextTypeId();
      return;
    case kStringPieceTag:
    case kWholePieceTag: {
      U32 total = 0, offset = 0;
      std::string_view bytes;
      nextStringPiece(&total, &offset, &bytes);
      return;
    }
    default:
      fail("an unknown value tag");
  }
}

void NboAttrLog::In::skip(std::size_t n) {
  need(n, "a skip beyond the end of the record");
  pos_ += n;
}

void NboAttrLog::In::positionIs(std::size_t pos) {
  if (pos > body_.size()) fail("a position beyond the end of the record");
  pos_ = pos;
}

void NboAttrLog::In::lastEntityIdIs(EntityId id) {
  if (lastEntityIdAt_ >= lastEntityIdEnd_ || lastEntityIdEnd_ > body_.size()) {
    throwInternalException("no entity id was read");
  }
  char value[kMaxEntityIdValueSize];
  std::size_t n = 0;
  value[n++] = char((kEntityIdTag << 4) | kEntityWords);
  n += putVarint(value + n, id.word0);
  n += putVarint(value + n, id.word1);
  std::size_t const old = lastEntityIdEnd_ - lastEntityIdAt_;
  // A lent record is copied before it changes: the lender's bytes stay as they arrived.
  if (body_.data() != owned_.data()) owned_.assign(body_);
  owned_.replace(lastEntityIdAt_, old, value, n);
  body_ = owned_;
  // What follows moves with the new value's length.
  if (pos_ >= lastEntityIdEnd_) pos_ = pos_ + n - old;
  lastEntityIdEnd_ = lastEntityIdAt_ + n;
}

String8 NboAttrLog::In::peerName() const {
  return log_ ? log_->connection()->peerName() : String8();
}

Demuxer* NboAttrLog::In::demuxer() const {
  return log_ ? &log_->demuxer() : nullptr;
}

Ptr<NboAttrLog::Out> NboAttrLog::In::reverseLog() const {
  return log_ ? log_->out() : nullptr;
}

ConnectionInSizeAnchor::ConnectionInSizeAnchor(Ptr<NboAttrLog::In> const& in, std::size_t size)
    : in_(in), previous_(in->limit_) {
  std::size_t const bound = in->pos_ + size;
  in->limit_ = bound < previous_ ? bound : previous_;
}

ConnectionInSizeAnchor::~ConnectionInSizeAnchor() {
  in_->limit_ = previous_;
}

// --- Partial strings, flow-outs, flow-ins ------------------------------------------------------

void NboAttrLog::PartialString::pieceIs(U32 total, U32 offset, std::string_view bytes) {
  if (offset == 0) {
    bytes_.clear();
    total_ = total;
    started_ = true;
  } else if (!started_ || total != total_ || offset != bytes_.size()) {
    throwAttrLogRecordException("attribute log: a string piece that does not continue its value");
  }
  bytes_.append(bytes);
}

NboAttrLog::FlowOut::FlowOut(Ptr<Out> const& out, AttributeId start)
    : out_(out), start_(start), attrId_(start) {}

void NboAttrLog::FlowOut::pendingAbortIs(AttributeId id) {
  for (AttributeId a : pendingAborts_) {
    if (a == id) return;
  }
  pendingAborts_.push_back(id);
}

void NboAttrLog::FlowOut::pendingAbortDel(AttributeId id) {
  std::erase(pendingAborts_, id);
}

String8::IteratorConst NboAttrLog::FlowOut::kivFlowOutValueDeq(String8 const& current) {
  String8::IteratorConst pos = current.begin();
  if (savedValue_ && *savedValue_ == current && savedOffset_ <= current.length()) {
    pos += std::ptrdiff_t(savedOffset_);
  }
  savedValue_.reset();
  return pos;
}

bool NboAttrLog::FlowOut::hasDirtyAttributes() const {
  return !pendingAborts_.empty() || savedValue_.has_value() || bookmark_.has_value();
}

NboAttrLog::PartialString* NboAttrLog::FlowIn::kivFlowInIterator(AttributeId id, bool create) {
  if (partial_ && aid_ == id) return &*partial_;
  if (!create) return nullptr;
  aid_ = id;
  partial_.emplace();
  return &*partial_;
}

void NboAttrLog::FlowIn::kivFlowInIteratorIs(AttributeId id, PartialString const& s) {
  aid_ = id;
  partial_ = s;
}

}  // namespace Kiv
