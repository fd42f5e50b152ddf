// `hwepoch serve` against peers that are not well-behaved followers: other users, peers without
// a certificate, peers that only hold a connection, more peers than descriptors, and a peer that
// shuts down its write side. Every wait is bounded; every peer is on this machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <memory>

#include "Kiv/attrlog/Connection.h"
#include "ToolRun.h"
#include "support/Peers.h"

using ::testing::HasSubstr;
using ::testing::Not;
using ToolRun::eventually;
using ToolRun::readFileText;
using ToolRun::ToolProcess;

namespace {

bool shows(ToolProcess const& p, std::string const& text) {
  return p.output().find(text) != std::string::npos;
}

bool fileShows(std::string const& path, std::string const& text) {
  return readFileText(path).find(text) != std::string::npos;
}

std::size_t countIn(std::string const& text, std::string const& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// "127.0.0.1:PORT" of a TCP server, once it said which port it serves on.
std::string tcpAddress(std::string const& serverErr) {
  std::string const err = readFileText(serverErr);
  std::size_t const at = err.find("serving on port ");
  if (at == std::string::npos) return "";
  std::string port = err.substr(at + 16);
  return "127.0.0.1:" + port.substr(0, port.find('\n'));
}

// The bytes a peer that reads for at most `ms` milliseconds gets on `fd`.
std::size_t bytesWithin(int fd, int ms) {
  std::size_t total = 0;
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buffer[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    ssize_t const r = ::recv(fd, buffer, sizeof buffer, 0);
    if (r <= 0) break;
    total += std::size_t(r);
  }
  return total;
}

int unixConnect(std::string const& path) {
  int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// With a umask that opens everything, the socket is still this user's only; --socket-mode
// widens it.
TEST(ServePeerTest, AUnixPeerOfAnotherUserGetsNothingUnlessTheModeAdmitsIt) {
  if (!PeerTest::canChangeUser()) GTEST_SKIP() << "needs root to connect as another user";
  for (bool const widened : {false, true}) {
    SCOPED_TRACE(widened ? "--socket-mode 0666" : "default mode");
    ToolRun::ScratchDir dir;
    ::chmod(dir.path().c_str(), 0755);
    std::vector<std::string> args{"serve", "--socket", dir.file("s")};
    if (widened) args.insert(args.end(), {"--socket-mode", "0666"});
    ToolProcess server(args, dir.file("server.out"), dir.file("server.err"), [] { ::umask(0); });
    ASSERT_TRUE(eventually([&] { return ::access(dir.file("s").c_str(), F_OK) == 0; }, 10000));
    int const got = PeerTest::asOtherUser([&] {
      int const fd = unixConnect(dir.file("s"));
      if (fd < 0) return 1;
      return bytesWithin(fd, 3000) > 0 ? 0 : 2;
    });
    EXPECT_EQ(got == 0, widened) << "peer's result " << got;
    server.closeInput();
    EXPECT_EQ(server.wait(10000), 0);
  }
}

TEST(ServePeerTest, ListeningSaysWhereAndWarnsWithoutTlsBeyondLoopback) {
  PeerTest::TlsFiles tls;
  ASSERT_TRUE(tls.ok()) << tls.error();
  std::string const withTls =
      " --tls-cert '" + tls.cert("server") + "' --tls-key '" + tls.key("server") + "'";
  struct Case {
    std::string args;
    char const* says;
    bool warns;
  };
  Case const cases[] = {{"--listen 0", "(loopback only)", false},
                        {"--listen 127.0.0.1:0", "(loopback only)", false},
                        {"--listen '*:0'", "listening on ", true},
                        {"--listen '*:0'" + withTls, ", TLS", false}};
  for (Case const& c : cases) {
    ToolRun::Result const r = ToolRun::runTool("serve " + c.args);
    EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says)) << c.args;
    EXPECT_EQ(r.err.find("warning: ") != std::string::npos, c.warns) << c.args << ": " << r.err;
  }
}

// With a CA the server requires a certificate it signed: a follower without one, or speaking no
// TLS, gets nothing and sends nothing that is read.
TEST(ServePeerTest, OverTlsOnlyAFollowerWithACertificateOfTheCaFollows) {
  PeerTest::TlsFiles tls;
  ASSERT_TRUE(tls.ok()) << tls.error();
  ToolRun::ScratchDir dir;
  ToolProcess server({"serve", "--listen", "127.0.0.1:0", "--tls-cert", tls.cert("server"),
                      "--tls-key", tls.key("server"), "--tls-ca", tls.cert("ca")},
                     dir.file("server.out"), dir.file("server.err"));
  ASSERT_TRUE(eventually([&] { return !tcpAddress(dir.file("server.err")).empty(); }, 10000));
  std::string const address = tcpAddress(dir.file("server.err"));
  EXPECT_THAT(readFileText(dir.file("server.err")), HasSubstr("TLS with client certificates"));
  ToolProcess good({"follow", "--connect", address, "--tls-ca", tls.cert("ca"), "--tls-cert",
                    tls.cert("client"), "--tls-key", tls.key("client")},
                   dir.file("good.out"), dir.file("good.err"));
  ToolProcess noCert({"follow", "--connect", address, "--tls-ca", tls.cert("ca")},
                     dir.file("nocert.out"), dir.file("nocert.err"));
  ToolProcess plain({"follow", "--connect", address}, dir.file("plain.out"), dir.file("plain.err"));
  EXPECT_TRUE(eventually([&] { return shows(good, "swiFlavor"); }, 10000));
  EXPECT_TRUE(eventually(
      [&] { return countIn(readFileText(dir.file("server.err")), "TLS handshake") >= 2; }, 10000))
      << readFileText(dir.file("server.err"));
  server.send("set swiFlavor LATER");
  EXPECT_TRUE(eventually([&] { return shows(good, "swiFlavor = 'LATER'"); }, 10000));
  // Each refused follower has tried at least once (it reports every loss of its server), so it
  // is past its start and stops on SIGTERM as it should.
  for (char const* err : {"nocert.err", "plain.err"}) {
    EXPECT_TRUE(eventually(
        [&] {
          std::string const text = readFileText(dir.file(err));
          return text.find("server gone") != std::string::npos ||
                 text.find("retrying") != std::string::npos;
        },
        10000))
        << err << ": " << readFileText(dir.file(err));
  }
  for (ToolProcess* p : {&good, &noCert, &plain}) p->kill(SIGTERM);
  EXPECT_EQ(good.wait(10000), 0);
  EXPECT_EQ(noCert.wait(10000), 0);
  EXPECT_EQ(plain.wait(10000), 0);
  EXPECT_THAT(noCert.output(), Not(HasSubstr("swiFlavor")));
  EXPECT_THAT(plain.output(), Not(HasSubstr("swiFlavor")));
  EXPECT_THAT(readFileText(dir.file("server.err")), Not(HasSubstr("record refused")));
  server.closeInput();
  EXPECT_EQ(server.wait(10000), 0);
}

class ServeTransportTest : public ::testing::TestWithParam<bool> {
 protected:
  std::vector<std::string> serveArgs(std::vector<std::string> const& more = {}) const {
    std::vector<std::string> args{"serve"};
    if (GetParam()) {
      args.insert(args.end(), {"--socket", dir.file("s")});
    } else {
      args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    }
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  bool ready() const {
    if (GetParam()) return ::access(dir.file("s").c_str(), F_OK) == 0;
    return !tcpAddress(dir.file("server.err")).empty();
  }
  std::string target() const {
    return GetParam() ? dir.file("s") : tcpAddress(dir.file("server.err"));
  }
  std::vector<std::string> followArgs() const {
    if (GetParam()) return {"follow", "--socket", target()};
    return {"follow", "--connect", target()};
  }
  Kiv::Ptr<Kiv::StreamConnection> rawPeer() const {
    Kiv::String8 error;
    Kiv::Ptr<Kiv::StreamConnection> c = GetParam()
                                            ? Kiv::StreamConnection::connectUnix(target(), &error)
                                            : Kiv::StreamConnection::connectTcp(target(), &error);
    EXPECT_TRUE(c) << error;
    return c;
  }
  std::string serverErr() const { return readFileText(dir.file("server.err")); }

  ToolRun::ScratchDir dir;
};

// A peer that shuts down its write side right after connecting still reads the whole state.
TEST_P(ServeTransportTest, AHalfClosedPeerStillGetsTheState) {
  ToolProcess server(serveArgs(), dir.file("server.out"), dir.file("server.err"));
  ASSERT_TRUE(eventually([&] { return ready(); }, 10000));
  Kiv::Ptr<Kiv::StreamConnection> peer = rawPeer();
  ASSERT_TRUE(peer);
  ASSERT_EQ(::shutdown(peer->fd(), SHUT_WR), 0);
  // The sample chassis's state: some 750 bytes.
  EXPECT_GT(bytesWithin(peer->fd(), 3000), 600u) << serverErr();
  server.closeInput();
  EXPECT_EQ(server.wait(10000), 0);
}

// A connection that only holds its place is let go after the time limit; a follower (which
// greets its server) stays.
TEST_P(ServeTransportTest, ASilentPeerIsDroppedAndAFollowerStays) {
  ToolProcess server(serveArgs({"--peer-timeout", "1"}), dir.file("server.out"),
                     dir.file("server.err"));
  ASSERT_TRUE(eventually([&] { return ready(); }, 10000));
  ToolProcess follower(followArgs(), dir.file("f.out"), dir.file("f.err"));
  ASSERT_TRUE(eventually([&] { return shows(follower, "swiFlavor"); }, 10000));
  Kiv::Ptr<Kiv::StreamConnection> silent = rawPeer();
  EXPECT_TRUE(eventually([&] { return countIn(serverErr(), "sent nothing valid") == 1; }, 10000))
      << serverErr();
  server.send("set swiFlavor LATER");
  EXPECT_TRUE(eventually([&] { return shows(follower, "swiFlavor = 'LATER'"); }, 10000));
  EXPECT_EQ(countIn(serverErr(), "sent nothing valid"), 1u);
  follower.kill(SIGTERM);
  EXPECT_EQ(follower.wait(10000), 0);
  server.closeInput();
  EXPECT_EQ(server.wait(10000), 0);
}

TEST_P(ServeTransportTest, FollowersBeyondTheCapWaitForAPlace) {
  ToolProcess server(serveArgs({"--max-followers", "1"}), dir.file("server.out"),
                     dir.file("server.err"));
  ASSERT_TRUE(eventually([&] { return ready(); }, 10000));
  ToolProcess first(followArgs(), dir.file("a.out"), dir.file("a.err"));
  ASSERT_TRUE(eventually([&] { return shows(first, "swiFlavor"); }, 10000));
  ToolProcess second(followArgs(), dir.file("b.out"), dir.file("b.err"));
  EXPECT_TRUE(
      eventually([&] { return fileShows(dir.file("server.err"), "--max-followers"); }, 10000));
  server.send("set swiFlavor WHILE_FULL");
  ASSERT_TRUE(eventually([&] { return shows(first, "swiFlavor = 'WHILE_FULL'"); }, 10000));
  EXPECT_THAT(second.output(), Not(HasSubstr("swiFlavor")));
  first.kill(SIGTERM);
  EXPECT_EQ(first.wait(10000), 0);
  EXPECT_TRUE(eventually([&] { return shows(second, "swiFlavor = 'WHILE_FULL'"); }, 10000));
  second.kill(SIGTERM);
  EXPECT_EQ(second.wait(10000), 0);
  server.closeInput();
  EXPECT_EQ(server.wait(10000), 0);
}

// Out of descriptors: the server says so once, lets the silent connections go, and a follower
// that came meanwhile gets the whole state once there is room.
TEST_P(ServeTransportTest, AtItsDescriptorLimitTheServerPausesAndRecovers) {
  ToolProcess server(serveArgs({"--peer-timeout", "1"}), dir.file("server.out"),
                     dir.file("server.err"), [] {
                       rlimit const few{16, 16};
                       ::setrlimit(RLIMIT_NOFILE, &few);
                     });
  ASSERT_TRUE(eventually([&] { return ready(); }, 10000));
  {
    // A follower that comes and goes first. (Under the sanitizers this also lets their runtime
    // check the types of what a departure destroys while it still has descriptors: the check
    // opens a pipe, which fails once the process is at its limit.)
    ToolProcess early(followArgs(), dir.file("early.out"), dir.file("early.err"));
    ASSERT_TRUE(eventually([&] { return shows(early, "swiFlavor"); }, 10000));
    early.kill(SIGTERM);
    EXPECT_EQ(early.wait(10000), 0);
    ASSERT_TRUE(eventually([&] { return countIn(serverErr(), " gone: ") == 1; }, 10000));
  }
  std::vector<Kiv::Ptr<Kiv::StreamConnection>> held;
  for (int i = 0; i < 24; ++i) held.push_back(rawPeer());
  ASSERT_TRUE(eventually([&] { return fileShows(dir.file("server.err"), "cannot accept"); }, 10000))
      << serverErr();
  ToolProcess follower(followArgs(), dir.file("f.out"), dir.file("f.err"));
  EXPECT_TRUE(eventually([&] { return shows(follower, "swiFlavor"); }, 20000)) << serverErr();
  EXPECT_EQ(countIn(serverErr(), "cannot accept followers: Too many open files"), 1u)
      << serverErr();
  follower.kill(SIGTERM);
  EXPECT_EQ(follower.wait(10000), 0);
  server.closeInput();
  EXPECT_EQ(server.wait(10000), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, ServeTransportTest, ::testing::Values(true, false),
                         [](auto const& param) { return param.param ? "Unix" : "Tcp"; });

}  // namespace
