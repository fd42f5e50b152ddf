// Shared byte strings with value semantics: `Kiv::String8` and the key string `Kiv::Name`.
//
// A string is a handle to an immutable, reference-counted buffer: copying a string copies the
// handle and shares the bytes; every operation that "changes" a string (`+=`) makes a new buffer
// for this handle only. A string holds any bytes, zero bytes included, and knows its length; the
// buffer always carries one extra zero byte, so `charPtr()` is a zero-terminated view that is never
// null (the empty string points at a static empty text and allocates nothing).
//
// The hash of a string is computed from its bytes on first use and kept in the buffer, so a name
// used as a key is hashed once.
//
// Threads: a string may be read on any thread. Copies shared between threads need the framework's
// thread-safe pointer switch (Kiv/Ptr.h), which also governs these reference counts.
//
//   Kiv::String8 a("02.00");
//   Kiv::String8 b = a;            // shares the bytes of a
//   b += "x";                      // b is a new buffer "02.00x"; a is unchanged
//   Kiv::Name card("Linecard3");   // a key: compares and hashes by content
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <new>
#include <string>
#include <string_view>

#include "Kiv/Ptr.h"

namespace Kiv {

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;
using U64 = std::uint64_t;
using S64 = std::int64_t;

class String8 {
 public:
  // A byte position in a string. It does not keep the string alive: the string it was taken
  // from must outlive it.
  class IteratorConst {
   public:
    IteratorConst() = default;
    IteratorConst(char const* base, char const* pos) : base_(base), pos_(pos) {}

    char operator*() const { return *pos_; }
    IteratorConst& operator++() {
      ++pos_;
      return *this;
    }
    IteratorConst operator++(int) {
      IteratorConst old = *this;
      ++pos_;
      return old;
    }
    IteratorConst& operator+=(std::ptrdiff_t n) {
      pos_ += n;
      return *this;
    }
    IteratorConst operator+(std::ptrdiff_t n) const { return IteratorConst(base_, pos_ + n); }
    std::ptrdiff_t operator-(IteratorConst const& o) const { return pos_ - o.pos_; }
    bool operator==(IteratorConst const& o) const { return pos_ == o.pos_; }
    auto operator<=>(IteratorConst const& o) const { return pos_ <=> o.pos_; }

    // The byte offset of this position from the start of its string.
    std::ptrdiff_t offset() const { return pos_ - base_; }
    char const* ptr() const { return pos_; }

   private:
    char const* base_ = nullptr;
    char const* pos_ = nullptr;
  };

  String8() noexcept : rep_(emptyString()) {}
  String8(char const* text);
  String8(char const* text, std::size_t offset, std::size_t length);
  String8(std::string_view text);
  String8(std::string const& text) : String8(std::string_view(text)) {}
  // Copies and moves are on every path that passes a string by value: inline.
  String8(String8 const& o) noexcept : rep_(o.rep_) { retain(rep_); }
  String8(String8&& o) noexcept : rep_(o.rep_) { o.rep_ = emptyString(); }
  ~String8() { release(rep_); }
  String8& operator=(String8 const& o) noexcept {
    retain(o.rep_);
    release(rep_);
    rep_ = o.rep_;
    return *this;
  }
  String8& operator=(String8&& o) noexcept {
    if (this != &o) {
      release(rep_);
      rep_ = o.rep_;
      o.rep_ = emptyString();
    }
    return *this;
  }

  char const* charPtr() const noexcept { return rep_->bytes(); }
  std::size_t length() const noexcept { return rep_->length; }
  bool empty() const noexcept { return rep_->length == 0; }
  char operator[](std::size_t i) const { return rep_->bytes()[i]; }
  std::string_view view() const noexcept { return {rep_->bytes(), rep_->length}; }
  std::string stdString() const { return std::string(view()); }

  IteratorConst begin() const noexcept { return {charPtr(), charPtr()}; }
  IteratorConst end() const noexcept { return {charPtr(), charPtr() + length()}; }

  // A hash of the bytes, stable for the life of the process.
  std::size_t hash() const noexcept;

  // True when both handles share one buffer (no bytes compared).
  bool sharesDataWith(String8 const& o) const noexcept { return rep_ == o.rep_; }

  String8& operator+=(String8 const& o);

  friend bool operator==(String8 const& a, String8 const& b) noexcept {
    return a.rep_ == b.rep_ || a.view() == b.view();
  }
  friend bool operator==(String8 const& a, char const* b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend auto operator<=>(String8 const& a, String8 const& b) noexcept {
    return a.view() <=> b.view();
  }

 private:
  // The shared buffer: this header, then `length` bytes and one zero byte.
  struct Rep {
    detail::RefCount refs;
    std::size_t length;
    // 0 means "not computed yet"; a computed hash of 0 is simply computed again.
    mutable std::atomic<std::size_t> hashValue;
    char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
    char const* bytes() const noexcept { return reinterpret_cast<char const*>(this + 1); }
  };
  // The empty string: static, never counted, never freed; its zero byte follows the header.
  struct EmptyRep {
    Rep rep{detail::RefCount(1), 0, {0}};
    char zero = 0;
  };
  static EmptyRep emptyRep_;
  explicit String8(Rep* rep) noexcept : rep_(rep) {}
  static Rep* emptyString() noexcept { return &emptyRep_.rep; }
  static Rep* allocate(std::size_t length);
  static void retain(Rep* rep) noexcept {
    if (rep != emptyString()) rep->refs.increment();
  }
  static void release(Rep* rep) noexcept {
    if (rep != emptyString() && rep->refs.decrement() == 0) ::operator delete(rep);
  }

  Rep* rep_;
};

String8 operator+(String8 const& a, String8 const& b);
std::ostream& operator<<(std::ostream& os, String8 const& s);

// A key string: a String8 that names an entity. It compares and hashes by content.
class Name : public String8 {
 public:
  using String8::String8;
  Name() = default;
  Name(String8 const& s) : String8(s) {}
};

// A printf-formatted string.
String8 format(char const* pattern, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Kiv

template <>
struct std::hash<Kiv::String8> {
  std::size_t operator()(Kiv::String8 const& s) const noexcept { return s.hash(); }
};
template <>
struct std::hash<Kiv::Name> {
  std::size_t operator()(Kiv::Name const& s) const noexcept { return s.hash(); }
};
