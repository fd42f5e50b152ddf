// Where the tool's trace records go.
//
// The person asks for records with --trace or KIV_TRACE; those are printed to standard error, one
// line each. Independently the tool needs the level-0 records of the "HwEpoch" facility, which
// carry each card's refusal reason, whatever the person asked: it enables that level for itself and
// keeps those records away from standard error unless they were asked for too.
//
// Ownership: the routing is process-wide (the trace sink is); an `InsertionTrace` only borrows it
// while it lives. Threads: the tool's one thread; set up before anything traces.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace HwEpochTool {

// Applies KIV_TRACE (Kiv::traceEnableFromEnvironment) and then `enables`, the --trace option,
// which replaces it; then installs the tool's sink. Throws UsageError, naming the option or the
// variable, for an enable string the trace framework refuses. Call once, at start.
void routeTraces(std::optional<std::string> const& enables);

// Collects the texts of the level-0 "HwEpoch" records produced while it lives. One at a time.
class InsertionTrace {
 public:
  InsertionTrace();
  ~InsertionTrace();
  InsertionTrace(InsertionTrace const&) = delete;
  InsertionTrace& operator=(InsertionTrace const&) = delete;

  std::vector<std::string> const& texts() const noexcept { return texts_; }

 private:
  friend void deliver(InsertionTrace& capture, std::string const& text);
  std::vector<std::string> texts_;
};

}  // namespace HwEpochTool
