/*
 * Moves the bytes of the attribute log between two ends, either through a pair of in-process
 * queues or over Unix and TCP stream sockets with optional TLS. The open functions turn a path or
 * HOST:PORT into a descriptor, which a StreamConnection or StreamListener then owns. On a stream,
 * `send` only queues; `flush` writes the outbox and `receive` fills the inbox, as far as the
 * non-blocking socket allows. TLS has to be set up before bytes pass, and both calls drive its
 * handshake. A stream that fails is closed with a reason text, and a failed open answers null and
 * fills `error`.
 */
#include "Kiv/attrlog/Connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "Kiv/attrlog/AttrLogTypes.h"

namespace Kiv {

namespace {

// Reads errno, so it has to run before any cleanup call such as close or unlink that may overwrite
// it.
String8 systemError(char const* what) {
  return format("%s: %s", what, std::strerror(errno));
}

// The present flags are read first so that O_NONBLOCK is added to them instead of replacing them.
bool setNonBlocking(int fd) {
  int const flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

// "[::1]:7421" gives "::1" and "7421"; "box:80" gives "box" and "80". On false, `host` and `port`
// may already have been written, so callers must not use them.
bool splitHostPort(String8 const& hostPort, std::string* host, std::string* port) {
  std::string_view const s = hostPort.view();
  std::size_t colon;
  // In brackets the address has colons of its own, so the separator is the colon directly behind
  // the closing bracket; the brackets are dropped.
  if (!s.empty() && s[0] == '[') {
    std::size_t const close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') {
      return false;
    }
    *host = std::string(s.substr(1, close - 1));
    colon = close + 1;
  } else {
    colon = s.rfind(':');
    if (colon == std::string_view::npos) return false;
    *host = std::string(s.substr(0, colon));
  }
  *port = std::string(s.substr(colon + 1));
  if (host->empty() || port->empty()) return false;
  unsigned long number = 0;
  for (char c : *port) {
    if (c < '0' || c > '9') return false;
    // Checked after each digit, so the number stays small however long the text is: at most 65535
    // * 10 + 9 before the test stops it.
    number = number * 10 + static_cast<unsigned long>(c - '0');
    if (number > 65535) return false;  // a port is 16 bits: larger numbers would wrap
  }
  return true;
}

// "box" becomes "box:7421", "[::1]" and "::1" both become "[::1]:7421", and "box:80" stays as it
// is. Two or more colons without brackets can only be an IPv6 address, so a port behind such an
// address needs the brackets.
String8 withAttrLogPort(String8 const& hostPort) {
  std::string_view const s = hostPort.view();
  std::string const port = std::to_string(AttrLogFormat::kTcpPort);
  if (!s.empty() && s[0] == '[') {
    return s.back() == ']' ? String8(std::string(s) + ":" + port) : hostPort;
  }
  std::size_t const colons = std::size_t(std::count(s.begin(), s.end(), ':'));
  if (colons == 0) return String8(std::string(s) + ":" + port);
  if (colons > 1) return String8("[" + std::string(s) + "]:" + port);  // an IPv6 address alone
  return hostPort;
}

// Asks the resolver and blocks until it answers. Only a definite "no such name" counts as unknown;
// a temporary resolver failure answers false, so that trying again still makes sense. An empty
// host and "*" are not names to look up.
bool hostIsUnknown(std::string const& host) {
  if (host.empty() || host == "*") return false;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int const rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (found) ::freeaddrinfo(found);
  return rc == EAI_NONAME || rc == EAI_FAIL
#ifdef EAI_NODATA
         || rc == EAI_NODATA
#endif
      ;
}

// --- Memory pair -------------------------------------------------------------------------------

std::pair<Ptr<MemoryConnection>, Ptr<MemoryConnection>> MemoryConnection::pair(
    std::size_t capacityAtoB, std::size_t capacityBtoA) {
  Ptr<MemoryConnection> a = new MemoryConnection(capacityAtoB);
  Ptr<MemoryConnection> b = new MemoryConnection(capacityBtoA);
  // Each end points to the other, so an end that goes away must clear the pointers in the one that
  // stays, as the destructor does.
  a->peer_ = b.ptr();
  b->peer_ = a.ptr();
  // `directPeer_` lasts only until either end closes, while `peer_` stays until one of them is
  // destroyed.
  a->directPeer_ = b.ptr();
  b->directPeer_ = a.ptr();
  return {a, b};
}

MemoryConnection::~MemoryConnection() {
  if (peer_) {
    // Both pointers are cleared before the reason is set, so nothing that the survivor does on
    // closing can reach this half-destroyed end.
    peer_->peer_ = nullptr;
    peer_->directPeer_ = nullptr;
    peer_->closeReasonIs("closed by peer");
  }
}

// Closes both ends: this one with the given reason, the other with "closed by peer". Later calls
// return at once, so the first reason stays. Bytes already in the inboxes are left there.
void MemoryConnection::close(String8 const& reason) {
  if (closed_) return;
  // Set before the reason is given, so a close called from within that step finds the work done
  // and returns.
  closed_ = true;
  closeReasonIs(reason);
  directPeer_ = nullptr;
  if (peer_) peer_->directPeer_ = nullptr;
  if (peer_ && !peer_->closed_) {
    peer_->closed_ = true;
    peer_->closeReasonIs("closed by peer");
  }
}

// There is no outbox here: what was sent waits at the peer. Bytes count as pending until the peer
// has consumed them, whether they are in its inbox or held back while it reads a record. Without a
// peer nothing is pending.
std::size_t MemoryConnection::sendPending() const {
  return peer_ ? peer_->inbox_.size() + peer_->held_.size() : 0;
}

// Appends straight to the peer's inbox. On an end that is not connected the bytes are dropped
// without an error. The code below uses `peer_` unchecked, so being connected must imply having a
// peer.
void MemoryConnection::send(char const* bytes, std::size_t n) {
  if (!isConnected()) return;
  if (peer_->isInputLent()) {
    holdAtPeer(bytes, n);
    return;
  }
  peer_->inbox_.append(bytes, n);
}

// Out of line: the usual send (to a peer that is not reading a record) then saves no registers
// for this one.
[[gnu::noinline]] void MemoryConnection::holdAtPeer(char const* bytes, std::size_t n) {
  // The peer reads a record in place: its bytes must not move.
  peer_->held_.append(bytes, n);
  // Tells the peer that it has bytes to collect with `takeHeldInput`.
  peer_->heldInput_ = true;
}

// Must run after the lent record is given back and before another send appends to the inbox
// directly; otherwise the older held bytes would land behind newer ones and break the stream's
// order.
void MemoryConnection::takeHeldInput() {
  heldInput_ = false;
  inbox_.append(held_.data(), held_.size());
  held_.clear();
}

// --- TLS ---------------------------------------------------------------------------------------

namespace {

// OpenSSL's queued errors as one text (and the queue emptied).
std::string tlsErrors() {
  std::string text;
  // Emptying the queue matters as much as reading it: SSL_get_error looks at this thread's queue,
  // so a leftover entry could make a later, ordinary result look like a failure.
  while (unsigned long const e = ::ERR_get_error()) {
    char buffer[256];
    ::ERR_error_string_n(e, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? "no reason given" : text;
}

// While it lives, a SIGPIPE that a write of OpenSSL's to a socket whose peer went raises is held
// back and then dropped: the write fails with EPIPE instead and the process goes on.
class SigpipeHeld {
 public:
  // Signal masks belong to a thread, so the object has to be destroyed on the thread that made it.
  SigpipeHeld() {
    sigset_t pipe;
    ::sigemptyset(&pipe);
    ::sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    ::sigpending(&pending);
    // A SIGPIPE that was pending before is not from this write, so the destructor must leave it to
    // be delivered.
    wasPending_ = ::sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~SigpipeHeld() {
    if (!wasPending_) {
      sigset_t pending;
      ::sigpending(&pending);
      // The signal is taken before the old mask returns; with the mask restored first it would be
      // delivered and, by default, end the process.
      if (::sigismember(&pending, SIGPIPE) == 1) {
        sigset_t pipe;
        ::sigemptyset(&pipe);
        ::sigaddset(&pipe, SIGPIPE);
        // With a zero timeout the call takes the pending signal or returns at once; it is repeated
        // only when another signal interrupts it.
        timespec const none{0, 0};
        while (::sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
        }
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  // A copy would restore the mask a second time.
  SigpipeHeld(SigpipeHeld const&) = delete;
  SigpipeHeld& operator=(SigpipeHeld const&) = delete;

 private:
  sigset_t old_;
  bool wasPending_ = false;
};

// Answers a context that the caller owns, or null with the reason in `error`. A server needs a
// certificate and key, and asks clients for certificates only when a CA file is given. A client
// verifies the server against the CA file or, without one, the system's authorities; its own
// certificate is optional.
SSL_CTX* newTlsContext(bool server, TlsContext::Files const& files, String8* error) {
  SSL_CTX* ctx = ::SSL_CTX_new(server ? ::TLS_server_method() : ::TLS_client_method());
  // Puts OpenSSL's queued errors into the text and frees the context, so a failing step can simply
  // return its result.
  auto fail = [&](std::string const& what) {
    *error = String8(what + ": " + tlsErrors());
    if (ctx) ::SSL_CTX_free(ctx);
    return nullptr;
  };
  if (!ctx) return fail("TLS");
  ::SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  ::SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // OpenSSL has queued nothing for this check or the next, so they write their own text; `fail`
  // would add "no reason given".
  if (server && (files.cert.empty() || files.key.empty())) {
    *error = "TLS: a server needs a certificate and its key";
    ::SSL_CTX_free(ctx);
    return nullptr;
  }
  // True when exactly one of the two is given. A client with neither goes on without a certificate
  // of its own.
  if (files.cert.empty() != files.key.empty()) {
    *error = "TLS: a certificate needs its key and a key its certificate";
    ::SSL_CTX_free(ctx);
    return nullptr;
  }
  if (!files.cert.empty()) {
    if (::SSL_CTX_use_certificate_chain_file(ctx, files.cert.c_str()) != 1) {
      return fail("TLS certificate " + files.cert);
    }
    if (::SSL_CTX_use_PrivateKey_file(ctx, files.key.c_str(), SSL_FILETYPE_PEM) != 1) {
      return fail("TLS key " + files.key);
    }
    if (::SSL_CTX_check_private_key(ctx) != 1) return fail("TLS key " + files.key);
  }
  if (!files.ca.empty()) {
    if (::SSL_CTX_load_verify_locations(ctx, files.ca.c_str(), nullptr) != 1) {
      return fail("TLS CA " + files.ca);
    }
    if (server) {
      // These names only tell a client which authorities are accepted. If they cannot be read, the
      // client misses that hint but must still present a certificate that verifies.
      if (STACK_OF(X509_NAME)* names = ::SSL_load_client_CA_file(files.ca.c_str())) {
        ::SSL_CTX_set_client_CA_list(ctx, names);
      }
      ::SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
  } else if (!server && ::SSL_CTX_set_default_verify_paths(ctx) != 1) {
    return fail("TLS: the system's certificate authorities");
  }
  // This checks the certificate chain only; the host name or address to match is set for each
  // session in `tlsIs`.
  if (!server) ::SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return ctx;
}

}  // namespace

Ptr<TlsContext> TlsContext::forServer(Files const& files, String8* error) {
  SSL_CTX* ctx = newTlsContext(true, files, error);
  // The new object takes over `ctx` and frees it in its destructor. The last argument agrees with
  // the verification set up above: for a server it depends on the CA file, for a client it is
  // true.
  return ctx ? new TlsContext(ctx, true, !files.ca.empty()) : nullptr;
}

Ptr<TlsContext> TlsContext::forClient(Files const& files, String8* error) {
  SSL_CTX* ctx = newTlsContext(false, files, error);
  return ctx ? new TlsContext(ctx, false, true) : nullptr;
}

TlsContext::~TlsContext() {
  ::SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

// One connection's TLS state.
class TlsSession {
 public:
  Ptr<TlsContext> context;
  SSL* ssl = nullptr;
  // Set once the handshake is done and not reset; until then no bytes of the log pass in either
  // direction.
  bool established = false;
  bool wantsWrite = false;  // the last call asked to write to the socket
  ~TlsSession() {
    // This leaves the socket open: SSL_set_fd does not hand the descriptor over, so the
    // StreamConnection still closes it.
    if (ssl) ::SSL_free(ssl);
  }
};

// Prepares the session without sending anything; the handshake runs in later `flush` and `receive`
// calls. `peerHost` matters to clients only. After a failure the connection is still open and has
// no TLS, so the caller must drop it, as `connectTcp` does.
bool StreamConnection::tlsIs(Ptr<TlsContext> const& tls, std::string const& peerHost,
                             String8* error) {
  if (!tls || fd_ < 0 || tls_) {
    *error = "TLS: no context, no connection, or TLS already";
    return false;
  }
  auto* session = new TlsSession;
  session->context = tls;
  session->ssl = ::SSL_new(static_cast<SSL_CTX*>(tls->nativeHandle()));
  auto fail = [&](char const* what) {
    *error = format("TLS %s: %s", what, tlsErrors().c_str());
    delete session;
    return false;
  };
  if (!session->ssl || ::SSL_set_fd(session->ssl, fd_) != 1) return fail("session");
  if (tls->isServer()) {
    ::SSL_set_accept_state(session->ssl);
  } else {
    ::SSL_set_connect_state(session->ssl);
    session->wantsWrite = true;  // the client speaks first
    if (!peerHost.empty()) {
      in6_addr probe6{};
      in_addr probe4{};
      bool const isAddress = ::inet_pton(AF_INET, peerHost.c_str(), &probe4) == 1 ||
                             ::inet_pton(AF_INET6, peerHost.c_str(), &probe6) == 1;
      X509_VERIFY_PARAM* param = ::SSL_get0_param(session->ssl);
      // Certificates list addresses and host names separately, so each has its own check. The name
      // is also sent to the server, which may choose its certificate by it; that TLS extension
      // does not carry addresses.
      if (isAddress) {
        if (::X509_VERIFY_PARAM_set1_ip_asc(param, peerHost.c_str()) != 1) return fail("address");
      } else {
        if (::SSL_set1_host(session->ssl, peerHost.c_str()) != 1) return fail("host name");
        ::SSL_ctrl(session->ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                   const_cast<char*>(peerHost.c_str()));
      }
    }
  }
  // Set last, so each failure above leaves the connection without a session.
  tls_ = session;
  return true;
}

// A plain socket counts as established as long as it is open.
bool StreamConnection::isEstablished() const noexcept {
  return fd_ >= 0 && (!tls_ || tls_->established);
}

// Answers whether bytes may pass now. False means either that the handshake waits for the socket,
// and the call is to be repeated, or that the connection was closed. On a plain open socket it
// answers true at once.
bool StreamConnection::handshake() {
  if (!tls_ || fd_ < 0) return fd_ >= 0;
  if (tls_->established) return true;
  SigpipeHeld const held;
  int const r = ::SSL_do_handshake(tls_->ssl);
  if (r == 1) {
    tls_->established = true;
    tls_->wantsWrite = false;
    return true;
  }
  int const e = ::SSL_get_error(tls_->ssl, r);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
    // Remembered for `wantsWrite`, so that the caller's loop waits for the direction TLS needs.
    tls_->wantsWrite = e == SSL_ERROR_WANT_WRITE;
    return false;
  }
  std::string reason = tlsErrors();
  // A rejected certificate is the more useful reason, so its text comes first and OpenSSL's own
  // follows in parentheses.
  long const verify = ::SSL_get_verify_result(tls_->ssl);
  if (verify != X509_V_OK) {
    reason = std::string(::X509_verify_cert_error_string(verify)) + " (" + reason + ")";
  } else if (e == SSL_ERROR_SYSCALL) {
    reason = errno != 0 ? std::strerror(errno) : "closed by peer";
  }
  close(format("TLS handshake with %s failed: %s", peerName_.charPtr(), reason.c_str()));
  return false;
}

// --- Stream sockets ----------------------------------------------------------------------------

StreamConnection::StreamConnection(int fd, String8 peerName, std::size_t capacity)
    : Connection(capacity), fd_(fd), peerName_(std::move(peerName)) {
  // The descriptor becomes non-blocking only here, after any connect, so connecting blocks while
  // later reads and writes do not.
  setNonBlocking(fd_);
}

StreamConnection::~StreamConnection() {
  delete tls_;
  if (fd_ >= 0) ::close(fd_);
}

// Only the first call has an effect, so the first reason stays. Unsent bytes are dropped, while
// bytes received stay in the inbox. `tls_` is gone afterwards, so the loops in `flush` and
// `receive` must leave without touching it once they have closed.
void StreamConnection::close(String8 const& reason) {
  if (fd_ < 0) return;
  delete tls_;
  tls_ = nullptr;
  ::close(fd_);
  fd_ = -1;
  closeReasonIs(reason);
  outbox_.clear();
}

bool StreamConnection::wantsWrite() const {
  if (fd_ < 0) return false;
  // During the handshake queued bytes do not count: they cannot go out yet, and waiting for a
  // writable socket while TLS waits for input would wake the loop again and again.
  if (tls_ && !tls_->established) return tls_->wantsWrite;
  return sendPending() > 0 || (tls_ && tls_->wantsWrite);
}

// A socket whose input ended stays readable for ever, so it must no longer be polled for reading.
bool StreamConnection::wantsRead() const {
  return fd_ >= 0 && !readEnded_;
}

void StreamConnection::checkPeerGone() {
  if (fd_ < 0) return;
  // No events are requested because poll reports hang-up, error and invalid descriptor anyway; the
  // zero timeout makes this a mere look.
  pollfd p{fd_, 0, 0};
  if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
    close("closed by peer");
}

// Only queues; nothing reaches the socket before `flush`.
void StreamConnection::send(char const* bytes, std::size_t n) {
  if (fd_ < 0) return;
  outbox_.append(bytes, n);
}

// Writes until the outbox is empty or the socket takes no more; the rest stays queued for the next
// call, which `wantsWrite` asks for. With TLS nothing is written before the handshake is done.
void StreamConnection::flush() {
  if (tls_) {
    if (!handshake()) return;
    SigpipeHeld const held;
    tls_->wantsWrite = false;
    while (fd_ >= 0 && !outbox_.empty()) {
      // SSL_write takes an int length, so a long queue goes out in pieces of at most 1 MiB.
      std::size_t const n = std::min<std::size_t>(outbox_.size(), 1u << 20);
      // After a blocked write the outbox may have moved its bytes. The modes set on the context
      // allow the retry from another address, and allow a write to take only part of the bytes.
      int const w = ::SSL_write(tls_->ssl, outbox_.bytes().data(), int(n));
      if (w > 0) {
        outbox_.consume(std::size_t(w));
        continue;
      }
      int const e = ::SSL_get_error(tls_->ssl, w);
      if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
        tls_->wantsWrite = e == SSL_ERROR_WANT_WRITE;
        break;
      }
      close(e == SSL_ERROR_SYSCALL ? systemError("send") : String8("TLS: " + tlsErrors()));
      return;
    }
    return;
  }
  while (fd_ >= 0 && !outbox_.empty()) {
    // MSG_NOSIGNAL does here what SigpipeHeld does for OpenSSL, whose own writes cannot be given
    // the flag.
    ssize_t const w = ::send(fd_, outbox_.bytes().data(), outbox_.size(), MSG_NOSIGNAL);
    if (w > 0) {
      outbox_.consume(std::size_t(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    close(systemError("send"));
    return;
  }
}

// Makes room for `n` bytes behind the queued ones; pointers into the queue are invalid afterwards.
// With capacity 4096, start 3000 and end 4000, asking for 2000 moves the 1000 queued bytes to the
// front. With start 500 and end 4000, asking for 1000 needs 4500, so a block of 8192 is made.
void ByteQueue::makeRoom(std::size_t n) {
  std::size_t const used = end_ - start_;
  // The consumed bytes in front are dropped when that makes room and they are the larger part
  // (so that bytes move at most as often as the queue is read through); else the queue doubles.
  if (used + n <= capacity_ && start_ >= used) {
    std::memmove(data_.get(), data_.get() + start_, used);
  } else {
    std::size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
    while (capacity < used + n) capacity *= 2;
    std::unique_ptr<char[]> data(new char[capacity]);
    // A queue that has not held anything may have no block yet, and memcpy must not be given a
    // null pointer.
    if (used != 0) std::memcpy(data.get(), data_.get() + start_, used);
    data_ = std::move(data);
    capacity_ = capacity;
  }
  start_ = 0;
  end_ = used;
}

// Appends what the socket has to the inbox and answers the bytes added. Zero may mean nothing
// there, a handshake still going on, ended input or a closed connection, so the caller has to look
// at the state to tell them apart.
std::size_t StreamConnection::receive() {
  // At most 1 MiB a call: a peer that never stops sending cannot keep the loop here.
  constexpr std::size_t kMostPerCall = std::size_t(1) << 20;
  std::size_t total = 0;
  // Bytes are read straight behind those queued, into the room there: at least this much.
  constexpr std::size_t kLeastRead = 16384;
  // With 100 bytes of room left this asks for 16384 and the inbox grows; with 5 MiB left it asks
  // for 1 MiB, which also fits the int that SSL_read takes.
  auto room = [&](std::size_t* want) {
    *want = std::min(std::max(inbox_.roomLeft(), kLeastRead), kMostPerCall);
    return inbox_.room(*want);
  };
  if (readEnded_) {
    // Its write side is gone; it is kept while it can still read what it is sent.
    checkPeerGone();
    return 0;
  }
  if (tls_) {
    if (!handshake()) return 0;
    SigpipeHeld const held;
    while (fd_ >= 0 && total < kMostPerCall) {
      std::size_t want = 0;
      char* const p = room(&want);
      ++readCalls_;
      int const r = ::SSL_read(tls_->ssl, p, int(want));
      if (r > 0) {
        // The bytes count as queued only from here, so a read that fails leaves the inbox's
        // content as it was.
        inbox_.grown(std::size_t(r));
        total += std::size_t(r);
        // Unlike with recv, a short read does not mean that the input is used up: SSL_read gives
        // at most one TLS record, and bytes that OpenSSL already holds would not wake a poll on
        // the socket.
        continue;
      }
      int const e = ::SSL_get_error(tls_->ssl, r);
      if (e == SSL_ERROR_WANT_READ) break;
      if (e == SSL_ERROR_WANT_WRITE) {
        // TLS can need to send something of its own before it can read on, so the loop must wait
        // for a writable socket even with an empty outbox.
        tls_->wantsWrite = true;
        break;
      }
      if (e == SSL_ERROR_ZERO_RETURN) {
        // The peer's orderly end of its sending.
        if (keepsSending_) {
          // Only reading is over: queued bytes can still go out, and later calls just check
          // whether the peer is still there.
          readEnded_ = true;
          inputEndSeen_ = true;
        } else {
          close("closed by peer");
        }
        break;
      }
      // The stream ended without TLS's own closing message. That is no socket error, so errno has
      // nothing to tell.
      if (e == SSL_ERROR_SYSCALL && errno == 0) {
        close("closed by peer");
      } else {
        close(e == SSL_ERROR_SYSCALL ? systemError("recv") : String8("TLS: " + tlsErrors()));
      }
      break;
    }
    return total;
  }
  while (fd_ >= 0 && total < kMostPerCall) {
    std::size_t want = 0;
    char* const p = room(&want);
    ++readCalls_;
    ssize_t const r = ::recv(fd_, p, want, 0);
    if (r > 0) {
      inbox_.grown(std::size_t(r));
      total += std::size_t(r);
      // A short read took what there was: the next call would only say so.
      if (std::size_t(r) < want) break;
      continue;
    }
    if (r == 0) {
      // The peer's write side ended; it may still read (a shutdown of its write side only).
      if (!keepsSending_) {
        close("closed by peer");
        break;
      }
      readEnded_ = true;
      inputEndSeen_ = true;
      // No read event will come any more, so a peer that went away entirely is looked for now and
      // again on later calls.
      checkPeerGone();
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    close(systemError("recv"));
    break;
  }
  return total;
}

namespace {

// Connects `fd` to the address, or binds it there and listens.
bool attachSocket(int fd, sockaddr const* address, socklen_t length, bool listening) {
  if (!listening) return ::connect(fd, address, length) == 0;
  // Lets a restarted server bind its port while connections of the previous run are still timing
  // out.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  return ::bind(fd, address, length) == 0 && ::listen(fd, 64) == 0;
}

// A stream socket connected to, or listening at, the Unix socket `path`; -1 and the reason in
// `error` when it cannot be had. A listening socket's file is made with `access`.
int openUnixSocket(String8 const& path, bool listening, String8* error,
                   UnixSocketAccess const& access = {}) {
  sockaddr_un addr{};
  // One byte must remain for the terminating zero, which the zeroed `addr` supplies. On Linux,
  // where the field has 108 bytes, a path of 107 fits and one of 108 is refused.
  if (path.length() >= sizeof addr.sun_path) {
    *error = "socket path too long: " + path;
    return -1;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.charPtr(), path.length());
  if (listening) {
    // Only a socket file is replaced; any other file at the path is left alone.
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at the path does not count as a socket and
    // stays; bind then fails with its own error.
    if (::lstat(path.charPtr(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.charPtr());
  }
  int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = systemError("socket");
    return -1;
  }
  bool attached;
  if (listening) {
    // The file is made owner-only whatever the umask, so no one else can connect before its mode
    // is set; then it gets the mode and the group asked for, before it listens.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // 0777 without 0177 leaves 0600. The umask belongs to the whole process, so it is put back
    // right after the bind.
    mode_t const umask = ::umask(0177);
    attached = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(umask);
    // The group comes before the mode; the other way round, the file's first group would for a
    // moment have the access meant for the group asked for. The uid of -1 leaves the owner
    // unchanged.
    if (attached && access.group >= 0 &&
        ::chown(path.charPtr(), uid_t(-1), gid_t(access.group)) != 0) {
      *error = systemError(("group of " + path).charPtr());
      ::unlink(path.charPtr());
      ::close(fd);
      return -1;
    }
    if (attached && (access.mode & 07777) != 0600 &&
        ::chmod(path.charPtr(), mode_t(access.mode & 0777)) != 0) {
      *error = systemError(("mode of " + path).charPtr());
      ::unlink(path.charPtr());
      ::close(fd);
      return -1;
    }
    attached = attached && ::listen(fd, 64) == 0;
  } else {
    attached = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  if (!attached) {
    *error = systemError(((listening ? "listen " : "connect ") + path).charPtr());
    ::close(fd);
    return -1;
  }
  return fd;
}

// "HOST:PORT", ":PORT" or "PORT" as the host and port to use: no host is the loopback address
// when listening; "*" is every interface (an empty host).
bool tcpAddress(String8 const& hostPort, bool listening, std::string* host, std::string* port) {
  std::string_view const s = hostPort.view();
  auto digits = [](std::string_view d) {
    return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (listening && (digits(s) || (s.size() > 1 && s[0] == ':' && digits(s.substr(1))))) {
    *host = "127.0.0.1";
    *port = std::string(s[0] == ':' ? s.substr(1) : s);
    return true;
  }
  if (!splitHostPort(hostPort, host, port)) return false;
  if (*host == "*") {
    if (!listening) return false;
    host->clear();
  }
  return true;
}

// The same over TCP at "HOST:PORT"; `bound` receives the address bound (or connected to).
int openTcpSocket(String8 const& hostPort, bool listening, String8* error, sockaddr_storage* bound,
                  std::string* hostOut = nullptr) {
  std::string host, service;
  if (!tcpAddress(hostPort, listening, &host, &service)) {
    *error = "not HOST:PORT: " + hostPort;
    return -1;
  }
  if (hostOut) *hostOut = host;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Together with a null host, AI_PASSIVE gives the wildcard address, which is how "*" comes to
  // listen on every interface.
  hints.ai_flags = listening ? AI_PASSIVE : 0;
  addrinfo* found = nullptr;
  if (int const rc =
          ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
      rc != 0) {
    *error = format("%s: %s", hostPort.charPtr(), ::gai_strerror(rc));
    return -1;
  }
  int fd = -1;
  // Tries the addresses in the resolver's order until one works. `error` keeps the last failure
  // even if a later address succeeds, so callers must go by the descriptor and not by the text.
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    if (attachSocket(fd, ai->ai_addr, ai->ai_addrlen, listening)) break;
    *error = systemError(((listening ? "listen " : "connect ") + hostPort).charPtr());
    ::close(fd);
    // Without this a failure on the last address would return a descriptor that is already closed.
    fd = -1;
  }
  ::freeaddrinfo(found);
  if (fd < 0) return -1;
  // Small frames then go out at once instead of waiting for earlier ones to be acknowledged.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  *bound = sockaddr_storage{};
  // For a listener on port 0 this gives the port that the system picked.
  socklen_t len = sizeof *bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(bound), &len);
  return fd;
}

unsigned portOf(sockaddr_storage const& ss) {
  return ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 const*>(&ss)->sin6_port)
                                  : ntohs(reinterpret_cast<sockaddr_in const*>(&ss)->sin_port);
}

// "ADDRESS:PORT" ("[ADDRESS]:PORT" for IPv6).
String8 addressText(sockaddr_storage const& ss) {
  // The brackets keep the address's colons apart from the port's, in the form `splitHostPort`
  // reads.
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 const*>(&ss)->sin6_addr, text,
                sizeof text);
    return format("[%s]:%u", text, portOf(ss));
  }
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in const*>(&ss)->sin_addr, text, sizeof text);
  return format("%s:%u", text, portOf(ss));
}

bool isLoopback(sockaddr_storage const& ss) {
  if (ss.ss_family == AF_INET) {
    return (ntohl(reinterpret_cast<sockaddr_in const*>(&ss)->sin_addr.s_addr) >> 24) == 127;
  }
  if (ss.ss_family == AF_INET6) {
    in6_addr const& a = reinterpret_cast<sockaddr_in6 const*>(&ss)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    // An IPv4 address mapped into IPv6 has its four octets in bytes 12 to 15, so byte 12 is the
    // one to compare.
    return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace

Ptr<StreamConnection> StreamConnection::connectUnix(String8 const& path, String8* error) {
  int const fd = openUnixSocket(path, false, error);
  return fd < 0 ? nullptr : new StreamConnection(fd, path);
}

// Blocks while it resolves and connects. With `tls` the handshake has not run on return, so a
// rejected certificate shows up later as the close reason and not in `error`.
Ptr<StreamConnection> StreamConnection::connectTcp(String8 const& hostPort, String8* error,
                                                   Ptr<TlsContext> const& tls) {
  sockaddr_storage ss{};
  std::string host;
  int const fd = openTcpSocket(hostPort, false, error, &ss, &host);
  if (fd < 0) return nullptr;
  Ptr<StreamConnection> c = new StreamConnection(fd, hostPort);
  // Returning null here drops `c`, whose destructor closes the socket.
  if (tls && !c->tlsIs(tls, host, error)) return nullptr;
  return c;
}

// --- Listeners ---------------------------------------------------------------------------------

StreamListener::~StreamListener() {
  if (fd_ >= 0) ::close(fd_);
  // Only Unix listeners have a path; the empty one of a TCP listener means there is no file to
  // remove.
  if (!path_.empty()) ::unlink(path_.charPtr());
}

Ptr<StreamListener> StreamListener::listenUnix(String8 const& path, String8* error) {
  return listenUnix(path, UnixSocketAccess{}, error);
}

Ptr<StreamListener> StreamListener::listenUnix(String8 const& path, UnixSocketAccess const& access,
                                               String8* error) {
  int const fd = openUnixSocket(path, true, error, access);
  if (fd < 0) return nullptr;
  // Makes `accept` return when no peer is waiting instead of blocking.
  setNonBlocking(fd);
  Ptr<StreamListener> l = new StreamListener(fd, path, 0);
  l->address_ = path;
  l->access_ = access;
  l->ownUid_ = unsigned(::geteuid());
  return l;
}

Ptr<StreamListener> StreamListener::listenTcp(String8 const& hostPort, String8* error) {
  sockaddr_storage ss{};
  int const fd = openTcpSocket(hostPort, true, error, &ss);
  if (fd < 0) return nullptr;
  setNonBlocking(fd);
  Ptr<StreamListener> l = new StreamListener(fd, String8(), portOf(ss));
  l->address_ = addressText(ss);
  l->localOnly_ = isLoopback(ss);
  return l;
}

// Applies the socket's access mode to the user and group that the kernel reports for the peer.
// Root and the listener's own user pass whatever the mode. With mode 0660 a peer must be in the
// group; with 0600 other users are refused. On false, `lastRefusal_` says why.
bool StreamListener::peerAllowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    lastRefusal_ = systemError("peer credentials");
    return false;
  }
  if (cred.uid == 0 || cred.uid == ownUid_) return true;
  unsigned const mode = access_.mode;
  if (mode & 0007) return true;
  if (mode & 0070) {
    // If no group was asked for, the process's effective group takes its place.
    gid_t const group = access_.group >= 0 ? gid_t(access_.group) : ::getegid();
    if (cred.gid == group) return true;
    // The peer's other groups, as the system lists them for its user.
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    // A user whose entry cannot be read has no further groups to check and is refused below.
    if (::getpwuid_r(cred.uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found) {
      int n = 64;
      std::vector<gid_t> groups(static_cast<std::size_t>(n));
      // When 64 entries are too few the call fails and puts the number needed in `n`, so the
      // second call gets a list of that size.
      if (::getgrouplist(pw.pw_name, cred.gid, groups.data(), &n) < 0) {
        groups.resize(std::size_t(n));
        ::getgrouplist(pw.pw_name, cred.gid, groups.data(), &n);
      }
      // Bounded by the list's size too, because `n` can exceed it if the user gained groups
      // between the two calls.
      for (int i = 0; i < n && std::size_t(i) < groups.size(); ++i) {
        if (groups[std::size_t(i)] == group) return true;
      }
    }
  }
  lastRefusal_ = format("peer of user %u (process %d) refused: %s admits %s", unsigned(cred.uid),
                        int(cred.pid), path_.charPtr(),
                        (mode & 0070) ? "its owner and its group" : "its owner only");
  return false;
}

// Answers the next admitted peer, or null. After null, `acceptError_` is 0 if nobody is waiting
// and holds the errno if accepting failed.
Ptr<StreamConnection> StreamListener::accept() {
  acceptError_ = 0;
  while (true) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int const fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) acceptError_ = errno;
      return nullptr;
    }
    String8 peer = "unix";
    if (ss.ss_family == AF_INET || ss.ss_family == AF_INET6) {
      peer = addressText(ss);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    } else if (ss.ss_family == AF_UNIX && !peerAllowed(fd)) {
      ++refusedPeers_;
      ::close(fd);
      // Goes on to the next waiting peer, so a refused one does not hide those queued behind it.
      continue;
    }
    Ptr<StreamConnection> c = new StreamConnection(fd, peer);
    // A server's peers read: one that shut down its write side still gets what it is sent.
    c->keepsSendingAfterInputEndsIs(true);
    return c;
  }
}

}  // namespace Kiv
