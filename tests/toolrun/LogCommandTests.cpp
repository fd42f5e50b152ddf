// `hwepoch log`: a capture written by the test is printed record by record, with the registry's
// attribute names, as text and as JSON lines; a damaged capture keeps the records before the
// damage and names its offset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "Kiv/attrlog/NboAttrLog.h"
#include "ToolRun.h"

using namespace Kiv;
using ::testing::HasSubstr;
using ToolRun::runTool;

namespace {

// A Status announced, its variant set, a card added and the card's epoch set.
std::string sampleCapture() {
  Ptr<BufferConnection> buffer = new BufferConnection;
  Ptr<NboAttrLog> log = new NboAttrLog(buffer);
  NboAttrLog::Out& out = *log->out();
  EntityId const status(7, 1), card(9, 1);
  out.nextHeaderIs(MsgHeader::create());
  out << TransactToken::begin();
  out.currentPayloadSectionIs(1);
  out << TypeId("HwEpoch::Status") << TypeId("HwEpoch::StatusBase");
  out.currentPayloadSectionIs(3);
  out << String8("status");
  out.currentPayloadSectionIs(4);
  out << status << TransactToken::end();
  out.nextHeaderIs(MsgHeader::scalar(status, 390));
  out << TransactToken::begin() << 2 << TransactToken::end();
  out.transactionMarkerIs(status, 392, 0, 0);
  out.nextHeaderIs(MsgHeader::memberAdd(status, 392));
  out << TransactToken::begin() << String8("Linecard3") << card << TransactToken::end();
  out.transactionMarkerIs(status, 392, 2, 0);
  String8 const epoch("01.00");
  String8::IteratorConst pos = epoch.begin();
  out.nextHeaderIs(MsgHeader::scalar(card, 386));
  out << TransactToken::begin();
  out.writeStringPiece(epoch, pos);
  out << TransactToken::end();
  out.nextHeaderIs(MsgHeader::boolScalar(status, 402));
  out << TransactToken::begin() << false << TransactToken::end();
  return buffer->bytes();
}

TEST(LogCommandTest, PrintsEveryRecordWithItsAttributeName) {
  ToolRun::ScratchDir dir;
  ToolRun::writeFileText(dir.file("capture"), sampleCapture());
  ToolRun::Result const r = runTool("log '" + dir.file("capture") + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::istringstream lines(r.out);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  ASSERT_EQ(all.size(), 7u) << r.out;
  EXPECT_THAT(all[0], HasSubstr("@0 create entity 1.0 attribute 136 header 1,0,0,0: [1], "
                                "HwEpoch::Status, HwEpoch::StatusBase, [3], 'status', [4], #7.1"));
  EXPECT_THAT(all[1], HasSubstr("value entity 7.1 attribute 390 (swiVariant) header 1,0,0,0: 2"));
  EXPECT_THAT(all[2], HasSubstr("transaction open entity 7.1 attribute 392 (card) count 0"));
  EXPECT_THAT(all[3], HasSubstr("member add entity 7.1 attribute 392 (card) header 1,0,151,0: "
                                "'Linecard3', #9.1"));
  EXPECT_THAT(all[4], HasSubstr("transaction close"));
  // The member's type comes from the owner's collection: its attribute is named too.
  EXPECT_THAT(all[5], HasSubstr("value entity 9.1 attribute 386 (hwEpoch) header 1,0,0,0: "
                                "piece(0+5/5)'01.00'"));
  EXPECT_THAT(all[6], HasSubstr("bool value entity 7.1 attribute 402 (serviceAclEnabled) header "
                                "0,1,0,0: false"));
}

TEST(LogCommandTest, JsonLinesCarryTheSameFacts) {
  ToolRun::ScratchDir dir;
  ToolRun::writeFileText(dir.file("capture"), sampleCapture());
  ToolRun::Result const r = runTool("log --json -", dir.file("capture"));
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::vector<nlohmann::json> records;
  while (std::getline(lines, line)) records.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(records.size(), 7u);
  EXPECT_EQ(records[1]["name"], "swiVariant");
  EXPECT_EQ(records[1]["values"][0]["type"], "int");
  EXPECT_EQ(records[1]["values"][0]["value"], 2);
  EXPECT_EQ(records[2]["kind"], "transaction open");
  EXPECT_EQ(records[3]["header"]["secondWord"], 151);
  EXPECT_EQ(records[5]["values"][0]["total"], 5);
  EXPECT_EQ(records[6]["values"][0]["value"], false);
}

TEST(LogCommandTest, ADamagedCaptureKeepsTheRecordsBeforeItAndNamesTheOffset) {
  std::string const good = sampleCapture();
  ToolRun::ScratchDir dir;
  struct Case {
    std::string bytes;
    char const* message;
  };
  // The second record starts after the create record; damage its lead byte (a frame code no
  // format has), or cut the capture inside the last record.
  AttrLogFrame first;
  std::string why;
  ASSERT_EQ(parseFrame(good, &first, &why), FrameParse::ok) << why;
  std::size_t const second = first.size;
  std::string damaged = good;
  damaged[second] = char((damaged[second] & 0xf0) | 0x0a);
  for (Case const& c : {Case{damaged, "damaged record at byte offset"},
                        Case{good.substr(0, good.size() - 3), "truncated record at byte offset"}}) {
    ToolRun::writeFileText(dir.file("capture"), c.bytes);
    ToolRun::Result const r = runTool("log '" + dir.file("capture") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_THAT(r.out, HasSubstr("@0 create"));
  }
  ToolRun::Result const cut = runTool("log '" + dir.file("capture") + "'");
  EXPECT_THAT(cut.out, HasSubstr("transaction close"));  // all but the cut record
  ToolRun::Result const missing = runTool("log '" + dir.file("nothing") + "'");
  EXPECT_EQ(missing.status, 2);
  EXPECT_THAT(missing.err, HasSubstr("cannot read"));
}

// A capture cut at a record boundary is whole frame by frame, yet cut short when it stops inside a
// transaction: the markers opened and not closed are named.
TEST(LogCommandTest, ACaptureThatEndsInsideOpenTransactionsIsReportedAsCutShort) {
  Ptr<BufferConnection> buffer = new BufferConnection;
  Ptr<NboAttrLog> log = new NboAttrLog(buffer);
  NboAttrLog::Out& out = *log->out();
  std::string const announce = sampleCapture();
  EntityId const status(7, 1);
  out.transactionMarkerIs(status, 258, 0, 0);
  out.transactionMarkerIs(status, 392, 0, 0);
  out.transactionMarkerIs(status, 258, 1, 0);  // aborted: no longer open
  out.transactionMarkerIs(status, 392, 0, 0);
  out.transactionMarkerIs(status, 258, 0, 0);
  // The markers come from a log of their own: without its version byte they read on after the
  // announce (the first defines the next alias, the others name the entity of the frame before).
  std::string const cutShort = announce + buffer->bytes().substr(1);
  ToolRun::ScratchDir dir;
  ToolRun::writeFileText(dir.file("capture"), cutShort);
  ToolRun::Result const r = runTool("log '" + dir.file("capture") + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("ends inside 2 open transactions: attribute 392 (card) of entity "
                               "7.1 opened at byte offset"));
  EXPECT_THAT(r.err, HasSubstr(", attribute 258 (feature) of entity 7.1"));
  EXPECT_THAT(r.out, HasSubstr("transaction abort"));
  ToolRun::writeFileText(dir.file("whole"), announce);
  EXPECT_EQ(runTool("log '" + dir.file("whole") + "'").status, 0);
}

}  // namespace
