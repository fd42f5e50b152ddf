// The attribute log: the byte format of records, string pieces, flow control over a bounded
// connection, and what malformed input from a peer does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kiv/attrlog/Demuxer.h"
#include "support/AttrLogGauge.h"
#include "support/AttrLogRecords.h"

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

// The frames of a capture, read one after the other as a reader does, `context` holding the
// aliases they define. A frame that does not read fails the test and ends the list.
std::vector<AttrLogFrame> framesOf(std::string_view bytes, FrameContext& context) {
  std::vector<AttrLogFrame> frames;
  while (!bytes.empty()) {
    AttrLogFrame frame;
    std::string error;
    if (parseFrame(bytes, &frame, &error, &context) != FrameParse::ok) {
      ADD_FAILURE() << "frame " << frames.size() << " does not read: " << error;
      break;
    }
    frames.push_back(frame);
    bytes.remove_prefix(frame.size);
  }
  return frames;
}

// Reads the one frame at the start of `bytes` into a fresh In; `aliases` holds the entity aliases
// of the frames before it.
Ptr<NboAttrLog::In> readFrame(std::string const& bytes, AttrLogFrame* frame,
                              FrameContext* aliases = nullptr) {
  std::string error;
  EXPECT_EQ(parseFrame(bytes, frame, &error, aliases), FrameParse::ok) << error;
  Ptr<NboAttrLog::In> in = new NboAttrLog::In(nullptr);
  in->recordIs(frame->kind, frame->header, frame->body, frame->base);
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
      "\x04"                   // the version, in front of the connection's first frame
      "\x24"                   // lead: frame code 4 (header values follow), entity form 2 (words)
      "\x2d"                   // body length 45
      "\x88\x88\x86\x05"       // 0x01020305, defining alias 0
      "\xd0\xac\x98\x0d"       // 0x0a0b0c0d
      "\x86\x0f"               // -392, zigzag coded: 783
      "\x01\x07\x81\x17\x00",  // first flag 1, first word 7, second word 151, last flag 0
      18);
  std::string const body(
      "\x59Linecard3"                // tag 5 (a string), its length 9 in the same byte
      "\x29"                         // int -5, zigzag coded: 9
      "\x3f\x8e\xf3\xac\xd0\x00"     // unsigned 4000000000 (0xee6b2800): above 14, a varint
      "\x41"                         // bool true
      "\x62\x09\x0a"                 // entity id 9.10, both words
      "\x7f\x13HwEpoch::CardStatus"  // type id of 19 bytes
      "\xa0\x02\x01",                // u16 513
      45);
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

// After the first frame, a header names what the frames before it gave: the entity of the frame
// before, an alias, the id after the last definition, the attribute of the frame before; the
// usual markers are a lead byte alone. Each frame reads back as written.
TEST(AttrLogFormatTest, HeadersAndEntityIdsUseWhatTheFramesBeforeGave) {
  CaptureLog c;
  Ptr<NboAttrLog::Out> out = c.log->out();
  EntityId const status(0x101, 7000), first(0x103, 7000), second(0x105, 7000);
  auto record = [&](MsgHeader const& h, auto&& body) {
    out->nextHeaderIs(h);
    *out << TransactToken::begin();
    body();
    *out << TransactToken::end();
  };
  record(MsgHeader::scalar(status, 390), [&] { *out << 1; });
  record(MsgHeader::boolScalar(status, 402), [&] { *out << true; });
  record(MsgHeader::memberAdd(status, 258), [&] { *out << String8("a") << first << second; });
  record(MsgHeader::scalar(first, 258), [&] { *out << 2; });
  out->transactionMarkerIs(status, 258, 2, 0);
  out->transactionMarkerIs(EntityId(5, 6), 258, 0, 3);
  out->refreshRequestIs(EntityId(5, 6), 388);
  record(MsgHeader::scalar(EntityId(5, 6), 388), [&] {
    String8 const v("02.00");
    String8::IteratorConst pos = v.begin();
    out->writeStringPiece(v, pos);
  });
  std::string const expected(
      "\x04\x21\x01\x82\x01\xb6\x58\x86\x0c\x22"  // alias 0 = 257.7000 (words), 390: int 1
      "\x12\x01\x86\x24\x41"                      // the entity before, 402: bool true
      "\x13\x06\x84\x04"                          // the entity before, 258: member add
      "\x51"
      "a\x64\x63\x82\x05"     // 'a', 259.7000 (the base + 2), 261.7000 (its first word)
      "\xc1\x01\x24"          // defines alias 1 as the base + 2 (259.7000), the same attribute: 2
      "\x87\x00"              // alias 0, the same attribute: transaction close, count 0
      "\xa8\x05\x06\x00\x03"  // defines alias 2 as 5.6, the same attribute: type 0, count 3
      "\x19\x86\x08"          // the entity before, 388: a refresh request
      "\x91\x06\xb5"
      "02.00",  // the entity and attribute before: the whole value in one piece
      46);
  EXPECT_EQ(c.buffer->bytes(), expected);

  FrameContext context;
  std::vector<AttrLogFrame> const frames = framesOf(c.buffer->bytes(), context);
  ASSERT_EQ(frames.size(), 8u);
  EXPECT_EQ(frames[1].header, MsgHeader::boolScalar(status, 402));
  EXPECT_EQ(frames[2].header, MsgHeader::memberAdd(status, 258));
  Ptr<NboAttrLog::In> in = new NboAttrLog::In(nullptr);
  in->recordIs(frames[2].kind, frames[2].header, frames[2].body, frames[2].base);
  EXPECT_EQ(in->nextString(), "a");
  EXPECT_EQ(in->nextEntityId(), first);
  EXPECT_EQ(in->nextEntityId(), second);
  EXPECT_EQ(frames[3].header, MsgHeader::scalar(first, 258));
  EXPECT_EQ(frames[4].kind, AttrLogFormat::kTransactionFrame);
  EXPECT_EQ(frames[4].header.entityId, status);
  EXPECT_EQ(frames[4].transactionType, 2u);
  EXPECT_EQ(frames[5].header.entityId, EntityId(5, 6));
  EXPECT_EQ(frames[5].header.attrId, 258);
  EXPECT_EQ(frames[5].transactionCount, 3u);
  EXPECT_EQ(frames[6].kind, AttrLogFormat::kRefreshFrame);
  EXPECT_EQ(frames[7].header, MsgHeader::scalar(EntityId(5, 6), 388));
  in->recordIs(frames[7].kind, frames[7].header, frames[7].body, frames[7].base);
  NboAttrLog::PartialString piece;
  EXPECT_TRUE(in->readStringPiece(piece));
  EXPECT_EQ(piece.value(), "02.00");
}

// A marker written while a record is open goes out first; were it to define an alias, the entity
// ids of the record, written relative to the definition before, would read back as others.
TEST(AttrLogFormatTest, AMarkerInsideARecordLeavesItsEntityIdsRight) {
  CaptureLog c;
  Ptr<NboAttrLog::Out> out = c.log->out();
  EntityId const owner(0x101, 7000), member(0x103, 7000), other(0x201, 7000);
  out->nextHeaderIs(MsgHeader::scalar(owner, 390));
  *out << TransactToken::begin() << 1 << TransactToken::end();
  out->nextHeaderIs(MsgHeader::memberAdd(owner, 392));
  *out << TransactToken::begin() << String8("Linecard1") << member;
  out->transactionMarkerIs(other, 392, 0, 0);
  *out << TransactToken::end();
  out->transactionMarkerIs(other, 392, 2, 0);  // now other is defined

  FrameContext context;
  std::vector<AttrLogFrame> const frames = framesOf(c.buffer->bytes(), context);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[1].header.entityId, other);
  EXPECT_EQ(frames[2].header, MsgHeader::memberAdd(owner, 392));
  Ptr<NboAttrLog::In> in = new NboAttrLog::In(nullptr);
  in->recordIs(frames[2].kind, frames[2].header, frames[2].body, frames[2].base);
  EXPECT_EQ(in->nextString(), "Linecard1");
  EXPECT_EQ(in->nextEntityId(), member);
  EXPECT_EQ(frames[3].header.entityId, other);
  EXPECT_EQ(context.size(), 2u);  // owner, then other; the member was never a frame's entity
}

// A member add's name goes whole the first time and enters the connection's name table; every
// later string equal to it (a member add of another owner, a delete) goes as its index. Only a
// member add's first value enters, and only a name of at most 64 bytes.
TEST(AttrLogFormatTest, AMemberNameTravelsWholeOnceThenByItsIndex) {
  CaptureLog c;
  Ptr<NboAttrLog::Out> out = c.log->out();
  EntityId const owner(0x101, 7000), card(0x103, 7000);
  std::string const longName(65, 'n');
  auto record = [&](MsgHeader const& h, String8 const& name, bool withId) {
    out->nextHeaderIs(h);
    *out << TransactToken::begin() << name;
    if (withId) *out << EntityId(0x201, 7000);
    *out << TransactToken::end();
  };
  record(MsgHeader::memberDel(owner, 258), "vanillaCoPP", false);  // a delete enters nothing
  record(MsgHeader::memberAdd(owner, 258), "loopGuard", true);     // name 0
  record(MsgHeader::memberAdd(card, 258), "loopGuard", true);
  record(MsgHeader::memberAdd(owner, 258), "vanillaCoPP", true);  // name 1
  record(MsgHeader::memberDel(card, 258), "vanillaCoPP", false);
  record(MsgHeader::memberAdd(owner, 258), String8(longName), true);
  record(MsgHeader::memberDel(owner, 258), String8(longName), false);

  std::vector<AttrLogFrame> frames;
  FrameContext context;
  std::vector<std::string> const lines =
      AttrLogTest::describeAll(c.buffer->bytes(), &frames, &context);
  EXPECT_THAT(lines, ::testing::ElementsAre(
                         "-258 1/0/0/0: 'vanillaCoPP'", "258 1/0/151/0: 'loopGuard' #eid",
                         "258 1/0/151/0: 'loopGuard' #eid", "258 1/0/151/0: 'vanillaCoPP' #eid",
                         "-258 1/0/0/0: 'vanillaCoPP'", "258 1/0/151/0: '" + longName + "' #eid",
                         "-258 1/0/0/0: '" + longName + "'"));
  ASSERT_EQ(frames.size(), 7u);
  auto firstByte = [&](std::size_t i) { return U8(frames[i].body[0]); };
  EXPECT_EQ(firstByte(0), 0x5b);  // whole: 11 bytes
  EXPECT_EQ(firstByte(1), 0x59);  // whole, and entered as name 0
  EXPECT_EQ(firstByte(2), 0xc0);  // name 0
  EXPECT_EQ(firstByte(3), 0x5b);  // the delete did not enter it: whole, entered as name 1
  EXPECT_EQ(firstByte(4), 0xc1);
  EXPECT_EQ(firstByte(5), 0x5f);  // 65 bytes: never entered
  EXPECT_EQ(firstByte(6), 0x5f);
  ASSERT_EQ(context.names().size(), 2u);
  EXPECT_EQ(context.names()[1], "vanillaCoPP");

  // A reader without that table refuses the index.
  Ptr<NboAttrLog::In> in = new NboAttrLog::In(nullptr);
  in->recordIs(frames[2].kind, frames[2].header, frames[2].body, frames[2].base);
  try {
    in->nextString();
    FAIL() << "no exception";
  } catch (AttrLogRecordException const& e) {
    EXPECT_THAT(e.what(), HasSubstr("a name that was not sent before at byte 0"));
  }
}

// The name table holds 1024 names; the writer and the reader agree on each entry as it grows.
TEST(AttrLogFormatTest, TheNameTableHoldsTheFirst1024Names) {
  CaptureLog c;
  Ptr<NboAttrLog::Out> out = c.log->out();
  EntityId const owner(0x101, 7000);
  std::size_t const names = AttrLogFormat::kMaxNames + 6;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < names; ++i) {
      out->nextHeaderIs(MsgHeader::memberAdd(owner, 392));
      *out << TransactToken::begin() << format("Linecard%zu", i) << EntityId(0x201, 7000)
           << TransactToken::end();
    }
  }
  std::string_view bytes = c.buffer->bytes();
  FrameContext context;
  std::size_t frame = 0, byIndex = 0;
  while (!bytes.empty()) {
    AttrLogFrame f;
    std::string error;
    ASSERT_EQ(parseFrame(bytes, &f, &error, &context), FrameParse::ok) << error;
    Ptr<NboAttrLog::In> in = new NboAttrLog::In(nullptr);
    in->recordIs(f.kind, f.header, f.body, f.base, f.names);
    if (in->nextTag() == AttrLogFormat::kNameTag) ++byIndex;
    ASSERT_EQ(in->nextString(), format("Linecard%zu", frame % names)) << frame;
    bytes.remove_prefix(f.size);
    ++frame;
  }
  EXPECT_EQ(frame, 2 * names);
  EXPECT_EQ(byIndex, AttrLogFormat::kMaxNames);  // the second round, but for the last six
  EXPECT_EQ(context.names().size(), AttrLogFormat::kMaxNames);
}

// The lead byte of a value holds numbers up to 14 itself; from 15 on a varint follows. Both read
// back; a number written as a varint although it would fit is accepted too.
TEST(AttrLogFormatTest, SmallNumbersShareTheirValuesLeadByte) {
  struct Case {
    int value;
    std::string bytes;
  } const cases[] = {
      {0, std::string("\x20", 1)}, {7, "\x2e"}, {-7, "\x2d"}, {-8, "\x2f\x0f"},
      {100, "\x2f\x81\x48"},
  };
  for (Case const& k : cases) {
    CaptureLog c;
    Ptr<NboAttrLog::Out> out = c.log->out();
    out->nextHeaderIs(MsgHeader::scalar(EntityId(3, 1), 258));
    *out << TransactToken::begin() << k.value << TransactToken::end();
    AttrLogFrame frame;
    Ptr<NboAttrLog::In> in = readFrame(c.buffer->bytes(), &frame);
    EXPECT_EQ(std::string(frame.body), k.bytes) << k.value;
    EXPECT_EQ(in->nextint(), k.value);
  }
  Ptr<NboAttrLog::In> in = new NboAttrLog::In(nullptr);
  in->recordIs(AttrLogFormat::kRecordFrame, MsgHeader{}, std::string_view("\x3f\x05\x4f\x01", 4));
  EXPECT_EQ(in->nextU32(), 5u);
  EXPECT_TRUE(in->nextbool());
  in->recordIs(AttrLogFormat::kRecordFrame, MsgHeader{}, "\x42");
  EXPECT_THROW(in->nextbool(), AttrLogRecordException);
  in->recordIs(AttrLogFormat::kRecordFrame, MsgHeader{}, "\x41");
  EXPECT_THROW(in->nextU32(), AttrLogRecordException);  // a bool is no number
  // A bound reached refuses a value that shares its lead byte as it does any other.
  in->recordIs(AttrLogFormat::kRecordFrame, MsgHeader{}, "\x21\x31\x41");
  {
    ConnectionInSizeAnchor const bound(in, 1);
    EXPECT_EQ(in->nextint(), -1);
    EXPECT_THROW(in->nextU32(), AttrLogRecordException);
    EXPECT_THROW(in->nextbool(), AttrLogRecordException);
  }
  EXPECT_EQ(in->nextU32(), 1u);
  EXPECT_TRUE(in->nextbool());
  in->recordIs(AttrLogFormat::kRecordFrame, MsgHeader{}, "\x64");  // relative to no definition
  EXPECT_THROW(in->nextEntityId(), AttrLogRecordException);
}

// A run of changes to one entity has the shortest headers: the lead byte, the length and the
// attribute unless it is the frame before's. Every such frame reads back as written, and one cut
// anywhere leaves the reader waiting for more, its state untouched.
TEST(AttrLogFormatTest, AnEntitysRunOfChangesReadsBackWholeAndAtEveryCut) {
  CaptureLog c;
  Ptr<NboAttrLog::Out> out = c.log->out();
  EntityId const e(0x101, 7000), other(0x103, 7000);
  struct Case {
    MsgHeader header;
    std::size_t fill;         // bytes of the string value, 0: an int value 3
    std::string headerBytes;  // "": not looked at
  } const cases[] = {
      {MsgHeader::scalar(e, 258), 0, ""},                      // defines alias 0
      {MsgHeader::scalar(e, 258), 0, "\x91\x01"},              // the entity and attribute before
      {MsgHeader::scalar(e, 5), 0, "\x11\x01\x0a"},            // an attribute in one byte
      {MsgHeader::boolScalar(e, 258), 0, "\x12\x01\x84\x04"},  // in two bytes
      {MsgHeader::memberDel(e, 258), 0, "\x11\x01\x84\x03"},
      {MsgHeader::scalar(e, 10000), 0, "\x11\x01\x81\x9c\x20"},            // in three
      {MsgHeader::scalar(e, 10000), 125, "\x91\x7f"},                      // a body of 127 bytes
      {MsgHeader::scalar(e, 10000), 126, std::string("\x91\x81\x00", 3)},  // of 128
      {MsgHeader::memberAdd(e, 258), 3, "\x13\x04\x84\x04"},
      {MsgHeader::scalar(other, 258), 0, ""},  // defines alias 1
      {MsgHeader::scalar(e, 258), 0,
       std::string("\x81\x01\x00", 3)},        // alias 0, the attribute before
      {MsgHeader{e, 258, 1, 0, 0, 1}, 0, ""},  // header values of its own
  };
  std::vector<std::size_t> ends;
  for (Case const& k : cases) {
    out->nextHeaderIs(k.header);
    *out << TransactToken::begin();
    if (k.fill == 0) {
      *out << 3;
    } else {
      *out << String8(std::string(k.fill, 'x').c_str());
    }
    *out << TransactToken::end();
    ends.push_back(c.buffer->bytes().size());
  }
  std::string const bytes = c.buffer->bytes();
  FrameContext context;
  std::size_t at = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string_view const frameBytes = std::string_view(bytes).substr(at, ends[i] - at);
    std::string error;
    AttrLogFrame frame;
    for (std::size_t cut = 0; cut < frameBytes.size(); ++cut) {
      FrameContext copy = context;
      ASSERT_EQ(parseFrame(frameBytes.substr(0, cut), &frame, &error, &copy), FrameParse::needMore)
          << "frame " << i << " cut at " << cut;
      ASSERT_EQ(copy.size(), context.size());
    }
    ASSERT_EQ(parseFrame(frameBytes, &frame, &error, &context), FrameParse::ok)
        << "frame " << i << ": " << error;
    Case const& k = cases[i];
    EXPECT_EQ(frame.header, k.header) << "frame " << i;
    EXPECT_EQ(frame.size, frameBytes.size()) << "frame " << i;
    if (!k.headerBytes.empty()) {
      EXPECT_EQ(frameBytes.substr(0, frame.headerSize), k.headerBytes) << "frame " << i;
    }
    Ptr<NboAttrLog::In> in = new NboAttrLog::In(nullptr);
    in->recordIs(frame.kind, frame.header, frame.body, frame.base, &context.names());
    if (k.fill == 0) {
      EXPECT_EQ(in->nextint(), 3) << "frame " << i;
    } else {
      EXPECT_EQ(in->nextString().length(), k.fill) << "frame " << i;
    }
    EXPECT_EQ(in->bytesLeft(), 0u) << "frame " << i;
    at = ends[i];
  }
  // The member add's name entered both tables; the entity and the attribute are the frame
  // before's.
  EXPECT_EQ(context.names().size(), 1u);
  out->nextHeaderIs(MsgHeader::scalar(e, 258));
  *out << TransactToken::begin() << String8("xxx") << TransactToken::end();
  EXPECT_EQ(c.buffer->bytes().substr(bytes.size()), "\x91\x01\xc0");
}

// A memory pair's end puts a change's frame together in its peer's received bytes; that peer
// receives exactly what a capture of the same records holds: bodies short and long, the usual
// headers and the general ones, while the peer reads a record (its input lent: held apart, then
// joined in order) and while its queue grows. A closed pair takes nothing more.
TEST(AttrLogFormatTest, AMemoryPeerReceivesTheBytesACaptureHolds) {
  EntityId const e(0x101, 7000), other(0x103, 7000);
  auto writeAll = [&](NboAttrLog::Out& out, auto&& between) {
    auto record = [&](MsgHeader const& h, std::size_t fill) {
      out.nextHeaderIs(h);
      out << TransactToken::begin();
      if (fill == 0) {
        out << 3;
      } else {
        out << String8(std::string(fill, 'y').c_str());
      }
      out << TransactToken::end();
    };
    std::size_t const fills[] = {0, 1, 14, 15, 40, 125, 126, 300};
    for (int round = 0; round < 3; ++round) {
      between(round);
      for (std::size_t fill : fills) record(MsgHeader::scalar(e, 258), fill);
      record(MsgHeader::scalar(e, 10000), 0);
      record(MsgHeader::scalar(other, 258), 0);
      record(MsgHeader::memberAdd(e, 258), 5);
      record(MsgHeader{e, 258, 1, 0, 0, 1}, 0);
    }
    between(3);
    for (int i = 0; i < 3000; ++i) record(MsgHeader::scalar(e, 258 + (i & 1)), std::size_t(i % 3));
  };
  CaptureLog c;
  writeAll(*c.log->out(), [](int) {});
  auto const ends = MemoryConnection::pair(1u << 24, 1u << 24);
  Ptr<MemoryConnection> const a = ends.first, b = ends.second;
  Ptr<NboAttrLog> log = new NboAttrLog(a);
  writeAll(*log->out(), [&](int round) { b->inputLentIs(round == 1); });
  EXPECT_FALSE(b->isInputLent());
  ASSERT_EQ(b->received().size(), c.buffer->bytes().size());
  EXPECT_TRUE(b->received() == c.buffer->bytes());
  std::size_t const had = b->received().size();
  EXPECT_EQ(a->freeSpace(), (1u << 24) - had);
  EXPECT_EQ(log->out()->freeSpace(), a->freeSpace());
  a->close("test over");
  EXPECT_EQ(log->out()->freeSpace(), 0u);
  Ptr<NboAttrLog::Out> out = log->out();
  out->nextHeaderIs(MsgHeader::scalar(e, 258));
  *out << TransactToken::begin() << 4 << TransactToken::end();
  EXPECT_EQ(b->received().size(), had);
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
  FrameContext aliases;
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
  // The last id was defined after the restart: named by its alias in one byte, after the lead
  // byte and the length; the attribute is the frame before's.
  EXPECT_EQ(lastHeader, 1u + 1u + 1u);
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
  FrameContext aliases;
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

// Records are read where they arrived. A handler that, while one is applied, makes the peer write
// more (here: large labels, so the receiving buffer would have to grow) and asks the log for its
// input again gets nothing at once; what arrived meanwhile is applied next, in order.
TEST_F(AttrLogPairTest, WhatArrivesWhileARecordIsAppliedComesNextInOrder) {
  Ptr<Gauge> g = new Gauge("g1");
  bind(g.ptr())->doSerializeOrphan();
  pump();
  struct Echo : Gauge::NotifieeConst {
    void onLevel() override {
      Gauge const* replica = static_cast<Gauge const*>(notifier());
      levels.push_back(replica->level());
      if (replica->level() >= 3) return;
      for (int i = 0; i < 4; ++i) source->labelIs(String8(std::string(9000, char('a' + i))));
      source->levelIs(replica->level() + 1);
      handledInside += log->processInput();
    }
    Gauge* source = nullptr;
    NboAttrLog* log = nullptr;
    std::vector<int> levels;
    std::size_t handledInside = 0;
  };
  Ptr<Echo> echo = new Echo;
  echo->source = g.ptr();
  echo->log = replicaLog.ptr();
  echo->notifierIs(replica());
  echo->isRegisteredNotifieeIs(true);
  g->levelIs(1);
  pump();
  EXPECT_EQ(echo->levels, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(echo->handledInside, 0u);
  EXPECT_EQ(replica()->label(), String8(std::string(9000, 'd')));
  EXPECT_EQ(replicaLog->recordErrors(), 0u);
  EXPECT_TRUE(replicaLog->connection()->received().empty());
}

// A handler that drops the last reference to the log handing out its record (a follower that
// moves to another connection) ends the log when the call is done, not under the record; the
// records behind it are not handed out.
TEST_F(AttrLogPairTest, AHandlerThatDropsItsLogEndsItAfterTheRecord) {
  Ptr<Gauge> g = new Gauge("g1");
  bind(g.ptr())->doSerializeOrphan();
  pump();
  Ptr<Gauge> const kept = replica();
  struct Dropper : Gauge::NotifieeConst {
    void onLevel() override {
      levels.push_back(static_cast<Gauge const*>(notifier())->level());
      if (levels.back() == 2) *log = nullptr;
    }
    Ptr<NboAttrLog>* log = nullptr;
    std::vector<int> levels;
  };
  Ptr<Dropper> dropper = new Dropper;
  dropper->log = &replicaLog;
  dropper->notifierIs(kept.ptr());
  dropper->isRegisteredNotifieeIs(true);
  g->levelIs(1);
  g->levelIs(2);
  g->levelIs(3);
  NboAttrLog* const log = replicaLog.ptr();
  EXPECT_EQ(log->processInput(), 2u);
  EXPECT_EQ(replicaLog, nullptr);
  EXPECT_EQ(dropper->levels, (std::vector<int>{1, 2}));
  EXPECT_EQ(kept->level(), 2);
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
  // Turns one good record frame (not the connection's first: no version byte in front) into the
  // bytes a peer sends after it.
  std::string (*damage)(std::string frame);
  char const* message;
};

// A connection's first frame: the version byte, then a frame that defines its entity's alias by
// its words: lead, length, the two words, the attribute, the body.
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
  std::string const damaged = GetParam().damage(frame.substr(1));
  // A good frame first: it is handled, and the damage is reported after its bytes.
  a->send(frame.data(), frame.size());
  a->send(damaged.data(), damaged.size());
  if (damaged.size() < frame.size() - 1) a->close("gone");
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
    ::testing::Values(
        DamageCase{"Kind",
                   [](std::string f) {
                     f[0] = char((f[0] & 0xf0) | 10);
                     return f;
                   },
                   "unknown frame kind"},
        DamageCase{"EntityForm",
                   [](std::string f) {
                     f[0] = char((f[0] & 0x0f) | 0x70);
                     return f;
                   },
                   "unknown entity form"},
        DamageCase{"Oversized",
                   [](std::string f) {
                     // 3 << 14: 49152
                     return f.substr(0, 1) + "\x83\x80" + std::string(1, '\0') + f.substr(2);
                   },
                   "above the message size"},
        DamageCase{"UndefinedAlias",
                   [](std::string f) {
                     // Entity form 0, alias 5, in place of the two words.
                     return std::string(1, char(f[0] & 0x8f)) + f[1] + "\x05" + f.substr(4);
                   },
                   "alias that was not defined"},
        DamageCase{
            "OverlongNumber",
            [](std::string f) { return f.substr(0, 2) + std::string(6, char(0xff)) + f.substr(2); },
            "overlong number"},
        DamageCase{"NumberAbove32Bits",
                   [](std::string f) {
                     // Five groups whose first holds more than the top four bits.
                     return f.substr(0, 2) + std::string("\x90\x80\x80\x80\x00", 5) + f.substr(2);
                   },
                   "overlong number"},
        DamageCase{"Truncated", [](std::string f) { return f.substr(0, f.size() - 1); },
                   "truncated record"}),
    [](auto const& param) { return std::string(param.param.name); });

// The version comes once, in front of a direction's first frame; a reader refuses another by
// name before it reads anything.
TEST(AttrLogDamageTest, AnotherFormatVersionIsRefusedByName) {
  auto [a, b] = MemoryConnection::pair();
  Ptr<NboAttrLog> reader = new NboAttrLog(b);
  std::string stream = goodFrame();
  stream[0] = 3;  // the format before: a version byte in front of every frame
  a->send(stream.data(), stream.size());
  EXPECT_EQ(reader->processInput(), 0u);
  EXPECT_EQ(reader->recordErrors(), 1u);
  EXPECT_THAT(reader->lastError().charPtr(), HasSubstr("format version 3 (this reader knows 4)"));
  EXPECT_THAT(reader->lastError().charPtr(), HasSubstr("byte offset 0"));
}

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
