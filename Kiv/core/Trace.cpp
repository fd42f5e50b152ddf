/*
 * Decides which trace records are produced and where they go. An enable string is parsed into a
 * list of facilities and level masks, which the registry keeps and turns into one flag word per
 * registered handle; the level checks then read only that word. Handles enter and leave under the
 * registry's lock, which also covers saving and restoring the state. `traceHelper` passes each
 * record first to the coverage stream, if one is set, then to the sink.
 */
#include "Kiv/core/Trace.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "Kiv/core/Exception.h"

namespace Kiv {

std::ostream* coverageStream_ = nullptr;

// One entry of an enable string: a facility ("*" for all) and the levels it enables.
struct TraceEnableEntry {
  std::string facility;
  std::uint32_t levels;
};
using TraceEnableList = std::vector<TraceEnableEntry>;

namespace {

// Recursive-descent reader of the enable grammar, with `pos_` as its only moving state. Each
// parsing step starts at `pos_` and leaves it just past what it consumed. The first fault throws,
// so a caller gets a complete list or none.
class TraceEnableParser {
 public:
  explicit TraceEnableParser(std::string_view text) : text_(text) {}

  TraceEnableList parse() {
    TraceEnableList enables;
    skipBlanks();
    if (atEnd()) return enables;
    for (;;) {
      enables.push_back(entry());
      skipBlanks();
      if (atEnd()) return enables;
      if (!isSeparator(peek())) fail("unexpected character '" + std::string(1, peek()) + "'");
      // Another entry must follow a separator: "Kiv;" goes round again and fails as an empty entry
      // at offset 4.
      ++pos_;
    }
  }

 private:
  static bool isSeparator(char c) { return c == ';' || c == ':' || c == ','; }
  static bool isNameStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
  }
  static bool isNameChar(char c) {
    return isNameStart(c) || std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '.' ||
           c == '-';
  }
  static bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skipBlanks() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t')) ++pos_;
  }

  // The reported offset is `pos_`, so callers that have read past the culprit move it back first.
  [[noreturn]] void fail(std::string const& fault) const {
    std::string message = "trace enable string \"" + std::string(text_) + "\": " + fault +
                          " at offset " + std::to_string(pos_);
    throwRangeException(String8(message));
  }

  TraceEnableEntry entry() {
    skipBlanks();
    if (atEnd() || isSeparator(peek())) fail("empty entry");
    TraceEnableEntry e{std::string(), TraceHandle::kAllLevels};
    if (peek() == '*') {
      e.facility = "*";
      ++pos_;
    } else if (isNameStart(peek())) {
      std::size_t const start = pos_;
      while (!atEnd() && isNameChar(peek())) ++pos_;
      e.facility = std::string(text_.substr(start, pos_ - start));
    } else {
      fail("expected a facility name or '*', found '" + std::string(1, peek()) + "'");
    }
    skipBlanks();
    if (atEnd() || peek() != '/') return e;
    ++pos_;
    e.levels = item();
    for (;;) {
      skipBlanks();
      if (atEnd() || peek() != ',') break;
      // A comma continues the level list only when a level follows; otherwise it separates
      // entries ("HwEpoch/0-9,Other/3").
      std::size_t look = pos_ + 1;
      while (look < text_.size() && (text_[look] == ' ' || text_[look] == '\t')) ++look;
      // Breaking here leaves `pos_` on the comma, which `parse` then takes as the separator before
      // the next entry.
      if (look >= text_.size() || !(isDigit(text_[look]) || text_[look] == '*')) break;
      ++pos_;
      e.levels |= item();
    }
    return e;
  }

  int level() {
    skipBlanks();
    if (atEnd() || !isDigit(peek())) fail("expected a level 0-9");
    std::size_t const start = pos_;
    long value = 0;
    while (!atEnd() && isDigit(peek())) {
      // Growth stops at four digits, so a long run cannot overflow: "12345" stays at 1234, still
      // out of range, while "007" gives 7.
      if (value < 1000) value = value * 10 + (peek() - '0');
      ++pos_;
    }
    if (value >= TraceHandle::kLevels) {
      std::string const digits(text_.substr(start, pos_ - start));
      pos_ = start;
      fail("level " + digits + " out of range 0-9");
    }
    return static_cast<int>(value);
  }

  std::uint32_t item() {
    skipBlanks();
    if (!atEnd() && peek() == '*') {
      ++pos_;
      return TraceHandle::kAllLevels;
    }
    std::size_t const start = pos_;
    int const low = level();
    skipBlanks();
    if (atEnd() || peek() != '-') return 1u << low;
    ++pos_;
    int const high = level();
    // "5-2" is refused, not swapped, and reported at the offset of the 5; "4-4" passes and gives
    // bit 4 alone.
    if (high < low) {
      pos_ = start;
      fail("empty level range " + std::to_string(low) + "-" + std::to_string(high));
    }
    std::uint32_t bits = 0;
    for (int l = low; l <= high; ++l) bits |= 1u << l;
    return bits;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

TraceSink initialSink() {
  if (std::getenv("KIV_TRACE") != nullptr) return traceSinkStderr();
  return TraceSink();
}

// Never destroyed: trace sites in static destructors may still reach it.
TraceSink& sinkSlot() {
  static TraceSink* const sink = new TraceSink(initialSink());
  return *sink;
}

std::mutex& coverageMutex() {
  static std::mutex* const m = new std::mutex;
  return *m;
}

}  // namespace

// The process-wide list of handles and the enable string in force. Never destroyed, so handles
// that are themselves static objects may leave it in any order at exit.
class TraceRegistry {
 public:
  static TraceRegistry& instance() {
    static TraceRegistry* const registry = new TraceRegistry;
    return *registry;
  }

  void enter(TraceHandle* handle) {
    // This is the lock `enablesIs` takes, so a new handle either reads the new list here or is
    // already in `handles_` when that list is applied.
    std::lock_guard<std::mutex> lock(mutex_);
    handle->serial_ = ++lastSerial_;
    if (enables_)
      handle->flags_.store(flagsFor(*enables_, handle->name_), std::memory_order_relaxed);
    handles_.push_back(handle);
  }

  void leave(TraceHandle* handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    handles_.erase(std::remove(handles_.begin(), handles_.end(), handle), handles_.end());
  }

  void enablesIs(TraceEnableList enables) {
    std::lock_guard<std::mutex> lock(mutex_);
    enables_ = std::move(enables);
    for (TraceHandle* h : handles_) {
      h->flags_.store(flagsFor(*enables_, h->name_), std::memory_order_relaxed);
    }
  }

  void save(TraceEnableState::Data& data);
  void restore(TraceEnableState::Data const& data);

 private:
  static std::uint32_t flagsFor(TraceEnableList const& enables, std::string const& name) {
    bool matched = false;
    std::uint32_t levels = 0;
    for (TraceEnableEntry const& e : enables) {
      if (e.facility == "*" || e.facility == name) {
        matched = true;
        levels |= e.levels;
      }
    }
    return matched ? (TraceHandle::kEnabledBit | levels) : TraceHandle::kAllLevels;
  }

  std::mutex mutex_;
  std::vector<TraceHandle*> handles_;
  // No value means that no string is in force and handles keep their own flags; a list without
  // entries is in force and disables every handle.
  std::optional<TraceEnableList> enables_;
  std::uint64_t lastSerial_ = 0;
};

struct TraceEnableState::Data {
  std::optional<TraceEnableList> enables;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> flags;  // handle serial, flags
};

void TraceRegistry::save(TraceEnableState::Data& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  data.enables = enables_;
  data.flags.clear();
  for (TraceHandle const* h : handles_) {
    data.flags.emplace_back(h->serial_, h->flags_.load(std::memory_order_relaxed));
  }
}

// Matches handles to saved flags by serial. Saved flags win over the restored string, because
// setters may have changed them after that string was applied. Saved serials whose handle is gone
// are ignored.
void TraceRegistry::restore(TraceEnableState::Data const& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  enables_ = data.enables;
  for (TraceHandle* h : handles_) {
    auto const saved = std::find_if(data.flags.begin(), data.flags.end(),
                                    [h](auto const& f) { return f.first == h->serial_; });
    if (saved != data.flags.end()) {
      h->flags_.store(saved->second, std::memory_order_relaxed);
    } else if (enables_) {
      h->flags_.store(flagsFor(*enables_, h->name_), std::memory_order_relaxed);
    }
  }
}

TraceHandle::TraceHandle(char const* facilityName, bool enabled)
    : name_(facilityName ? facilityName : ""), flags_(kAllLevels | (enabled ? kEnabledBit : 0u)) {
  // Registration comes after the members are built, as `enter` reads `name_` and may overwrite
  // `flags_`.
  TraceRegistry::instance().enter(this);
}

TraceHandle::~TraceHandle() {
  TraceRegistry::instance().leave(this);
}

void TraceHandle::enabledIs(bool enabled) noexcept {
  if (enabled) {
    // An atomic read-modify-write, so a simultaneous change to another bit of the word is not
    // lost.
    flags_.fetch_or(kEnabledBit, std::memory_order_relaxed);
  } else {
    flags_.fetch_and(~kEnabledBit, std::memory_order_relaxed);
  }
}

bool TraceHandle::levelFlag(int level) const {
  if (level < 0 || level >= kLevels) {
    throwRangeException(format("trace level %d out of range 0-9", level));
  }
  return (flags_.load(std::memory_order_relaxed) & (1u << level)) != 0;
}

void TraceHandle::levelEnabledIs(int level, bool enabled) {
  // Without this check, level 10 would switch the facility bit itself, and a negative shift would
  // be undefined.
  if (level < 0 || level >= kLevels) {
    throwRangeException(format("trace level %d out of range 0-9", level));
  }
  if (enabled) {
    flags_.fetch_or(1u << level, std::memory_order_relaxed);
  } else {
    flags_.fetch_and(~(1u << level), std::memory_order_relaxed);
  }
}

TraceSink traceSinkIs(TraceSink sink) {
  return std::exchange(sinkSlot(), std::move(sink));
}

TraceSink traceSinkStderr() {
  return [](TraceRecord const& r) {
    // With the coverage stream set, records of disabled levels reach the sink too.
    if (!r.enabled) return;
    std::string line = r.facility + "/" + std::to_string(r.level) + " " + r.text + "\n";
    // One write per line, so lines of several threads do not interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
  };
}

void traceHelper(TraceHandle& facility, char const* context, std::ostringstream& stream, int level,
                 bool enabled, char const* file, int line, char const* function) {
  TraceRecord record;
  record.facility = facility.name();
  record.level = level;
  // Calling `str()` on an rvalue lets the stream hand over its text instead of copying it; the
  // caller's stream is spent afterwards.
  record.text = std::move(stream).str();
  record.context = context ? context : "";
  record.enabled = enabled;
  record.file = file ? file : "";
  record.line = line;
  record.function = function ? function : "";
  if (std::ostream* coverage = coverageStream_) {
    std::lock_guard<std::mutex> lock(coverageMutex());
    *coverage << record.file << ':' << record.line << ' ' << record.function << ' '
              << record.facility << '/' << record.level << ' ' << (enabled ? 1 : 0) << '\n';
  }
  // The coverage lock is already released, so a sink that itself traces cannot deadlock on it. An
  // empty sink is skipped, since calling an empty `std::function` throws.
  if (TraceSink const& sink = sinkSlot()) sink(record);
}

void traceEnableIs(char const* enables) {
  // Parsing finishes before the registry is touched, so a bad string leaves the old state in
  // force. Null counts as the empty string.
  TraceRegistry::instance().enablesIs(TraceEnableParser(enables ? enables : "").parse());
}

bool traceEnableFromEnvironment() {
  char const* const enables = std::getenv("KIV_TRACE");
  if (enables == nullptr) return false;
  // Runs before the sink is replaced, because it may throw.
  traceEnableIs(enables);
  traceSinkIs(traceSinkStderr());
  return true;
}

TraceEnableState::TraceEnableState() : data_(std::make_unique<Data>()) {}
// Defined here, where `Data` is complete, as `std::unique_ptr` needs that to delete it.
TraceEnableState::~TraceEnableState() = default;
TraceEnableState::TraceEnableState(TraceEnableState&&) noexcept = default;
TraceEnableState& TraceEnableState::operator=(TraceEnableState&&) noexcept = default;

TraceEnableState traceEnableState() {
  TraceEnableState state;
  TraceRegistry::instance().save(*state.data_);
  return state;
}

void traceEnableStateIs(TraceEnableState const& state) {
  // A moved-from state holds no data, and restoring it changes nothing.
  if (state.data_) TraceRegistry::instance().restore(*state.data_);
}

}  // namespace Kiv
