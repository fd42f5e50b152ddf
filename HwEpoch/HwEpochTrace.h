// The library's one trace facility, "HwEpoch", and its trace-site macro.
//
// Level 0 carries card insertion, level 8 the feature-table work. The handle is created on first
// use and lives until the process ends; enable it with `Kiv::traceEnableIs("HwEpoch/0,8")` or the
// KIV_TRACE environment variable (Kiv/core/Trace.h).
//
// Threads: trace sites may run on any thread.
#pragma once

#include "Kiv/core/Trace.h"

namespace HwEpoch {

Kiv::TraceHandle& traceHandle();

}  // namespace HwEpoch

// A trace site of the "HwEpoch" facility; `pieces` is a stream expression joined with no
// separator.
#define HWEPOCH_TRACE(level, pieces) KIV_TRACE(::HwEpoch::traceHandle(), level, pieces)
