// Uses the installed headers and libraries the way a host component would.
#include <HwEpoch/HwEpoch.h>

#include <iostream>

int main() {
  HwEpoch::Status::Ptr status = HwEpoch::statusFactory("status");
  status->cardIs("Linecard1")->hwEpochIs("01.00");
  status->doCalculateSystemEpoch();
  std::cout << status->systemHwEpoch() << " " << status->tableMapSize() << "\n";
  return status->systemHwEpoch() == Kiv::String8("01.00") ? 0 : 1;
}
