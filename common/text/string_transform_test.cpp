#include "common/text/string_transform.h"

#include <gtest/gtest.h>

#include "testing/vkx/string_helpers.h"

namespace VKX {
namespace {

String L1(const char* s) { return String(0, UnicodeChar(' ')).append(Latin1String(s)); }

TEST(StringTransformTest, Trimming) {
  struct Case {
    String (String::*fn)() const;
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {&String::trimmed, u"  a b  ", u"a b"},    {&String::trimmed, u"   ", u""},
      {&String::trimmed, u"\u00a0x\u3000", u"x"}, {&String::trimmed, u"\u200bx", u"\u200bx"},
      {&String::trimEnd, u" ", u""},              {&String::trimEnd, u"   ", u""},
      {&String::trimEnd, u"a  ", u"a"},           {&String::trimEnd, u"  a", u"  a"},
      {&String::trimStart, u"  a ", u"a "},       {&String::trimStart, u"\t\n", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std16(u(c.in)).size());
    const String got = (u(c.in).*c.fn)();
    EXPECT_EQ(std16(u(c.out)), std16(got));
    EXPECT_FALSE(got.isNull());
  }
  const String same = L1("abc");
  EXPECT_EQ(same.data_ptr(), same.trimmed().data_ptr());
  EXPECT_EQ(same.data_ptr(), same.trimEnd().data_ptr());
  const String empty = L1("");
  EXPECT_EQ(empty.data_ptr(), empty.trimmed().data_ptr());
}

TEST(StringTransformTest, TrimCharacters) {
  EXPECT_EQ(L1("a"), L1("a///").trimCharactersAtEnd(L1("/")));
  EXPECT_EQ(L1(""), L1("///").trimCharactersAtEnd(L1("/")));
  EXPECT_EQ(L1("c"), L1("ababc").trimCharactersAtStart(L1("ab")));
  EXPECT_EQ(L1("aab"), L1("aab").trimCharactersAtStart(L1("ab")));
  const String s = L1("xyz");
  EXPECT_EQ(s.data_ptr(), s.trimCharactersAtStart(String()).data_ptr());
  EXPECT_EQ(s.data_ptr(), s.trimCharactersAtEnd(L1("q")).data_ptr());
}

TEST(StringTransformTest, Simplified) {
  EXPECT_EQ(L1("lots of white space"), L1("  lots\t of\nwhite  space ").simplified());
  const String plain = L1("a b");
  EXPECT_EQ(plain.data_ptr(), plain.simplified().data_ptr());
  const String tabs = L1("\t\t").simplified();
  EXPECT_TRUE(tabs.isEmpty());
  EXPECT_FALSE(tabs.isNull());
  EXPECT_EQ(L1("a b"), L1(" a b ").simplified());
  EXPECT_EQ(L1("a b"), u(u"a\u00a0b").simplified());
}

TEST(StringTransformTest, Justify) {
  EXPECT_EQ(L1("apple"), L1("apple").leftJustified(5, UnicodeChar('.')));
  EXPECT_EQ(L1("ab..."), L1("ab").leftJustified(5, UnicodeChar('.')));
  EXPECT_EQ(L1("ap"), L1("apple").leftJustified(2, UnicodeChar('.'), true));
  EXPECT_EQ(L1("apple"), L1("apple").leftJustified(2, UnicodeChar('.'), false));
  EXPECT_EQ(L1("***ab"), L1("ab").rightJustified(5, UnicodeChar('*')));
  EXPECT_EQ(L1("ab"), L1("ab").rightJustified(-1, UnicodeChar('*'), true));
}

TEST(StringTransformTest, CaseMapping) {
  EXPECT_EQ(L1("STRASSE"), u(u"stra\u00dfe").toUpper());
  EXPECT_EQ(L1("abc"), L1("ABC").toLower());
  const String lower = L1("abc");
  EXPECT_EQ(lower.data_ptr(), lower.toLower().data_ptr());
  EXPECT_EQ(u"ABC\xd800", std16(u(u"abc\xd800").toUpper()));
  EXPECT_EQ(u"\U00010428x", std16(u(u"\U00010400X").toLower()));
  EXPECT_EQ(u"\u00df", std16(u(u"\u00df").toCaseFolded()));
  EXPECT_EQ(u"\u03c3", std16(u(u"\u03a3").toCaseFolded()));
  EXPECT_EQ(u"\u0130", std16(u(u"\u0130").toUpper()));
}

TEST(StringTransformTest, FillChopRepeat) {
  String s = L1("abc");
  EXPECT_EQ(L1("xxx"), s.fill(UnicodeChar('x'), -1));
  EXPECT_EQ(L1("yy"), s.fill(UnicodeChar('y'), 2));
  String c = L1("abc");
  c.chop(1);
  EXPECT_EQ(L1("ab"), c);
  c.chop(0);
  EXPECT_EQ(L1("ab"), c);
  c.chop(10);
  EXPECT_TRUE(c.isEmpty());
  EXPECT_EQ(L1("ababab"), L1("ab").repeated(3));
  EXPECT_TRUE(L1("ab").repeated(0).isNull());
  EXPECT_EQ(L1(""), L1("").repeated(5));
  const String r = L1("abc").repeated(7);
  EXPECT_EQ(21, r.size());
  EXPECT_EQ(L1("abcabcabcabcabcabcabc"), r);
  EXPECT_EQ(21, r.capacity());
  EXPECT_TRUE(L1("ab").repeated(INT64_MAX / 2).isNull());
  // 4 TiB: the product fits, the memory cannot be had.
  EXPECT_TRUE(L1("ab").repeated(ssize{1} << 40).isNull());
}

TEST(StringTransformTest, HtmlEscape) {
  EXPECT_EQ(L1("a&lt;b &amp; c&gt;d"), L1("a<b & c>d").toHtmlEscaped());
  EXPECT_EQ(L1("&quot;it's&quot;"), L1("\"it's\"").toHtmlEscaped());
  const String e = String().toHtmlEscaped();
  EXPECT_FALSE(e.isNull());
  EXPECT_TRUE(e.isEmpty());
  const String plain = L1("plain text").toHtmlEscaped();
  EXPECT_EQ(plain.size(), plain.capacity());
  EXPECT_FALSE(plain.data_ptr()->keepCapacity);
}

TEST(StringTransformTest, ScriptQuestions) {
  EXPECT_FALSE(L1("123 abc").isRightToLeft());
  EXPECT_TRUE(u(u"\u05d0bc").isRightToLeft());
  EXPECT_TRUE(u(u"12 \u0627").isRightToLeft());
  EXPECT_FALSE(L1("123").isRightToLeft());
  EXPECT_TRUE(L1("Latin text").isSimpleText());
  EXPECT_FALSE(u(u"\u0627\u0644").isSimpleText());
  EXPECT_TRUE(String().isSimpleText());
}

TEST(StringTransformTest, Wildcards) {
  struct Case {
    const char* wildcard;
    const char* text;
    CaseSensitivity cs;
    bool match;
  } cases[] = {
      {"*.txt", "notes.txt", CaseSensitive, true},   {"*.txt", "notes.TXT", CaseSensitive, false},
      {"*.txt", "notes.TXT", CaseInsensitive, true}, {"a?c", "abc", CaseSensitive, true},
      {"a?c", "ac", CaseSensitive, false},           {"*", "", CaseSensitive, true},
      {"**", "", CaseSensitive, false},              {"a*", "a", CaseSensitive, true},
      {"*a*b", "xxaYYb", CaseSensitive, true},       {"[ab]", "[ab]", CaseSensitive, true},
      {"[ab]", "a", CaseSensitive, false},           {"", "", CaseSensitive, true},
      {"", "a", CaseSensitive, false},               {"a", "", CaseSensitive, false},
      {"**", "x", CaseSensitive, true},              {"a**", "a", CaseSensitive, false},
      {"*?*", "ab", CaseSensitive, true},            {"a*b*c", "aXbYbZc", CaseSensitive, true},
      {"a*b*c", "aXbYbZ", CaseSensitive, false},     {"*b*b", "abcb", CaseSensitive, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.wildcard << " / " << c.text);
    EXPECT_EQ(c.match, L1(c.text).matchesWildcard(L1(c.wildcard), c.cs));
  }
}

TEST(StringTransformTest, ManyStarsFailWithoutBacktrackingForever) {
  // Exponential for a plain recursive matcher; each '*' remembers its failures.
  String text;
  for (int i = 0; i < 200; ++i) text.append(UnicodeChar('a'));
  EXPECT_FALSE(text.matchesWildcard(L1("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b")));
  text.append(UnicodeChar('b'));
  EXPECT_TRUE(text.matchesWildcard(L1("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b")));
}

}  // namespace
}  // namespace VKX
