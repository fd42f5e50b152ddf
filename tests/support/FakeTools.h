// Test helpers for the hardware path: files written by the test (fake tools, records, a kernel
// command line) and the MD5 digest the tool table expects of a fake tool's contents.
#pragma once

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "HwEpoch/prefdl/HardwareReader.h"

namespace HwEpochTest {

inline void writeFile(std::filesystem::path const& path, std::string const& contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

inline HwEpoch::Md5Digest md5Of(std::string const& contents) {
  HwEpoch::Md5Digest digest{};
  unsigned int length = 0;
  EVP_Digest(contents.data(), contents.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

}  // namespace HwEpochTest
