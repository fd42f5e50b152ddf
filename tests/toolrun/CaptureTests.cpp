// The capture of a Status's full state: it decodes without damage, and a follower fed with it
// builds the same state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "Capture.h"
#include "HwEpoch/replication/Replica.h"
#include "StateLines.h"
#include "ToolRun.h"

namespace {

TEST(CaptureTest, AFollowerFedWithTheCaptureHasTheSameState) {
  HwEpoch::Status::Ptr status = HwEpoch::statusFactory("status");
  HwEpoch::PrefdlDir::Ptr dir = new HwEpoch::PrefdlDir("prefdl");
  dir->prefdlIs("Linecard1", "000303000ASN24110011040008LC48X-R111000501.0000");
  dir->prefdlIs("Linecard2", "000303000ASN24220022040008LC36Q-R211000502.0000");
  status->doInsertCardStatus("Linecard1", "", dir);
  status->doInsertCardStatus("Linecard2", "", dir);
  status->swiFlavorIs("LAB");
  std::string const capture = HwEpochTool::statusCapture(status);

  std::ostringstream printed;
  std::string error;
  EXPECT_TRUE(HwEpochTool::printCapture(printed, capture, false, &error)) << error;
  EXPECT_THAT(printed.str(), ::testing::HasSubstr("(swiFlavor)"));

  auto [a, b] = Kiv::MemoryConnection::pair();
  HwEpoch::ReplicaFollower follower;
  follower.attach(new Kiv::NboAttrLog(b));
  a->send(capture.data(), capture.size());
  follower.poll();
  ASSERT_TRUE(follower.replica());
  EXPECT_EQ(follower.log()->recordErrors(), 0u);
  EXPECT_EQ(HwEpochTool::stateLinesOf(*follower.replica()), HwEpochTool::stateLinesOf(*status));
  EXPECT_EQ(follower.replica()->cardSize(), 2u);
}

}  // namespace

// `hwepoch status --stream FILE` writes the capture of the Status it reports; `hwepoch log`
// reads it back whole. A file that cannot be written is an error that leaves nothing behind.
TEST(CaptureTest, StatusStreamWritesACaptureThatLogPrints) {
  ToolRun::ScratchDir scratch;
  std::string const file = scratch.file("capture");
  ToolRun::Result const status =
      ToolRun::runTool("status Linecard1 Linecard2 --stream '" + file + "'");
  ASSERT_EQ(status.status, 0) << status.err;
  ToolRun::Result const log = ToolRun::runTool("log '" + file + "'");
  EXPECT_EQ(log.status, 0) << log.err;
  EXPECT_THAT(log.out, ::testing::HasSubstr("HwEpoch::Status"));
  EXPECT_THAT(log.out, ::testing::HasSubstr("'Linecard2'"));
  EXPECT_THAT(log.out, ::testing::HasSubstr("(systemHwEpoch)"));

  std::string const unwritable = scratch.file("no/such/folder/capture");
  ToolRun::Result const refused = ToolRun::runTool("status --stream '" + unwritable + "'");
  EXPECT_EQ(refused.status, 2);
  EXPECT_THAT(refused.err, ::testing::HasSubstr("cannot write " + unwritable));
}
