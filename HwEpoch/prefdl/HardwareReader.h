// The hardware prefdl readers: the tool table and its digest check, the kernel command line probes,
// and `getPrefdlFromHardware`, which runs a reading tool into a temporary file and reads the record
// from it.
//
// The library never touches the hardware: one of two external tools writes the record. Before a
// tool may run, each of the three tool files (flashrom, romgrab, tagreader, in that order) must
// have the MD5 digest the deployment expects; the caller checks that with `checkToolTable` before
// it calls `getPrefdlFromHardware`. Which tool runs depends on a probe of the kernel command line
// for "platform=tarn": tagreader when it is there, romgrab otherwise. The messages these functions
// print go to standard output with printf and are flushed at once, so they keep their order with
// the tools' own output; nothing here traces.
//
// Settings: the tool table (defaults from the build's deployment options, or read at run time from
// a tool table file; a row whose digest was left empty or is not 32 hexadecimal digits matches no
// file, so a build made without digests never runs a tool), the kernel command line path (default
// "/proc/cmdline"), the temporary file template (default "/tmp/veltorXXXXXX") and the time limit
// of every shell command (default kDefaultToolTimeLimit). A setting that ends up in a shell command
// is written there as it is when it is one plain word, and single-quoted otherwise, so no value can
// change what the command does; the setters refuse values that could (see each setter) and raise
// `Kiv::RangeException` for them, keeping the setting as it was.
//
// Ownership: the caller owns the record buffer; the settings are process-wide values owned here.
//
// Threads: the hardware functions block the calling thread while the shell runs; calls from
// several threads use different temporary files. The settings are not locked: change them only
// while no hardware function runs (at program start, in tests).
//
// Typical use (card insertion):
//   if (auto failure = HwEpoch::checkToolTable()) { /* trace failure->path; refuse */ }
//   char buffer[HwEpoch::kPrefdlBufferSize];
//   if (HwEpoch::getPrefdlFromHardware(buffer) < 0) { /* refuse */ }
//   HwEpoch::readHeaders(buffer, HwEpoch::kPrefdlReadLength, &major);
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace HwEpoch {

// The record buffer: at most kPrefdlReadLength bytes receive data, so the last byte always stays
// zero and the buffer is always a terminated text.
inline constexpr int kPrefdlReadLength = 65536;
inline constexpr int kPrefdlBufferSize = kPrefdlReadLength + 1;

// Every setting that enters a shell command is held to this length once single-quoted, so that
// the longest command fits the 1024-byte command buffer.
inline constexpr std::size_t kMaxQuotedSettingLength = 480;

// How long a probe or a reading tool may run before it is killed: a healthy tool reads a record
// in well under a second, a hung one must not block card insertion for ever.
inline constexpr std::chrono::milliseconds kDefaultToolTimeLimit{30000};

// A tool table file is a settings file: one this long or longer is refused unread.
inline constexpr std::size_t kMaxToolTableFileSize = 64 * 1024;

using Md5Digest = std::array<unsigned char, 16>;

// Rows of the tool table, in table order.
enum ToolRow : std::size_t { kFlashromRow = 0, kRomgrabRow = 1, kTagreaderRow = 2 };

struct ToolEntry {
  std::string path;
  // The digest the file's contents must have; none means no file matches.
  std::optional<Md5Digest> md5;
};

using ToolTable = std::array<ToolEntry, 3>;

// Reads 32 hexadecimal digits (either case) as a digest. Gives none, with a one-line reason in
// *reason when reason is not null, for anything else (the empty text included).
std::optional<Md5Digest> parseMd5Hex(std::string_view hex, std::string* reason = nullptr);

// The tool table in use. The reference stays valid for the life of the process; its contents
// change with toolTableIs / toolTableReset.
ToolTable const& toolTable();
// Replaces the table. Raises Kiv::RangeException, leaving the table as it was, when a path is
// empty, holds a zero byte, or is longer than kMaxQuotedSettingLength once quoted.
void toolTableIs(ToolTable table);
// Back to the build's defaults.
void toolTableReset();
// The table the build's deployment options give.
ToolTable defaultToolTable();

// The tool table a deployment keeps in a file, so that tools can move or be updated without a
// rebuild. One row per line, `<tool> <md5> <path>`:
//   # comment; blank lines are skipped too
//   flashrom   0123456789abcdef0123456789abcdef  /usr/bin/flashrom
//   romgrab    -                                 /opt/tools/rom grab
// <tool> is flashrom, romgrab or tagreader, each at most once; <md5> is 32 hexadecimal digits, or
// "-" for none (the row then matches no file); <path> is the rest of the line, blanks inside it
// included, without the blanks (and a "\r") at its end. A tool the file does not name keeps the
// build's default row. Gives the table, for toolTableIs; changes no setting. Raises
// Kiv::RangeException "<file>: <reason>" or "<file>:<line>: <reason>" when the file cannot be
// read, is kMaxToolTableFileSize bytes or more, or holds a line that is not such a row or a path
// toolTableIs would refuse.
ToolTable readToolTableFile(std::string const& file);

// The file the probes search, default "/proc/cmdline". The setter raises Kiv::RangeException,
// leaving the setting as it was, for an empty path, one beginning with '-' (fgrep would take it
// for an option), one holding a zero byte, or one too long once quoted.
std::string const& kernelCmdlinePath();
void kernelCmdlinePathIs(std::string path);
void kernelCmdlinePathReset();

// The mkstemp template of the temporary file, default "/tmp/veltorXXXXXX". The setter raises
// Kiv::RangeException, leaving the setting as it was, unless it ends in "XXXXXX"; and for one
// beginning with '-' (romgrab would take the file for an option), holding a zero byte, or too long
// once quoted.
std::string const& tempFileTemplate();
void tempFileTemplateIs(std::string templ);
void tempFileTemplateReset();

// How long each probe and each reading tool may run, default kDefaultToolTimeLimit. When the time
// is up, the command's whole process group (the shell and the tool it started) is killed: a probe
// then counts as not matching, a hardware read fails (see getPrefdlFromHardware). Both write a
// level-0 trace "<function> command timed out after <n> ms and was killed: <command>". The
// setter raises Kiv::RangeException, keeping the limit, for a limit that is not positive.
std::chrono::milliseconds toolTimeLimit();
void toolTimeLimitIs(std::chrono::milliseconds limit);
void toolTimeLimitReset();

// `text` as one shell word: as it is when every character is a letter, a digit or one of
// "_./+-,:@%" (so the default commands read "/usr/bin/romgrab -r prefdl /tmp/veltorAb3dE9"),
// otherwise single-quoted with each quote written '\''. The empty text is ''.
std::string shellWord(std::string_view text);

// True when the file at `path` opens ("rb") and its contents have the MD5 digest `expectedMd5`
// (16 raw bytes). When it cannot be opened, prints "<path> can't be opened.\n". A null
// `expectedMd5` matches no file; the file is still opened, so a missing tool is still reported.
// A digest that cannot be computed (libcrypto failing) matches nothing.
bool toolHashMatches(const char* path, const unsigned char* expectedMd5);

struct ToolCheckFailure {
  std::size_t row;
  std::string path;
};
// Checks the rows of the tool table in order and stops at the first that does not match, which it
// gives; none when all three match. Rows after a failing one are not opened.
std::optional<ToolCheckFailure> checkToolTable();

// Runs "fgrep -q 'Lirra=Lirra-pelu5' <cmdline path>": true when its status is 0 within the time
// limit.
bool bootLoaderProbeMatches();
// Runs "fgrep -q 'platform=tarn' <cmdline path>" once: true when its status is 0 within the time
// limit.
bool platformProbeMatches();

// Reads the prefdl record from the hardware into `buffer` (kPrefdlBufferSize bytes, owned by the
// caller) and gives the number of bytes read, 0 to kPrefdlReadLength, or -1 on failure.
//
// The buffer is zero-filled first. A temporary file is made from the template; the platform probe
// runs, and once more when it does not match; then
//   "<tagreader> read -d 1.82 > <file>"  (printed as "getPrefdlFromHardware: tagreader cmd=...")
//   "<romgrab> -r prefdl <file>"         (printed as "getPrefdlFromHardware: romgrab cmd=...")
// runs through the shell ("/bin/sh -c", in a process group of its own), the tool paths being the
// table's rows, each path and the file name written as shellWord writes them. The tool's exit
// status is not looked at: a tool that fails and writes nothing gives 0 and an all-zero buffer,
// and the record reader judges the text. The record is what one read of at most
// kPrefdlReadLength bytes gives (a short first read is taken as it comes). Failures print, and
// give -1:
//   "getPrefdlFromHardware, tmpnam returns <errno> (<strerror>)"  the file cannot be made
//   "getPrefdlFromHardware, system returns <result>"             the shell cannot be started
//   "getPrefdlFromHardware, command timed out after <n> ms and was killed"
//                                                                 the time limit ran out
//   "getPrefdlFromHardware, read returns <errno> (<strerror>)"    the file cannot be read
// Once the file exists it is closed and removed on every path, a killed tool's included.
//
// Precondition: checkToolTable() found all rows matching.
int getPrefdlFromHardware(char* buffer);

}  // namespace HwEpoch
