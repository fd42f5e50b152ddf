// Test helper: prefdl records made to order.
//
// Threads: any.
#pragma once

#include <string>

namespace HwEpochTest {

// A version-3 record (header "0003") with one hardware-epoch field holding `epoch` ("01.05").
inline std::string recordWithEpoch(std::string const& epoch) {
  return "0003"
         "21"
         "0003"
         "abc"
         "11"
         "0005" +
         epoch + "00";
}

}  // namespace HwEpochTest
