#include "Store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "SampleFiles.h"
#include "ToolError.h"

namespace HwEpochTool {

namespace {

[[noreturn]] void cannotRead(std::string const& path, std::string const& reason) {
  throw InputError("cannot read " + path + ": " + reason);
}

// The record and the one line break an editor may leave after it.
constexpr std::size_t kMaxFileBytes = kMaxRecordFileSize + 2;

[[noreturn]] void tooLarge(std::string const& path) {
  cannotRead(path, "larger than a record may be (" + std::to_string(kMaxRecordFileSize) +
                       " bytes, 1 MiB)");
}

// Reads to the end, but never more than a record file may hold: a device that never ends or a
// huge file is refused once it is past the limit.
std::string readAll(int fd, std::string const& path) {
  std::string text;
  char chunk[8192];
  for (;;) {
    ssize_t const n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      cannotRead(path, std::strerror(errno));
    }
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > kMaxFileBytes) tooLarge(path);
  }
}

// Closes the descriptor on every way out of the read.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(FileDescriptor const&) = delete;
  FileDescriptor& operator=(FileDescriptor const&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// One line break as an editor ends a file with, "\r\n" or "\n", is not part of the record.
std::string_view withoutLineBreak(std::string_view text) {
  if (text.ends_with("\r\n")) return text.substr(0, text.size() - 2);
  if (text.ends_with('\n')) return text.substr(0, text.size() - 1);
  return text;
}

// Dot-files (editors, version control) and READMEs share a store with the cards.
bool isCardFileName(std::string_view name) {
  return !name.empty() && !name.starts_with('.') && !name.starts_with("README");
}

// A store entry must be a regular file; a file named on the command line may also be a pipe or a
// device (`hwepoch prefdl <(command)`), but not a folder.
enum class FileUse : bool { storeEntry, named };

std::string readFile(std::string const& path, FileUse use) {
  // A store entry is opened without blocking, so that a FIFO left in a store is refused below
  // instead of hanging the open, and without following a symbolic link: what a store holds is
  // its own files, never one elsewhere that a link points at.
  int const flags =
      O_RDONLY | O_CLOEXEC | (use == FileUse::storeEntry ? O_NONBLOCK | O_NOFOLLOW : 0);
  FileDescriptor const file(::open(path.c_str(), flags));
  if (file.get() < 0 && use == FileUse::storeEntry && errno == ELOOP) {
    cannotRead(path, "a symbolic link, not a regular file");
  }
  if (file.get() < 0) cannotRead(path, std::strerror(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) cannotRead(path, std::strerror(errno));
  if (S_ISDIR(info.st_mode)) cannotRead(path, std::strerror(EISDIR));
  if (use == FileUse::storeEntry && !S_ISREG(info.st_mode)) {
    cannotRead(path, "not a regular file");
  }
  // A regular file says its size: a huge (perhaps sparse) one is refused unread.
  if (S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) > kMaxFileBytes) {
    tooLarge(path);
  }
  return readAll(file.get(), path);
}

std::string recordOf(std::string_view text, std::string const& path) {
  std::string_view const record = withoutLineBreak(text);
  if (record.size() > kMaxRecordFileSize) tooLarge(path);
  return std::string(record);
}

void sortByCard(Store& store) {
  std::sort(store.begin(), store.end(),
            [](StoreRecord const& a, StoreRecord const& b) { return a.card < b.card; });
}

}  // namespace

std::string readRecordFile(std::string const& path) {
  std::string const shown = path == "-" ? "standard input" : path;
  return recordOf(path == "-" ? readAll(STDIN_FILENO, shown) : readFile(path, FileUse::named),
                  shown);
}

Store loadStoreDirectory(std::string const& dir) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) throw InputError("store " + dir + ": " + error.message());
  Store store;
  for (fs::directory_iterator const end; it != end; it.increment(error)) {
    std::string const name = it->path().filename().string();
    if (!isCardFileName(name)) continue;
    std::string const path = (fs::path(dir) / name).string();
    // An entry that cannot be read is that card's problem only: the card is refused with it.
    try {
      store.push_back(
          {name, recordOf(readFile(path, FileUse::storeEntry), path), "file " + path, ""});
    } catch (InputError const& e) {
      store.push_back({name, "", "file " + path, e.what()});
    }
  }
  if (error) throw InputError("store " + dir + ": " + error.message());
  sortByCard(store);
  return store;
}

Store sampleStore() {
  Store store;
  for (std::size_t i = 0; i < kSampleFileCount; ++i) {
    SampleFile const& file = kSampleFiles[i];
    if (!isCardFileName(file.name)) continue;
    std::string_view const text(reinterpret_cast<char const*>(file.bytes), file.size);
    store.push_back({file.name, recordOf(text, file.name), "in the built-in sample chassis", ""});
  }
  sortByCard(store);
  return store;
}

}  // namespace HwEpochTool
