// The attribute log over one connection: framing of what arrives, and its hand-off to the demuxer.
#include <string>

#include "Kiv/Demuxer.h"
#include "Kiv/NboAttrLog.h"

namespace Kiv {

using namespace AttrLogFormat;

namespace {

// The cast to unsigned char keeps bytes of 0x80 and above from sign-extending into the higher
// bits; bytes 00 00 01 02 give 258.
U32 readU32(char const* p) {
  auto const* u = reinterpret_cast<unsigned char const*>(p);
  return (U32(u[0]) << 24) | (U32(u[1]) << 16) | (U32(u[2]) << 8) | U32(u[3]);
}

}  // namespace

// Tests the version and the kind as soon as their bytes are there, so a wrong stream is refused
// without waiting for a whole header. After ok, frame->body is a view into bytes and is valid only
// as long as they are; after malformed, frame may be partly filled.
FrameParse parseFrame(std::string_view bytes, AttrLogFrame* frame, std::string* error) {
  auto bad = [error](std::size_t at, char const* what) {
    *error = std::string(format("%s at byte %zu of the frame", what, at).view());
    return FrameParse::malformed;
  };
  if (bytes.empty()) return FrameParse::needMore;
  if (U8(bytes[0]) != kVersion) {
    return bad(0, format("format version %u (this reader knows %u)", unsigned(U8(bytes[0])),
                         unsigned(kVersion))
                      .charPtr());
  }
  if (bytes.size() < 2) return FrameParse::needMore;
  U8 const kind = U8(bytes[1]);
  if (kind != kRecordFrame && kind != kTransactionFrame && kind != kRefreshFrame) {
    return bad(1, "an unknown frame kind");
  }
  if (bytes.size() < kFrameHeaderSize) return FrameParse::needMore;
  std::size_t const body = (std::size_t(U8(bytes[2])) << 8) | U8(bytes[3]);
  // Tested before waiting for the body: the 16-bit field can announce 65535 bytes, but at most
  // 32768 - 26 = 32742 are accepted.
  if (kFrameHeaderSize + body > kMaxMessageSize) return bad(2, "a record above the message size");
  if (bytes.size() < kFrameHeaderSize + body) return FrameParse::needMore;
  char const* p = bytes.data();
  frame->kind = FrameKind(kind);
  frame->header.entityId = EntityId(readU32(p + 4), readU32(p + 8));
  frame->header.attrId = S32(readU32(p + 12));
  frame->header.firstFlag = U8(p[16]);
  frame->header.firstWord = readU32(p + 17);
  frame->header.secondWord = readU32(p + 21);
  frame->header.lastFlag = U8(p[25]);
  frame->size = kFrameHeaderSize + body;
  frame->body = std::string_view();
  char const* b = p + kFrameHeaderSize;
  switch (frame->kind) {
    case kRecordFrame:
      // Each token takes two bytes, so a body of 4 is an empty record. The length test also keeps
      // the token reads inside the body.
      if (body < 4 || U8(b[0]) != kTokenTag || U8(b[1]) != TransactToken::kBegin) {
        return bad(kFrameHeaderSize, "a record body without its begin token");
      }
      if (U8(b[body - 2]) != kTokenTag || U8(b[body - 1]) != TransactToken::kEnd) {
        return bad(kFrameHeaderSize + body - 2, "a record body without its end token");
      }
      // A 9-byte body holding one tagged int leaves the 5 bytes from b + 2.
      frame->body = std::string_view(b + 2, body - 4);
      break;
    case kTransactionFrame:
      if (body != 5) return bad(kFrameHeaderSize, "a transaction marker of the wrong size");
      frame->transactionType = U8(b[0]);
      frame->transactionCount = readU32(b + 1);
      if (frame->transactionType > 2) return bad(kFrameHeaderSize, "an unknown transaction type");
      break;
    case kRefreshFrame:
      if (body != 0) return bad(kFrameHeaderSize, "a refresh request with a body");
      break;
  }
  return FrameParse::ok;
}

NboAttrLog::NboAttrLog(Ptr<Connection> const& connection)
    : connection_(connection),
      out_(new Out(this, connection)),
      in_(new In(this)),
      demuxer_(new Demuxer(this)) {}

NboAttrLog::~NboAttrLog() {
  // Adapters that outlive the log hold a disconnected Out.
  out_->log_ = nullptr;
  // Both pointers are cleared before the demuxer closes, so during its shutdown Out::isConnected()
  // is already false and demuxer() gives null.
  in_->log_ = nullptr;
  demuxer_->stageIs(Demuxer::stageClosing);
  demuxer_.reset();
}

void NboAttrLog::close(String8 const& reason) {
  connection_->close(reason);
}

// Returns the number of frames dispatched, refused records included; a frame that drops the
// connection is not counted. While connected, an incomplete frame stays buffered for the next
// call.
std::size_t NboAttrLog::processInput() {
  connection_->receive();
  std::size_t handled = 0;
  while (true) {
    std::string_view const bytes = connection_->received();
    AttrLogFrame frame;
    std::string error;
    FrameParse const r = parseFrame(bytes, &frame, &error);
    if (r == FrameParse::needMore) {
      // Once the connection is down the rest of the frame cannot come. Consuming the fragment
      // keeps a later call from counting it again.
      if (!connection_->isConnected() && !bytes.empty()) {
        ++recordErrors_;
        lastError_ = format(
            "attribute log from %s: a truncated record at byte offset %llu (%zu "
            "bytes of it arrived)",
            connection_->peerName().charPtr(), static_cast<unsigned long long>(streamOffset_),
            bytes.size());
        connection_->consume(bytes.size());
      }
      break;
    }
    if (r == FrameParse::malformed) {
      ++recordErrors_;
      lastError_ =
          format("attribute log from %s: %s, frame at byte offset %llu; connection dropped",
                 connection_->peerName().charPtr(), error.c_str(),
                 static_cast<unsigned long long>(streamOffset_));
      // The start of the next frame cannot be told after a malformed one, so everything received
      // is discarded.
      connection_->consume(bytes.size());
      connection_->close(lastError_);
      break;
    }
    // Copied before consume(), because frame.body views the connection's buffer.
    in_->recordIs(frame.kind, frame.header, std::string(frame.body));
    // Keeps the frame's start for the messages below, since streamOffset_ moves on before the
    // dispatch.
    U64 const at = streamOffset_;
    connection_->consume(frame.size);
    streamOffset_ += frame.size;
    try {
      demuxer_->dispatch(frame);
    } catch (AttrLogRecordException const& e) {
      ++recordErrors_;
      lastError_ = format(
          "attribute log from %s: %s (frame at byte offset %llu); connection "
          "dropped",
          connection_->peerName().charPtr(), e.what(), static_cast<unsigned long long>(at));
      connection_->close(lastError_);
      break;
    } catch (std::exception const& e) {
      // Only this record is lost: its frame is already consumed, so the loop goes on at the next
      // frame boundary.
      ++rejectedRecords_;
      lastError_ =
          format("attribute log from %s: record refused at byte offset %llu: %s",
                 connection_->peerName().charPtr(), static_cast<unsigned long long>(at), e.what());
    }
    ++handled;
  }
  return handled;
}

bool NboAttrLog::resumeFlowOuts() {
  bool const left = demuxer_->resumeFlowOuts();
  // Flushed after the demuxer has resumed, so what the flow-outs just wrote is included.
  connection_->flush();
  return left;
}

}  // namespace Kiv
