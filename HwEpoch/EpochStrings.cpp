#include "HwEpoch/EpochStrings.h"

#include <cstdio>
#include <utility>

#include "Kiv/Exception.h"
#include "Kiv/Strep.h"

namespace HwEpoch {

namespace {

// Up to nine decimal digits at p (a value that always fits an int); the count read.
int readDigits(char const* p, int* value) {
  int n = 0;
  int v = 0;
  while (n < 9 && p[n] >= '0' && p[n] <= '9') v = v * 10 + (p[n++] - '0');
  *value = v;
  return n;
}

// The text read as sscanf's "%d.%d" reads it. The epochs the system writes ("02.00") are read
// directly; anything else (white space, signs, long numbers) goes through sscanf itself.
bool scanEpoch(Kiv::String8 const& epoch, int* major, int* minor) {
  char const* p = epoch.charPtr();
  int const majorDigits = readDigits(p, major);
  if (majorDigits > 0 && p[majorDigits] == '.') {
    char const* q = p + majorDigits + 1;
    int const minorDigits = readDigits(q, minor);
    if (minorDigits > 0 && !(q[minorDigits] >= '0' && q[minorDigits] <= '9')) return true;
  }
  return std::sscanf(p, "%d.%d", major, minor) == 2;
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
  return epochCmp(a, b) > 0 ? std::move(a) : std::move(b);
}

}  // namespace HwEpoch
