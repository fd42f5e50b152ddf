#include "TraceRouting.h"

#include <cassert>
#include <cstdint>

#include "HwEpoch/HwEpochTrace.h"
#include "Kiv/core/Exception.h"
#include "Kiv/core/Trace.h"
#include "ToolError.h"

namespace HwEpochTool {

namespace {

constexpr char kFacility[] = "HwEpoch";
constexpr int kInsertionLevel = 0;

// The "HwEpoch" levels the person asked for; every other facility is enabled only by the person.
std::uint32_t requestedLevels = 0;
InsertionTrace* activeCapture = nullptr;  // the capture on the stack of the inserting code

void applyEnables(char const* what, auto&& apply) {
  try {
    apply();
  } catch (Kiv::RangeException const& e) {
    throw UsageError(std::string(what) + ": " + e.what());
  }
}

bool requested(Kiv::TraceRecord const& record) {
  if (!record.enabled) return false;
  if (record.facility != kFacility) return true;
  return record.level >= 0 && record.level < Kiv::TraceHandle::kLevels &&
         (requestedLevels & (1u << record.level)) != 0;
}

}  // namespace

void deliver(InsertionTrace& capture, std::string const& text) {
  capture.texts_.push_back(text);
}

void routeTraces(std::optional<std::string> const& enables) {
  applyEnables("KIV_TRACE", [] { Kiv::traceEnableFromEnvironment(); });
  if (enables) applyEnables("--trace", [&] { Kiv::traceEnableIs(enables->c_str()); });

  Kiv::TraceHandle& handle = HwEpoch::traceHandle();
  requestedLevels = 0;
  for (int level = 0; level < Kiv::TraceHandle::kLevels; ++level) {
    if (handle.levelEnabled(level)) requestedLevels |= 1u << level;
  }
  // A disabled facility has all its level flags set: narrow them before switching it on.
  if (!handle.enabled()) {
    for (int level = 0; level < Kiv::TraceHandle::kLevels; ++level) {
      handle.levelEnabledIs(level, false);
    }
    handle.enabledIs(true);
  }
  handle.levelEnabledIs(kInsertionLevel, true);

  Kiv::traceSinkIs([toStderr = Kiv::traceSinkStderr()](Kiv::TraceRecord const& record) {
    if (activeCapture && record.facility == kFacility && record.level == kInsertionLevel) {
      deliver(*activeCapture, record.text);
    }
    if (requested(record)) toStderr(record);
  });
}

InsertionTrace::InsertionTrace() {
  assert(activeCapture == nullptr && "one insertion capture at a time");
  activeCapture = this;
}

InsertionTrace::~InsertionTrace() {
  activeCapture = nullptr;
}

}  // namespace HwEpochTool
