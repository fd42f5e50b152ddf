#include "HwEpoch/EpochStrings.h"

#include <climits>
#include <string_view>
#include <utility>

#include "Kiv/core/Exception.h"
#include "Kiv/core/Strep.h"

namespace HwEpoch {

namespace {

bool isScanfSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// One "%d" conversion at *p: white space, an optional sign, then decimal digits whose value fits
// an int. Leaves *p after the digits. False for no digits and for a number outside the int range,
// which sscanf would hand over as undefined behaviour.
bool scanInt(char const*& p, int* value) {
  while (isScanfSpace(*p)) ++p;
  bool const negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // Accumulated as a magnitude, so that INT_MIN (one more than INT_MAX) still fits.
  long long const limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  long long magnitude = 0;
  char const* const digits = p;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > limit) return false;
  }
  if (p == digits) return false;
  *value = static_cast<int>(negative ? -magnitude : magnitude);
  return true;
}

// The text read as sscanf's "%d.%d" reads it, without its undefined behaviour: a number that does
// not fit an int makes the text malformed instead of wrapping.
bool scanEpoch(Kiv::String8 const& epoch, int* major, int* minor) {
  char const* p = epoch.charPtr();
  int ma = 0;
  int mi = 0;
  if (!scanInt(p, &ma) || *p++ != '.' || !scanInt(p, &mi)) return false;
  *major = ma;
  *minor = mi;
  return true;
}

}  // namespace

bool isWellFormedEpoch(Kiv::String8 epoch) {
  int major = 0;
  int minor = 0;
  return scanEpoch(epoch, &major, &minor);
}

bool isEpochText(Kiv::String8 const& epoch) {
  std::string_view const text = epoch.view();
  std::size_t const point = text.find('.');
  auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return point != std::string_view::npos && digits(text.substr(0, point)) &&
         digits(text.substr(point + 1)) && isWellFormedEpoch(epoch);
}

bool tryParseEpoch(Kiv::String8 const& epoch, U32* major, U32* minor) {
  int ma = 0;
  int mi = 0;
  if (!scanEpoch(epoch, &ma, &mi)) return false;
  *major = static_cast<U32>(ma);
  *minor = static_cast<U32>(mi);
  return true;
}

void parseEpoch(Kiv::String8 epoch, U32* major, U32* minor) {
  if (!tryParseEpoch(epoch, major, minor)) {
    Kiv::throwRangeException("malformed hardware epoch " + Kiv::valueToStrep(epoch));
  }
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

Kiv::String8 majorEpoch(U32 major) {
  return Kiv::format("%02u.00", major);
}

Kiv::String8 mostRestrictiveEpoch(Kiv::String8 a, Kiv::String8 b) {
  return epochCmp(a, b) > 0 ? std::move(a) : std::move(b);
}

}  // namespace HwEpoch
