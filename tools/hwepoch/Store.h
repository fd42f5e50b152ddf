// The prefdl store as the tool finds it: a folder with one file per card (the file name is the
// card's name, the contents its record), or the sample chassis built into the program.
//
// A record file may end with one line break ("\n" or "\r\n"), as an editor leaves it: that one
// break is not part of the record, any further one is. Entries whose names begin with a dot
// (editor and version-control files) or with "README" are not cards and are skipped; every other
// entry is a card, and must be a readable regular file of the store's own: a symbolic link (to
// anywhere), a folder, a FIFO or a device is refused as that card's entry, with the reason, and
// never read. So a card never goes missing in silence, and one bad entry costs only its card.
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
  // Why the entry could not be read ("cannot read <path>: <reason>"); empty when it was, and
  // `record` holds its record.
  std::string problem;
};

// In card-name order (byte order: Linecard10 before Linecard2).
using Store = std::vector<StoreRecord>;

// Reads every card entry of the folder; an entry that cannot be read, or is too large, is kept
// with its problem. Throws InputError, naming the folder and the system's reason, when the
// folder cannot be read.
Store loadStoreDirectory(std::string const& dir);

// The sample chassis of examples/chassis, as it was when the program was built; the same rules
// apply to its files as to a folder's.
Store sampleStore();

// The record held in the file at `path` (which may also be a pipe), or on standard input for "-",
// without its one trailing line break. Throws InputError when it cannot be read, a folder
// included, or holds more than a record may.
std::string readRecordFile(std::string const& path);

}  // namespace HwEpochTool
