#include "common/text/string_transform.h"

#include <gtest/gtest.h>

#include "common/tools/string_test_util.h"

namespace VKX {
namespace {

using namespace privt;  // NOLINT: the String_ members under test

String L1(const char* s) { return String(0, UnicodeChar(' ')).append(Latin1String(s)); }

TEST(StringTransformTest, Trimming) {
  struct Case {
    String (*fn)(const String&);
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {String_trimmed, u"  a b  ", u"a b"},    {String_trimmed, u"   ", u""},
      {String_trimmed, u"\u00a0x\u3000", u"x"}, {String_trimmed, u"\u200bx", u"\u200bx"},
      {String_trimEnd, u" ", u""},              {String_trimEnd, u"   ", u""},
      {String_trimEnd, u"a  ", u"a"},           {String_trimEnd, u"  a", u"  a"},
      {String_trimStart, u"  a ", u"a "},       {String_trimStart, u"\t\n", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std16(u(c.in)).size());
    const String got = c.fn(u(c.in));
    EXPECT_EQ(std16(u(c.out)), std16(got));
    EXPECT_FALSE(got.isNull());
  }
  const String same = L1("abc");
  EXPECT_EQ(same.data_ptr(), String_trimmed(same).data_ptr());
  EXPECT_EQ(same.data_ptr(), String_trimEnd(same).data_ptr());
  const String empty = L1("");
  EXPECT_EQ(empty.data_ptr(), String_trimmed(empty).data_ptr());
}

TEST(StringTransformTest, TrimCharacters) {
  EXPECT_EQ(L1("a"), String_trimCharactersAtEnd(L1("a///"), L1("/")));
  EXPECT_EQ(L1(""), String_trimCharactersAtEnd(L1("///"), L1("/")));
  EXPECT_EQ(L1("c"), String_trimCharactersAtStart(L1("ababc"), L1("ab")));
  EXPECT_EQ(L1("aab"), String_trimCharactersAtStart(L1("aab"), L1("ab")));
  const String s = L1("xyz");
  EXPECT_EQ(s.data_ptr(), String_trimCharactersAtStart(s, String()).data_ptr());
  EXPECT_EQ(s.data_ptr(), String_trimCharactersAtEnd(s, L1("q")).data_ptr());
}

TEST(StringTransformTest, Simplified) {
  EXPECT_EQ(L1("lots of white space"), String_simplified(L1("  lots\t of\nwhite  space ")));
  const String plain = L1("a b");
  EXPECT_EQ(plain.data_ptr(), String_simplified(plain).data_ptr());
  const String tabs = String_simplified(L1("\t\t"));
  EXPECT_TRUE(tabs.isEmpty());
  EXPECT_FALSE(tabs.isNull());
  EXPECT_EQ(L1("a b"), String_simplified(L1(" a b ")));
  EXPECT_EQ(L1("a b"), String_simplified(u(u"a\u00a0b")));
}

TEST(StringTransformTest, Justify) {
  EXPECT_EQ(L1("apple"), String_leftJustified(L1("apple"), 5, UnicodeChar('.')));
  EXPECT_EQ(L1("ab..."), String_leftJustified(L1("ab"), 5, UnicodeChar('.')));
  EXPECT_EQ(L1("ap"), String_leftJustified(L1("apple"), 2, UnicodeChar('.'), true));
  EXPECT_EQ(L1("apple"), String_leftJustified(L1("apple"), 2, UnicodeChar('.'), false));
  EXPECT_EQ(L1("***ab"), String_rightJustified(L1("ab"), 5, UnicodeChar('*')));
  EXPECT_EQ(L1("ab"), String_rightJustified(L1("ab"), -1, UnicodeChar('*'), true));
}

TEST(StringTransformTest, CaseMapping) {
  EXPECT_EQ(L1("STRASSE"), String_toUpper(u(u"stra\u00dfe")));
  EXPECT_EQ(L1("abc"), String_toLower(L1("ABC")));
  const String lower = L1("abc");
  EXPECT_EQ(lower.data_ptr(), String_toLower(lower).data_ptr());
  EXPECT_EQ(u"ABC\xd800", std16(String_toUpper(u(u"abc\xd800"))));
  EXPECT_EQ(u"\U00010428x", std16(String_toLower(u(u"\U00010400X"))));
  EXPECT_EQ(u"\u00df", std16(String_toCaseFolded(u(u"\u00df"))));
  EXPECT_EQ(u"\u03c3", std16(String_toCaseFolded(u(u"\u03a3"))));
  EXPECT_EQ(u"\u0130", std16(String_toUpper(u(u"\u0130"))));
}

TEST(StringTransformTest, FillChopRepeat) {
  String s = L1("abc");
  EXPECT_EQ(L1("xxx"), String_fill(&s, UnicodeChar('x'), -1));
  EXPECT_EQ(L1("yy"), String_fill(&s, UnicodeChar('y'), 2));
  String c = L1("abc");
  String_chop(&c, 1);
  EXPECT_EQ(L1("ab"), c);
  String_chop(&c, 0);
  EXPECT_EQ(L1("ab"), c);
  String_chop(&c, 10);
  EXPECT_TRUE(c.isEmpty());
  EXPECT_EQ(L1("ababab"), String_repeated(L1("ab"), 3));
  EXPECT_TRUE(String_repeated(L1("ab"), 0).isNull());
  EXPECT_EQ(L1(""), String_repeated(L1(""), 5));
  const String r = String_repeated(L1("abc"), 7);
  EXPECT_EQ(21, r.size());
  EXPECT_EQ(L1("abcabcabcabcabcabcabc"), r);
  EXPECT_EQ(21, r.capacity());
  EXPECT_TRUE(String_repeated(L1("ab"), INT64_MAX / 2).isNull());
}

TEST(StringTransformTest, HtmlEscape) {
  EXPECT_EQ(L1("a&lt;b &amp; c&gt;d"), String_toHtmlEscaped(L1("a<b & c>d")));
  EXPECT_EQ(L1("&quot;it's&quot;"), String_toHtmlEscaped(L1("\"it's\"")));
  const String e = String_toHtmlEscaped(String());
  EXPECT_FALSE(e.isNull());
  EXPECT_TRUE(e.isEmpty());
  const String plain = String_toHtmlEscaped(L1("plain text"));
  EXPECT_EQ(plain.size(), plain.capacity());
  EXPECT_FALSE(plain.data_ptr()->keepCapacity);
}

TEST(StringTransformTest, ScriptQuestions) {
  EXPECT_FALSE(String_isRightToLeft(L1("123 abc")));
  EXPECT_TRUE(String_isRightToLeft(u(u"\u05d0bc")));
  EXPECT_TRUE(String_isRightToLeft(u(u"12 \u0627")));
  EXPECT_FALSE(String_isRightToLeft(L1("123")));
  EXPECT_TRUE(String_isSimpleText(L1("Latin text")));
  EXPECT_FALSE(String_isSimpleText(u(u"\u0627\u0644")));
  EXPECT_TRUE(String_isSimpleText(String()));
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
    EXPECT_EQ(c.match, String_matchesWildcard(L1(c.text), L1(c.wildcard), c.cs));
  }
}

TEST(StringTransformTest, ManyStarsFailWithoutBacktrackingForever) {
  // Exponential for a plain recursive matcher; each '*' remembers its failures.
  String text;
  for (int i = 0; i < 200; ++i) text.append(UnicodeChar('a'));
  EXPECT_FALSE(String_matchesWildcard(text, L1("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b")));
  text.append(UnicodeChar('b'));
  EXPECT_TRUE(String_matchesWildcard(text, L1("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b")));
}

}  // namespace
}  // namespace VKX
