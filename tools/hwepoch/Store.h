// The prefdl store as the tool finds it: a folder with one file per card (the file name is the
// card's name, the contents its record), or the sample chassis built into the program.
//
// A record file may end with one line break ("\n" or "\r\n"), as an editor leaves it: that one
// break is not part of the record, any further one is. Entries whose names begin with a dot
// (editor and version-control files) or with "README" are not cards and are skipped; every other
// entry must be a readable regular file (or a link to one), or the whole store is refused, so a
// card never goes missing in silence.
//
// Ownership: the functions return values the caller owns. Threads: any; they read the file system
// and standard input only.
#pragma once

#include <string>
#include <vector>

namespace HwEpochTool {

struct StoreRecord {
  std::string card;
  std::string record;
};

// In card-name order (byte order: Linecard10 before Linecard2).
using Store = std::vector<StoreRecord>;

// Reads every card entry of the folder. Throws InputError, naming the folder or the entry and the
// system's reason, when the folder or one of its card entries cannot be read.
Store loadStoreDirectory(std::string const& dir);

// The sample chassis of examples/chassis, as it was when the program was built; the same rules
// apply to its files as to a folder's.
Store sampleStore();

// The record held in the file at `path` (which may also be a pipe), or on standard input for "-",
// without its one trailing line break. Throws InputError when it cannot be read, a folder
// included.
std::string readRecordFile(std::string const& path);

}  // namespace HwEpochTool
