// Connections under the attribute log: the memory pair's capacity and close, and replication
// over Unix and TCP stream sockets driven by the event loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Kiv/attrlog/EventLoop.h"
#include "support/AttrLogGauge.h"

using namespace Kiv;
using AttrLogTest::Gauge;
using AttrLogTest::GaugeRegistration;
using ::testing::HasSubstr;

namespace {

TEST(MemoryConnectionTest, CapacityCountsWhatThePeerHasNotRead) {
  auto [a, b] = MemoryConnection::pair(10, 100);
  a->send("0123456", 7);
  EXPECT_EQ(a->freeSpace(), 3u);
  a->send("789ab", 5);  // taken whole, beyond the capacity
  EXPECT_EQ(a->freeSpace(), 0u);
  EXPECT_EQ(b->received(), "0123456789ab");
  b->consume(8);
  EXPECT_EQ(a->freeSpace(), 6u);
  EXPECT_EQ(b->received(), "89ab");
  a->close("test over");
  EXPECT_FALSE(b->isConnected());
  EXPECT_EQ(b->closeReason(), "closed by peer");
  EXPECT_EQ(b->received(), "89ab");  // what arrived stays readable
  EXPECT_EQ(a->freeSpace(), 0u);
}

TEST(MemoryConnectionTest, AnEndThatGoesClosesThePair) {
  auto [a, b] = MemoryConnection::pair();
  b = nullptr;
  EXPECT_FALSE(a->isConnected());
  a->send("x", 1);  // discarded, no crash
  EXPECT_EQ(a->sendPending(), 0u);
}

// The queue under a connection's buffers keeps every byte in order whatever the pattern of
// appends and reads: small and large appends, reads of part of what is queued, room written in
// place. A model string says what it must hold.
TEST(ByteQueueTest, KeepsTheBytesInOrderThroughGrowthAndReads) {
  ByteQueue q;
  std::string model;
  unsigned seed = 7;
  auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  char c = 0;
  for (int step = 0; step < 4000; ++step) {
    std::size_t const n = next(4) == 0 ? next(20000) : next(300);
    std::string chunk;
    for (std::size_t i = 0; i < n; ++i) chunk += c++;
    if (next(2) == 0) {
      q.append(chunk.data(), chunk.size());
    } else {
      std::memcpy(q.room(chunk.size()), chunk.data(), chunk.size());
      q.grown(chunk.size());
    }
    model += chunk;
    std::size_t const taken = next(3) == 0 ? model.size() : next(unsigned(model.size()) + 1);
    ASSERT_EQ(q.bytes(), model) << "step " << step;
    q.consume(taken);
    model.erase(0, taken);
    ASSERT_EQ(q.size(), model.size());
  }
  q.clear();
  EXPECT_TRUE(q.empty());
}

// A round of the loop keeps what it needs from round to round; a handler that runs a round of
// its own inside one (here: a reader's) neither disturbs the outer round nor loses a record.
TEST(EventLoopTest, ARoundInsideARoundServesEveryLogAndReader) {
  GaugeRegistration registration;
  auto [a, b] = MemoryConnection::pair();
  Ptr<NboAttrLog> source = new NboAttrLog(a);
  Ptr<NboAttrLog> replica = new NboAttrLog(b);
  EventLoop loop;
  loop.logIs(source);
  loop.logIs(replica);
  Ptr<Gauge> g = new Gauge("g1");
  g->kivNboAttrLogSaIs(StreamAdapter::kLive, source->out(), nullptr)->doSerializeOrphan();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int calls = 0;
  loop.readerIs(fds[0], [&] {
    char byte;
    ASSERT_EQ(::read(fds[0], &byte, 1), 1);
    ++calls;
    g->levelIs(g->level() + 1);
    loop.runOnce(0);  // a round inside this one
  });
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    g->levelIs(g->level() + 1);
    loop.runOnce(0);
  }
  loop.runOnce(0);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(calls, 20);
  auto const& roots = replica->demuxer().roots();
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(static_cast<Gauge*>(roots[0].ptr())->level(), 40);
  EXPECT_EQ(replica->recordErrors(), 0u);
}

TEST(HostPortTest, SplitsHostsAndPorts) {
  std::string host, port;
  EXPECT_TRUE(splitHostPort("127.0.0.1:80", &host, &port));
  EXPECT_EQ(host, "127.0.0.1");
  EXPECT_EQ(port, "80");
  EXPECT_TRUE(splitHostPort("[::1]:5", &host, &port));
  EXPECT_EQ(host, "::1");
  EXPECT_TRUE(splitHostPort("h:65535", &host, &port));
  EXPECT_TRUE(splitHostPort("h:0", &host, &port));
  // A port past 16 bits is not one (it would wrap to another port).
  for (char const* bad :
       {"", "host", ":80", "host:", "host:8x", "[::1]5", "h:65536", "h:99999", "h:4294967376"}) {
    EXPECT_FALSE(splitHostPort(bad, &host, &port)) << bad;
  }
}

TEST(HostPortTest, AHostAloneGetsTheAttributeLogsPort) {
  struct Case {
    char const* given;
    char const* used;
  };
  for (Case const& c : {Case{"switch1", "switch1:7421"}, Case{"127.0.0.1", "127.0.0.1:7421"},
                        Case{"::1", "[::1]:7421"}, Case{"[::1]", "[::1]:7421"},
                        Case{"switch1:80", "switch1:80"}, Case{"[::1]:5", "[::1]:5"}}) {
    EXPECT_EQ(withAttrLogPort(c.given), c.used) << c.given;
  }
  EXPECT_EQ(AttrLogFormat::kTcpPort, 7421u);
}

// A source and a replica in one process, joined by a stream socket and driven by one loop.
class SocketReplicationTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/hwepoch-sockXXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    String8 error;
    bool const unix = GetParam();
    if (unix) {
      listener_ = StreamListener::listenUnix(String8(dir_ + "/log.sock"), &error);
    } else {
      listener_ = StreamListener::listenTcp("127.0.0.1:0", &error);
    }
    ASSERT_TRUE(listener_) << error;
    Ptr<StreamConnection> client =
        unix ? StreamConnection::connectUnix(String8(dir_ + "/log.sock"), &error)
             : StreamConnection::connectTcp(format("127.0.0.1:%u", listener_->port()), &error);
    ASSERT_TRUE(client) << error;
    Ptr<StreamConnection> accepted;
    for (int i = 0; i < 1000 && !accepted; ++i) {
      accepted = listener_->accept();
      if (!accepted) ::usleep(1000);
    }
    ASSERT_TRUE(accepted);
    // A small send side: the source's records really wait for the replica to read.
    accepted->capacityIs(40000);
    source_ = new NboAttrLog(accepted);
    replica_ = new NboAttrLog(client);
    loop_.logIs(source_);
    loop_.logIs(replica_);
  }
  void TearDown() override {
    listener_ = nullptr;
    std::string const cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  Gauge* replica() const {
    auto const& roots = replica_->demuxer().roots();
    return roots.empty() ? nullptr : static_cast<Gauge*>(roots.back().ptr());
  }

  GaugeRegistration registration_;
  std::string dir_;
  Ptr<StreamListener> listener_;
  Ptr<NboAttrLog> source_;
  Ptr<NboAttrLog> replica_;
  EventLoop loop_;
};

TEST_P(SocketReplicationTest, AReplicaFollowsThousandsOfChanges) {
  Ptr<Gauge> g = new Gauge("g1");
  g->labelIs(String8(std::string(150000, 'x')));
  Ptr<Entity::KivNboAttrLogSa> adapter =
      g->kivNboAttrLogSaIs(StreamAdapter::kLive, source_->out(), nullptr);
  adapter->doSerializeOrphan();
  for (int i = 1; i <= 5000; ++i) {
    g->levelIs(i);
    if (i % 500 == 0) loop_.runOnce(0);
  }
  g->labelIs("done");
  bool const caughtUp = loop_.runUntil(
      [&] { return replica() && replica()->level() == 5000 && replica()->label() == "done"; },
      10000);
  EXPECT_TRUE(caughtUp);
  EXPECT_EQ(replica_->recordErrors(), 0u);
  EXPECT_FALSE(adapter->isFlowOutPending());
}

TEST_P(SocketReplicationTest, APeerThatClosesMidRecordLeavesTheReplicaAsItWas) {
  Ptr<Gauge> g = new Gauge("g1");
  Ptr<Entity::KivNboAttrLogSa> adapter =
      g->kivNboAttrLogSaIs(StreamAdapter::kLive, source_->out(), nullptr);
  adapter->doSerializeOrphan();
  g->levelIs(5);
  ASSERT_TRUE(loop_.runUntil([&] { return replica() && replica()->level() == 5; }, 5000));
  // Half of a level record, then the source end goes.
  Ptr<BufferConnection> scratch = new BufferConnection;
  Ptr<NboAttrLog> scratchLog = new NboAttrLog(scratch);
  scratchLog->out()->nextHeaderIs(MsgHeader::scalar(adapter->entityId(), AttrLogTest::kLevelId));
  *scratchLog->out() << TransactToken::begin() << 6 << TransactToken::end();
  std::string const half = scratch->bytes().substr(0, scratch->bytes().size() / 2);
  source_->connection()->send(half.data(), half.size());
  source_->connection()->flush();
  source_->close("source stopped");
  bool closed = false;
  loop_.closeHandlerIs([&](Ptr<NboAttrLog> const& log) { closed |= log == replica_; });
  EXPECT_TRUE(loop_.runUntil([&] { return closed; }, 5000));
  EXPECT_EQ(replica()->level(), 5);
  EXPECT_EQ(replica_->recordErrors(), 1u);
  EXPECT_THAT(replica_->lastError().charPtr(), HasSubstr("truncated record at byte offset"));
  // The source keeps its state and its adapter: changes wait for a new connection.
  g->levelIs(7);
  EXPECT_EQ(g->level(), 7);
  EXPECT_TRUE(adapter->isFlowOutPending());
}

// A round reads only the sockets poll found readable: the source's peer writes nothing back, so
// the source's socket is never read, and an idle round reads neither; the replica's socket is
// read when a change arrives.
TEST_P(SocketReplicationTest, ARoundReadsOnlyTheSocketsThatHaveInput) {
  Ptr<Gauge> g = new Gauge("g1");
  g->kivNboAttrLogSaIs(StreamAdapter::kLive, source_->out(), nullptr)->doSerializeOrphan();
  ASSERT_TRUE(loop_.runUntil([&] { return replica() != nullptr; }, 5000));
  auto const& sourceSocket = static_cast<StreamConnection const&>(*source_->connection());
  auto const& replicaSocket = static_cast<StreamConnection const&>(*replica_->connection());
  std::uint64_t const sourceReads = sourceSocket.readCalls();
  std::uint64_t const replicaReads = replicaSocket.readCalls();
  for (int i = 0; i < 10; ++i) loop_.runOnce(0);
  EXPECT_EQ(sourceSocket.readCalls(), sourceReads);
  EXPECT_EQ(replicaSocket.readCalls(), replicaReads);
  for (int level = 1; level <= 5; ++level) {
    g->levelIs(level);
    ASSERT_TRUE(loop_.runUntil([&] { return replica()->level() == level; }, 5000));
  }
  EXPECT_EQ(sourceSocket.readCalls(), sourceReads);
  EXPECT_GE(replicaSocket.readCalls(), replicaReads + 5);
  EXPECT_EQ(replica_->recordErrors(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sockets, SocketReplicationTest, ::testing::Values(true, false),
                         [](auto const& param) { return param.param ? "Unix" : "Tcp"; });

TEST(StreamConnectionTest, ConnectingToNothingSaysWhy) {
  String8 error;
  EXPECT_FALSE(StreamConnection::connectUnix("/nonexistent/dir/sock", &error));
  EXPECT_THAT(error.charPtr(), HasSubstr("/nonexistent/dir/sock"));
  EXPECT_FALSE(StreamConnection::connectTcp("no-port", &error));
  EXPECT_THAT(error.charPtr(), HasSubstr("not HOST:PORT"));
}

}  // namespace
