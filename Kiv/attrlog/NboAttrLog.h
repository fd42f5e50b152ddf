// The attribute log: the framework's replication stream of entity records to and from a peer.
//
// An `NboAttrLog` is one attribute log over one connection (Kiv/attrlog/Connection.h). It holds:
// - `out()`, an `NboAttrLog::Out` that writes records into the connection's bounded send side
//   (Kiv/attrlog/AttrLogStream.h);
// - `in()`, an `NboAttrLog::In` that reads the records the peer sent (Kiv/attrlog/AttrLogStream.h);
// - `demuxer()`, the `Kiv::Demuxer` of its input, which hands every record to the adapter of the
//   addressed entity, keeps the flow-ins of records that span several messages and schedules the
//   flow-outs (Kiv/attrlog/Demuxer.h).
// A flow-out (`NboAttrLog::FlowOut`) holds what an adapter could not write at once and is resumed
// when the connection has room again; a flow-in (`NboAttrLog::FlowIn`) holds what arrived of a
// value that spans several records (Kiv/attrlog/AttrLogFlow.h). The byte format is described in
// docs/attribute-log.md.
//
// Ownership: the user holds the log (a counted object). The log owns its Out, In and demuxer;
// the demuxer owns the adapters bound to the log. Adapters hold the Out; an Out whose log went
// is disconnected and takes nothing.
//
// Errors: input from the peer never aborts. A malformed, truncated or oversized record raises
// `AttrLogRecordException` inside `processInput`, which counts it, closes the connection with the
// exception's text as reason and returns; other logs are not affected.
//
// Threads: a log, its entities and their adapters belong to one thread; nothing locks.
//
//   auto [a, b] = Kiv::MemoryConnection::pair(40000, 40000);
//   Kiv::Ptr<Kiv::NboAttrLog> source = new Kiv::NboAttrLog(a), replica = new Kiv::NboAttrLog(b);
//   status->kivNboAttrLogSaIs(Kiv::StreamAdapter::kLive, source->out(), nullptr)
//       ->doSerializeOrphan();
//   replica->processInput();           // creates the replica's Status
//   source->resumeFlowOuts();          // writes what waited for room
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <string>

#include "Kiv/attrlog/AttrLogTypes.h"
#include "Kiv/attrlog/Connection.h"
#include "Kiv/core/Ptr.h"

namespace Kiv {

class Demuxer;
enum class FrameParse;
class NboAttrLogOut;
class NboAttrLogIn;

class NboAttrLog : public PtrInterface {
 public:
  using Out = NboAttrLogOut;  // Kiv/attrlog/AttrLogStream.h
  using In = NboAttrLogIn;
  class FlowOut;
  class FlowIn;
  class PartialString;

  explicit NboAttrLog(Ptr<Connection> const& connection);
  ~NboAttrLog() override;
  NboAttrLog(NboAttrLog const&) = delete;
  NboAttrLog& operator=(NboAttrLog const&) = delete;

  Ptr<Connection> const& connection() const noexcept { return connection_; }
  Ptr<Out> const& out() const noexcept { return out_; }
  Ptr<In> const& in() const noexcept { return in_; }
  Demuxer& demuxer() const noexcept { return *demuxer_; }

  // Pulls what the transport has, then hands every complete record to the demuxer, in the order
  // received. When the peer's input ended on a connection that stays open for sending, the log
  // writes one greeting (a refresh request for the create records' id, which asks for nothing):
  // a peer that is gone altogether answers it with a reset, and the connection closes. Returns the
  // number of records handled. A record that breaks the format closes the connection (see the
  // header comment); a record whose adapter refuses it with another framework exception is counted
  // in `rejectedRecords()` and skipped, the stream goes on. A handler may drop the last reference
  // to the log: the log then hands out nothing more and goes when the call returns.
  std::size_t processInput();
  // The same without pulling from the transport first: hands out what was received already (the
  // event loop's call for a socket that poll found with nothing to read).
  std::size_t processReceived();
  // Resumes the pending flow-outs while the connection has room, then flushes. True while some
  // flow-out is still pending.
  bool resumeFlowOuts();

  bool isOpen() const { return connection_->isConnected(); }
  // Closes the connection with the reason. Entities and adapters stay as they are.
  void close(String8 const& reason);

  // Bytes of the input read so far (frames handled).
  U64 inputOffset() const noexcept { return streamOffset_; }
  // Records that broke the format (at most one per log: it closes the connection).
  U64 recordErrors() const noexcept { return recordErrors_; }
  // Well-formed records that their adapter refused with an exception.
  U64 rejectedRecords() const noexcept { return rejectedRecords_; }
  // The refused records after which the connection is dropped (0, the default: never). A peer
  // that keeps sending what is refused costs the reader its work for each record; a log whose
  // peer has no business writing bounds that.
  U64 rejectedRecordLimit() const noexcept { return rejectedRecordLimit_; }
  void rejectedRecordLimitIs(U64 n) noexcept { rejectedRecordLimit_ = n; }
  // Records that were handled without being refused or breaking the format.
  U64 acceptedRecords() const noexcept { return acceptedRecords_; }
  // The text of the last record error or rejection, empty when there was none.
  String8 const& lastError() const noexcept { return lastError_; }

 private:
  friend class Demuxer;
  // The rare turns of processInput, out of its loop: the greeting to a peer whose input ended; a
  // frame that is not whole or breaks the format; a record that broke it while it was read, or
  // that its adapter refused (false: the connection was dropped).
  std::size_t handOut(bool pull);
  void greetEndedPeer();
  void frameNotRead(FrameParse r, std::size_t arrived);
  void recordBroken(std::exception const& e, U64 at);
  bool recordRefused(std::exception const& e, U64 at);
  Ptr<Connection> connection_;
  Ptr<Out> out_;
  Ptr<In> in_;
  std::unique_ptr<Demuxer> demuxer_;
  // What the peer's frames defined so far, and beside it the frame being handed out (kept from
  // call to call: one call at a time hands out records).
  struct Input;
  std::unique_ptr<Input> input_;
  std::string frameError_;  // what is wrong with a frame that broke the format
  U64 streamOffset_ = 0;    // bytes of the input consumed so far
  U64 recordErrors_ = 0;
  U64 rejectedRecords_ = 0;
  U64 rejectedRecordLimit_ = 0;
  U64 acceptedRecords_ = 0;
  bool probed_ = false;       // a greeting went to a peer whose input ended
  bool dispatching_ = false;  // a record of this log is being handed out
  String8 lastError_;
};

}  // namespace Kiv

#include "Kiv/attrlog/AttrLogFlow.h"
#include "Kiv/attrlog/AttrLogStream.h"
