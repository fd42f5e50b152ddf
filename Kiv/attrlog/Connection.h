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
//   socket ready. `StreamListener` accepts such connections.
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
#include <string>
#include <string_view>
#include <utility>

#include "Kiv/core/Ptr.h"
#include "Kiv/core/String8.h"

namespace Kiv {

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

  // --- Send side ---
  std::size_t capacity() const noexcept { return capacity_; }
  void capacityIs(std::size_t c) noexcept { capacity_ = c; }
  // Bytes written and not yet taken by the peer.
  virtual std::size_t sendPending() const = 0;
  // Room left below the capacity (0 when over it or closed).
  std::size_t freeSpace() const noexcept {
    if (!isConnected()) return 0;
    std::size_t const p = sendPending();
    return p >= capacity_ ? 0 : capacity_ - p;
  }
  // Takes all the bytes (never drops any; on a closed connection they are discarded).
  virtual void send(char const* bytes, std::size_t n) = 0;
  // Pushes pending bytes to the transport as far as it takes them now. Memory pairs deliver at
  // once; this is for sockets.
  virtual void flush() {}

  // --- Receive side ---
  // The bytes that arrived and were not consumed.
  virtual std::string_view received() const = 0;
  virtual void consume(std::size_t n) = 0;
  // Pulls what the transport has now (sockets: at most 1 MiB a call); returns the number of new
  // bytes. Sockets only.
  virtual std::size_t receive() { return 0; }

  // The file descriptor to poll, or -1 (memory connections).
  virtual int fd() const { return -1; }
  // True when `flush` has bytes the transport did not take yet.
  virtual bool wantsWrite() const { return false; }

 protected:
  explicit Connection(std::size_t capacity) : capacity_(capacity) {}
  void closeReasonIs(String8 const& r) { closeReason_ = r; }

 private:
  std::size_t capacity_;
  String8 closeReason_;
};

// One end of an in-process pair.
class MemoryConnection : public Connection {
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
  void send(char const* bytes, std::size_t n) override;
  std::string_view received() const override {
    return std::string_view(inbox_).substr(inboxStart_);
  }
  void consume(std::size_t n) override;

 private:
  MemoryConnection(std::size_t capacity) : Connection(capacity) {}
  MemoryConnection* peer_ = nullptr;  // back link; each end clears the other's when it goes
  bool closed_ = false;
  std::string inbox_;  // what the peer sent; consumed bytes are dropped lazily
  std::size_t inboxStart_ = 0;
};

// A send side of unbounded capacity whose bytes the caller takes. Receives nothing.
class BufferConnection : public Connection {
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
  std::string_view received() const override { return {}; }
  void consume(std::size_t) override {}

  std::string const& bytes() const noexcept { return bytes_; }
  std::string takeBytes() { return std::exchange(bytes_, std::string()); }
  void clear() noexcept { bytes_.clear(); }

 private:
  std::string bytes_;
  bool closed_ = false;
};

// A stream socket (Unix or TCP), non-blocking. Owns the descriptor.
class StreamConnection : public Connection {
 public:
  // Takes an open, connected socket.
  StreamConnection(int fd, String8 peerName, std::size_t capacity = kDefaultCapacity);
  ~StreamConnection() override;

  // Connects to a Unix socket at `path` or to "HOST:PORT" over TCP. Failure: null, and the
  // system's reason in `error`.
  static Ptr<StreamConnection> connectUnix(String8 const& path, String8* error);
  static Ptr<StreamConnection> connectTcp(String8 const& hostPort, String8* error);

  String8 peerName() const override { return peerName_; }
  bool isConnected() const override { return fd_ >= 0; }
  void close(String8 const& reason) override;
  std::size_t sendPending() const override { return outbox_.size() - outboxStart_; }
  void send(char const* bytes, std::size_t n) override;
  void flush() override;
  std::string_view received() const override {
    return std::string_view(inbox_).substr(inboxStart_);
  }
  void consume(std::size_t n) override;
  std::size_t receive() override;
  int fd() const override { return fd_; }
  bool wantsWrite() const override { return isConnected() && sendPending() > 0; }

 private:
  int fd_;
  String8 peerName_;
  std::string outbox_;
  std::size_t outboxStart_ = 0;
  std::string inbox_;
  std::size_t inboxStart_ = 0;
};

// A listening stream socket (Unix or TCP) that accepts connections. Owns the descriptor; a Unix
// listener removes its socket file when it goes.
class StreamListener : public PtrInterface {
 public:
  // Listens at a Unix socket path (an existing socket file there is replaced) or at "HOST:PORT"
  // (port 0 picks a free one; `port()` tells which). Failure: null, and the reason in `error`.
  static Ptr<StreamListener> listenUnix(String8 const& path, String8* error);
  static Ptr<StreamListener> listenTcp(String8 const& hostPort, String8* error);
  ~StreamListener() override;

  int fd() const noexcept { return fd_; }
  unsigned port() const noexcept { return port_; }
  // The next pending connection, or null when none is waiting.
  Ptr<StreamConnection> accept();

 private:
  StreamListener(int fd, String8 path, unsigned port) : fd_(fd), path_(path), port_(port) {}
  int fd_;
  String8 path_;  // the Unix socket file to remove, or empty
  unsigned port_;
};

// Splits "HOST:PORT" ("[::1]:80" for IPv6). False when it is not of that form or the port is not
// a number from 0 to 65535.
bool splitHostPort(String8 const& hostPort, std::string* host, std::string* port);

// "HOST:PORT" as it is; a host alone (a name, an IPv4 address, an IPv6 address with or without
// brackets) with the attribute log's port, `AttrLogFormat::kTcpPort`: "switch1" becomes
// "switch1:7421", "::1" "[::1]:7421".
String8 withAttrLogPort(String8 const& hostPort);

}  // namespace Kiv
