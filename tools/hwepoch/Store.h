// The prefdl store as the tool finds it: a folder with one file per card (the file name is the
// card's name, the contents its record), or the sample chassis built into the program.
//
// A record file may end with one line break ("\n" or "\r\n"), as an editor leaves it: that one
// break is not part of the record, any further one is. Entries whose names begin with a dot
// (editor and version-control files) or with "README" are not cards and are skipped; every other
// entry must be a readable regular file (or a link to one), or the whole store is refused, so a
// card never goes missing in silence.
//
// A record file holds at most kMaxRecordFileSize bytes (1 MiB, beside its one line break): the
// hardware gives at most 64 KiB, and a store record may be larger, but a file beyond that limit
// (a device such as /dev/zero, a huge sparse file) is refused, naming it, before it is read whole.
//
// Ownership: the functions return values the caller owns. Threads: any; they read the file system
// and standard input only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace HwEpochTool {

inline constexpr std::size_t kMaxRecordFileSize = 1024 * 1024;

struct StoreRecord {
  std::string card;
  std::string record;
  std::string source;  // where it came from, for messages: "file <path>" or the sample chassis
};

// In card-name order (byte order: Linecard10 before Linecard2).
using Store = std::vector<StoreRecord>;

// Reads every card entry of the folder. Throws InputError, naming the folder or the entry and the
// system's reason, when the folder or one of its card entries cannot be read or is too large.
Store loadStoreDirectory(std::string const& dir);

// The sample chassis of examples/chassis, as it was when the program was built; the same rules
// apply to its files as to a folder's.
Store sampleStore();

// The record held in the file at `path` (which may also be a pipe), or on standard input for "-",
// without its one trailing line break. Throws InputError when it cannot be read, a folder
// included, or holds more than a record may.
std::string readRecordFile(std::string const& path);

}  // namespace HwEpochTool
