// Shared byte strings with value semantics: `Kiv::String8` and the key string `Kiv::Name`.
//
// A string holds any bytes, zero bytes included, and knows its length. Short and long strings have
// different forms, chosen by length alone, so equal short strings always have the same form:
// - up to `kInlineCapacity` (15) bytes, the bytes are held inside the string object itself: making
//   a short name from text allocates nothing, and a copy is a copy of 16 bytes;
// - longer texts live in an immutable, reference-counted buffer: copying the string copies the
//   handle and shares the bytes;
// - a longer text that lives as long as the process (a literal) may instead be pointed at where it
//   is (`ofStaticText`): nothing is allocated or counted, and copies point at the same text.
// Either way a copy costs O(1), and every operation that "changes" a string (`+=`) makes new
// bytes for this string only. A long string's value never depends on its form: a counted and a
// static string of the same text are equal and hash alike. The bytes are always followed by a
// zero byte, so `charPtr()` is a zero-terminated view that is never null; for a short string it
// points into the string object, so it is valid while that object lives and is not assigned (take a
// copy of the string to keep the bytes). The empty string is short and allocates nothing.
//
// The hash of a string is a function of its bytes: a counted long string computes it on first use
// and keeps it in the buffer, a static one computes it each time; a short string computes it from
// its two words each time, which costs about as much as reading a kept one.
//
// Threads: a string may be read on any thread. Copies shared between threads need the framework's
// thread-safe pointer switch (Kiv/core/Ptr.h), which also governs these reference counts.
//
//   Kiv::String8 a("02.00");
//   Kiv::String8 b = a;            // shares the bytes of a
//   b += "x";                      // b is a new buffer "02.00x"; a is unchanged
//   Kiv::Name card("Linecard3");   // a key: compares and hashes by content
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <new>
#include <string>
#include <string_view>

#include "Kiv/core/Ptr.h"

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

  // The longest text held inside the string object.
  static constexpr std::size_t kInlineCapacity = 15;

  constexpr String8() noexcept
      : raw_{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kInlineCapacity} {}
  // Building a short string is on the path of every lookup by a name given as text: inline.
  String8(char const* text) : String8(std::string_view(text ? text : "")) {}
  String8(char const* text, std::size_t offset, std::size_t length)
      : String8(std::string_view(text + offset, length)) {}
  String8(std::string_view text) {
    char* bytes = prepare(text.size());
    if (!text.empty()) std::memcpy(bytes, text.data(), text.size());
  }
  String8(std::string const& text) : String8(std::string_view(text)) {}
  // Copies and moves are on every path that passes a string by value: inline.
  // A string of `text`, which must stay unchanged for the life of the process and be followed by a
  // zero byte (a string literal, or a view of one that ends where it ends). Up to 15 bytes it is
  // an ordinary short string; a longer one points at the text, allocating nothing.
  static String8 ofStaticText(std::string_view text) {
    if (text.size() <= kInlineCapacity || (text.size() >> (8 * kStaticLengthBytes)) != 0)
      return String8(text);
    String8 s;
    char const* p = text.data();
    std::uint64_t const length = text.size();
    std::memcpy(s.raw_, &p, sizeof p);
    for (std::size_t i = 0; i < kStaticLengthBytes; ++i)
      s.raw_[8 + i] = static_cast<char>(length >> (8 * i));
    s.raw_[kInlineCapacity] = static_cast<char>(kStaticTag);
    return s;
  }
  String8(String8 const& o) noexcept {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    if (isShared()) rep()->refs.increment();
  }
  String8(String8&& o) noexcept {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    o.makeEmpty();
  }
  ~String8() {
    if (isShared()) release(rep());
  }
  String8& operator=(String8 const& o) noexcept {
    if (o.isShared()) o.rep()->refs.increment();
    if (isShared()) release(rep());
    std::memcpy(raw_, o.raw_, sizeof raw_);
    return *this;
  }
  String8& operator=(String8&& o) noexcept {
    if (this != &o) {
      if (isShared()) release(rep());
      std::memcpy(raw_, o.raw_, sizeof raw_);
      o.makeEmpty();
    }
    return *this;
  }

  char const* charPtr() const noexcept {
    if (isShared()) return rep()->bytes();
    return isStatic() ? staticBytes() : raw_;
  }
  std::size_t length() const noexcept {
    if (isShared()) return rep()->length;
    return isStatic() ? staticLength() : kInlineCapacity - tag();
  }
  bool empty() const noexcept { return tag() == kInlineCapacity; }
  char operator[](std::size_t i) const { return charPtr()[i]; }
  std::string_view view() const noexcept {
    if (isShared()) return {rep()->bytes(), rep()->length};
    if (isStatic()) return {staticBytes(), staticLength()};
    return {raw_, kInlineCapacity - tag()};
  }
  std::string stdString() const { return std::string(view()); }

  IteratorConst begin() const noexcept { return {charPtr(), charPtr()}; }
  IteratorConst end() const noexcept { return {charPtr(), charPtr() + length()}; }

  // A hash of the bytes, stable for the life of the process.
  std::size_t hash() const noexcept {
    if (isShared()) return sharedHash();
    if (isStatic()) return staticHash();
    return inlineHash(word(0), word(1));
  }

  // True when both strings hold the same data without comparing texts of any length: long
  // strings when they share one buffer or one static text (one is a copy of the other), short
  // ones when their 16 bytes are the same (a short string's data is its value).
  bool sharesDataWith(String8 const& o) const noexcept {
    if (isLong()) return o.isLong() && word(0) == o.word(0) && word(1) == o.word(1);
    return !o.isLong() && word(0) == o.word(0) && word(1) == o.word(1);
  }

  String8& operator+=(String8 const& o);

  friend bool operator==(String8 const& a, String8 const& b) noexcept {
    // Equal short texts have the same form; two short strings compare as two words each. Long
    // ones are equal when they are copies of one another, else by their bytes.
    if (!a.isLong()) return !b.isLong() && a.word(0) == b.word(0) && a.word(1) == b.word(1);
    return b.isLong() && (a.sharesDataWith(b) || a.view() == b.view());
  }
  friend bool operator==(String8 const& a, char const* b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend auto operator<=>(String8 const& a, String8 const& b) noexcept {
    return a.view() <=> b.view();
  }

 private:
  // The shared buffer of a long string: this header, then `length` bytes and one zero byte.
  struct Rep {
    detail::RefCount refs;
    std::size_t length;
    // 0 means "not computed yet"; a computed hash of 0 is simply computed again.
    mutable std::atomic<std::size_t> hashValue;
    char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
    char const* bytes() const noexcept { return reinterpret_cast<char const*>(this + 1); }
  };

  // The last byte tells the form: for a short string, kInlineCapacity minus its length (so a
  // 15-byte text's last byte is its zero terminator); for a counted long one, kSharedTag, with the
  // buffer's address in the first word and zeros after it; for a static long one, kStaticTag,
  // with the text's address in the first word and its length in the next seven bytes (low byte
  // first). The bytes of a short string after its text are zero, so equal short strings are
  // equal as words.
  static constexpr unsigned char kSharedTag = 0x80;
  static constexpr unsigned char kStaticTag = 0x81;
  static constexpr std::size_t kStaticLengthBytes = 7;
  unsigned char tag() const noexcept { return static_cast<unsigned char>(raw_[kInlineCapacity]); }
  bool isShared() const noexcept { return tag() == kSharedTag; }
  bool isStatic() const noexcept { return tag() == kStaticTag; }
  bool isLong() const noexcept { return tag() >= kSharedTag; }
  char const* staticBytes() const noexcept {
    char const* p;
    std::memcpy(&p, raw_, sizeof p);
    return p;
  }
  std::size_t staticLength() const noexcept {
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < kStaticLengthBytes; ++i)
      length |= std::uint64_t{static_cast<unsigned char>(raw_[8 + i])} << (8 * i);
    return static_cast<std::size_t>(length);
  }
  Rep* rep() const noexcept {
    Rep* r;
    std::memcpy(&r, raw_, sizeof r);
    return r;
  }
  std::uint64_t word(std::size_t i) const noexcept {
    std::uint64_t w;
    std::memcpy(&w, raw_ + 8 * i, sizeof w);
    return w;
  }
  void makeEmpty() noexcept {
    std::memset(raw_, 0, sizeof raw_);
    raw_[kInlineCapacity] = static_cast<char>(kInlineCapacity);
  }
  // Makes this (uninitialised or empty) string hold `length` bytes, short or long, and gives
  // where they go; the zero terminator is already in place.
  char* prepare(std::size_t length) {
    if (length > kInlineCapacity) return prepareShared(length);
    makeEmpty();
    raw_[kInlineCapacity] = static_cast<char>(kInlineCapacity - length);
    return raw_;
  }
  char* prepareShared(std::size_t length);
  static std::size_t inlineHash(std::uint64_t w0, std::uint64_t w1) noexcept {
    // The two words folded, then a 64-bit finaliser so that every byte reaches the low bits.
    std::uint64_t h = w0 ^ (w1 * 0x9e3779b97f4a7c15ull);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
  }
  std::size_t sharedHash() const noexcept;
  std::size_t staticHash() const noexcept;
  static void release(Rep* rep) noexcept {
    if (rep->refs.decrement() == 0) ::operator delete(rep);
  }

  alignas(8) char raw_[kInlineCapacity + 1];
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
