// The capture of a Status's full state: it decodes without damage, and a follower fed with it
// builds the same state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "Capture.h"
#include "HwEpoch/Replica.h"
#include "StateLines.h"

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
