/*
 * Decodes a captured run of attribute-log bytes into records a person can read, without a log,
 * connection or adapter behind it. Each call of `next` parses one frame at the current offset,
 * names it through `recordKind`, and for record frames turns the body into typed values through
 * `decodeValues`. The offset, the alias table, the open transactions and the error text carry over
 * between calls, so frames are decoded strictly in order. The first damaged or truncated record
 * ends the decoding for good.
 */
#include "Kiv/attrlog/RecordDecoder.h"

namespace Kiv {

using namespace AttrLogFormat;

char const* DecodedValue::kindName() const noexcept {
  switch (kind) {
    case token:
      return "token";
    case integer:
      return "int";
    case unsignedInteger:
      return "unsigned";
    case boolean:
      return "bool";
    case string:
      return "string";
    case entityId:
      return "entity";
    case typeId:
      return "type";
    case section:
      return "section";
    case piece:
      return "piece";
    case u16:
      return "u16";
  }
  return "?";
}

// The order of the tests decides the name. The id list test accepts both signs of its attribute
// id, so it has to come before the general negative-id test, or a negated id list would be called
// "delete". Frame kinds are settled first because transaction and refresh frames are named without
// looking at the header.
std::string RecordDecoder::recordKind(FrameKind kind, MsgHeader const& h, U32 transactionType) {
  if (kind == kTransactionFrame) {
    static char const* const names[] = {"transaction open", "transaction abort",
                                        "transaction close"};
    // A type beyond the table, such as 3, gets the plain name instead of indexing past the end.
    return transactionType < 3 ? names[transactionType] : "transaction";
  }
  if (kind == kRefreshFrame) return "refresh";
  if (h.entityId == kCreateRecordEntityId && h.attrId == S32(kCreateRecordAttrId)) return "create";
  if (h.attrId == S32(kSyncModeRecordAttrId)) return "sync mode";
  if (h.attrId == S32(kIdListRecordAttrId) || h.attrId == -S32(kIdListRecordAttrId)) {
    return "id list";
  }
  if (h.attrId < 0) return "delete";
  if (h.secondWord == kMemberAddRecordCode) return "member add";
  if (h.firstFlag == 0 && h.firstWord == 1) return "bool value";
  return "value";
}

namespace {

// Reads every value of the body in `in` into `values`.
void decodeValues(NboAttrLog::In& in, std::vector<DecodedValue>* values) {
  // Each turn must consume one whole value or throw, otherwise the loop would not end. Values read
  // before a throw stay in `values`.
  while (in.bytesLeft() > 0) {
    DecodedValue v{};
    switch (in.nextTag()) {
      case kIntTag:
        v.kind = DecodedValue::integer;
        v.number = in.nextint();
        break;
      case kUnsignedTag:
        v.kind = DecodedValue::unsignedInteger;
        v.number = in.nextU32();
        break;
      case kBoolTag:
        v.kind = DecodedValue::boolean;
        v.number = in.nextbool() ? 1 : 0;
        break;
      case kStringTag:
      case kNameTag:
        v.kind = DecodedValue::string;
        v.text = in.nextString().stdString();
        break;
      case kEntityIdTag:
        v.kind = DecodedValue::entityId;
        v.text = in.nextEntityId().text().stdString();
        break;
      case kTypeIdTag:
        v.kind = DecodedValue::typeId;
        v.text = in.nextTypeId().name.stdString();
        break;
      case kSectionTag:
        v.kind = DecodedValue::section;
        v.number = in.nextSection();
        break;
      case kU16Tag:
        v.kind = DecodedValue::u16;
        v.number = in.nextU16();
        break;
      case kStringPieceTag:
      case kWholePieceTag: {
        U32 total = 0, offset = 0;
        std::string_view bytes;
        in.nextStringPiece(&total, &offset, &bytes);
        v.kind = DecodedValue::piece;
        // `number` is the length of the whole string, while `text` holds only this piece's bytes,
        // copied out of the view.
        v.number = total;
        v.pieceOffset = offset;
        v.text = std::string(bytes);
        break;
      }
      default:
        in.skipValue();  // raises: an unknown tag
    }
    values->push_back(std::move(v));
  }
}

}  // namespace

bool RecordDecoder::next(DecodedRecord* record) {
  // False means either the end of the bytes or an earlier error; `error_` is empty only in the
  // first case.
  if (!error_.empty() || offset_ >= bytes_.size()) return false;
  std::string_view const rest = bytes_.substr(offset_);
  AttrLogFrame frame;
  std::string why;
  switch (parseFrame(rest, &frame, &why, &aliases_)) {
    // The capture is all there is, so an incomplete frame is an error here and not a reason to
    // wait.
    case FrameParse::needMore:
      error_ = std::string(format("truncated record at byte offset %llu: the capture ends after "
                                  "%zu of its bytes",
                                  static_cast<unsigned long long>(offset_), rest.size())
                               .view());
      return false;
    case FrameParse::malformed:
      error_ = std::string(format("damaged record at byte offset %llu: %s",
                                  static_cast<unsigned long long>(offset_), why.c_str())
                               .view());
      return false;
    case FrameParse::ok:
      break;
  }
  DecodedRecord r;
  r.offset = offset_;
  r.size = frame.size;
  r.frameKind = frame.kind;
  r.header = frame.header;
  r.transactionType = frame.transactionType;
  r.transactionCount = frame.transactionCount;
  r.kind = recordKind(frame.kind, frame.header, frame.transactionType);
  if (frame.kind == kRecordFrame) {
    Ptr<NboAttrLog::In> in = new NboAttrLog::In(nullptr);
    in->recordIs(frame.kind, frame.header, frame.body, frame.base, frame.names);
    try {
      decodeValues(*in, &r.values);
    } catch (AttrLogRecordException const& e) {
      // The body starts after the frame header.
      U64 const at = offset_ + frame.headerSize + in->position();
      // With a record at offset 100, a 20-byte header and the reader 5 bytes into the body, the
      // reported offset is 125.
      error_ = std::string(format("damaged record at byte offset %llu: %s",
                                  static_cast<unsigned long long>(at), e.what())
                               .view());
      return false;
    }
  }
  if (frame.kind == kTransactionFrame) {
    // An opening marker of a transaction already open starts it again.
    std::erase_if(open_, [&](OpenTransaction const& t) {
      return t.entity == frame.header.entityId && t.attrId == frame.header.attrId;
    });
    // Every transaction frame has just removed its entity and attribute's entry; only type 0 adds
    // one back, so `open_` keeps those not yet ended, with the offset where each began.
    if (frame.transactionType == 0)
      open_.push_back({frame.header.entityId, frame.header.attrId, offset_});
  }
  // Reached only once the whole record decoded: after a failure the offset still points at the bad
  // record and `*record` is untouched.
  offset_ += frame.size;
  *record = std::move(r);
  return true;
}

}  // namespace Kiv
