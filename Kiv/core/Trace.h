// Tracing: named facilities with per-level switches, trace sites, and one process-wide sink.
//
// A `TraceHandle` is one facility ("HwEpoch"): an enabled flag and a flag for each level 0..9.
// Every handle enters itself in a process-wide registry under its facility name, so an enable
// string (`traceEnableIs`) reaches all handles of a facility, those created later included. A trace
// site (`KIV_TRACE`) builds its text only when its facility and level are enabled, or when the
// coverage stream is set; it then hands one `TraceRecord` to the sink through `traceHelper`.
//
// Ownership: the registry does not own handles; a handle leaves the registry in its destructor.
// The sink is a `std::function` owned by the framework; `traceSinkIs` hands the previous one back
// to the caller, who may put it back later.
//
// Threads: trace sites and the level checks may run on any thread (the flags are atomics). The
// sink is called on the thread that traces, so a sink used by several threads must be safe for
// that (the standard-error sink writes each line in one call). Replace the sink, and set
// `coverageStream_`, only while no other thread traces. `traceEnableIs` and handle creation are
// serialised by the registry's lock and may run on any thread.
//
//   Kiv::TraceHandle& handle = ...;          // e.g. a function-local static of the library
//   KIV_TRACE(handle, 0, "doInsertCardStatus: [ " << i << " ] " << name);
//   Kiv::traceEnableIs("HwEpoch/0,8");       // facility HwEpoch, levels 0 and 8
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace Kiv {

class TraceHandle {
 public:
  static constexpr int kLevels = 10;  // levels 0..9
  static constexpr std::uint32_t kAllLevels = (1u << kLevels) - 1;

  // Registers the handle under `facilityName` (copied). The level flags start all set, so the
  // facility's `enabled` flag alone decides, until an enable string or a setter narrows them. When
  // an enable string is in force, it decides the new handle's flags instead of `enabled`.
  TraceHandle(char const* facilityName, bool enabled);
  ~TraceHandle();
  TraceHandle(TraceHandle const&) = delete;
  TraceHandle& operator=(TraceHandle const&) = delete;

  std::string const& name() const noexcept { return name_; }

  bool enabled() const noexcept {
    return (flags_.load(std::memory_order_relaxed) & kEnabledBit) != 0;
  }
  void enabledIs(bool enabled) noexcept;

  // True when the facility is enabled and so is `level`. A level outside 0..9 is never enabled.
  bool levelEnabled(int level) const noexcept {
    if (level < 0 || level >= kLevels) return false;
    std::uint32_t const want = kEnabledBit | (1u << level);
    return (flags_.load(std::memory_order_relaxed) & want) == want;
  }
  // The level's own flag, whatever the facility's flag. Throws RangeException outside 0..9.
  bool levelFlag(int level) const;
  // Throws RangeException for a level outside 0..9.
  void levelEnabledIs(int level, bool enabled);

 private:
  friend class TraceRegistry;
  static constexpr std::uint32_t kEnabledBit = 1u << kLevels;

  std::string const name_;
  // Bits 0..9: the level flags; bit 10: the facility flag. One word so a check is one load.
  std::atomic<std::uint32_t> flags_;
  std::uint64_t serial_ = 0;  // distinguishes a handle from a later one at the same address
};

// When set, every trace site produces its record, enabled or not, and `traceHelper` writes one
// line per record to this stream: "<file>:<line> <function> <facility>/<level> <0|1>", the last
// field being the enabled flag. Null by default. Owned by whoever sets it.
extern std::ostream* coverageStream_;

// One record of a trace site. `file` and `function` come from __FILE__ and __func__ and live for
// the whole process.
struct TraceRecord {
  std::string facility;
  int level = 0;
  std::string text;
  std::string context;
  bool enabled = false;
  char const* file = "";
  int line = 0;
  char const* function = "";
};

using TraceSink = std::function<void(TraceRecord const&)>;

// Replaces the process-wide sink and returns the previous one. An empty sink drops every record.
// At start the sink is empty, or the standard-error sink when the environment variable KIV_TRACE is
// set. Call only while no other thread traces.
TraceSink traceSinkIs(TraceSink sink);

// The ready-made sink: writes each enabled record to standard error as one line,
// "<facility>/<level> <text>", e.g. "HwEpoch/0 doInsertCardStatus: refused". Records of disabled
// levels (produced only for the coverage stream) are not printed.
TraceSink traceSinkStderr();

// Takes one record of a trace site and hands it to the sink (and writes its coverage line when the
// coverage stream is set). `stream` holds the site's text. Trace sites call it through KIV_TRACE.
void traceHelper(TraceHandle& facility, char const* context, std::ostringstream& stream, int level,
                 bool enabled, char const* file, int line, char const* function);

// Sets which facilities and levels are enabled, for every handle, present and future.
//
//   enables  := [ entry { sep entry } ]
//   sep      := ';' | ':' | ','
//   entry    := facility [ '/' levels ]
//   facility := '*' | (letter | '_') { letter | digit | '_' | '.' | '-' }
//   levels   := item { ',' item }
//   item     := '*' | level | level '-' level        level := 0..9
//
// A ',' that follows a level item and is followed by a digit or '*' continues that level list;
// any other ',' starts a new entry. So "HwEpoch/0,8" is one facility with levels 0 and 8, and
// "HwEpoch/0-9,Other/3" two facilities. An entry without levels enables all levels; the facility
// '*' matches every facility. Blanks around tokens are ignored.
//
// The string replaces the whole enable state: a facility that some entries match is enabled with
// the union of their levels; every other facility is disabled (its level flags all set again). The
// empty string disables every facility. An invalid string raises Kiv::RangeException naming the
// fault and its offset, and changes nothing. Examples: "HwEpoch", "HwEpoch/0,8", "*/0-2;Kiv/9".
void traceEnableIs(char const* enables);

// When KIV_TRACE is set: applies it through traceEnableIs (which may throw RangeException) and
// points the sink at standard error, then returns true. Returns false, changing nothing, when it is
// not set. Programs call it once at start.
bool traceEnableFromEnvironment();

// The enable state of the whole process (the enable string in force and every handle's flags),
// taken so that a test can put it back. Opaque.
class TraceEnableState {
 public:
  TraceEnableState();
  ~TraceEnableState();
  TraceEnableState(TraceEnableState&&) noexcept;
  TraceEnableState& operator=(TraceEnableState&&) noexcept;

 private:
  friend class TraceRegistry;
  friend TraceEnableState traceEnableState();
  friend void traceEnableStateIs(TraceEnableState const& state);
  struct Data;
  std::unique_ptr<Data> data_;
};

// Takes the state; see above.
TraceEnableState traceEnableState();
// Puts back a state taken earlier: the enable string then in force, and the flags of each handle
// that existed then and still exists. Handles created since then follow the restored string (or
// keep their flags when none was in force).
void traceEnableStateIs(TraceEnableState const& state);

}  // namespace Kiv

// A trace site. `pieces` is a stream expression joined with no separator, e.g.
//   KIV_TRACE(handle, 8, "doSetFeatureStatus: [ " << i << " ] " << name);
// Nothing is built unless `handle.levelEnabled(level)` or the coverage stream is set. `handle` is
// evaluated once; `level` should be a constant (it is evaluated twice).
#define KIV_TRACE(handle, level, pieces)                                                           \
  do {                                                                                             \
    ::Kiv::TraceHandle& kivTraceHandle_ = (handle);                                                \
    bool const kivTraceEnabled_ = kivTraceHandle_.levelEnabled(level);                             \
    if (kivTraceEnabled_ || ::Kiv::coverageStream_) {                                              \
      ::std::ostringstream kivTraceStream_;                                                        \
      kivTraceStream_ << pieces;                                                                   \
      ::Kiv::traceHelper(kivTraceHandle_, "<unknown>", kivTraceStream_, (level), kivTraceEnabled_, \
                         __FILE__, __LINE__, __func__);                                            \
    }                                                                                              \
  } while (false)
