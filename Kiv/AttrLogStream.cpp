/*
 * Turns typed values into attribute-log frames for a connection and reads them back out of a
 * received record body. Out gathers one record at a time in a fixed buffer and sends it at the end
 * token; In owns a copy of a body and walks it with a cursor, throwing through fail() when a tag
 * or a length does not fit. A string too long for one record travels as pieces, cut by
 * writeStringPiece() and joined by PartialString, while FlowOut and FlowIn keep the place between
 * records. Out and In point back to the log until its destructor clears the pointer.
 */
#include "Kiv/AttrLogStream.h"

#include <cstring>

#include "Kiv/Demuxer.h"

namespace Kiv {

using namespace AttrLogFormat;

void throwAttrLogRecordException(String8 const& text) {
  throw AttrLogRecordException(text);
}

String8 EntityId::text() const {
  return format("%u.%u", word0, word1);
}

// --- Out -------------------------------------------------------------------------------------

NboAttrLog::Out::Out(NboAttrLog* log, Ptr<Connection> const& connection)
    : log_(log), connection_(connection), buf_(new char[kMaxMessageSize]) {}

// Abandons the whole record, not just the value: it is closed and emptied before the throw, so
// endRecord() cannot send a half-written one.
void NboAttrLog::Out::refuseValue() {
  if (!open_) throwInternalException("attribute log: a value written outside a record");
  open_ = false;
  len_ = 0;
  throwRangeException(
      format("attribute log: record exceeds the message size of %zu bytes", kMaxMessageSize));
}

void NboAttrLog::Out::sendFrame(char* frame, std::size_t size) {
  std::size_t const body = size - kFrameHeaderSize;
  // The length field leaves out the header and is big-endian: a frame of 300 bytes has a body of
  // 274, stored as 1 and 18.
  frame[2] = char(body >> 8);
  frame[3] = char(body);
  connection_->send(frame, size);
  ++records_;
}

void NboAttrLog::Out::endRecord() {
  if (!open_) throwInternalException("attribute log: end token outside a record");
  // The end token always fits: every value left room for it.
  buf_[len_++] = char(kTokenTag);
  buf_[len_++] = char(TransactToken::kEnd);
  open_ = false;
  sendFrame(buf_.get(), len_);
  len_ = 0;
}

// Writes as much of the value from pos as the record can still hold and moves pos past it. After
// false the caller has to end this record and continue in another with the same pos.
bool NboAttrLog::Out::writeStringPiece(String8 const& value, String8::IteratorConst& pos) {
  reserve(0);
  std::size_t const offset = std::size_t(pos.offset());
  // An empty value gives rest 0, so one piece without bytes is written and the result is true.
  std::size_t const rest = offset < value.length() ? value.length() - offset : 0;
  // With just the header and begin token written, len_ is 28 and room is 32768 - 2 - 13 - 28 =
  // 32725; a 40000-byte string then goes out as pieces of 32725 and 7275.
  std::size_t const room = kMaxMessageSize - kEndTokenSize - kStringPieceOverhead - len_;
  std::size_t const n = rest < room ? rest : room;
  char* p = reserve(kStringPieceOverhead + n);
  p[0] = char(kStringPieceTag);
  store32(p + 1, U32(value.length()));
  store32(p + 5, U32(offset));
  store32(p + 9, U32(n));
  std::memcpy(p + kStringPieceOverhead, value.charPtr() + offset, n);
  pos += std::ptrdiff_t(n);
  return n == rest;
}

namespace {

// A frame of its own (a marker, a request): written beside an open record, never inside it.
struct SmallFrame {
  char bytes[kFrameHeaderSize + 5];
};

}  // namespace

// Handed to the connection at once, so it goes ahead of a record still open in buf_, which is sent
// only at its end token.
void NboAttrLog::Out::transactionMarkerIs(EntityId entity, AttributeId attrId, U32 type, U32 n) {
  SmallFrame f;
  putFrameHeader(f.bytes, kTransactionFrame, MsgHeader{entity, S32(attrId), 0, 0, 0, 0});
  f.bytes[kFrameHeaderSize] = char(type);
  store32(f.bytes + kFrameHeaderSize + 1, n);
  sendFrame(f.bytes, sizeof f.bytes);
}

void NboAttrLog::Out::refreshRequestIs(EntityId entity, S32 attrId) {
  SmallFrame f;
  putFrameHeader(f.bytes, kRefreshFrame, MsgHeader{entity, attrId, 0, 0, 0, 0});
  sendFrame(f.bytes, kFrameHeaderSize);
}

// Asks for room for the largest frame, as a record's size is not known before it is written.
bool NboAttrLog::Out::hasSufficientBuffer() const {
  return connection_->freeSpace() >= kMaxMessageSize;
}

std::size_t NboAttrLog::Out::freeSpace() const {
  return connection_->freeSpace();
}

bool NboAttrLog::Out::isConnected() const {
  return log_ != nullptr && connection_->isConnected();
}

String8 NboAttrLog::Out::peerName() const {
  return connection_->peerName();
}

Ptr<NboAttrLog::In> NboAttrLog::Out::reverseLog() const {
  return log_ ? log_->in() : nullptr;
}

Demuxer* NboAttrLog::Out::demuxer() const {
  return log_ ? &log_->demuxer() : nullptr;
}

// --- In --------------------------------------------------------------------------------------

NboAttrLog::In::In(NboAttrLog* log) : log_(log) {}

void NboAttrLog::In::recordIs(FrameKind kind, MsgHeader const& header, std::string body) {
  kind_ = kind;
  header_ = header;
  body_ = std::move(body);
  pos_ = 0;
  // All ones stands for no limit, and in the next field for no entity id read yet.
  limit_ = ~std::size_t(0);
  lastEntityIdAt_ = ~std::size_t(0);
}

void NboAttrLog::In::fail(char const* what) const {
  throwAttrLogRecordException(
      format("attribute log: %s at byte %zu of the body of a record for %s "
             "attribute %d",
             what, pos_, header_.entityId.text().charPtr(), header_.attrId));
}

void NboAttrLog::In::need(std::size_t n, char const* what) const {
  // Written as a subtraction so that a huge n cannot overflow; this relies on pos_ never passing
  // the body's end. Once it holds, pos_ + n below cannot overflow either.
  if (body_.size() - pos_ < n) fail(what);
  if (limit_ != ~std::size_t(0) && pos_ + n > limit_) fail(what);
}

// The raw getters check no bounds: the caller must have called need() for their bytes.
U8 NboAttrLog::In::getU8() {
  return U8(body_[pos_++]);
}

U16 NboAttrLog::In::getU16() {
  U16 v = U16((U8(body_[pos_]) << 8) | U8(body_[pos_ + 1]));
  pos_ += 2;
  return v;
}

U32 NboAttrLog::In::getU32() {
  auto const* p = reinterpret_cast<unsigned char const*>(body_.data() + pos_);
  pos_ += 4;
  return (U32(p[0]) << 24) | (U32(p[1]) << 16) | (U32(p[2]) << 8) | U32(p[3]);
}

void NboAttrLog::In::expectTag(U8 tag, char const* what) {
  need(1, what);
  if (U8(body_[pos_]) != tag) fail(what);
  ++pos_;
}

// Accepts either signedness and returns the bits: an int of -1 comes out as 4294967295, which
// nextint() turns back into -1.
U32 NboAttrLog::In::nextU32() {
  need(5, "a 32-bit number expected");
  U8 const tag = U8(body_[pos_]);
  if (tag != kUnsignedTag && tag != kIntTag) fail("a 32-bit number expected");
  ++pos_;
  return getU32();
}

int NboAttrLog::In::nextint() {
  return int(nextU32());
}

U16 NboAttrLog::In::nextU16() {
  need(3, "a 16-bit number expected");
  expectTag(kU16Tag, "a 16-bit number expected");
  return getU16();
}

bool NboAttrLog::In::nextbool() {
  need(2, "a bool expected");
  expectTag(kBoolTag, "a bool expected");
  U8 const v = getU8();
  if (v > 1) {
    // Steps back so that the error names the bool's own byte, not the one after it.
    --pos_;
    fail("a bool of value 0 or 1 expected");
  }
  return v == 1;
}

String8 NboAttrLog::In::nextString() {
  need(5, "a string expected");
  expectTag(kStringTag, "a string expected");
  U32 const n = getU32();
  // The length comes from the peer, so it is tested before any byte is copied.
  need(n, "a string longer than its record");
  String8 s(body_.data(), pos_, n);
  pos_ += n;
  return s;
}

EntityId NboAttrLog::In::nextEntityId() {
  need(9, "an entity id expected");
  expectTag(kEntityIdTag, "an entity id expected");
  lastEntityIdAt_ = pos_;
  EntityId e;
  e.word0 = getU32();
  e.word1 = getU32();
  return e;
}

TypeId NboAttrLog::In::nextTypeId() {
  need(5, "a type id expected");
  expectTag(kTypeIdTag, "a type id expected");
  U32 const n = getU32();
  need(n, "a type name longer than its record");
  TypeId t(String8(body_.data(), pos_, n));
  pos_ += n;
  return t;
}

U32 NboAttrLog::In::nextSection() {
  need(2, "a section expected");
  expectTag(kSectionTag, "a section expected");
  return getU8();
}

// The bytes are a view into body_, valid at most until recordIs() loads another record.
void NboAttrLog::In::nextStringPiece(U32* total, U32* offset, std::string_view* bytes) {
  need(kStringPieceOverhead, "a string piece expected");
  expectTag(kStringPieceTag, "a string piece expected");
  *total = getU32();
  *offset = getU32();
  U32 const n = getU32();
  // Back to the tag, so that both failures below report the start of the piece.
  pos_ -= kStringPieceOverhead;
  need(kStringPieceOverhead + std::size_t(n), "a string piece longer than its record");
  // Added in 64 bits: an offset of 4294967290 and a length of 10 would wrap to 4 in 32 bits and
  // pass.
  if (U64(*offset) + n > *total) fail("a string piece beyond its value's length");
  pos_ += kStringPieceOverhead;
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
    // Restores the cursor so that the new exception names the piece's start, along with the entity
    // and attribute that PartialString does not know.
    pos_ = at;
    fail("a string piece that does not continue its value");
  }
  return s.isComplete();
}

// Steps over one value by its tag, without interpreting it. The cursor is back at the tag whenever
// a check fails, and a new ValueTag needs a case here.
void NboAttrLog::In::skipValue() {
  need(1, "a value expected");
  switch (U8(body_[pos_])) {
    case kTokenTag:
    case kBoolTag:
    case kSectionTag:
      need(2, "a value expected");
      pos_ += 2;
      return;
    case kU16Tag:
      need(3, "a value expected");
      pos_ += 3;
      return;
    case kIntTag:
    case kUnsignedTag:
      need(5, "a value expected");
      pos_ += 5;
      return;
    case kEntityIdTag:
      need(9, "a value expected");
      pos_ += 9;
      return;
    case kStringTag:
    case kTypeIdTag: {
      need(5, "a value expected");
      ++pos_;
      U32 const n = getU32();
      pos_ -= 5;
      need(5 + std::size_t(n), "a string longer than its record");
      pos_ += 5 + std::size_t(n);
      return;
    }
    case kStringPieceTag: {
      need(kStringPieceOverhead, "a value expected");
      pos_ += 9;
      U32 const n = getU32();
      pos_ -= kStringPieceOverhead;
      need(kStringPieceOverhead + std::size_t(n), "a string piece longer than its record");
      pos_ += kStringPieceOverhead + std::size_t(n);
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
  if (lastEntityIdAt_ + 8 > body_.size()) throwInternalException("no entity id was read");
  std::size_t p = lastEntityIdAt_;
  // Overwrites the id in place, in network byte order, so reading it again from an earlier
  // position gives the new id. The length stays the same, so other positions still hold.
  for (U32 w : {id.word0, id.word1}) {
    body_[p++] = char(w >> 24);
    body_[p++] = char(w >> 16);
    body_[p++] = char(w >> 8);
    body_[p++] = char(w);
  }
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
  // A nested anchor can narrow the limit but not widen it: under a limit of 30, a size of 10 at
  // position 25 asks for 35 and stays at 30.
  std::size_t const bound = in->pos_ + size;
  in->limit_ = bound < previous_ ? bound : previous_;
}

ConnectionInSizeAnchor::~ConnectionInSizeAnchor() {
  // Anchors on one In must end in reverse order of creation, or an older limit is put back too
  // early.
  in_->limit_ = previous_;
}

// --- Partial strings, flow-outs, flow-ins ------------------------------------------------------

void NboAttrLog::PartialString::pieceIs(U32 total, U32 offset, std::string_view bytes) {
  // Offset 0 starts over and drops what was gathered, which lets a sender restart a changed value.
  // Other pieces must follow without gap or repeat: after 32725 bytes, just offset 32725 with the
  // same total is accepted.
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
  // Resumes at the saved offset only if the value is unchanged; otherwise it starts at 0, which
  // makes the receiving PartialString start over too. The saved state is cleared either way, so an
  // unfinished value must be saved again.
  if (savedValue_ && *savedValue_ == current && savedOffset_ <= current.length()) {
    pos += std::ptrdiff_t(savedOffset_);
  }
  savedValue_.reset();
  return pos;
}

bool NboAttrLog::FlowOut::hasDirtyAttributes() const {
  return !pendingAborts_.empty() || savedValue_.has_value() || bookmark_.has_value();
}

// Holds one partial string at a time: create for another attribute discards the present one, while
// the same attribute gets its existing string back. Without create, a different attribute gives
// null and changes nothing.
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
