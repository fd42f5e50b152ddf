// Who may connect: the Unix socket's mode and the peers' credentials, the address a TCP listener
// binds, and TLS (a peer without a certificate the server's CA signed never gets a record read
// or written; a client checks the server's certificate).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Kiv/attrlog/EventLoop.h"
#include "support/AttrLogGauge.h"
#include "support/Peers.h"

using namespace Kiv;
using AttrLogTest::Gauge;
using AttrLogTest::GaugeRegistration;
using ::testing::HasSubstr;

namespace {

class ScratchFolder {
 public:
  ScratchFolder() {
    char dir[] = "/tmp/hwepoch-peersXXXXXX";
    if (::mkdtemp(dir)) path_ = dir;
    ::chmod(path_.c_str(), 0755);  // other users may reach the socket inside
  }
  ~ScratchFolder() { (void)std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(std::string const& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Connects to the Unix socket at `path` and closes at once; 0 when the connect succeeded.
int connectAndLeave(std::string const& path) {
  int const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  int const rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(fd);
  return rc == 0 ? 0 : 1;
}

// The connection a listener accepts within a second, or null.
Ptr<StreamConnection> acceptOne(StreamListener& listener) {
  for (int i = 0; i < 1000; ++i) {
    if (Ptr<StreamConnection> c = listener.accept()) return c;
    if (listener.refusedPeers() > 0) return nullptr;
    ::usleep(1000);
  }
  return nullptr;
}

TEST(UnixSocketAccessTest, TheSocketHasTheModeAskedForWhateverTheUmask) {
  ScratchFolder dir;
  struct Case {
    UnixSocketAccess access;
    unsigned mode;
  };
  gid_t const group = PeerTest::canChangeUser() ? PeerTest::kNobody : ::getegid();
  Case const cases[] = {{{}, 0600}, {{0660, int(group)}, 0660}, {{0666, -1}, 0666}};
  mode_t const umask = ::umask(0);  // without the fix the socket would be 0777
  for (Case const& c : cases) {
    String8 error;
    Ptr<StreamListener> l = StreamListener::listenUnix(String8(dir.file("s")), c.access, &error);
    ASSERT_TRUE(l) << error;
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("s").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    if (c.access.group >= 0) {
      EXPECT_EQ(st.st_gid, gid_t(c.access.group));
    }
  }
  ::umask(umask);
}

// The socket file is opened to everyone behind the listener's back: the credentials alone decide.
TEST(UnixSocketAccessTest, APeerOfAnotherUserIsRefusedUnlessTheModeAdmitsIt) {
  if (!PeerTest::canChangeUser()) GTEST_SKIP() << "needs root to connect as another user";
  ScratchFolder dir;
  struct Case {
    UnixSocketAccess access;
    bool admitted;
  };
  Case const cases[] = {{{0600, -1}, false},
                        {{0660, -1}, false},
                        {{0660, int(PeerTest::kNobody)}, true},
                        {{0606, -1}, true}};
  for (Case const& c : cases) {
    String8 error;
    Ptr<StreamListener> l = StreamListener::listenUnix(String8(dir.file("s")), c.access, &error);
    ASSERT_TRUE(l) << error;
    ASSERT_EQ(::chmod(dir.file("s").c_str(), 0666), 0);
    EXPECT_EQ(PeerTest::asOtherUser([&] { return connectAndLeave(dir.file("s")); }), 0);
    Ptr<StreamConnection> accepted = acceptOne(*l);
    EXPECT_EQ(accepted != nullptr, c.admitted) << std::oct << c.access.mode;
    if (!c.admitted) {
      EXPECT_EQ(l->refusedPeers(), 1u);
      EXPECT_THAT(l->lastRefusal().stdString(), HasSubstr("peer of user 65534"));
    }
    // The server's own user is always let in.
    ASSERT_TRUE(StreamConnection::connectUnix(String8(dir.file("s")), &error)) << error;
    EXPECT_TRUE(acceptOne(*l));
  }
}

TEST(TcpListenerTest, WithoutAHostItBindsTheLoopbackAddress) {
  struct Case {
    char const* listen;
    char const* address;
    bool localOnly;
  };
  Case const cases[] = {{"0", "127.0.0.1:", true},
                        {":0", "127.0.0.1:", true},
                        {"127.0.0.1:0", "127.0.0.1:", true},
                        {"*:0", ":", false}};
  for (Case const& c : cases) {
    String8 error;
    Ptr<StreamListener> l = StreamListener::listenTcp(c.listen, &error);
    ASSERT_TRUE(l) << c.listen << ": " << error;
    EXPECT_THAT(l->address().stdString(), HasSubstr(c.address + std::to_string(l->port())))
        << c.listen;
    EXPECT_EQ(l->isLocalOnly(), c.localOnly) << c.listen;
  }
}

// A server and a client over loopback TCP, each end with the TLS given (null: none), driven by
// one loop; the server's end holds a Gauge's adapter, as a source's does.
class TlsConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { files_ = new PeerTest::TlsFiles; }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(files_->ok()) << files_->error();
    String8 error;
    serverTls_ = TlsContext::forServer(
        {files_->cert("server"), files_->key("server"), files_->cert("ca")}, &error);
    ASSERT_TRUE(serverTls_) << error;
  }
  Ptr<TlsContext> client(std::string const& name, std::string const& ca) {
    String8 error;
    TlsContext::Files f{name.empty() ? "" : files_->cert(name),
                        name.empty() ? "" : files_->key(name), files_->cert(ca)};
    Ptr<TlsContext> c = TlsContext::forClient(f, &error);
    EXPECT_TRUE(c) << error;
    return c;
  }
  // Connects with `clientTls` and announces a Gauge at level 5 on the server's end.
  void link(Ptr<TlsContext> const& clientTls) {
    String8 error;
    listener_ = StreamListener::listenTcp("127.0.0.1:0", &error);
    ASSERT_TRUE(listener_) << error;
    Ptr<StreamConnection> c =
        StreamConnection::connectTcp(format("127.0.0.1:%u", listener_->port()), &error, clientTls);
    ASSERT_TRUE(c) << error;
    Ptr<StreamConnection> accepted = acceptOne(*listener_);
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(accepted->tlsIs(serverTls_, "", &error)) << error;
    server_ = new NboAttrLog(accepted);
    client_ = new NboAttrLog(c);
    loop_.logIs(server_);
    loop_.logIs(client_);
    gauge_ = new Gauge("g1");
    gauge_->levelIs(5);
    gauge_->kivNboAttrLogSaIs(StreamAdapter::kLive, server_->out(), nullptr)
        ->doSerializeOrphan();
  }
  Gauge* replica() const {
    auto const& roots = client_->demuxer().roots();
    return roots.empty() ? nullptr : static_cast<Gauge*>(roots.back().ptr());
  }

  static PeerTest::TlsFiles* files_;
  GaugeRegistration registration_;
  Ptr<TlsContext> serverTls_;
  Ptr<StreamListener> listener_;
  Ptr<NboAttrLog> server_;
  Ptr<NboAttrLog> client_;
  Ptr<Gauge> gauge_;
  EventLoop loop_;
};
PeerTest::TlsFiles* TlsConnectionTest::files_ = nullptr;

TEST_F(TlsConnectionTest, AClientWithACertificateOfTheCaFollows) {
  link(client("client", "ca"));
  ASSERT_TRUE(loop_.runUntil([&] { return replica() && replica()->level() == 5; }, 10000));
  gauge_->levelIs(6);
  EXPECT_TRUE(loop_.runUntil([&] { return replica()->level() == 6; }, 10000));
  auto* c = static_cast<StreamConnection*>(client_->connection().ptr());
  EXPECT_TRUE(c->usesTls() && c->isEstablished());
  EXPECT_EQ(client_->recordErrors(), 0u);
}

// The peers the server refuses: none of their bytes is read as a record, none of the server's
// records reaches them.
TEST_F(TlsConnectionTest, APeerWithoutAValidCertificateIsRefusedBeforeAnyRecord) {
  struct Case {
    char const* what;
    char const* cert;  // "" none; "plain": no TLS at all
  };
  for (Case const c : {Case{"no certificate", ""}, Case{"a certificate it signed itself", "rogue"},
                       Case{"no TLS", "plain"}}) {
    SCOPED_TRACE(c.what);
    link(std::string(c.cert) == "plain" ? nullptr : client(c.cert, "ca"));
    if (std::string(c.cert) == "plain") {
      // A create record sent in the clear is never read.
      Ptr<Gauge> mine = new Gauge("mine");
      mine->kivNboAttrLogSaIs(StreamAdapter::kLive, client_->out(), nullptr)
          ->doSerializeOrphan();
    }
    EXPECT_TRUE(loop_.runUntil([&] { return !server_->isOpen(); }, 10000));
    EXPECT_THAT(server_->connection()->closeReason().stdString(), HasSubstr("TLS handshake"));
    EXPECT_EQ(server_->inputOffset(), 0u);
    EXPECT_TRUE(server_->demuxer().roots().empty());
    EXPECT_EQ(server_->rejectedRecords() + server_->recordErrors(), 0u);
    loop_.runUntil([&] { return !client_->isOpen(); }, 2000);
    EXPECT_EQ(replica(), nullptr);
    loop_.logDel(server_.ptr());
    loop_.logDel(client_.ptr());
  }
}

TEST_F(TlsConnectionTest, AClientRefusesAServerItsCaDidNotSign) {
  link(client("client", "rogue"));
  EXPECT_TRUE(loop_.runUntil([&] { return !client_->isOpen(); }, 10000));
  EXPECT_THAT(client_->connection()->closeReason().stdString(),
              HasSubstr("certificate verify failed"));
  EXPECT_EQ(replica(), nullptr);
}

}  // namespace
