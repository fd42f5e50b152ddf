// readHeaders over any bytes, in both forms its callers use: a stored record (examined to its own
// length) and a hardware buffer (65537 zero-filled bytes examined to 65536). The decoder must give
// the same verdict and the same major each time, since both are the one field walk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "HwEpoch/prefdl/HardwareReader.h"
#include "HwEpoch/prefdl/PrefdlReader.h"

namespace {

void checkAgreement(const char* text, int length) {
  int major = 0;
  const int result = HwEpoch::readHeaders(text, length, &major);
  if (result != 0 && result != -1) std::abort();
  const HwEpoch::PrefdlDecoding decoded =
      HwEpoch::decodePrefdl(std::string_view(text, static_cast<std::size_t>(length)));
  if (decoded.ok() != (result == 0)) std::abort();
  if (result == 0 && decoded.hwEpochMajor() != major) std::abort();
  if (!decoded.ok() && decoded.fault->reason.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > static_cast<std::size_t>(HwEpoch::kPrefdlReadLength)) return 0;

  // Exactly the record and its terminating zero, so that a read past them is caught.
  auto stored = std::make_unique<char[]>(size + 1);
  if (size > 0) std::memcpy(stored.get(), data, size);
  stored[size] = '\0';
  checkAgreement(stored.get(), static_cast<int>(size));

  auto hardware = std::make_unique<char[]>(HwEpoch::kPrefdlBufferSize);
  std::memset(hardware.get(), 0, HwEpoch::kPrefdlBufferSize);
  if (size > 0) std::memcpy(hardware.get(), data, size);
  checkAgreement(hardware.get(), HwEpoch::kPrefdlReadLength);
  return 0;
}
