// The attribute log: the byte format of records, string pieces, flow control over a bounded
// connection, and what malformed input from a peer does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kiv/attrlog/Demuxer.h"
#include "support/AttrLogGauge.h"

using namespace Kiv;
using AttrLogTest::Gauge;
using AttrLogTest::GaugeRegistration;
using ::testing::HasSubstr;

namespace {

// A log whose output the test takes as bytes.
struct CaptureLog {
  Ptr<BufferConnection> buffer = new BufferConnection;
  Ptr<NboAttrLog> log = new NboAttrLog(buffer);
};

// Reads the one frame at the start of `bytes` into a fresh In; `aliases` holds the entity aliases
// of the frames before it.
Ptr<NboAttrLog::In> readFrame(std::string const& bytes, AttrLogFrame* frame,
                              EntityAliasTable* aliases = nullptr) {
  std::string error;
  EXPECT_EQ(parseFrame(bytes, frame, &error, aliases), FrameParse::ok) << error;
  Ptr<NboAttrLog::In> in = new NboAttrLog::In(nullptr);
  in->recordIs(frame->kind, frame->header, frame->body);
  return in;
}

TEST(AttrLogFormatTest, EveryNumberIsInNetworkByteOrderAndValuesComeBackInOrder) {
  CaptureLog c;
  Ptr<NboAttrLog::Out> out = c.log->out();
  out->nextHeaderIs(MsgHeader{EntityId(0x01020305, 0x0a0b0c0d), -392, 1, 7, 151, 0});
  *out << TransactToken::begin() << String8("Linecard3") << -5 << 4000000000u << true
       << EntityId(9, 10) << TypeId("HwEpoch::CardStatus");
  out->writeU16(513);
  *out << TransactToken::end();
  std::string const bytes = c.buffer->bytes();
  // Every number most significant first: varints in groups of seven bits, the high bit on every
  // group but the last; the u16 in two bytes.
  std::string const header(
      "\x03\x04"               // version, frame code (a record whose header carries its values)
      "\x30"                   // body length 48
      "\x01"                   // alias 0 defined, its two words follow
      "\x88\x88\x86\x05"       // 0x01020305
      "\xd0\xac\x98\x0d"       // 0x0a0b0c0d
      "\x86\x0f"               // -392, zigzag coded: 783
      "\x01\x07\x81\x17\x00",  // first flag 1, first word 7, second word 151, last flag 0
      19);
  std::string const body(
      "\x05\x09Linecard3"            // a string of 9 bytes
      "\x02\x09"                     // int -5, zigzag coded: 9
      "\x03\x8e\xf3\xac\xd0\x00"     // unsigned 4000000000 (0xee6b2800)
      "\x04\x01"                     // bool
      "\x06\x09\x0a"                 // entity id 9.10
      "\x07\x13HwEpoch::CardStatus"  // type id of 19 bytes
      "\x0a\x02\x01",                // u16 513
      48);
  EXPECT_EQ(bytes, header + body);

  AttrLogFrame frame;
  Ptr<NboAttrLog::In> in = readFrame(bytes, &frame);
  EXPECT_EQ(frame.size, bytes.size());
  EXPECT_EQ(frame.header, (MsgHeader{EntityId(0x01020305, 0x0a0b0c0d), -392, 1, 7, 151, 0}));
  EXPECT_EQ(in->nextString(), "Linecard3");
  EXPECT_EQ(in->nextint(), -5);
  EXPECT_EQ(in->nextU32(), 4000000000u);
  EXPECT_TRUE(in->nextbool());
  EXPECT_EQ(in->nextEntityId(), EntityId(9, 10));
  EXPECT_EQ(in->nextTypeId().name, "HwEpoch::CardStatus");
  EXPECT_EQ(in->nextU16(), 513);
  EXPECT_EQ(in->bytesLeft(), 0u);
}

// Entity ids are named by aliases of the connection; a writer that gave out every alias starts
// again at 0, and each frame still reads back with the id it was written for.
TEST(AttrLogFormatTest, EntityAliasesNameEveryIdRightAlsoAfterTheyRunOut) {
  CaptureLog c;
  Ptr<NboAttrLog::Out> out = c.log->out();
  U32 const ids = AttrLogFormat::kMaxEntityAliases + 3;
  auto write = [&](U32 i) {
    out->nextHeaderIs(MsgHeader::boolScalar(EntityId(2 * i + 1, 77), 402));
    *out << TransactToken::begin() << (i % 2 == 0) << TransactToken::end();
  };
  for (U32 i = 0; i < ids; ++i) write(i);
  write(0);
  write(ids - 1);
  std::string_view bytes = c.buffer->bytes();
  EntityAliasTable aliases;
  std::vector<U32> seen;
  std::size_t lastHeader = 0;
  while (!bytes.empty()) {
    AttrLogFrame frame;
    std::string error;
    ASSERT_EQ(parseFrame(bytes, &frame, &error, &aliases), FrameParse::ok) << error;
    EXPECT_EQ(frame.header.firstWord, 1u);
    seen.push_back(frame.header.entityId.word0 / 2);
    lastHeader = frame.headerSize;
    bytes.remove_prefix(frame.size);
  }
  ASSERT_EQ(seen.size(), std::size_t(ids) + 2);
  for (U32 i = 0; i < ids; ++i) ASSERT_EQ(seen[i], i);
  EXPECT_EQ(seen[ids], 0u);
  EXPECT_EQ(seen[ids + 1], ids - 1);
  EXPECT_LE(aliases.size(), AttrLogFormat::kMaxEntityAliases);
  // The last id was defined after the restart: named by its alias in one byte.
  EXPECT_EQ(lastHeader, 2u + 1u + 1u + 2u);
}

TEST(AttrLogFormatTest, ReadingTheWrongKindOfValueNamesTheOffset) {
  CaptureLog c;
  Ptr<NboAttrLog::Out> out = c.log->out();
  out->nextHeaderIs(MsgHeader::scalar(EntityId(3, 1), 258));
  *out << TransactToken::begin() << 7 << TransactToken::end();
  AttrLogFrame frame;
  Ptr<NboAttrLog::In> in = readFrame(c.buffer->bytes(), &frame);
  try {
    in->nextString();
    FAIL() << "no exception";
  } catch (AttrLogRecordException const& e) {
    EXPECT_THAT(e.what(), HasSubstr("a string expected at byte 0"));
  }
  EXPECT_EQ(in->nextint(), 7);  // a failed read consumes nothing
  EXPECT_THROW(in->nextint(), AttrLogRecordException);
}

TEST(AttrLogFormatTest, AValueTooLargeForARecordIsRefusedAndTheRecordDropped) {
  CaptureLog c;
  Ptr<NboAttrLog::Out> out = c.log->out();
  out->nextHeaderIs(MsgHeader::memberAdd(EntityId(3, 1), 258));
  *out << TransactToken::begin();
  EXPECT_THROW(*out << String8(std::string(40000, 'x')), RangeException);
  EXPECT_FALSE(out->isRecordOpen());
  EXPECT_TRUE(c.buffer->bytes().empty());
}

TEST(AttrLogFormatTest, StringPiecesPutALargeValueTogether) {
  CaptureLog c;
  Ptr<NboAttrLog::Out> out = c.log->out();
  std::string text(100000, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  String8 const value(text);
  String8::IteratorConst pos = value.begin();
  int records = 0;
  bool done = false;
  while (!done) {
    out->nextHeaderIs(MsgHeader::scalar(EntityId(3, 1), 386));
    *out << TransactToken::begin();
    done = out->writeStringPiece(value, pos);
    *out << TransactToken::end();
    ++records;
  }
  EXPECT_EQ(records, 4);  // 100000 bytes in records of at most 32768
  std::string bytes = c.buffer->bytes();
  NboAttrLog::PartialString s;
  int complete = 0;
  std::size_t at = 0;
  EntityAliasTable aliases;
  while (at < bytes.size()) {
    AttrLogFrame frame;
    Ptr<NboAttrLog::In> in = readFrame(bytes.substr(at), &frame, &aliases);
    EXPECT_LE(frame.size, AttrLogFormat::kMaxMessageSize);
    EXPECT_EQ(frame.header, MsgHeader::scalar(EntityId(3, 1), 386));  // identical headers
    if (in->readStringPiece(s)) ++complete;
    at += frame.size;
  }
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(s.value(), value);
}

TEST(AttrLogFormatTest, APieceThatDoesNotContinueItsValueIsRefused) {
  NboAttrLog::PartialString s;
  s.pieceIs(10, 0, "abcd");
  EXPECT_THROW(s.pieceIs(10, 5, "fg"), AttrLogRecordException);  // a gap
  EXPECT_THROW(s.pieceIs(11, 4, "ef"), AttrLogRecordException);  // another total
  s.pieceIs(3, 0, "xyz");                                        // offset 0 starts afresh
  EXPECT_TRUE(s.isComplete());
  EXPECT_EQ(s.value(), "xyz");
  NboAttrLog::PartialString empty;
  empty.pieceIs(0, 0, "");
  EXPECT_TRUE(empty.isComplete());
}

// --- Replication over a bounded in-memory pair ---

class AttrLogPairTest : public ::testing::Test {
 protected:
  // Capacity below two full records: a few records fill the connection.
  static constexpr std::size_t kCapacity = 40000;

  AttrLogPairTest() {
    auto [a, b] = MemoryConnection::pair(kCapacity, kCapacity);
    sourceLog = new NboAttrLog(a);
    replicaLog = new NboAttrLog(b);
  }

  Gauge::KivNboAttrLogSa* bind(Gauge* g) {
    Ptr<Entity::KivNboAttrLogSa> a =
        g->kivNboAttrLogSaIs(StreamAdapter::kLive, sourceLog->out(), nullptr);
    return static_cast<Gauge::KivNboAttrLogSa*>(a.ptr());
  }
  // Moves everything across: the replica reads, the source resumes, until both are quiet.
  void pump() {
    for (int round = 0; round < 1000; ++round) {
      std::size_t const handled = replicaLog->processInput();
      bool const left = sourceLog->resumeFlowOuts();
      if (handled == 0 && !left) return;
    }
    FAIL() << "the logs did not come to rest";
  }
  Gauge* replica() const {
    auto const& roots = replicaLog->demuxer().roots();
    return roots.empty() ? nullptr : static_cast<Gauge*>(roots.back().ptr());
  }

  GaugeRegistration registration;
  Ptr<NboAttrLog> sourceLog;
  Ptr<NboAttrLog> replicaLog;
};

TEST_F(AttrLogPairTest, AReplicaFollowsItsSourceThroughAFullConnection) {
  Ptr<Gauge> g = new Gauge("g1");
  g->levelIs(4);
  g->labelIs(String8(std::string(20000, 'L')));
  Gauge::KivNboAttrLogSa* adapter = bind(g.ptr());
  adapter->doSerializeOrphan();
  pump();
  ASSERT_NE(replica(), nullptr);
  EXPECT_EQ(replica()->name(), "g1");
  EXPECT_EQ(replica()->level(), 4);
  EXPECT_EQ(replica()->label().length(), 20000u);

  // Without the replica reading, the connection fills: changes wait in a flow-out.
  for (int i = 0; i < 2000; ++i) g->levelIs(i);
  EXPECT_LE(sourceLog->connection()->sendPending(), kCapacity + AttrLogFormat::kMaxMessageSize);
  EXPECT_TRUE(adapter->isFlowOutPending());
  g->labelIs("short");
  pump();
  EXPECT_EQ(replica()->level(), 1999);  // the last value arrives; none is lost
  EXPECT_EQ(replica()->label(), "short");
  EXPECT_FALSE(adapter->isFlowOutPending());
}

TEST_F(AttrLogPairTest, ALongLabelArrivesInPiecesAndIsAppliedOnce) {
  Ptr<Gauge> g = new Gauge("g1");
  Gauge::KivNboAttrLogSa* adapter = bind(g.ptr());
  adapter->doSerializeOrphan();
  pump();
  struct LabelCount : Gauge::NotifieeConst {
    void onLabel() override { ++count; }
    int count = 0;
  };
  Ptr<LabelCount> counter = new LabelCount;
  counter->notifierIs(replica());
  counter->isRegisteredNotifieeIs(true);
  String8 const big(std::string(100000, 'q'));
  g->labelIs(big);
  pump();
  EXPECT_EQ(replica()->label(), big);
  EXPECT_EQ(counter->count, 1);
}

TEST_F(AttrLogPairTest, ChangingAValueWhileItIsBeingSentSendsTheNewValue) {
  Ptr<Gauge> g = new Gauge("g1");
  Gauge::KivNboAttrLogSa* adapter = bind(g.ptr());
  adapter->doSerializeOrphan();
  pump();
  g->labelIs(String8(std::string(100000, 'a')));  // part of it waits in the flow-out
  ASSERT_TRUE(adapter->isFlowOutPending());
  g->labelIs(String8(std::string(90000, 'b')));
  pump();
  EXPECT_EQ(replica()->label(), String8(std::string(90000, 'b')));
}

TEST_F(AttrLogPairTest, SeveralWaitingAdaptersAreResumedInTurn) {
  std::vector<Ptr<Gauge>> gauges;
  for (char const* name : {"g1", "g2", "g3"}) {
    gauges.push_back(new Gauge(name));
    bind(gauges.back().ptr())->doSerializeOrphan();
  }
  pump();
  for (std::size_t i = 0; i < gauges.size(); ++i) {
    gauges[i]->labelIs(String8(std::string(60000, char('a' + i))));
  }
  EXPECT_EQ(sourceLog->demuxer().scheduledFlowOuts(), 3u);
  pump();
  EXPECT_EQ(sourceLog->demuxer().scheduledFlowOuts(), 0u);
  auto const& roots = replicaLog->demuxer().roots();
  ASSERT_EQ(roots.size(), 3u);
  for (std::size_t i = 0; i < gauges.size(); ++i) {
    EXPECT_EQ(static_cast<Gauge*>(roots[i].ptr())->label(), gauges[i]->label());
  }
}

TEST_F(AttrLogPairTest, TheReplicaAppliesWithoutEchoingBack) {
  Ptr<Gauge> g = new Gauge("g1");
  bind(g.ptr())->doSerializeOrphan();
  pump();
  g->levelIs(9);
  pump();
  EXPECT_EQ(replica()->level(), 9);
  EXPECT_EQ(replicaLog->out()->recordsWritten(), 0u);
}

TEST_F(AttrLogPairTest, TheReplicaKeepsItsStateWhenTheSourceGoesAway) {
  Ptr<Gauge> g = new Gauge("g1");
  bind(g.ptr())->doSerializeOrphan();
  g->levelIs(3);
  pump();
  g = nullptr;  // the adapter leaves its demuxer with the entity
  EXPECT_EQ(sourceLog->demuxer().reactorCount(), 0u);
  sourceLog->close("done");
  replicaLog->processInput();
  EXPECT_EQ(replica()->level(), 3);
  EXPECT_EQ(replicaLog->recordErrors(), 0u);
}

// --- Malformed input ---

struct DamageCase {
  char const* name;
  // Turns one good record frame into the bytes a peer sends.
  std::string (*damage)(std::string frame);
  char const* message;
};

std::string goodFrame() {
  CaptureLog c;
  Ptr<NboAttrLog::Out> out = c.log->out();
  out->nextHeaderIs(MsgHeader::scalar(EntityId(3, 1), 258));
  *out << TransactToken::begin() << 7 << TransactToken::end();
  return c.buffer->bytes();
}

class AttrLogDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(AttrLogDamageTest, DropsThatPeerWithTheOffsetAndKeepsTheOthers) {
  auto [a, b] = MemoryConnection::pair();
  auto [c, d] = MemoryConnection::pair();
  Ptr<NboAttrLog> bad = new NboAttrLog(b), good = new NboAttrLog(d);
  std::string const frame = goodFrame();
  std::string const damaged = GetParam().damage(frame);
  // A good frame first: it is handled, and the damage is reported after its bytes.
  a->send(frame.data(), frame.size());
  a->send(damaged.data(), damaged.size());
  if (damaged.size() < frame.size()) a->close("gone");
  c->send(frame.data(), frame.size());
  EXPECT_EQ(bad->processInput(), 1u);
  EXPECT_EQ(bad->recordErrors(), 1u);
  EXPECT_FALSE(bad->isOpen());
  EXPECT_THAT(bad->lastError().charPtr(), HasSubstr(GetParam().message));
  EXPECT_THAT(bad->lastError().charPtr(),
              HasSubstr(format("byte offset %zu", frame.size()).charPtr()));
  EXPECT_EQ(good->processInput(), 1u);
  EXPECT_EQ(good->recordErrors(), 0u);
  EXPECT_TRUE(good->isOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AttrLogDamageTest,
    ::testing::Values(DamageCase{"OlderVersion",
                                 [](std::string f) {
                                   f[0] = 2;  // numbers least significant group first
                                   return f;
                                 },
                                 "format version 2 (this reader knows 3)"},
                      DamageCase{"Kind",
                                 [](std::string f) {
                                   f[1] = 9;
                                   return f;
                                 },
                                 "unknown frame kind"},
                      DamageCase{"Oversized",
                                 [](std::string f) {
                                   f[2] = char(0x83);  // 3 << 14: 49152
                                   f[3] = char(0x80);
                                   f[4] = 0x00;
                                   return f;
                                 },
                                 "above the message size"},
                      DamageCase{"UndefinedAlias",
                                 [](std::string f) {
                                   f[3] = 2 * 5 + 2;  // alias 5
                                   return f;
                                 },
                                 "alias that was not defined"},
                      DamageCase{"AliasOutOfOrder",
                                 [](std::string f) {
                                   f[3] = 2 * 5 + 1;  // defines alias 5
                                   return f;
                                 },
                                 "alias defined out of order"},
                      DamageCase{"OverlongNumber",
                                 [](std::string f) {
                                   return f.substr(0, 3) + std::string(6, char(0xff)) + f.substr(3);
                                 },
                                 "overlong number"},
                      DamageCase{"NumberAbove32Bits",
                                 [](std::string f) {
                                   // Five groups whose first holds more than the top four bits.
                                   return f.substr(0, 3) + std::string("\x90\x80\x80\x80\x00", 5) +
                                          f.substr(3);
                                 },
                                 "overlong number"},
                      DamageCase{"Truncated",
                                 [](std::string f) { return f.substr(0, f.size() - 1); },
                                 "truncated record"}),
    [](auto const& param) { return std::string(param.param.name); });

TEST(AttrLogDamageTest, ABodyThatDoesNotHoldWhatItsAdapterReadsDropsThePeer) {
  GaugeRegistration registration;
  auto [a, b] = MemoryConnection::pair();
  Ptr<NboAttrLog> source = new NboAttrLog(a), replica = new NboAttrLog(b);
  Ptr<Gauge> g = new Gauge("g1");
  Ptr<Entity::KivNboAttrLogSa> adapter =
      g->kivNboAttrLogSaIs(StreamAdapter::kLive, source->out(), nullptr);
  adapter->doSerializeOrphan();
  // A level record whose body holds a string where the adapter reads an int.
  source->out()->nextHeaderIs(MsgHeader::scalar(adapter->entityId(), AttrLogTest::kLevelId));
  *source->out() << TransactToken::begin() << String8("seven") << TransactToken::end();
  replica->processInput();
  EXPECT_EQ(replica->recordErrors(), 1u);
  EXPECT_THAT(replica->lastError().charPtr(), HasSubstr("a 32-bit number expected"));
  EXPECT_FALSE(replica->isOpen());
  EXPECT_EQ(g->level(), 0);
}

}  // namespace
