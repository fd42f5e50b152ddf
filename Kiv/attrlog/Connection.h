// Connections: the byte transports an attribute log runs over.
//
// A `Connection` is one end of a two-way byte stream. Its send side holds the bytes written and
// not yet taken by the peer, up to a capacity: the attribute log measures its free space against
// that capacity, so a full connection really stops records and the flow-outs resume once the peer
// has read. A connection takes every byte it is given (`send` never drops data); the writers keep
// within the capacity by asking first. Its receive side holds the bytes that arrived and have not
// been consumed.
//
// Kinds:
// - `MemoryConnection::pair(capacityAtoB, capacityBtoA)`: two ends in one process; what one sends
//   the other receives at once. A test sets the capacities.
// - `BufferConnection`: a send side only, of unbounded capacity, whose bytes a caller takes
//   (capture files, benchmarks).
// - `StreamConnection`: a stream socket (Unix or TCP) between processes, non-blocking; `flush`
//   and `receive` move bytes between the socket and the buffers when the event loop sees the
//   socket ready. `StreamListener` accepts such connections. Over TCP a connection may run TLS
//   (`TlsContext`): no byte of the stream is taken or given before the handshake is done and the
//   peer's certificate verified where the context asks for it; a failed handshake closes the
//   connection with the reason.
//
// Ends of input: a peer may shut down its write side and still read. A connection that
// `keepsSendingAfterInputEnds` (those a listener accepts: a server's peers are readers) then
// stays connected (`inputEnded()` tells that nothing more will arrive) and keeps sending until the
// peer's read side is gone too; any other connection closes at the end of its input.
//
// Ownership: connections are counted objects, held by the attribute log built on them (and by
// whoever made them). A closed connection keeps what it had received, so a reader can finish.
//
// Threads: one thread uses a connection. Both ends of a memory pair belong to one thread.
//
//   auto [a, b] = Kiv::MemoryConnection::pair(40000, 40000);
//   a->send("hi", 2);
//   b->received();   // "hi"
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "Kiv/core/Ptr.h"
#include "Kiv/core/String8.h"

namespace Kiv {

// The bytes a connection received and its reader has not consumed, in arrival order. Appending
// writes behind them (a transport may read straight into the room there); consuming drops bytes
// from the front, and the room they took is given back when the queue needs room again, so a
// long-lived connection neither grows without bound nor moves its bytes on every read.
class ByteQueue {
 public:
  std::string_view bytes() const noexcept { return {data_.get() + start_, end_ - start_}; }
  std::size_t size() const noexcept { return end_ - start_; }
  bool empty() const noexcept { return end_ == start_; }
  void append(char const* bytes, std::size_t n) {
    if (n == 0) return;
    copyShort(room(n), bytes, n);
    end_ += n;
  }
  // Copies `n` bytes (at least one); the few of a frame without a call.
  static void copyShort(char* to, char const* bytes, std::size_t n) noexcept {
    if (n >= 8 && n <= 16) {
      // A short frame, the usual append: two overlapping words, no call.
      std::uint64_t head, tail;
      std::memcpy(&head, bytes, 8);
      std::memcpy(&tail, bytes + n - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
      // A change's frame (lead, length, value: a handful of bytes): the same in half words.
      std::uint32_t head, tail;
      std::memcpy(&head, bytes, 4);
      std::memcpy(&tail, bytes + n - 4, 4);
      std::memcpy(to, &head, 4);
      std::memcpy(to + n - 4, &tail, 4);
    } else if (n < 4) {
      to[0] = bytes[0];
      to[n / 2] = bytes[n / 2];
      to[n - 1] = bytes[n - 1];
    } else {
      std::memcpy(to, bytes, n);
    }
  }
  // Room for at least `n` more bytes behind the queue (bytes already there may move); `grown`
  // then takes the bytes written there.
  char* room(std::size_t n) {
    if (n > capacity_ - end_) makeRoom(n);
    return data_.get() + end_;
  }
  std::size_t roomLeft() const noexcept { return capacity_ - end_; }
  void grown(std::size_t n) noexcept { end_ += n; }
  void consume(std::size_t n) noexcept {
    start_ += n;
    if (start_ == end_) start_ = end_ = 0;
  }
  void clear() noexcept { start_ = end_ = 0; }

 private:
  void makeRoom(std::size_t n);
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

class Connection : public PtrInterface {
 public:
  // The capacity of a connection made without one.
  static constexpr std::size_t kDefaultCapacity = 1u << 20;

  // The peer's name: what the log reports as the peer (a socket path, "HOST:PORT", "memory").
  virtual String8 peerName() const = 0;
  // False once either side closed it or the transport failed.
  virtual bool isConnected() const = 0;
  // Why it is closed ("closed by peer", the system's error text...); empty while connected.
  String8 const& closeReason() const noexcept { return closeReason_; }
  // Closes both directions. Bytes already received stay readable.
  virtual void close(String8 const& reason) = 0;
  // True once nothing more can arrive: closed, or the peer shut down its write side.
  virtual bool inputEnded() const { return !isConnected(); }

  // --- Send side ---
  std::size_t capacity() const noexcept { return capacity_; }
  void capacityIs(std::size_t c) noexcept { capacity_ = c; }
  // Bytes written and not yet taken by the peer.
  virtual std::size_t sendPending() const = 0;
  // Room left below the capacity (0 when over it or closed). Asked before every record: each
  // kind answers in one call.
  virtual std::size_t freeSpace() const {
    return isConnected() ? roomBelowCapacity(sendPending()) : 0;
  }
  // `freeSpace()`, answered inline for a memory pair's end whose peer holds nothing apart.
  [[gnu::always_inline]] std::size_t freeSpaceNow() const {
    Connection const* const p = directPeer_;
    return p && !p->heldInput_ ? roomBelowCapacity(p->inbox_.size()) : freeSpace();
  }
  // Takes all the bytes (never drops any; on a closed connection they are discarded).
  virtual void send(char const* bytes, std::size_t n) = 0;
  // The received bytes of the peer that a send may write to in place now: a connected memory
  // pair's other end while it does not lend its input (what a send does then, without the call);
  // null otherwise, and `send` takes the bytes.
  ByteQueue* peerInboxToWrite() const noexcept {
    Connection* const p = directPeer_;
    return p && !p->inputLent_ ? &p->inbox_ : nullptr;
  }
  // Pushes pending bytes to the transport as far as it takes them now. Memory pairs deliver at
  // once; this is for sockets.
  virtual void flush() {}

  // --- Receive side ---
  // The bytes that arrived and were not consumed.
  std::string_view received() const noexcept { return inbox_.bytes(); }
  void consume(std::size_t n) noexcept { inbox_.consume(n); }
  // While the input is lent, the bytes `received()` shows stay where they are and unchanged (a
  // reader reads a record in place): what arrives meanwhile is held apart and joins them when the
  // lending ends. The attribute log lends its input while it hands out a record.
  void inputLentIs(bool lent) {
    inputLent_ = lent;
    if (!lent && heldInput_) takeHeldInput();
  }
  bool isInputLent() const noexcept { return inputLent_; }
  // Pulls what the transport has now (sockets: at most 1 MiB a call); returns the number of new
  // bytes. Sockets only.
  virtual std::size_t receive() { return 0; }

  // The file descriptor to poll, or -1 (memory connections).
  virtual int fd() const { return -1; }
  // True when input may wait inside the connection where poll(2) does not see it (records TLS
  // has read from the socket and not yet given out): `receive` is then worth a call whatever
  // poll says.
  virtual bool mayHoldUnpolledInput() const { return false; }
  // True once the input ended on a connection that stays open (a socket whose peer shut down its
  // write side only).
  bool inputEndedWhileConnected() const { return inputEndSeen_ && isConnected(); }
  // True when `flush` has bytes the transport did not take yet.
  virtual bool wantsWrite() const { return false; }
  // False once reading can give nothing more (the event loop then polls only for the end).
  virtual bool wantsRead() const { return !inputEnded(); }

 protected:
  explicit Connection(std::size_t capacity) : capacity_(capacity) {}
  std::size_t roomBelowCapacity(std::size_t pending) const noexcept {
    return pending >= capacity_ ? 0 : capacity_ - pending;
  }
  void closeReasonIs(String8 const& r) { closeReason_ = r; }
  // Joins what was held apart while the input was lent to the received bytes.
  virtual void takeHeldInput() { heldInput_ = false; }
  bool heldInput_ = false;     // bytes arrived while the input was lent
  bool inputEndSeen_ = false;  // the input ended and the connection may stay open
  ByteQueue inbox_;            // what arrived and was not consumed yet
  // A memory pair's other end while both are connected: its sends arrive as this end's are
  // written (see `peerInboxToWrite`); null for every other kind and once closed.
  Connection* directPeer_ = nullptr;

 private:
  bool inputLent_ = false;
  std::size_t capacity_;
  String8 closeReason_;
};

// One end of an in-process pair.
class MemoryConnection final : public Connection {
 public:
  // Two connected ends: bytes sent on the first arrive on the second and the other way round.
  // `capacityAtoB` bounds what the first end may have unread at the second.
  static std::pair<Ptr<MemoryConnection>, Ptr<MemoryConnection>> pair(
      std::size_t capacityAtoB = kDefaultCapacity, std::size_t capacityBtoA = kDefaultCapacity);
  ~MemoryConnection() override;

  String8 peerName() const override { return "memory"; }
  bool isConnected() const override { return peer_ != nullptr && !closed_; }
  void close(String8 const& reason) override;
  std::size_t sendPending() const override;
  std::size_t freeSpace() const override {
    return isConnected() ? roomBelowCapacity(peer_->inbox_.size() + peer_->held_.size()) : 0;
  }
  void send(char const* bytes, std::size_t n) override;

 private:
  MemoryConnection(std::size_t capacity) : Connection(capacity) {}
  void holdAtPeer(char const* bytes, std::size_t n);
  void takeHeldInput() override;
  MemoryConnection* peer_ = nullptr;  // back link; each end clears the other's when it goes
  bool closed_ = false;
  std::string held_;  // what the peer sent while the input was lent
};

// A send side of unbounded capacity whose bytes the caller takes. Receives nothing.
class BufferConnection final : public Connection {
 public:
  BufferConnection() : Connection(~std::size_t(0) / 2) {}
  String8 peerName() const override { return "buffer"; }
  bool isConnected() const override { return !closed_; }
  void close(String8 const& reason) override {
    closed_ = true;
    closeReasonIs(reason);
  }
  // The buffer's bytes count as taken at once: the free space is always the capacity.
  std::size_t sendPending() const override { return 0; }
  void send(char const* bytes, std::size_t n) override {
    if (!closed_) bytes_.append(bytes, n);
  }

  std::string const& bytes() const noexcept { return bytes_; }
  std::string takeBytes() { return std::exchange(bytes_, std::string()); }
  void clear() noexcept { bytes_.clear(); }

 private:
  std::string bytes_;
  bool closed_ = false;
};

class TlsSession;

// What TLS a TCP connection runs: a certificate and key to show, and the certificate authority
// whose signature the peer's certificate must carry.
// - A server context (`forServer`) needs a certificate and key; with a CA it requires every
//   client to show a certificate that CA signed, and refuses the handshake otherwise.
// - A client context (`forClient`) always verifies the server: against the CA given, or the
//   system's trusted authorities without one, and the server's name (or address) against its
//   certificate. A certificate and key are shown when given.
// Failure: null, and OpenSSL's reason in `error`. Threads: a context may be shared.
class TlsContext : public PtrInterface {
 public:
  struct Files {
    std::string cert;
    std::string key;
    std::string ca;
  };
  static Ptr<TlsContext> forServer(Files const& files, String8* error);
  static Ptr<TlsContext> forClient(Files const& files, String8* error);
  ~TlsContext() override;
  bool isServer() const noexcept { return server_; }
  bool verifiesPeer() const noexcept { return verifies_; }
  void* nativeHandle() const noexcept { return ctx_; }  // the SSL_CTX

 private:
  TlsContext(void* ctx, bool server, bool verifies)
      : ctx_(ctx), server_(server), verifies_(verifies) {}
  void* ctx_;
  bool server_;
  bool verifies_;
};

// A stream socket (Unix or TCP), non-blocking. Owns the descriptor.
class StreamConnection final : public Connection {
 public:
  // Takes an open, connected socket.
  StreamConnection(int fd, String8 peerName, std::size_t capacity = kDefaultCapacity);
  ~StreamConnection() override;

  // Connects to a Unix socket at `path` or to "HOST:PORT" over TCP (with TLS when `tls` is a
  // client context). Failure: null, and the system's reason in `error`.
  static Ptr<StreamConnection> connectUnix(String8 const& path, String8* error);
  static Ptr<StreamConnection> connectTcp(String8 const& hostPort, String8* error,
                                          Ptr<TlsContext> const& tls = nullptr);

  // Runs TLS on this connection from now on (before any byte went either way). `peerHost`: the
  // name or address a client checks the server's certificate against (empty: none).
  bool tlsIs(Ptr<TlsContext> const& tls, std::string const& peerHost, String8* error);
  bool usesTls() const noexcept { return tls_ != nullptr; }
  // Whether the connection stays open for sending when the peer's input ends (see above).
  bool keepsSendingAfterInputEnds() const noexcept { return keepsSending_; }
  void keepsSendingAfterInputEndsIs(bool b) noexcept { keepsSending_ = b; }
  // False while a TLS handshake is under way.
  bool isEstablished() const noexcept;

  String8 peerName() const override { return peerName_; }
  bool isConnected() const override { return fd_ >= 0; }
  void close(String8 const& reason) override;
  bool inputEnded() const override { return fd_ < 0 || readEnded_; }
  std::size_t sendPending() const override { return outbox_.size(); }
  std::size_t freeSpace() const override {
    return fd_ >= 0 ? roomBelowCapacity(outbox_.size()) : 0;
  }
  void send(char const* bytes, std::size_t n) override;
  void flush() override;
  std::size_t receive() override;
  int fd() const override { return fd_; }
  bool mayHoldUnpolledInput() const override { return tls_ != nullptr; }
  // The read calls made on the socket so far (each `recv`, or TLS read).
  std::uint64_t readCalls() const noexcept { return readCalls_; }
  bool wantsWrite() const override;
  bool wantsRead() const override;

 private:
  // TLS: drives the handshake; false when it failed (the connection is closed) or is not done.
  bool handshake();
  // Closes the connection once the peer's read side is gone too (after its write side ended).
  void checkPeerGone();

  int fd_;
  String8 peerName_;
  ByteQueue outbox_;  // written and not yet taken by the socket
  bool readEnded_ = false;
  bool keepsSending_ = false;
  TlsSession* tls_ = nullptr;
  std::uint64_t readCalls_ = 0;
};

// Who may use a Unix socket: the socket file's permission bits and group. The default lets only
// the server's own user in. A peer's credentials (`SO_PEERCRED`) are checked on every connection
// against the same rule: its user is the server's (or root), its group is the socket's while
// `mode` opens the group, or `mode` opens the socket to others.
struct UnixSocketAccess {
  unsigned mode = 0600;
  int group = -1;  // a group id, or -1 for the server's own
};

// A listening stream socket (Unix or TCP) that accepts connections. Owns the descriptor; a Unix
// listener removes its socket file when it goes.
class StreamListener : public PtrInterface {
 public:
  // Listens at a Unix socket path (an existing socket file there is replaced; the file is made
  // with `access`) or at "HOST:PORT" (port 0 picks a free one; `port()` tells which). A TCP
  // address without a host (":PORT" or "PORT") is the loopback address; "*" names every
  // interface. Failure: null, and the reason in `error`.
  static Ptr<StreamListener> listenUnix(String8 const& path, String8* error);
  static Ptr<StreamListener> listenUnix(String8 const& path, UnixSocketAccess const& access,
                                        String8* error);
  static Ptr<StreamListener> listenTcp(String8 const& hostPort, String8* error);
  ~StreamListener() override;

  int fd() const noexcept { return fd_; }
  unsigned port() const noexcept { return port_; }
  // The address bound: "127.0.0.1:PORT", "[::]:PORT", or the socket path.
  String8 const& address() const noexcept { return address_; }
  // True for a Unix socket and a TCP listener on a loopback address.
  bool isLocalOnly() const noexcept { return localOnly_; }
  // The next pending connection, or null when none is waiting or accepting failed: then
  // `acceptError()` is the system's error number (EMFILE when out of descriptors), else 0.
  // A Unix peer whose credentials the socket's access does not allow is closed at once and
  // counted (`refusedPeers()`, `lastRefusal()`); accepting goes on to the next.
  Ptr<StreamConnection> accept();
  int acceptError() const noexcept { return acceptError_; }
  std::size_t refusedPeers() const noexcept { return refusedPeers_; }
  String8 const& lastRefusal() const noexcept { return lastRefusal_; }

 private:
  StreamListener(int fd, String8 path, unsigned port) : fd_(fd), path_(path), port_(port) {}
  bool peerAllowed(int fd);
  int fd_;
  String8 path_;  // the Unix socket file to remove, or empty
  unsigned port_;
  String8 address_;
  bool localOnly_ = true;
  UnixSocketAccess access_;
  unsigned ownUid_ = 0;
  int acceptError_ = 0;
  std::size_t refusedPeers_ = 0;
  String8 lastRefusal_;
};

// Splits "HOST:PORT" ("[::1]:80" for IPv6). False when it is not of that form or the port is not
// a number from 0 to 65535.
bool splitHostPort(String8 const& hostPort, std::string* host, std::string* port);

// "HOST:PORT" as it is; a host alone (a name, an IPv4 address, an IPv6 address with or without
// brackets) with the attribute log's port, `AttrLogFormat::kTcpPort`: "switch1" becomes
// "switch1:7421", "::1" "[::1]:7421".
String8 withAttrLogPort(String8 const& hostPort);

// True when the resolver answers that `host` names no address at all (no such name), so that
// trying again cannot help; false for an address, a known name, and a failure that may pass (the
// resolver unreachable, a temporary failure).
bool hostIsUnknown(std::string const& host);

}  // namespace Kiv
