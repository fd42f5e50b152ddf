#include "HwEpoch/EpochStrings.h"

#include <cstdio>
#include <utility>

#include "Kiv/Exception.h"
#include "Kiv/Strep.h"

namespace HwEpoch {

namespace {

bool scanEpoch(Kiv::String8 const& epoch, int* major, int* minor) {
  return std::sscanf(epoch.charPtr(), "%d.%d", major, minor) == 2;
}

}  // namespace

bool isWellFormedEpoch(Kiv::String8 epoch) {
  int major = 0;
  int minor = 0;
  return scanEpoch(epoch, &major, &minor);
}

void parseEpoch(Kiv::String8 epoch, U32* major, U32* minor) {
  int ma = 0;
  int mi = 0;
  if (!scanEpoch(epoch, &ma, &mi)) {
    Kiv::throwRangeException("malformed hardware epoch " + Kiv::valueToStrep(epoch));
  }
  *major = static_cast<U32>(ma);
  *minor = static_cast<U32>(mi);
}

S8 epochCmp(Kiv::String8 a, Kiv::String8 b) {
  U32 majorA = 0;
  U32 majorB = 0;
  U32 minor = 0;
  parseEpoch(std::move(a), &majorA, &minor);
  parseEpoch(std::move(b), &majorB, &minor);
  if (majorA > majorB) return 1;
  if (majorA < majorB) return -1;
  return 0;
}

Kiv::String8 mostRestrictiveEpoch(Kiv::String8 a, Kiv::String8 b) {
  return epochCmp(a, b) > 0 ? a : b;
}

}  // namespace HwEpoch
