#include "Kiv/core/String8.h"

#include <gtest/gtest.h>

#include <compare>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>

namespace {

using namespace std::string_literals;

struct Construction {
  char const* what;
  Kiv::String8 made;
  std::string bytes;
};

TEST(String8Test, EveryConstructionHoldsItsBytesAndAZeroTerminator) {
  char const text[] = "Linecard3";
  Construction const cases[] = {
      {"default", Kiv::String8(), ""},
      {"null text", Kiv::String8(static_cast<char const*>(nullptr)), ""},
      {"text", Kiv::String8("02.00"), "02.00"},
      {"offset and length", Kiv::String8(text, 4, 4), "card"},
      {"empty slice", Kiv::String8(text, 2, 0), ""},
      {"view with zero byte", Kiv::String8(std::string_view("a\0b", 3)), "a\0b"s},
      {"std::string", Kiv::String8("Supervisor1"s), "Supervisor1"},
  };
  for (Construction const& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.made.charPtr(), nullptr);
    EXPECT_EQ(c.made.length(), c.bytes.size());
    EXPECT_EQ(c.made.empty(), c.bytes.empty());
    EXPECT_EQ(std::string(c.made.charPtr(), c.made.length()), c.bytes);
    EXPECT_EQ(c.made.charPtr()[c.made.length()], '\0');
    EXPECT_EQ(c.made.stdString(), c.bytes);
  }
}

TEST(String8Test, CopiesShareTheBufferAndAppendingMakesANewOne) {
  Kiv::String8 a("02.00");
  Kiv::String8 b = a;
  EXPECT_TRUE(b.sharesDataWith(a));
  b += Kiv::String8("x");
  EXPECT_FALSE(b.sharesDataWith(a));
  EXPECT_EQ(a, "02.00");
  EXPECT_EQ(b, "02.00x");

  Kiv::String8 empty;
  empty += a;  // appending to an empty string shares the other buffer
  EXPECT_TRUE(empty.sharesDataWith(a));
  Kiv::String8 same = a;
  same += Kiv::String8();
  EXPECT_TRUE(same.sharesDataWith(a));
  EXPECT_EQ(Kiv::String8("ab") + Kiv::String8("cd"), "abcd");
}

TEST(String8Test, AssignmentsKeepBothSidesValid) {
  Kiv::String8 a("first");
  Kiv::String8 b("second");
  a = b;
  EXPECT_TRUE(a.sharesDataWith(b));
  Kiv::String8& alias = a;
  a = alias;
  EXPECT_EQ(a, "second");
  Kiv::String8 c = std::move(b);
  EXPECT_EQ(c, "second");
  EXPECT_TRUE(b.empty());  // a moved-from string is empty, never dangling
  b = std::move(c);
  EXPECT_EQ(b, "second");
}

TEST(String8Test, EqualityOrderAndHashGoByContent) {
  Kiv::Name a("Linecard3");
  Kiv::Name b(std::string("Linecard") + "3");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  // Long texts made apart are two buffers, still equal by content.
  Kiv::Name longA("LinecardWithALongName3");
  Kiv::Name longB(std::string("LinecardWithALongName") + "3");
  ASSERT_FALSE(longA.sharesDataWith(longB));
  EXPECT_EQ(longA, longB);
  EXPECT_EQ(longA.hash(), longB.hash());
  EXPECT_NE(a, Kiv::Name("Linecard4"));
  EXPECT_LT(Kiv::String8("Linecard10"), Kiv::String8("Linecard9"));  // bytewise
  EXPECT_LT(Kiv::String8("a"), Kiv::String8(std::string_view("a\0", 2)));
  EXPECT_NE(Kiv::String8(std::string_view("a\0b", 3)), Kiv::String8("a"));
  EXPECT_EQ(a.hash(), a.hash());  // cached, stable

  std::unordered_set<Kiv::Name> names{Kiv::Name("x"), Kiv::Name("y")};
  EXPECT_EQ(names.count(Kiv::Name(std::string("x"))), 1u);
  EXPECT_EQ(names.count(Kiv::Name("z")), 0u);
}

TEST(String8Test, FormatFollowsPrintfAtAnyLength) {
  EXPECT_EQ(Kiv::format("%02d.00", 2), "02.00");
  EXPECT_EQ(Kiv::format("%s/%u", "card", 7u), "card/7");
  std::string const longText(1000, 'z');
  Kiv::String8 const formatted = Kiv::format("<%s>", longText.c_str());
  EXPECT_EQ(formatted.length(), 1002u);
  EXPECT_EQ(formatted.stdString(), "<" + longText + ">");
}

TEST(String8Test, StreamsAllBytes) {
  std::ostringstream out;
  out << Kiv::String8(std::string_view("a\0b", 3)) << Kiv::String8();
  EXPECT_EQ(out.str(), "a\0b"s);
}

TEST(String8Test, IteratorWalksBytesAndKnowsItsOffset) {
  Kiv::String8 s("02.00");
  std::string seen;
  for (auto it = s.begin(); it != s.end(); ++it) seen += *it;
  EXPECT_EQ(seen, "02.00");
  auto dot = s.begin() + 2;
  EXPECT_EQ(*dot, '.');
  EXPECT_EQ(dot.offset(), 2);
  EXPECT_EQ(s.end() - dot, 3);
  EXPECT_LT(dot, s.end());
}

}  // namespace

// Texts up to 15 bytes are held inside the string, longer ones in a shared buffer; the two forms
// meet at every operation that makes a string, and a string's value never depends on how it was
// made.
TEST(String8Test, ShortAndLongFormsMeetAtFifteenBytes) {
  std::string const fifteen(15, 'f');
  std::string const sixteen(16, 's');
  for (std::string const& text : {std::string("a"), fifteen, sixteen, std::string(40, 'x')}) {
    SCOPED_TRACE(text.size());
    Kiv::String8 const whole(text);
    Kiv::String8 built(text.substr(0, text.size() / 2));
    built += Kiv::String8(text.substr(text.size() / 2));
    EXPECT_EQ(built, whole);
    EXPECT_EQ(built.hash(), whole.hash());
    EXPECT_EQ(built.length(), text.size());
    EXPECT_EQ(built.charPtr()[text.size()], '\0');
    EXPECT_EQ(Kiv::format("%s", text.c_str()), whole);
    Kiv::String8 moved = std::move(built);
    EXPECT_EQ(moved, whole);
    EXPECT_TRUE(built.empty());
  }
  // Zero bytes and the length tell short strings apart.
  EXPECT_NE(Kiv::String8(std::string_view("a\0", 2)), Kiv::String8("a"));
  EXPECT_NE(Kiv::String8(fifteen), Kiv::String8(fifteen.substr(1)));
  EXPECT_NE(Kiv::String8(fifteen + "f"), Kiv::String8(fifteen));
  // A short string crossing into a long one by appending, and a copy surviving its source.
  Kiv::String8 grown(fifteen);
  Kiv::String8 const copy = grown;
  grown += Kiv::String8("!");
  EXPECT_EQ(grown, fifteen + "!");
  EXPECT_EQ(copy, fifteen);
}

// A string over static text: a long one points at the text itself (no copy, no count), a short one
// is an ordinary short string; either way it is equal to, hashes like and orders like the string
// made by copying the text, and every operation treats the two alike.
TEST(String8Test, StaticTextIsPointedAtAndBehavesLikeACopiedText) {
  static constexpr char kLong[] = "kivNboAttrLogSaForMsgChannel";
  static constexpr char kShort[] = "hwEpoch";
  static constexpr char kFifteen[] = "doLoadSwiVersio";  // 15 bytes: still short
  for (char const* text : {kLong, kShort, kFifteen, ""}) {
    SCOPED_TRACE(text);
    std::size_t const n = std::strlen(text);
    Kiv::String8 const s = Kiv::String8::ofStaticText(text);
    Kiv::String8 const copied(text);
    EXPECT_EQ(s.charPtr() == text, n > Kiv::String8::kInlineCapacity);
    EXPECT_EQ(s.length(), n);
    EXPECT_EQ(s.view(), std::string_view(text));
    EXPECT_EQ(s.charPtr()[n], '\0');
    EXPECT_EQ(s, copied);
    EXPECT_EQ(copied, s);
    EXPECT_EQ(s.hash(), copied.hash());
    EXPECT_EQ(s <=> copied, std::strong_ordering::equal);
    EXPECT_TRUE(s.sharesDataWith(Kiv::String8(s)));
    Kiv::String8 joined = s;
    joined += Kiv::String8("!");
    EXPECT_EQ(joined, copied + Kiv::String8("!"));
    EXPECT_EQ(s.view(), std::string_view(text));  // the static text is never written
    Kiv::String8 moved = Kiv::String8(s);
    Kiv::String8 assigned("x");
    assigned = std::move(moved);
    EXPECT_EQ(assigned, copied);
  }
  // Static strings of different texts, or of one text's prefix, differ.
  EXPECT_NE(Kiv::String8::ofStaticText(kLong),
            Kiv::String8::ofStaticText("kivHasAttrLogInterface"));
  std::unordered_set<Kiv::String8> set{Kiv::String8(kLong)};
  EXPECT_EQ(set.count(Kiv::String8::ofStaticText(kLong)), 1u);
  EXPECT_FALSE(Kiv::String8::ofStaticText(kLong).sharesDataWith(Kiv::String8(kLong)));
}
