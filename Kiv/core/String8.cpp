/*
 * Supplies the out-of-line half of the byte string: counted buffers, hashes of long texts,
 * joining, stream output and printf-style formatting. Joining copies both texts into a fresh
 * string and then assigns it, so bytes that other strings share are never written. A counted
 * buffer carries its own hash, filled in by the first `hash()` call that needs it.
 */
#include "Kiv/core/String8.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>

namespace Kiv {

namespace {

// FNV-1a over the bytes, then a final mix so that short keys spread over all bits.
std::size_t hashBytes(char const* p, std::size_t n) noexcept {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < n; ++i) {
    h ^= static_cast<unsigned char>(p[i]);
    h *= 1099511628211ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

}  // namespace

char* String8::prepareShared(std::size_t length) {
  void* mem = ::operator new(sizeof(Rep) + length + 1);
  Rep* rep = new (mem) Rep{detail::RefCount(1), length, {0}};
  rep->bytes()[length] = 0;
  // The bytes between address and tag must be zero, because `sharesDataWith` compares both words
  // to recognise copies.
  std::memset(raw_, 0, sizeof raw_);
  std::memcpy(raw_, &rep, sizeof rep);
  raw_[kInlineCapacity] = static_cast<char>(kSharedTag);
  return rep->bytes();
}

std::size_t String8::sharedHash() const noexcept {
  Rep const* r = rep();
  std::size_t h = r->hashValue.load(std::memory_order_relaxed);
  if (h == 0) {
    h = hashBytes(r->bytes(), r->length);
    // Threads racing here compute the same value from unchanging bytes, so relaxed order is
    // enough.
    r->hashValue.store(h, std::memory_order_relaxed);
  }
  return h;
}

std::size_t String8::staticHash() const noexcept {
  return hashBytes(staticBytes(), staticLength());
}

String8& String8::operator+=(String8 const& o) {
  if (o.empty()) return *this;
  if (empty()) return *this = o;
  std::size_t const a = length();
  std::size_t const b = o.length();
  // Filling a separate string first keeps `s += s` correct: both sources stay alive until the
  // assignment.
  String8 joined;
  char* bytes = joined.prepare(a + b);
  std::memcpy(bytes, charPtr(), a);
  std::memcpy(bytes + a, o.charPtr(), b);
  return *this = std::move(joined);
}

String8 operator+(String8 const& a, String8 const& b) {
  String8 r = a;
  r += b;
  return r;
}

std::ostream& operator<<(std::ostream& os, String8 const& s) {
  return os.write(s.charPtr(), static_cast<std::streamsize>(s.length()));
}

String8 format(char const* pattern, ...) {
  char small[256];
  va_list args;
  va_start(args, pattern);
  int const n = std::vsnprintf(small, sizeof small, pattern, args);
  va_end(args);
  if (n < 0) return String8();
  if (static_cast<std::size_t>(n) < sizeof small) return String8(std::string_view(small, n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  // A 255-byte result still fits `small` with its zero; 256 lands here, and the used-up argument
  // list must be started again.
  va_start(args, pattern);
  std::vsnprintf(big.data(), big.size(), pattern, args);
  va_end(args);
  big.resize(static_cast<std::size_t>(n));
  return String8(big);
}

}  // namespace Kiv
