// Test helper: captures the trace records produced while it lives.
//
// A `TraceCapture` points the process-wide trace sink at itself in its constructor and puts the
// previous sink back in its destructor. Built with an enable string, it also applies that string
// for its lifetime and then restores the enable state it found (so one test's levels never leak
// into the next). Records are copied and kept in arrival order.
//
// Ownership: the capture owns its records. Create it on the stack of one test; captures may nest,
// the inner one seeing the records while it lives.
//
// Threads: records may arrive on any thread (they are appended under a lock), but the capture
// must be created and destroyed while no other thread traces.
//
//   TraceCapture capture("HwEpoch/0");
//   status->doInsertCardStatus(...);
//   EXPECT_THAT(capture.texts(), Contains(HasSubstr("refused")));
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Kiv/core/Trace.h"

namespace Kiv::test {

class TraceCapture {
 public:
  TraceCapture() { attach(); }
  // Also applies `enableString` (Kiv::traceEnableIs syntax) while the capture lives. An invalid
  // string throws Kiv::RangeException before anything changes.
  explicit TraceCapture(char const* enableString) : savedEnable_(Kiv::traceEnableState()) {
    Kiv::traceEnableIs(enableString);
    attach();
  }
  ~TraceCapture() {
    Kiv::traceSinkIs(std::move(previous_));
    if (savedEnable_) Kiv::traceEnableStateIs(*savedEnable_);
  }
  TraceCapture(TraceCapture const&) = delete;
  TraceCapture& operator=(TraceCapture const&) = delete;

  // A copy of the records so far.
  std::vector<Kiv::TraceRecord> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  // The texts of the records so far, in order.
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.reserve(records_.size());
    for (Kiv::TraceRecord const& r : records_) out.push_back(r.text);
    return out;
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }

 private:
  void attach() {
    previous_ = Kiv::traceSinkIs([this](Kiv::TraceRecord const& r) {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(r);
    });
  }

  mutable std::mutex mutex_;
  std::vector<Kiv::TraceRecord> records_;
  Kiv::TraceSink previous_;
  std::optional<Kiv::TraceEnableState> savedEnable_;
};

}  // namespace Kiv::test
