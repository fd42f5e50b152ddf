#include "Kiv/attrlog/Connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Kiv/attrlog/AttrLogTypes.h"

namespace Kiv {

namespace {

// Bytes consumed from the front of a buffer are dropped once they are the larger part, so a
// long-lived connection neither grows without bound nor moves its bytes on every read.
void compact(std::string& buffer, std::size_t& start) {
  if (start == buffer.size()) {
    buffer.clear();
    start = 0;
  } else if (start > 65536 && start * 2 > buffer.size()) {
    buffer.erase(0, start);
    start = 0;
  }
}

String8 systemError(char const* what) {
  return format("%s: %s", what, std::strerror(errno));
}

bool setNonBlocking(int fd) {
  int const flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

bool splitHostPort(String8 const& hostPort, std::string* host, std::string* port) {
  std::string_view const s = hostPort.view();
  std::size_t colon;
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
    number = number * 10 + static_cast<unsigned long>(c - '0');
    if (number > 65535) return false;  // a port is 16 bits: larger numbers would wrap
  }
  return true;
}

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

// --- Memory pair -------------------------------------------------------------------------------

std::pair<Ptr<MemoryConnection>, Ptr<MemoryConnection>> MemoryConnection::pair(
    std::size_t capacityAtoB, std::size_t capacityBtoA) {
  Ptr<MemoryConnection> a = new MemoryConnection(capacityAtoB);
  Ptr<MemoryConnection> b = new MemoryConnection(capacityBtoA);
  a->peer_ = b.ptr();
  b->peer_ = a.ptr();
  return {a, b};
}

MemoryConnection::~MemoryConnection() {
  if (peer_) {
    peer_->peer_ = nullptr;
    peer_->closeReasonIs("closed by peer");
  }
}

void MemoryConnection::close(String8 const& reason) {
  if (closed_) return;
  closed_ = true;
  closeReasonIs(reason);
  if (peer_ && !peer_->closed_) {
    peer_->closed_ = true;
    peer_->closeReasonIs("closed by peer");
  }
}

std::size_t MemoryConnection::sendPending() const {
  return peer_ ? peer_->inbox_.size() - peer_->inboxStart_ : 0;
}

void MemoryConnection::send(char const* bytes, std::size_t n) {
  if (!isConnected()) return;
  peer_->inbox_.append(bytes, n);
}

void MemoryConnection::consume(std::size_t n) {
  inboxStart_ += n;
  compact(inbox_, inboxStart_);
}

// --- Stream sockets ----------------------------------------------------------------------------

StreamConnection::StreamConnection(int fd, String8 peerName, std::size_t capacity)
    : Connection(capacity), fd_(fd), peerName_(std::move(peerName)) {
  setNonBlocking(fd_);
}

StreamConnection::~StreamConnection() {
  if (fd_ >= 0) ::close(fd_);
}

void StreamConnection::close(String8 const& reason) {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  closeReasonIs(reason);
  outbox_.clear();
  outboxStart_ = 0;
}

void StreamConnection::send(char const* bytes, std::size_t n) {
  if (fd_ < 0) return;
  outbox_.append(bytes, n);
}

void StreamConnection::flush() {
  while (fd_ >= 0 && outboxStart_ < outbox_.size()) {
    ssize_t const w =
        ::send(fd_, outbox_.data() + outboxStart_, outbox_.size() - outboxStart_, MSG_NOSIGNAL);
    if (w > 0) {
      outboxStart_ += std::size_t(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    close(systemError("send"));
    return;
  }
  compact(outbox_, outboxStart_);
}

void StreamConnection::consume(std::size_t n) {
  inboxStart_ += n;
  compact(inbox_, inboxStart_);
}

std::size_t StreamConnection::receive() {
  // At most 1 MiB a call: a peer that never stops sending cannot keep the loop here.
  constexpr std::size_t kMostPerCall = std::size_t(1) << 20;
  std::size_t total = 0;
  char chunk[65536];
  while (fd_ >= 0 && total < kMostPerCall) {
    ssize_t const r = ::recv(fd_, chunk, sizeof chunk, 0);
    if (r > 0) {
      inbox_.append(chunk, std::size_t(r));
      total += std::size_t(r);
      // A short read took what there was: the next call would only say so.
      if (std::size_t(r) < sizeof chunk) break;
      continue;
    }
    if (r == 0) {
      close("closed by peer");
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
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  return ::bind(fd, address, length) == 0 && ::listen(fd, 64) == 0;
}

// A stream socket connected to, or listening at, the Unix socket `path`; -1 and the reason in
// `error` when it cannot be had.
int openUnixSocket(String8 const& path, bool listening, String8* error) {
  sockaddr_un addr{};
  if (path.length() >= sizeof addr.sun_path) {
    *error = "socket path too long: " + path;
    return -1;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.charPtr(), path.length());
  if (listening) {
    // Only a socket file is replaced; any other file at the path is left alone.
    struct stat st {};
    if (::lstat(path.charPtr(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.charPtr());
  }
  int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = systemError("socket");
    return -1;
  }
  if (!attachSocket(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr, listening)) {
    *error = systemError(((listening ? "listen " : "connect ") + path).charPtr());
    ::close(fd);
    return -1;
  }
  return fd;
}

// The same over TCP at "HOST:PORT"; `port` receives the port bound.
int openTcpSocket(String8 const& hostPort, bool listening, String8* error, unsigned* port) {
  std::string host, service;
  if (!splitHostPort(hostPort, &host, &service)) {
    *error = "not HOST:PORT: " + hostPort;
    return -1;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = listening ? AI_PASSIVE : 0;
  addrinfo* found = nullptr;
  if (int const rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    *error = format("%s: %s", hostPort.charPtr(), ::gai_strerror(rc));
    return -1;
  }
  int fd = -1;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    if (attachSocket(fd, ai->ai_addr, ai->ai_addrlen, listening)) break;
    *error = systemError(((listening ? "listen " : "connect ") + hostPort).charPtr());
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  *port = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return fd;
}

}  // namespace

Ptr<StreamConnection> StreamConnection::connectUnix(String8 const& path, String8* error) {
  int const fd = openUnixSocket(path, false, error);
  return fd < 0 ? nullptr : new StreamConnection(fd, path);
}

Ptr<StreamConnection> StreamConnection::connectTcp(String8 const& hostPort, String8* error) {
  unsigned port = 0;
  int const fd = openTcpSocket(hostPort, false, error, &port);
  return fd < 0 ? nullptr : new StreamConnection(fd, hostPort);
}

// --- Listeners ---------------------------------------------------------------------------------

StreamListener::~StreamListener() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.charPtr());
}

Ptr<StreamListener> StreamListener::listenUnix(String8 const& path, String8* error) {
  int const fd = openUnixSocket(path, true, error);
  if (fd < 0) return nullptr;
  setNonBlocking(fd);
  return new StreamListener(fd, path, 0);
}

Ptr<StreamListener> StreamListener::listenTcp(String8 const& hostPort, String8* error) {
  unsigned port = 0;
  int const fd = openTcpSocket(hostPort, true, error, &port);
  if (fd < 0) return nullptr;
  setNonBlocking(fd);
  return new StreamListener(fd, String8(), port);
}

Ptr<StreamConnection> StreamListener::accept() {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int const fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
  if (fd < 0) return nullptr;
  String8 peer = "unix";
  if (ss.ss_family == AF_INET || ss.ss_family == AF_INET6) {
    char text[INET6_ADDRSTRLEN] = {};
    unsigned p = 0;
    if (ss.ss_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&ss);
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      p = ntohs(in->sin_port);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
      ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
      p = ntohs(in6->sin6_port);
    }
    peer = format("%s:%u", text, p);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return new StreamConnection(fd, peer);
}

}  // namespace Kiv
