#include "HwEpoch/HwEpochTrace.h"

namespace HwEpoch {

Kiv::TraceHandle& traceHandle() {
  // Never destroyed: trace sites may run from static destructors of other code.
  static Kiv::TraceHandle* handle = new Kiv::TraceHandle("HwEpoch", false);
  return *handle;
}

}  // namespace HwEpoch
