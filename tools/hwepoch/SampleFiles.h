// The files of the sample chassis, built into the program: the build generates their definition
// from examples/chassis (see this folder's CMakeLists.txt), so `hwepoch status` works from any
// folder and after installation.
//
// Ownership: static data that lives until the process ends. Threads: read-only; any.
#pragma once

#include <cstddef>

namespace HwEpochTool {

struct SampleFile {
  char const* name;
  unsigned char const* bytes;
  std::size_t size;
};

// Every regular file of the sample folder, in name order; Store.cpp applies the store's rules.
extern SampleFile const kSampleFiles[];
extern std::size_t const kSampleFileCount;

}  // namespace HwEpochTool
