/*
 * Builds the buffers behind the string handles and computes what is read from them. Non-empty text
 * passes through one allocation step that hands back a buffer with one reference, which the
 * constructor or append then fills. Bytes are written only before a handle exposes the buffer, so
 * sharing and the cached hash stay valid.
 */
#include "Kiv/String8.h"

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

String8::EmptyRep String8::emptyRep_;

String8::Rep* String8::allocate(std::size_t length) {
  // One block holds header, bytes and terminator: "02.00" has length 5, so 6 bytes follow the
  // header and the zero lands at index 5.
  void* mem = ::operator new(sizeof(Rep) + length + 1);
  Rep* rep = new (mem) Rep{detail::RefCount(1), length, {0}};
  rep->bytes()[length] = 0;
  return rep;
}

String8::String8(char const* text) : String8(std::string_view(text ? text : "")) {}

String8::String8(char const* text, std::size_t offset, std::size_t length)
    : String8(std::string_view(text + offset, length)) {}

String8::String8(std::string_view text) : rep_(emptyString()) {
  if (text.empty()) return;
  rep_ = allocate(text.size());
  std::memcpy(rep_->bytes(), text.data(), text.size());
}

std::size_t String8::hash() const noexcept {
  std::size_t h = rep_->hashValue.load(std::memory_order_relaxed);
  if (h == 0) {
    h = hashBytes(rep_->bytes(), rep_->length);
    // The static empty buffer is never written, so its hash is recomputed on each call. Racing
    // threads store the same value, so relaxed order suffices.
    if (rep_ != emptyString()) rep_->hashValue.store(h, std::memory_order_relaxed);
  }
  return h;
}

String8& String8::operator+=(String8 const& o) {
  if (o.empty()) return *this;
  if (empty()) return *this = o;
  Rep* joined = allocate(length() + o.length());
  std::memcpy(joined->bytes(), charPtr(), length());
  std::memcpy(joined->bytes() + length(), o.charPtr(), o.length());
  // Released only after both copies, because `o` may be this very string or share its buffer.
  release(rep_);
  rep_ = joined;
  return *this;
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
  // `n` excludes the terminator: 255 characters fit here, 256 take the second pass.
  if (static_cast<std::size_t>(n) < sizeof small) return String8(std::string_view(small, n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  // The first pass consumed `args`, so it must be started again.
  va_start(args, pattern);
  std::vsnprintf(big.data(), big.size(), pattern, args);
  va_end(args);
  big.resize(static_cast<std::size_t>(n));
  return String8(big);
}

}  // namespace Kiv
