// The hardware readers against fake tools. Each test gets a folder of its own holding three shell
// scripts in place of flashrom, romgrab and tagreader, a kernel command line file and the
// temporary files; the tool table points at the scripts with digests computed here. A script that
// runs leaves a marker file holding its arguments (and, for tagreader, where its standard output
// went), prints the folder's "record" file and exits with the status in the folder's "status".
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HwEpoch/prefdl/HardwareReader.h"
#include "HwEpoch/prefdl/PrefdlReader.h"
#include "Kiv/core/Exception.h"
#include "support/FakeTools.h"
#include "support/RangeMessage.h"
#include "support/TraceCapture.h"

namespace {

namespace fs = std::filesystem;
using HwEpochTest::md5Of;
using HwEpochTest::writeFile;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// A single-quoted shell word, as the commands hold a setting that is not one plain word.
std::string quoted(const std::string& text) {
  // Inside single quotes a shell takes everything literally except the quote itself. Each quote
  // therefore closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  // Unlike HwEpoch::shellWord, this also wraps words that need no quoting.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A file that can't be opened gives an empty string, so asking for the arguments of a tool that
// never ran yields "" and not an error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What one read gives: its length or -1, what it printed on standard output, and the whole buffer,
// so that the bytes behind the record can be checked as well.
struct HardwareRead {
  int result;
  std::string output;
  std::vector<char> buffer;
};

// The tool table, the command line path, the file template and the time limit are settings of the
// whole process. SetUp points the first three into a fresh folder and TearDown resets all four, so
// each test starts from the same state.
class HardwareReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char root[] = "/tmp/prefdl-tests-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    root_ = root;
    useFolder("tools");
  }

  void TearDown() override {
    // This has to look before the folder is removed. It runs after every test of the fixture and
    // covers the folder used last.
    EXPECT_FALSE(fs::exists(dir_ / "flashrom.ran")) << "flashrom is only ever hashed";
    // Without these resets later tests in the process would still point at the deleted folder.
    HwEpoch::toolTableReset();
    HwEpoch::kernelCmdlinePathReset();
    HwEpoch::tempFileTemplateReset();
    HwEpoch::toolTimeLimitReset();
    fs::remove_all(root_);
  }

  // Lays out the fake tools in root/name and points every setting there.
  void useFolder(const std::string& name) {
    // A test may call this again with another name. The new folder lies under the same root, so
    // TearDown removes both.
    dir_ = root_ / name;
    fs::create_directories(dir_);
    const std::string d = dir_.string() + "/";
    // The scripts read "record" and "status" when they run. A test can thus change the output or
    // the exit status without changing a script, and the digests stay valid.
    const std::string tail =
        "cat " + quoted(d + "record") + "\nexit \"$(cat " + quoted(d + "status") + ")\"\n";
    scripts_[0] = "#!/bin/sh\n: > " + quoted(d + "flashrom.ran") + "\n";
    scripts_[1] = "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + quoted(d + "romgrab.ran") + "\ncat " +
                  quoted(d + "record") + " > \"$3\"\nexit \"$(cat " + quoted(d + "status") +
                  ")\"\n";
    // The shell redirects this tool's output, so the file name is not among its arguments. `$$`
    // remains the script's own process even inside `$(...)`, so the link names the redirected file
    // and not the pipe of the substitution. It is appended as the marker's last line.
    scripts_[2] = "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + quoted(d + "tagreader.ran") +
                  "\nout=$(readlink /proc/$$/fd/1)\necho \"$out\" >> " +
                  quoted(d + "tagreader.ran") + "\n" + tail;
    HwEpoch::ToolTable table;
    const char* names[3] = {"flashrom", "romgrab", "tagreader"};
    // Each digest is taken from exactly the text written to the file, so the table as laid out
    // here passes the tool check.
    for (int row = 0; row < 3; ++row) {
      const fs::path path = dir_ / names[row];
      writeFile(path, scripts_[row]);
      fs::permissions(path, fs::perms::owner_all);
      table[row] = {path.string(), md5Of(scripts_[row])};
    }
    HwEpoch::toolTableIs(table);
    record("");
    status(0);
    // platform=tarn makes tagreader the default choice; tests that want romgrab replace this line.
    cmdline("BOOT_IMAGE=/boot/image console=ttyS0 platform=tarn quiet\n");
    HwEpoch::kernelCmdlinePathIs((dir_ / "cmdline").string());
    HwEpoch::tempFileTemplateIs((dir_ / "veltorXXXXXX").string());
  }

  // Puts `script` in place of one tool, with its digest.
  void replaceTool(std::size_t row, const std::string& script) {
    // The digest has to change together with the script, because the tool check compares the two.
    HwEpoch::ToolTable table = HwEpoch::toolTable();
    writeFile(table[row].path, script);
    table[row].md5 = md5Of(script);
    HwEpoch::toolTableIs(table);
  }

  void record(const std::string& text) { writeFile(dir_ / "record", text); }
  void status(int code) { writeFile(dir_ / "status", std::to_string(code)); }
  void cmdline(const std::string& text) { writeFile(dir_ / "cmdline", text); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  bool ran(const char* tool) const { return fs::exists(dir_ / (std::string(tool) + ".ran")); }
  std::string args(const char* tool) const { return readFile(dir_ / (std::string(tool) + ".ran")); }

  // Finds temporary files by the fixed start of the template's name. rfind at position 0 is a test
  // for a prefix, so names that merely contain "veltor" don't count.
  std::vector<std::string> leftoverTempFiles() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("veltor", 0) == 0) found.push_back(name);
    }
    return found;
  }

  // One hardware read into a buffer that starts out full of 'Z', to show the zero fill.
  static HardwareRead readHardware() {
    HardwareRead read{0, {}, std::vector<char>(HwEpoch::kPrefdlBufferSize, 'Z')};
    CaptureStdout();
    read.result = HwEpoch::getPrefdlFromHardware(read.buffer.data());
    read.output = GetCapturedStdout();
    return read;
  }

  // The temporary file the tool wrote to, as the tool saw it.
  std::string tagreaderFile() const {
    // The script adds its output target after the arguments, so the last line of the marker is the
    // file name.
    std::istringstream lines(args("tagreader"));
    std::string line, last;
    while (std::getline(lines, line)) last = line;
    return last;
  }

  fs::path root_;
  fs::path dir_;
  std::string scripts_[3];
};

// True when no byte from `from` onwards is set; that includes a `from` at the end of the buffer,
// where nothing is left to look at.
bool zeroFrom(const std::vector<char>& buffer, std::size_t from) {
  for (std::size_t i = from; i < buffer.size(); ++i) {
    if (buffer[i] != '\0') return false;
  }
  return true;
}

TEST_F(HardwareReaderTest, ToolCheckPassesWithoutRunningTools) {
  CaptureStdout();
  EXPECT_FALSE(HwEpoch::checkToolTable().has_value());
  EXPECT_EQ(GetCapturedStdout(), "");
  // The marker files are the evidence: the check reads and hashes the tools but starts none of
  // them.
  EXPECT_FALSE(ran("romgrab"));
  EXPECT_FALSE(ran("tagreader"));
}

TEST_F(HardwareReaderTest, MissingToolStopsTheCheckAtItsRow) {
  fs::remove(dir_ / "romgrab");
  fs::remove(dir_ / "tagreader");  // were it opened, it would be reported too
  CaptureStdout();
  const auto failure = HwEpoch::checkToolTable();
  // Rows are checked in order and the first failure ends the check, so flashrom passes, romgrab is
  // reported and the missing tagreader leaves no message.
  EXPECT_EQ(GetCapturedStdout(), path("romgrab") + " can't be opened.\n");
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->row, HwEpoch::kRomgrabRow);
  EXPECT_EQ(failure->path, path("romgrab"));
}

// A wrong digest, or none at all (a build without digests), fails its row silently and no tool
// runs.
TEST_F(HardwareReaderTest, DigestMismatchFailsItsRow) {
  const HwEpoch::ToolTable good = HwEpoch::toolTable();
  for (std::size_t row = 0; row < 3; ++row) {
    for (bool noDigest : {false, true}) {
      SCOPED_TRACE(testing::Message() << "row " << row << (noDigest ? " no digest" : " wrong"));
      // Every round starts again from the good table, so exactly one row is wrong at a time and
      // the reported row can only be that one.
      HwEpoch::ToolTable table = good;
      // The wrong digest differs in one bit of its last byte, which a comparison of only the first
      // bytes would miss.
      if (noDigest) {
        table[row].md5.reset();
      } else {
        (*table[row].md5)[15] ^= 1;
      }
      HwEpoch::toolTableIs(table);
      CaptureStdout();
      const auto failure = HwEpoch::checkToolTable();
      EXPECT_EQ(GetCapturedStdout(), "");
      ASSERT_TRUE(failure.has_value());
      EXPECT_EQ(failure->row, row);
      EXPECT_FALSE(ran("romgrab"));
      EXPECT_FALSE(ran("tagreader"));
    }
  }
}

TEST_F(HardwareReaderTest, ToolHashMatchesReportsAFileItCannotOpen) {
  CaptureStdout();
  // A missing file is reported even when there is no digest to compare. An existing file without a
  // digest simply doesn't match, which is why one message is expected in all.
  EXPECT_FALSE(HwEpoch::toolHashMatches(path("absent").c_str(), nullptr));
  EXPECT_FALSE(HwEpoch::toolHashMatches(path("romgrab").c_str(), nullptr));
  EXPECT_TRUE(
      HwEpoch::toolHashMatches(path("romgrab").c_str(), HwEpoch::toolTable()[1].md5->data()));
  EXPECT_EQ(GetCapturedStdout(), path("absent") + " can't be opened.\n");
}

TEST_F(HardwareReaderTest, PlatformProbeChoosesTagreader) {
  // Adjacent literals join into one text of 4 + 6 + 5 + 2 = 17 bytes, which is also the result
  // expected from the read.
  const std::string text =
      "0003"
      "110005"
      "02.00"
      "00";
  record(text);
  const HardwareRead read = readHardware();
  ASSERT_TRUE(ran("tagreader"));
  EXPECT_FALSE(ran("romgrab"));
  const std::string file = tagreaderFile();
  // Plain paths go into the command as they are.
  EXPECT_EQ(read.output, "getPrefdlFromHardware: tagreader cmd=" + path("tagreader") +
                             " read -d 1.82 > " + file + "\n");
  // The first three lines are the real arguments. The fourth is the redirection target that the
  // script looked up, so this also shows that `>` and the file never reached the tool as
  // arguments.
  EXPECT_EQ(args("tagreader"), "read\n-d\n1.82\n" + file + "\n");
  EXPECT_EQ(file.rfind(path("veltor"), 0), 0u);
  EXPECT_EQ(read.result, static_cast<int>(text.size()));
  // Building the string from the pointer stops at the first zero byte, so equality also shows that
  // the record is terminated right after its last byte.
  EXPECT_EQ(std::string(read.buffer.data()), text);
  EXPECT_TRUE(zeroFrom(read.buffer, text.size()));
  // The name comes from the tool's marker, so this checks the very file that was written, and the
  // next line looks for strays.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(leftoverTempFiles().empty());
  int major = 0;
  // The buffer goes straight into the header reader, which shows that what the hardware read
  // leaves behind is usable as its input. The 02.00 in the record comes back as major version 2.
  EXPECT_EQ(HwEpoch::readHeaders(read.buffer.data(), HwEpoch::kPrefdlReadLength, &major), 0);
  EXPECT_EQ(major, 2);
}

TEST_F(HardwareReaderTest, NoPlatformMatchChoosesRomgrab) {
  const struct {
    const char* name;
    const char* cmdline;  // null: no file
  } cases[] = {
      {"other platform", "console=ttyS0 platform=moor\n"},
      {"empty command line", ""},
      {"no command line file", nullptr},
  };
  // The joined text has 4 + 41 + 6 + 5 + 2 = 58 bytes.
  const std::string text = "0001" + std::string(41, 'h') +
                           "110005"
                           "01.00"
                           "00";
  record(text);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.cmdline != nullptr) {
      cmdline(c.cmdline);
    } else {
      // A command line that can't be read counts as no match, so the read goes on with romgrab and
      // does not fail.
      fs::remove(dir_ / "cmdline");
    }
    const HardwareRead read = readHardware();
    ASSERT_TRUE(ran("romgrab"));
    EXPECT_FALSE(ran("tagreader"));
    // The marker holds one argument per line, in the order the tool got them.
    std::istringstream lines(args("romgrab"));
    std::string flag, what, file;
    std::getline(lines, flag);
    std::getline(lines, what);
    std::getline(lines, file);
    EXPECT_EQ(flag + " " + what, "-r prefdl");
    EXPECT_EQ(read.output, "getPrefdlFromHardware: romgrab cmd=" + path("romgrab") + " -r prefdl " +
                               file + "\n");
    EXPECT_EQ(read.result, static_cast<int>(text.size()));
    EXPECT_EQ(std::string(read.buffer.data()), text);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(leftoverTempFiles().empty());
    // The marker would otherwise remain, and the next round would pass without running the tool.
    fs::remove(dir_ / "romgrab.ran");
  }
}

TEST_F(HardwareReaderTest, ResultIsWhatOneReadGives) {
  const struct {
    const char* name;
    std::size_t size;
    int status;
  } cases[] = {
      {"100 bytes", 100, 0},
      {"nothing, failing", 0, 1},
      {"exactly the capacity", 65536, 0},
      {"more than the capacity", 70000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes repeat every 26 places, so index 27 holds 'b'. Shifted or reordered data would not
    // match, and no byte is zero, which keeps the zero fill distinguishable from the data.
    std::string text(c.size, '\0');
    for (std::size_t i = 0; i < c.size; ++i) text[i] = static_cast<char>('a' + i % 26);
    record(text);
    // The failing case ends with status 1 and an empty file, and still expects the result 0: the
    // tool's exit status alone does not turn a read into -1.
    status(c.status);
    const HardwareRead read = readHardware();
    ASSERT_GE(read.result, 0);
    const std::size_t got = static_cast<std::size_t>(read.result);
    if (c.size <= 65536) {
      EXPECT_EQ(got, c.size);
    } else {
      // One read: its length is taken as it comes, never above the capacity.
      EXPECT_GT(got, 0u);
      EXPECT_LE(got, 65536u);
    }
    EXPECT_EQ(std::string(read.buffer.data(), got), text.substr(0, got));
    EXPECT_TRUE(zeroFrom(read.buffer, got));
    // Even a read that fills the whole capacity must leave this byte zero, or the buffer would no
    // longer be a terminated string.
    EXPECT_EQ(read.buffer[HwEpoch::kPrefdlReadLength], '\0');
    EXPECT_TRUE(leftoverTempFiles().empty());
  }
}

TEST_F(HardwareReaderTest, TemporaryFileThatCannotBeMade) {
  // The folder "missing" is never created, so the temporary file can't be made and the system
  // reports ENOENT.
  HwEpoch::tempFileTemplateIs(path("missing") + "/veltorXXXXXX");
  const HardwareRead read = readHardware();
  EXPECT_EQ(read.result, -1);
  EXPECT_EQ(read.output, "getPrefdlFromHardware, tmpnam returns " + std::to_string(ENOENT) + " (" +
                             std::strerror(ENOENT) + ")\n");
  // The failure comes before a tool is started, so neither marker may exist.
  EXPECT_FALSE(ran("romgrab"));
  EXPECT_FALSE(ran("tagreader"));
  // The buffer started full of 'Z', so it is cleared even when the read fails early.
  EXPECT_TRUE(zeroFrom(read.buffer, 0));
}

// Settings holding a quote, blanks, ';' and shell expansions stay single words: the same tool
// runs with the same arguments on the same file, and nothing else runs.
TEST_F(HardwareReaderTest, SettingsCannotChangeTheCommands) {
  // Unquoted, this name would end the command at the semicolon and run both echo commands. Every
  // path the commands use lies below it: the tools, the command line file and the temporary files.
  useFolder("it's a b;echo INJECTED;$(echo X) `echo Y`");
  const std::string text =
      "0003"
      "00";
  record(text);
  for (bool tarn : {true, false}) {
    SCOPED_TRACE(tarn ? "tagreader" : "romgrab");
    cmdline(tarn ? "platform=tarn" : "platform=moor");
    const HardwareRead read = readHardware();
    const char* tool = tarn ? "tagreader" : "romgrab";
    ASSERT_TRUE(ran(tool));
    std::istringstream lines(args(tool));
    std::vector<std::string> argv;
    for (std::string line; std::getline(lines, line);) argv.push_back(line);
    // tagreader leaves three arguments and the redirection target, romgrab three arguments. A path
    // split at its blanks would give more lines.
    ASSERT_EQ(argv.size(), tarn ? 4u : 3u);
    const std::string file = argv.back();
    EXPECT_EQ(file.rfind(path("veltor"), 0), 0u);
    // The printed command holds the quoted words exactly as the shell gets them, while the marker
    // above shows them with the quotes taken off.
    EXPECT_EQ(read.output, "getPrefdlFromHardware: " + std::string(tool) +
                               " cmd=" + quoted(path(tool)) +
                               (tarn ? " read -d 1.82 > " : " -r prefdl ") + quoted(file) + "\n");
    EXPECT_EQ(read.result, static_cast<int>(text.size()));
    EXPECT_TRUE(leftoverTempFiles().empty());
    // Each round must see only its own tool's marker.
    fs::remove(dir_ / (std::string(tool) + ".ran"));
  }
}

// The two Lirra lines differ only in their last digit, so the probe has to compare the whole
// value. A missing file is a plain "no" and raises no exception.
TEST_F(HardwareReaderTest, BootLoaderProbe) {
  const struct {
    const char* cmdline;  // null: no file
    bool matches;
  } cases[] = {
      {"console=ttyS0 Lirra=Lirra-pelu5 quiet\n", true},
      {"console=ttyS0 Lirra=Lirra-pelu4 quiet\n", false},
      {"platform=tarn\n", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmdline ? c.cmdline : "no file");
    if (c.cmdline != nullptr) {
      cmdline(c.cmdline);
    } else {
      fs::remove(dir_ / "cmdline");
    }
    EXPECT_EQ(HwEpoch::bootLoaderProbeMatches(), c.matches);
  }
}

TEST_F(HardwareReaderTest, ConcurrentReadsUseTheirOwnFiles) {
  const std::string text =
      "0003"
      "110005"
      "01.00"
      "00";
  record(text);
  std::vector<char> first(HwEpoch::kPrefdlBufferSize), second(HwEpoch::kPrefdlBufferSize);
  int firstResult = 0, secondResult = 0;
  // Capturing redirects standard output for the whole process, so it starts before the second
  // thread and ends after the join. The order of the two reads' lines is open, and the text is
  // therefore dropped.
  CaptureStdout();
  std::thread other([&] { secondResult = HwEpoch::getPrefdlFromHardware(second.data()); });
  firstResult = HwEpoch::getPrefdlFromHardware(first.data());
  // Until the join, secondResult and the second buffer belong to the other thread.
  other.join();
  GetCapturedStdout();
  EXPECT_EQ(firstResult, static_cast<int>(text.size()));
  EXPECT_EQ(secondResult, static_cast<int>(text.size()));
  EXPECT_EQ(std::string(first.data()), text);
  EXPECT_EQ(std::string(second.data()), text);
  EXPECT_TRUE(leftoverTempFiles().empty());
}

// Probes from several threads at once, each starting a shell of its own.
TEST_F(HardwareReaderTest, ProbesFromSeveralThreadsAtOnce) {
  cmdline("console=ttyS0 Lirra=Lirra-pelu5 quiet\n");
  // The threads only count and the one assertion runs after the joins: 4 threads with 10 probes
  // each must give 40, so a single false "no" shows.
  std::atomic<int> matched{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) matched += HwEpoch::bootLoaderProbeMatches() ? 1 : 0;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(matched.load(), 40);
}

// Does nothing; its address serves as a handler that can be recognised when the handlers are read
// back.
void noteSignal(int) {}

// Signal handling the caller sets up that differs from what a tool gets: SIGINT, SIGQUIT, SIGPIPE
// and SIGHUP ignored, SIGUSR2 caught, SIGUSR1 and SIGTERM blocked in the calling thread. All of it
// is put back as it was at the end.
class CallerSignals {
 public:
  // A signal's position here is also its slot in saved_. SIGUSR2 uses the one slot behind them,
  // which is why that array has one element more.
  static constexpr int kIgnored[] = {SIGINT, SIGQUIT, SIGPIPE, SIGHUP};

  CallerSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (std::size_t i = 0; i < std::size(kIgnored); ++i) {
      // Sets the new handling and saves the old one in a single call.
      sigaction(kIgnored[i], &ignore, &saved_[i]);
    }
    struct sigaction caught {};
    caught.sa_handler = noteSignal;
    sigaction(SIGUSR2, &caught, &saved_[std::size(kIgnored)]);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    // SIG_BLOCK adds to the present mask, and the mask from before goes to mask_. Masks belong to
    // a thread, so the object must be destroyed on the thread that made it.
    pthread_sigmask(SIG_BLOCK, &blocked, &mask_);
  }
  ~CallerSignals() {
    // Setting the saved mask, rather than unblocking the two signals, keeps them blocked if they
    // already were before.
    pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    for (std::size_t i = 0; i < std::size(kIgnored); ++i) {
      sigaction(kIgnored[i], &saved_[i], nullptr);
    }
    sigaction(SIGUSR2, &saved_[std::size(kIgnored)], nullptr);
  }

  // Whether the calling thread's mask and the handlers are still the ones set up above.
  void expectStillInPlace() const {
    sigset_t now;
    // With a null set this call changes nothing and only reports the present mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    // The two signals blocked above must still be blocked, and a signal that was free before must
    // still be free. Those that were blocked from the start are passed over.
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig == SIGUSR1 || sig == SIGTERM) {
        EXPECT_TRUE(sigismember(&now, sig)) << "signal " << sig << " was unblocked";
      } else if (!sigismember(&mask_, sig)) {
        EXPECT_FALSE(sigismember(&now, sig)) << "signal " << sig << " was left blocked";
      }
    }
    struct sigaction action {};
    for (int sig : kIgnored) {
      sigaction(sig, nullptr, &action);
      EXPECT_EQ(action.sa_handler, SIG_IGN) << "signal " << sig;
    }
    sigaction(SIGUSR2, nullptr, &action);
    EXPECT_EQ(action.sa_handler, noteSignal);
  }

 private:
  struct sigaction saved_[std::size(kIgnored) + 1]{};
  sigset_t mask_{};
};

// A tool runs as system() runs a command, but in a process group of its own led by the shell the
// caller started: SIGINT, SIGQUIT and SIGPIPE at their defaults, other ignored signals still
// ignored. The caller's own signal handling is as it was. (The signal mask the shell starts with
// does not show here: the shell clears its mask when it starts.)
TEST_F(HardwareReaderTest, ToolRunsInAGroupOfItsOwnWithDefaultSignals) {
  cmdline("platform=moor\n");
  // The fifth field of /proc/<pid>/stat is the process group and the fourth is the parent. The
  // first read finds the tool's group; the second looks up the leader, whose pid is the group's
  // number, and keeps its parent. Both numbers and the mask of ignored signals go into the output
  // file, so they come back through the buffer.
  replaceTool(HwEpoch::kRomgrabRow,
              "#!/bin/sh\n"
              "out=$3\n"
              "read -r pid comm state ppid group rest < /proc/$$/stat\n"
              "read -r pid comm state leaderParent rest < /proc/$group/stat\n"
              "{ echo \"$group $leaderParent\"; grep '^SigIgn:' /proc/$$/status; } "
              "> \"$out\"\n");
  // Declared outside the block so that the result is still there once the caller's signals have
  // been put back, and a failing assertion below can't leave them changed.
  HardwareRead read{};
  {
    CallerSignals caller;
    read = readHardware();
    caller.expectStillInPlace();
  }
  ASSERT_GT(read.result, 0) << read.output;
  std::istringstream lines(read.buffer.data());
  pid_t group = 0, leaderParent = 0;
  std::string ignoredLabel, ignored;
  ASSERT_TRUE(lines >> group >> leaderParent >> ignoredLabel >> ignored) << read.buffer.data();
  // A group different from the test's own means that the group can be killed without hitting the
  // test.
  EXPECT_NE(group, getpgrp());
  EXPECT_EQ(leaderParent, getpid()) << "the group is not led by the caller's child";
  EXPECT_EQ(ignoredLabel, "SigIgn:");
  unsigned long long const ignoredBits = std::stoull(ignored, nullptr, 16);
  // The mask is hexadecimal, with signal n at bit n - 1: SIGHUP (1) is 0x1, SIGINT (2) is 0x2 and
  // SIGQUIT (3) is 0x4.
  auto bit = [](int sig) { return 1ull << (sig - 1); };
  EXPECT_EQ(ignoredBits & (bit(SIGINT) | bit(SIGQUIT) | bit(SIGPIPE)), 0u) << ignored;
  // An ignored signal stays ignored across exec, so the SIGHUP that the caller ignores has to show
  // up in the tool.
  EXPECT_NE(ignoredBits & bit(SIGHUP), 0u) << ignored;
}

TEST_F(HardwareReaderTest, SettersRefuseUnsafeValues) {
  const std::string templ = HwEpoch::tempFileTemplate();
  const std::string cmdlinePath = HwEpoch::kernelCmdlinePath();
  const HwEpoch::ToolTable table = HwEpoch::toolTable();
  const std::string tooLong = "/tmp/" + std::string(480, 'l') + "XXXXXX";
  // The length is given because the literal holds a zero byte, at which the plain constructor
  // would stop: 6 characters, the zero, the b and six X's make 14.
  const std::string withZero = std::string("/tmp/a\0bXXXXXX", 14);
  // As written this has only 131 characters, but quoting turns the 120 quotes into 480, so a limit
  // on the plain length would let it through.
  const std::string quotes = "/tmp/" + std::string(120, '\'') + "XXXXXX";  // 4 each once quoted
  for (const std::string& value :
       {std::string("/tmp/veltor"), std::string("/tmp/veltorXXXXX"), std::string("-rXXXXXX"),
        std::string(), tooLong, withZero, quotes}) {
    SCOPED_TRACE(value);
    EXPECT_THROW(HwEpoch::tempFileTemplateIs(value), Kiv::RangeException);
    // A refused value must leave the previous setting untouched; the same is checked for the path
    // and the table below.
    EXPECT_EQ(HwEpoch::tempFileTemplate(), templ);
    // The two values with too few X's are wrong only as templates and would do as a command line
    // path, so they are left out here.
    if (value.ends_with("XXXXXX") || value.empty()) {
      EXPECT_THROW(HwEpoch::kernelCmdlinePathIs(value), Kiv::RangeException);
      EXPECT_EQ(HwEpoch::kernelCmdlinePath(), cmdlinePath);
    }
  }
  for (const std::string& value : {std::string(), tooLong, withZero}) {
    HwEpoch::ToolTable changed = table;
    changed[2].path = value;
    EXPECT_THROW(HwEpoch::toolTableIs(changed), Kiv::RangeException);
    EXPECT_EQ(HwEpoch::toolTable()[2].path, table[2].path);
  }
}

// Looks every 10 ms, up to 200 times, which gives a killed process about two seconds to disappear.
bool processGone(pid_t pid) {
  // A killed process whose parent is gone may stay a zombie where nothing reaps orphans.
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // Without a readable stat entry the process no longer exists.
    if (!std::getline(stat, line)) return true;
    // The name in parentheses may itself hold blanks or a ')', so the search starts from the end.
    // The state letter comes two places later: in "12 (sleep) Z" the parenthesis is at 9 and the Z
    // at 11.
    const std::size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A tool that hangs is killed with everything it started once the time limit runs out; the read
// fails, says so, and leaves no temporary file.
TEST_F(HardwareReaderTest, HungToolIsKilledAtTheTimeLimit) {
  cmdline("platform=moor\n");
  // The script writes some output before it hangs and starts a child of its own. This shows that
  // partial output doesn't count as a record and that the kill reaches more than the tool.
  replaceTool(HwEpoch::kRomgrabRow, "#!/bin/sh\necho partial > \"$3\"\nsleep 60 &\necho $! > " +
                                        quoted(path("sleeper")) + "\nwait\n");
  HwEpoch::toolTimeLimitIs(std::chrono::milliseconds(300));
  Kiv::test::TraceCapture trace("HwEpoch/0");
  const auto started = std::chrono::steady_clock::now();
  const HardwareRead read = readHardware();
  // Well above the 300 ms limit, to allow for a slow machine, but below the 60 seconds of the
  // sleep, so waiting for the tool to end by itself fails the test.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(read.result, -1);
  EXPECT_THAT(read.output, testing::EndsWith("\ngetPrefdlFromHardware, command timed out after "
                                             "300 ms and was killed\n"));
  // The trace ends with the temporary file's random name, so only the part up to the template's
  // fixed start can be compared.
  EXPECT_THAT(trace.texts(),
              testing::Contains(testing::StartsWith(
                  "getPrefdlFromHardware command timed out after 300 ms and was killed: " +
                  path("romgrab") + " -r prefdl " + path("veltor"))));
  EXPECT_TRUE(leftoverTempFiles().empty());
  // The script wrote its child's pid here before waiting, so the file also proves that the tool
  // got as far as hanging.
  std::ifstream sleeper(path("sleeper"));
  pid_t pid = 0;
  ASSERT_TRUE(sleeper >> pid);
  EXPECT_TRUE(processGone(pid)) << "the tool's own child survived";
}

// A process the tool started that left the tool's process group (setsid), even one whose parent
// is gone (a daemon's double fork), is killed with the tool at the time limit.
TEST_F(HardwareReaderTest, ToolDescendantsOutsideItsGroupAreKilledToo) {
  cmdline("platform=moor\n");
  HwEpoch::toolTimeLimitIs(std::chrono::milliseconds(300));
  const std::string pidFile = quoted(path("sleeper"));
  // In the first form the tool stays the parent of the process. In the second the subshell ends at
  // once and leaves it orphaned, so walking down from the tool's present children would not find
  // it. setsid runs sleep in its own process here, so `$!` is the pid of the sleep.
  for (const std::string& start : {"setsid sleep 60 &\necho $! > " + pidFile + "\n",
                                   "(setsid sleep 60 & echo $! > " + pidFile + ")\n"}) {
    SCOPED_TRACE(start);
    // Otherwise a round whose script failed to write the file would read the previous round's pid.
    fs::remove(path("sleeper"));
    replaceTool(HwEpoch::kRomgrabRow, "#!/bin/sh\n" + start + "sleep 60\n");
    EXPECT_EQ(readHardware().result, -1);
    std::ifstream sleeper(path("sleeper"));
    pid_t pid = 0;
    ASSERT_TRUE(sleeper >> pid);
    EXPECT_TRUE(processGone(pid)) << "a process that left the tool's group survived";
    // Keeps a failed round from leaving a sleep behind for up to a minute.
    if (!processGone(pid)) ::kill(pid, SIGKILL);
  }
}

// A probe whose file never opens (a FIFO with no writer) does not hang the caller either.
TEST_F(HardwareReaderTest, HungProbeDoesNotMatch) {
  fs::remove(dir_ / "cmdline");
  // Opening a FIFO for reading blocks until somebody opens it for writing, which nobody does here,
  // so the probe hangs in the open itself.
  ASSERT_EQ(mkfifo(path("cmdline").c_str(), 0600), 0);
  HwEpoch::toolTimeLimitIs(std::chrono::milliseconds(200));
  Kiv::test::TraceCapture trace("HwEpoch/0");
  EXPECT_FALSE(HwEpoch::bootLoaderProbeMatches());
  // ElementsAre asks for exactly this one message. It can be compared in full because a probe uses
  // no randomly named file.
  EXPECT_THAT(trace.texts(),
              testing::ElementsAre("bootLoaderProbeMatches command timed out after 200 ms and was "
                                   "killed: fgrep -q 'Lirra=Lirra-pelu5' " +
                                   path("cmdline")));
}

TEST(ToolTimeLimit, RefusesALimitThatIsNotPositive) {
  for (int ms : {0, -1}) {
    EXPECT_EQ(
        Kiv::test::rangeMessage([&] { HwEpoch::toolTimeLimitIs(std::chrono::milliseconds(ms)); }),
        "tool time limit must be positive, not " + std::to_string(ms) + " ms");
  }
  // Neither refused value may have been stored. This relies on the fixture above putting the
  // default back after its own tests.
  EXPECT_EQ(HwEpoch::toolTimeLimit(), HwEpoch::kDefaultToolTimeLimit);
}

TEST(ShellWord, QuotesOnlyWhatNeedsIt) {
  // Besides the obvious special characters, `~` is quoted because a shell expands it to a home
  // folder, and `=` because a leading A=b is an assignment and not a command. An empty text needs
  // '' or the word would vanish from the command.
  const struct {
    const char* text;
    const char* word;
  } cases[] = {
      {"/usr/bin/romgrab", "/usr/bin/romgrab"},
      {"/tmp/veltorAb3dE9", "/tmp/veltorAb3dE9"},
      {"/opt/tool-1.2_x+y,z:w@h%", "/opt/tool-1.2_x+y,z:w@h%"},
      {"", "''"},
      {"/opt/rom grab", "'/opt/rom grab'"},
      {"it's", "'it'\\''s'"},
      {"a;b", "'a;b'"},
      {"$(x)", "'$(x)'"},
      {"`x`", "'`x`'"},
      {"~/x", "'~/x'"},
      {"A=b", "'A=b'"},
      {"a*", "'a*'"},
      {"a\nb", "'a\nb'"},
  };
  for (const auto& c : cases) EXPECT_EQ(HwEpoch::shellWord(c.text), c.word) << c.text;
}

class ToolTableFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char root[] = "/tmp/tool-table-tests-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    root_ = root;
  }
  void TearDown() override { fs::remove_all(root_); }
  // Every call writes the same file, so a new text replaces the previous one and the returned path
  // stays the same.
  std::string file(const std::string& text) {
    const std::string path = (root_ / "tools.conf").string();
    writeFile(path, text);
    return path;
  }
  fs::path root_;
};

TEST_F(ToolTableFileTest, RowsReplaceTheDefaultsOfTheToolsTheyName) {
  // Blanks or tabs may come before and between the fields, and trailing blanks and a carriage
  // return are dropped. The path is the rest of the line, so the blank inside it belongs to it. A
  // dash stands for no digest.
  const std::string path = file(
      "# deployment tools\n"
      "\n"
      "  romgrab   00112233445566778899aabbccddeeff   /opt/rom grab/romgrab  \r\n"
      "tagreader\t-\t/opt/tagreader\n");
  const HwEpoch::ToolTable table = HwEpoch::readToolTableFile(path);
  const HwEpoch::ToolTable defaults = HwEpoch::defaultToolTable();
  // flashrom is not named in the file, so its row keeps the default path and digest.
  EXPECT_EQ(table[HwEpoch::kFlashromRow].path, defaults[HwEpoch::kFlashromRow].path);
  EXPECT_EQ(table[HwEpoch::kFlashromRow].md5, defaults[HwEpoch::kFlashromRow].md5);
  EXPECT_EQ(table[HwEpoch::kRomgrabRow].path, "/opt/rom grab/romgrab");
  EXPECT_EQ(table[HwEpoch::kRomgrabRow].md5,
            HwEpoch::parseMd5Hex("00112233445566778899aabbccddeeff"));
  EXPECT_EQ(table[HwEpoch::kTagreaderRow].path, "/opt/tagreader");
  EXPECT_FALSE(table[HwEpoch::kTagreaderRow].md5.has_value());
  EXPECT_EQ(HwEpoch::toolTable()[HwEpoch::kRomgrabRow].path, defaults[HwEpoch::kRomgrabRow].path)
      << "reading a file changes no setting";
}

TEST_F(ToolTableFileTest, RefusesWhatIsNotATable) {
  const std::string digest = "00112233445566778899aabbccddeeff";
  const struct {
    std::string text;
    std::string reason;
  } cases[] = {
      {"romgrab " + digest + "\n", "1: expected <tool> <md5> <path>"},
      {"romgrab\n", "1: expected <tool> <md5> <path>"},
      {"# fine\nflashrom2 - /x\n",
       "2: unknown tool 'flashrom2', expected flashrom, romgrab or tagreader"},
      {"romgrab - /a\nromgrab - /b\n", "2: romgrab is named twice"},
      {"romgrab 0011 /x\n",
       "1: an MD5 digest is 32 hexadecimal digits, not 4 characters (or - for none)"},
      {"romgrab - /" + std::string(480, 'p') + "\n",
       "1: tool path is too long: 483 characters once quoted, at most 480"},
      {std::string("romgrab - /a\0b\n", 15), "1: tool path must not hold a zero byte"},
  };
  for (const auto& c : cases) {
    const std::string path = file(c.text);
    EXPECT_EQ(Kiv::test::rangeMessage([&] { HwEpoch::readToolTableFile(path); }),
              path + ":" + c.reason)
        << c.text;
  }
  // Faults of the file as a whole are reported with the path but without a line number.
  EXPECT_EQ(Kiv::test::rangeMessage([&] { HwEpoch::readToolTableFile((root_ / "none").string()); }),
            (root_ / "none").string() + ": No such file or directory");
  EXPECT_EQ(Kiv::test::rangeMessage([&] { HwEpoch::readToolTableFile(root_.string()); }),
            root_.string() + ": not a regular file");
  // A file of exactly this size is already too large. Its content is one long comment, so the size
  // is the only thing left to refuse.
  const std::string big = file(std::string(HwEpoch::kMaxToolTableFileSize, '#'));
  EXPECT_EQ(Kiv::test::rangeMessage([&] { HwEpoch::readToolTableFile(big); }),
            big + ": larger than 65535 bytes");
}

TEST(ParseMd5Hex, DigitsAndRefusals) {
  // Upper and lower case digits are mixed on purpose; both are accepted.
  const auto digest = HwEpoch::parseMd5Hex("00112233445566778899aabbccddEEFF");
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(*digest, (HwEpoch::Md5Digest{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                                         0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}));
  // The first three texts have the wrong length and the last two have 32 characters with one bad
  // one. Positions count from 1, so the g after nine digits is character 10, and a blank is shown
  // as \x20 to be visible in the message.
  const struct {
    const char* hex;
    const char* reason;
  } refused[] = {
      {"", "an MD5 digest is 32 hexadecimal digits, not 0 characters"},
      {"0011223344556677889aabbccddeeff",
       "an MD5 digest is 32 hexadecimal digits, not 31 characters"},
      {"00112233445566778899aabbccddeeff0",
       "an MD5 digest is 32 hexadecimal digits, not 33 characters"},
      {"001122334g5566778899aabbccddeeff",
       "an MD5 digest is 32 hexadecimal digits; character 10 is 'g'"},
      {"0011223344 566778899aabbccddeeff",
       "an MD5 digest is 32 hexadecimal digits; character 11 is \\x20"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.hex);
    std::string reason;
    // The second argument is optional; a caller that leaves it out learns only that there is no
    // digest.
    EXPECT_FALSE(HwEpoch::parseMd5Hex(c.hex, &reason).has_value());
    EXPECT_EQ(reason, c.reason);
  }
}

}  // namespace
