// The attribute log over one connection: framing of what arrives, and its hand-off to the demuxer.
#include <string>

#include "Kiv/attrlog/AttrLogStream.h"

#include "Kiv/attrlog/Demuxer.h"
#include "Kiv/attrlog/NboAttrLog.h"

namespace Kiv {

using namespace AttrLogFormat;

// The usual frame of a change: a plain or bool record of the entity of the frame before or of a
// defined alias, its length and alias in one byte each, its attribute that of the frame before or
// in at most two bytes. Read in one pass; anything else (and a frame not yet whole) is left to
// the full reading, which finds the same.
inline bool parseShortRecord(std::string_view bytes, AttrLogFrame* frame, FrameContext& c) {
  std::size_t const size = bytes.size();
  if (!c.versionRead_ || size < 2) return false;
  char const* const b = bytes.data();
  U8 const lead = U8(b[0]);
  U8 const code = lead & 0x0f;
  U8 const form = (lead >> 4) & 0x07;
  if ((code != kRecordPlain && code != kRecordBool) || !c.hasPrevious_) return false;
  U8 const body = U8(b[1]);
  if (body & 0x80) return false;
  std::size_t pos = 2;
  EntityId entity;
  if (form == kEntityPrevious) {
    entity = c.previousEntity_;
  } else if (form == kEntityAlias) {
    if (pos >= size) return false;
    U8 const alias = U8(b[pos++]);
    if ((alias & 0x80) || alias >= c.ids_.size()) return false;
    entity = c.ids_[alias];
  } else {
    return false;
  }
  S32 attr = c.previousAttr_;
  if (!(lead & kSameAttributeBit)) {
    if (pos >= size) return false;
    U32 v = U8(b[pos++]);
    if (v & 0x80) {
      if (pos >= size) return false;
      U8 const low = U8(b[pos++]);
      if (low & 0x80) return false;
      v = ((v & 0x7f) << 7) | low;
    }
    attr = unzigzag(v);
  }
  if (size < pos + body) return false;
  MsgHeader& h = frame->header;
  h = MsgHeader{};
  h.entityId = entity;
  h.attrId = attr;
  if (code == kRecordBool) {
    h.firstFlag = 0;
    h.firstWord = 1;
  }
  frame->kind = kRecordFrame;
  frame->body = std::string_view(b + pos, body);
  frame->transactionType = frame->transactionCount = 0;
  frame->base = c.base_;
  frame->names = &c.names_;
  frame->size = pos + body;
  frame->headerSize = pos;
  c.previousEntity_ = entity;
  c.previousAttr_ = attr;
  return true;
}

FrameParse parseFrame(std::string_view bytes, AttrLogFrame* frame, std::string* error,
                      FrameContext* context) {
  if (context && parseShortRecord(bytes, frame, *context)) return FrameParse::ok;
  FrameContext fresh;
  FrameContext& c = context ? *context : fresh;
  auto bad = [error](std::size_t at, char const* what) {
    *error = std::string(format("%s at byte %zu of the frame", what, at).view());
    return FrameParse::malformed;
  };
  if (bytes.empty()) return FrameParse::needMore;
  std::size_t pos = 0;
  if (!c.versionRead_) {
    // A direction's first byte: the format version.
    if (U8(bytes[0]) != kVersion) {
      return bad(0, format("format version %u (this reader knows %u)", unsigned(U8(bytes[0])),
                           unsigned(kVersion))
                        .charPtr());
    }
    pos = 1;
    if (bytes.size() < 2) return FrameParse::needMore;
  }
  std::size_t const leadAt = pos;
  U8 const lead = U8(bytes[pos++]);
  U8 const code = lead & 0x0f;
  U8 const form = (lead >> 4) & 0x07;
  bool const sameAttr = (lead & kSameAttributeBit) != 0;
  if (code < kRecordPlain || code > kRefreshCode) return bad(leadAt, "an unknown frame kind");
  bool const record = code <= kRecordWords;
  // Each header number: 1 read, 0 the bytes end inside it, -1 too long.
  int got = 1;
  auto number = [&](U32* v) {
    if (got == 1) got = getVarint(bytes, &pos, v);
    return got == 1;
  };
  auto headerBroken = [&]() {
    return got == 0 ? FrameParse::needMore : bad(pos, "an overlong number in the frame header");
  };
  U32 body = 0;
  if (record) {
    std::size_t const lengthAt = pos;
    if (!number(&body)) return headerBroken();
    if (body > kMaxMessageSize) return bad(lengthAt, "a record above the message size");
  }
  MsgHeader& h = frame->header;
  h = MsgHeader{};
  std::size_t const entityAt = pos;
  bool defines = false;
  switch (form) {
    case kEntityAlias: {
      U32 alias = 0;
      if (!number(&alias)) return headerBroken();
      EntityId const* known = c.find(alias);
      if (!known) return bad(entityAt, "an entity alias that was not defined");
      h.entityId = *known;
      break;
    }
    case kEntityPrevious:
      if (!c.hasPrevious_) return bad(leadAt, "the entity of a frame before the first");
      h.entityId = c.previousEntity_;
      break;
    case kEntityWords:
    case kEntityNoAlias:
      if (!number(&h.entityId.word0) || !number(&h.entityId.word1)) return headerBroken();
      defines = form == kEntityWords;
      break;
    case kEntityWord0:
    case kEntityNext:
      if (c.base_.isNull()) return bad(leadAt, "an entity relative to no alias definition");
      if (form == kEntityWord0) {
        if (!number(&h.entityId.word0)) return headerBroken();
      } else {
        h.entityId.word0 = c.base_.word0 + 2;
      }
      h.entityId.word1 = c.base_.word1;
      defines = true;
      break;
    default:
      return bad(leadAt, "an unknown entity form");
  }
  if (sameAttr) {
    if (!c.hasPrevious_) return bad(leadAt, "the attribute of a frame before the first");
    h.attrId = c.previousAttr_;
  } else {
    U32 attr = 0;
    if (!number(&attr)) return headerBroken();
    h.attrId = unzigzag(attr);
  }
  switch (code) {
    case kRecordPlain:
      break;
    case kRecordBool:
      h.firstFlag = 0;
      h.firstWord = 1;
      break;
    case kRecordMemberAdd:
      h.secondWord = kMemberAddRecordCode;
      break;
    case kRecordWords:
      if (pos >= bytes.size()) return FrameParse::needMore;
      h.firstFlag = U8(bytes[pos++]);
      if (!number(&h.firstWord) || !number(&h.secondWord)) return headerBroken();
      if (pos >= bytes.size()) return FrameParse::needMore;
      h.lastFlag = U8(bytes[pos++]);
      break;
    default:  // markers and requests carry the header values 0
      h.firstFlag = 0;
      break;
  }
  frame->body = std::string_view();
  frame->transactionType = frame->transactionCount = 0;
  frame->kind = kRecordFrame;
  if (code >= kTransactionOpen && code <= kTransactionClose) {
    frame->kind = kTransactionFrame;
    frame->transactionType = code - kTransactionOpen;
  } else if (code == kTransactionCounted) {
    frame->kind = kTransactionFrame;
    std::size_t const typeAt = pos;
    if (pos >= bytes.size()) return FrameParse::needMore;
    frame->transactionType = U8(bytes[pos++]);
    if (!number(&frame->transactionCount)) return headerBroken();
    if (frame->transactionType > 2) return bad(typeAt, "an unknown transaction type");
  } else if (code == kRefreshCode) {
    frame->kind = kRefreshFrame;
  }
  std::size_t const header = pos;
  if (header + body > kMaxMessageSize) return bad(leadAt, "a record above the message size");
  if (bytes.size() < header + body) return FrameParse::needMore;
  frame->size = header + body;
  frame->headerSize = header;
  frame->base = c.base_;
  frame->names = context ? &context->names_ : nullptr;
  if (record) frame->body = bytes.substr(header, body);
  // A member add's first value, a name written whole, enters the name table.
  std::string_view name;
  bool names = false;
  if (code == kRecordMemberAdd && body > 0 && (U8(bytes[header]) >> 4) == kStringTag &&
      c.names_.size() < kMaxNames) {
    std::size_t at = header + 1;
    U32 n = U8(bytes[header]) & 0x0f;
    bool ok = true;
    if (n == kInlineVarint) ok = getVarint(bytes.substr(0, header + body), &at, &n) == 1;
    if (ok && n <= kMaxNameLength && at + n <= header + body) {
      name = bytes.substr(at, n);
      names = true;
    }
  }
  // The frame is sound: what it defines holds from here on.
  c.versionRead_ = true;
  if (defines) c.define(h.entityId);
  if (names) c.names_.push_back(String8(name));
  c.previousEntity_ = h.entityId;
  c.previousAttr_ = h.attrId;
  c.hasPrevious_ = true;
  return FrameParse::ok;
}

struct NboAttrLog::Input {
  FrameContext context;
  AttrLogFrame frame;
};

NboAttrLog::NboAttrLog(Ptr<Connection> const& connection)
    : connection_(connection),
      out_(new Out(this, connection)),
      in_(new In(this)),
      demuxer_(new Demuxer(this)),
      input_(new Input) {}

NboAttrLog::~NboAttrLog() {
  // Adapters that outlive the log hold a disconnected Out.
  out_->log_ = nullptr;
  in_->log_ = nullptr;
  demuxer_->stageIs(Demuxer::stageClosing);
  demuxer_.reset();
}

void NboAttrLog::close(String8 const& reason) {
  connection_->close(reason);
}

[[gnu::always_inline]] inline std::size_t NboAttrLog::handOut(bool pull) {
  // A handler of one of this log's records that asks for its input again gets nothing: the
  // record it handles is still where it arrived, and those after it come in their turn.
  if (dispatching_) return 0;
  // A handler may drop the last reference to this log (a follower that moves to another
  // connection): the log, its demuxer and its In then go when the call is done, not under the
  // record being handed out. A log that nothing counts (on the stack) is its owner's to keep.
  struct Hold {
    NboAttrLog* log;
    bool threadSafe;  // the switch read once for the reference taken and the one dropped
    explicit Hold(NboAttrLog* l)
        : log(l->references() != 0 ? l : nullptr),
          threadSafe(VFPtrInterface::enableThreadSafePointers.load(std::memory_order_relaxed)) {
      if (log) log->newRef(threadSafe);
    }
    ~Hold() {
      if (log) log->delRef(threadSafe);
    }
  } const hold(this);
  Connection& connection = *connection_;
  if (pull) connection.receive();
  if (!probed_ && connection.inputEndedWhileConnected()) greetEndedPeer();
  std::size_t handled = 0;
  FrameContext& context = input_->context;
  AttrLogFrame& frame = input_->frame;
  while (true) {
    std::string_view const bytes = connection.received();
    if (bytes.empty()) break;
    if (!parseShortRecord(bytes, &frame, context)) {
      FrameParse const r = parseFrame(bytes, &frame, &frameError_, &context);
      if (r != FrameParse::ok) {
        frameNotRead(r, bytes.size());
        break;
      }
    }
    U64 const at = streamOffset_;
    streamOffset_ += frame.size;
    // The record is read where it arrived, with no copy: the connection lends the frame's bytes
    // while the demuxer hands the record out, and they are consumed once it is handled, however
    // its handling ends.
    in_->recordLentIs(frame.kind, frame.header, frame.body, frame.base, frame.names);
    struct Lend {
      NboAttrLog& log;
      std::size_t size;
      explicit Lend(NboAttrLog& l, std::size_t n) : log(l), size(n) {
        log.dispatching_ = true;
        log.connection_->inputLentIs(true);
      }
      ~Lend() {
        log.in_->recordDone();
        log.connection_->consume(size);
        log.connection_->inputLentIs(false);
        log.dispatching_ = false;
      }
    };
    bool goOn = true;
    try {
      Lend const lend(*this, frame.size);
      demuxer_->dispatch(frame);
      ++acceptedRecords_;
    } catch (AttrLogRecordException const& e) {
      recordBroken(e, at);
      break;
    } catch (std::exception const& e) {
      goOn = recordRefused(e, at);
    }
    ++handled;
    // A log its owner let go meanwhile hands out nothing more.
    if (!goOn || (hold.log && references() == 1)) break;
  }
  return handled;
}

std::size_t NboAttrLog::processInput() {
  return handOut(true);
}

std::size_t NboAttrLog::processReceived() {
  return handOut(false);
}

void NboAttrLog::greetEndedPeer() {
  // The peer's sending ended, and a socket cannot tell a peer that still reads from one that is
  // gone until something is sent: a greeting, which asks for nothing, makes a peer that is gone
  // answer with a reset, and the connection then closes.
  probed_ = true;
  out_->refreshRequestIs(kCreateRecordEntityId, 0);
  connection_->flush();
}

void NboAttrLog::frameNotRead(FrameParse r, std::size_t arrived) {
  Connection& connection = *connection_;
  if (r == FrameParse::needMore) {
    if (!connection.inputEnded()) return;  // the rest comes later
    ++recordErrors_;
    lastError_ = format(
        "attribute log from %s: a truncated record at byte offset %llu (%zu "
        "bytes of it arrived)",
        connection.peerName().charPtr(), static_cast<unsigned long long>(streamOffset_), arrived);
    connection.consume(arrived);
    return;
  }
  ++recordErrors_;
  lastError_ = format("attribute log from %s: %s, frame at byte offset %llu; connection dropped",
                      connection.peerName().charPtr(), frameError_.c_str(),
                      static_cast<unsigned long long>(streamOffset_));
  connection.consume(arrived);
  connection.close(lastError_);
}

void NboAttrLog::recordBroken(std::exception const& e, U64 at) {
  ++recordErrors_;
  lastError_ = format(
      "attribute log from %s: %s (frame at byte offset %llu); connection "
      "dropped",
      connection_->peerName().charPtr(), e.what(), static_cast<unsigned long long>(at));
  connection_->close(lastError_);
}

bool NboAttrLog::recordRefused(std::exception const& e, U64 at) {
  ++rejectedRecords_;
  lastError_ =
      format("attribute log from %s: record refused at byte offset %llu: %s",
             connection_->peerName().charPtr(), static_cast<unsigned long long>(at), e.what());
  if (rejectedRecordLimit_ != 0 && rejectedRecords_ >= rejectedRecordLimit_) {
    lastError_ = lastError_ + format("; %llu records refused, connection dropped",
                                     static_cast<unsigned long long>(rejectedRecords_));
    connection_->close(lastError_);
    return false;
  }
  return true;
}

bool NboAttrLog::resumeFlowOuts() {
  bool const left = demuxer_->resumeFlowOuts();
  connection_->flush();
  return left;
}

}  // namespace Kiv
