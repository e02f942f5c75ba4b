/*
 * Checks StringRef, a view made of a string pointer, a position and a size, together with the
 * String members that take or return such views. Texts are built by L1 from Latin-1 literals or by
 * u from UTF-16, and views mostly lie inside longer strings, so that a result computed from the
 * whole string differs from one computed from the view. Search results count from the start of the
 * view, while position() counts from the start of the string behind it. A view on no string is
 * kept apart from an empty view on a string, because prefix tests, conversions and appends treat
 * the two differently.
 */
#include "common/text/string_ref.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/vkx/string_helpers.h"

namespace VKX {
namespace {

// Starts from String(0, ' '), which is empty but not null, so that L1("") gives an empty string
// that is not null; the prefix rules below depend on that difference.
String L1(const char* s) { return String(0, UnicodeChar(' ')).append(Latin1String(s)); }

TEST(StringRefTest, NullEmptyAndEquality) {
  const String a = L1("abc"), b = L1("xyz");
  EXPECT_TRUE(StringRef().isNull());
  // Equality compares text only: the null view equals a view of zero units, and two such views are
  // equal whatever string and position they have.
  EXPECT_TRUE(StringRef() == StringRef(&a, 1, 0));
  EXPECT_TRUE(StringRef(&a, 0, 0) == StringRef(&b, 2, 0));
  EXPECT_TRUE(StringRef(&a, 1, 2) == L1("bc"));
  EXPECT_FALSE(StringRef(&a, 1, 2) == L1("bd"));
  EXPECT_TRUE(Latin1String("bc") == StringRef(&a, 1, 2));
  EXPECT_TRUE(Latin1String() == StringRef(&a, 1, 0));
  EXPECT_FALSE(Latin1String() == StringRef(&a, 1, 1));
  EXPECT_TRUE(StringRef(&a, 0, 2) < StringRef(&a, 0, 3));
  // The first differing unit decides before the length does: "abc" sorts before "x" although it is
  // longer. Length counts only when one text is a prefix of the other, as in the line above.
  EXPECT_TRUE(StringRef(&a, 0, 3) < StringRef(&b, 0, 1));
  EXPECT_FALSE(StringRef(&a, 0, 3) < StringRef(&a, 0, 3));
}

TEST(StringRefTest, SubViews) {
  const String s = L1("xabcdefx");
  // The view is "abcdef"; the x on each side would show up in a result that ran past either end.
  const StringRef r(&s, 1, 6);
  // right(7), right(-1) and left(-1) give the whole view of six units. mid(-2, 4) spends two units
  // before the start and keeps "ab", while mid(-2, 2) spends them all there and gives the null
  // view. mid(6, 1) starts exactly at the end and is empty but still has a string; mid(7, 1)
  // starts past the end and has none.
  struct Case {
    StringRef got;
    const char* expected;  // null: null view
  } cases[] = {
      {r.right(2), "ef"},    {r.right(6), "abcdef"}, {r.right(7), "abcdef"}, {r.right(-1), "abcdef"},
      {r.left(2), "ab"},     {r.left(-1), "abcdef"}, {r.mid(7, 1), nullptr}, {r.mid(6, 1), ""},
      {r.mid(-2, 4), "ab"},  {r.mid(-2, 2), nullptr}, {r.mid(2), "cdef"},    {r.mid(2, 2), "cd"},
      {r.mid(-1, -1), "abcdef"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE(i);
    if (cases[i].expected == nullptr) {
      // The string pointer is tested, not the size, because an empty view on a string has size 0
      // as well.
      EXPECT_EQ(nullptr, cases[i].got.string());
    } else {
      EXPECT_EQ(L1(cases[i].expected), cases[i].got.toString());
    }
  }
  // The position is in s, not in r: r starts at 1 and the part starts 6 further on.
  EXPECT_EQ(7, r.mid(6, 1).position());
}

TEST(StringRefTest, Trimmed) {
  const String s = L1("\t a b \n");
  EXPECT_EQ(L1("a b"), StringRef(&s).trimmed().toString());
  const String spaces = L1("   ");
  const StringRef t = StringRef(&spaces).trimmed();
  EXPECT_EQ(0, t.size());
  // With nothing but spaces the front is trimmed all the way, so the empty remainder sits at the
  // end of the text and not at 0.
  EXPECT_EQ(3, t.position());
  // No-break space, ideographic space and paragraph separator must be trimmed too, so a test for
  // ASCII blanks would not be enough.
  const String nbsp = u(u"\u00a0\u3000x\u2029");
  EXPECT_EQ(L1("x"), StringRef(&nbsp).trimmed().toString());
}

TEST(StringRefTest, Search) {
  const String s = L1("-aXbaab-");
  const StringRef r(&s, 1, 6);  // "aXbaab"
  // "ba" is at unit 3 of s and at unit 2 of the view.
  EXPECT_EQ(2, r.indexOf(L1("ba")));
  EXPECT_EQ(1, r.indexOf(Latin1String("x"), 0, CaseInsensitive));
  EXPECT_EQ(-1, r.indexOf(Latin1String("x")));
  EXPECT_EQ(4, r.lastIndexOf(UnicodeChar('a')));
  EXPECT_EQ(3, r.lastIndexOf(L1("aa")));
  // The from argument is the highest start to try: from 3 the search goes back to the match at 0.
  EXPECT_EQ(0, r.lastIndexOf(L1("aX"), 3));
  // An empty needle matches at the end of the view too, so 6 is found and 7 is not.
  EXPECT_EQ(6, r.lastIndexOf(String(0, UnicodeChar(' ')), 6));
  EXPECT_EQ(-1, r.lastIndexOf(String(0, UnicodeChar(' ')), 7));
  // A from past the size is not pulled back to the end: "ab" is at 4, yet a search from 10 gives
  // -1.
  EXPECT_EQ(-1, r.lastIndexOf(L1("ab"), 10));
  EXPECT_EQ(1, r.lastIndexOf(UnicodeChar('x'), -1, CaseInsensitive));
  const String aaaa = L1("aaaa");
  // Matches may overlap: "aa" starts at 0, 1 and 2. The empty needle fits before each of the four
  // units and after the last, which makes 5.
  EXPECT_EQ(3, StringRef(&aaaa).count(L1("aa")));
  EXPECT_EQ(5, StringRef(&aaaa).count(String(0, UnicodeChar(' '))));
  EXPECT_EQ(3, r.count(UnicodeChar('A'), CaseInsensitive));
  // The matcher path: long text, long needle.
  String longText;
  for (int i = 0; i < 200; ++i) longText.append(Latin1String("abcabc"));
  // The text is "abc" 400 times. The needle covers two of these and so starts at each one but the
  // last: 399 = 199 * 2 + 1.
  EXPECT_EQ(199 * 2 + 1, StringRef(&longText).count(L1("abcabc")));
}

TEST(StringRefTest, PrefixSuffixRules) {
  const String text = L1("abc");
  const String empty = L1("");
  const String null;
  // Here null and empty differ, unlike in ==: the null view starts with a null needle but not with
  // Latin1String(""), while the empty view accepts both.
  EXPECT_TRUE(StringRef().startsWith(Latin1String()));
  EXPECT_FALSE(StringRef().startsWith(Latin1String("")));
  EXPECT_TRUE(StringRef(&empty).startsWith(Latin1String("")));
  EXPECT_TRUE(StringRef(&empty).startsWith(StringRef(&null)));
  EXPECT_FALSE(StringRef(&empty).startsWith(UnicodeChar('a')));
  EXPECT_TRUE(StringRef(&text).startsWith(L1("AB"), CaseInsensitive));
  EXPECT_FALSE(StringRef(&text).startsWith(L1("AB")));
  EXPECT_TRUE(StringRef(&text).endsWith(Latin1String("BC"), CaseInsensitive));
  EXPECT_FALSE(StringRef(&text).endsWith(Latin1String("abcd")));
  EXPECT_TRUE(StringRef(&text).endsWith(UnicodeChar('C'), CaseInsensitive));
  // A surrogate pair folds as one code point: U+10400 folds to U+10428.
  const String deseret = u(u"x\U00010400");
  EXPECT_TRUE(StringRef(&deseret).endsWith(u(u"\U00010428"), CaseInsensitive));
}

TEST(StringRefTest, Conversions) {
  // Five units: a surrogate pair at 0 and 1, 'A' at 2, a low surrogate without a partner at 3 and
  // the euro sign at 4.
  const String s = u(u"\U0001F600A\xDC00\u20AC");
  const Vector<unsigned int> v = StringRef(&s, 0, 4).toUcs4();
  // Units 0 to 3 give three code points: the pair joins into one, and the lone surrogate becomes
  // U+FFFD.
  ASSERT_EQ(3, v.size());
  EXPECT_EQ(0x1F600u, v[0]);
  EXPECT_EQ(0x41u, v[1]);
  EXPECT_EQ(0xFFFDu, v[2]);
  EXPECT_EQ(0, StringRef().toUcs4().size());
  // Units 2 to 4 narrow one by one; the lone surrogate and the euro sign are outside Latin-1, so
  // each becomes '?'.
  const ByteArray latin1 = StringRef(&s, 2, 3).toLatin1();
  EXPECT_EQ(3, latin1.size());
  EXPECT_EQ(std::string("A??"), std::string(latin1.constData(), 3));
  EXPECT_EQ(std::string("A\xE2\x82\xAC"), std::string(StringRef(&s, 2, 1).toUtf8().constData()) +
                                              StringRef(&s, 4, 1).toUtf8().constData());
  EXPECT_TRUE(StringRef().toUtf8().isNull());
  // A whole view shares the block; a part copies.
  EXPECT_EQ(s.data_ptr(), StringRef(&s).toString().data_ptr());
  EXPECT_NE(s.data_ptr(), StringRef(&s, 0, 1).toString().data_ptr());
  EXPECT_TRUE(StringRef().toString().isNull());
  // Whether the result is null follows the string pointer and not the size: zero units of a string
  // give an empty string.
  EXPECT_FALSE(StringRef(&s, 1, 0).toString().isNull());
}

TEST(StringRefTest, Numbers) {
  // A bracket touches each number on both sides, so a parser that read outside its view would meet
  // a character it cannot take.
  const String s = L1("[2147483648][-32768][ 42 ][1e39][1,234][inf]");
  bool ok = true;
  // 2147483648 is one more than the largest 32-bit int, so toInt gives 0 and clears ok, while
  // toLongLong reads the same view in full.
  EXPECT_EQ(0, StringRef(&s, 1, 10).toInt(&ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(2147483648LL, StringRef(&s, 1, 10).toLongLong(&ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(-32768, StringRef(&s, 13, 6).toShort(&ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(42, StringRef(&s, 21, 4).toInt(&ok));
  EXPECT_TRUE(ok);
  // 1e39 is above the float maximum of about 3.4e38 and is refused with 0 instead of becoming
  // infinity; the written word "inf" further down is accepted.
  EXPECT_EQ(0.0f, StringRef(&s, 27, 4).toFloat(&ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(0, StringRef(&s, 33, 5).toInt(&ok));
  EXPECT_FALSE(ok);
  EXPECT_TRUE(std::isinf(StringRef(&s, 40, 3).toFloat(&ok)));
  EXPECT_TRUE(ok);
  const String hex = L1("ff");
  EXPECT_EQ(255u, StringRef(&hex).toUInt(&ok, 16));
  EXPECT_TRUE(ok);
}

TEST(StringRefTest, LongLatin1ComparisonsAndNarrowing) {
  std::string bytes;
  // The values stay within 0x20 to 0xEF, so there is no zero byte, and about half are above 0x7F,
  // where a signed char would be negative. None is '?', so a replaced unit stands out.
  for (int i = 0; i < 50; ++i) bytes += static_cast<char>(0x20 + (i * 7) % 0xD0);
  String s;
  for (char c : bytes) s.append(UnicodeChar(c));
  const StringRef r(&s);
  EXPECT_TRUE(Latin1String(bytes.data(), 50) == r);
  EXPECT_TRUE(r.startsWith(Latin1String(bytes.data(), 40)));
  EXPECT_TRUE(r.endsWith(Latin1String(bytes.data() + 10, 40)));
  // The positions are the two ends, both sides of the border between the first two groups of
  // sixteen, and one inside the third group; 49 lies in the two units left over after 48. Code
  // that works in blocks meets a difference in a block and in the rest.
  for (int at : {0, 15, 16, 33, 49}) {
    SCOPED_TRACE(at);
    std::string changed = bytes;
    changed[at] ^= 1;
    EXPECT_FALSE(Latin1String(changed.data(), 50) == r);
    String wide = s;
    // The new unit keeps the old low byte: 0x20 becomes 0x120. Narrowing that merely dropped the
    // high byte would give back the original text instead of '?'.
    wide.replace(at, 1, UnicodeChar(static_cast<unsigned short>(0x100 + static_cast<unsigned char>(bytes[at]))));
    const ByteArray narrowed = StringRef(&wide).toLatin1();
    std::string expected = bytes;
    expected[at] = '?';
    EXPECT_EQ(expected, std::string(narrowed.constData(), 50));
  }
}

TEST(StringRefTest, AppendFollowsTheStringsData) {
  String s = L1("abc");
  const StringRef r(&s, 0, 2);
  // The source is a view of the target itself. The returned view lies on the appended copy, which
  // starts at the old size, 3.
  const StringRef appended = r.appendTo(&s);
  EXPECT_EQ(L1("abcab"), s);
  EXPECT_EQ(3, appended.position());
  for (int i = 0; i < 100; ++i) s.append(Latin1String("xyz"));  // reallocates
  // The view holds the address of s and not of its units, so it still reads "ab" after s has moved
  // its data.
  EXPECT_EQ(L1("ab"), r.toString());
  String t = L1("1");
  t.append(StringRef(&s, 1, 2));
  // The view covers all of t while t grows, so the units must still be readable when they are
  // copied: "1bc" becomes "1bc1bc".
  t.append(StringRef(&t, 0, 3));
  t.append(StringRef());
  EXPECT_EQ(L1("1bc1bc"), t);
  const String abc = L1("abc");
  EXPECT_EQ(L1("bc"), abc.rightRef(2).toString());
  EXPECT_EQ(L1("abc"), abc.rightRef(-1).toString());
  EXPECT_EQ(L1("a"), abc.leftRef(1).toString());
  EXPECT_EQ(L1("b"), abc.midRef(1, 1).toString());
}

TEST(StringRefTest, AppendingAnEmptyViewGivesAnEmptyString) {
  // A view that has a string resizes the target by its size, also by 0: a
  // null target becomes the empty string. A view on no string appends nothing.
  const String abc = L1("abc");
  struct Case {
    const char* name;
    String target;
    StringRef view;
    bool null;
    const char* text;
  } cases[] = {
      {"null, empty view", String(), abc.leftRef(0), false, ""},
      {"null, view at the end", String(), abc.midRef(3), false, ""},
      {"null, view on no string", String(), StringRef(), true, ""},
      {"text, empty view", L1("x"), abc.leftRef(0), false, "x"},
      {"null, two units", String(), abc.midRef(1, 2), false, "bc"},
      {"text, two units", L1("x"), abc.midRef(1, 2), false, "xbc"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.target.append(c.view);
    // Checked apart from the text, because == takes a null and an empty string as equal.
    EXPECT_EQ(c.null, c.target.isNull());
    EXPECT_EQ(L1(c.text), c.target);
  }
  // An empty view of a null string has a string too.
  const String null;
  String target;
  target.append(StringRef(&null));
  EXPECT_FALSE(target.isNull());
  EXPECT_TRUE(target.isEmpty());
}

TEST(StringRefTest, StringSearchesForAView) {
  // Needles are views into the middle of another string, so a search that
  // ignored the view's position or size would find the wrong text.
  const String banana = L1("banana");
  const String holder = L1("<ana|a||STRASSE|>");
  const StringRef ana(&holder, 1, 3), a(&holder, 5, 1), empty(&holder, 7, 0), strasse(&holder, 8, 7);
  const String abcabc = L1("abcabc");
  // A view into the very string that is searched: "abc" at 3, which is also found at 0.
  const StringRef self(&abcabc, 3, 3);
  const String lower = L1("xstrasse");
  struct Case {
    const String* text;
    StringRef needle;
    ssize from;
    CaseSensitivity cs;
    // Both searches get the same from. In "banana", "ana" starts at 1 and 3: from 2 the forward
    // search gives 3 and the backward one 1. A from of -3 has the size 6 added and gives 3 both
    // ways; -10 is still negative after that and finds nothing either way.
    ssize index, lastIndex;
  } cases[] = {
      {&banana, ana, 0, CaseSensitive, 1, -1},
      {&banana, ana, 2, CaseSensitive, 3, 1},
      {&banana, ana, -1, CaseSensitive, -1, 3},
      {&banana, ana, -3, CaseSensitive, 3, 3},
      {&banana, ana, -10, CaseSensitive, -1, -1},
      {&banana, a, -1, CaseSensitive, 5, 5},
      {&banana, a, -10, CaseSensitive, -1, -1},  // a text needle, even of one unit
      {&banana, empty, 0, CaseSensitive, 0, 0},
      {&banana, empty, 6, CaseSensitive, 6, 6},
      {&banana, empty, 7, CaseSensitive, -1, -1},
      {&abcabc, self, 0, CaseSensitive, 0, 0},
      {&abcabc, self, 1, CaseSensitive, 3, 0},
      {&lower, strasse, 0, CaseSensitive, -1, -1},
      {&lower, strasse, 0, CaseInsensitive, 1, -1},
      {&lower, strasse, -1, CaseInsensitive, -1, 1},
      // A view on no string reads the empty text whatever its size.
      {&banana, StringRef(nullptr, 0, 4), 2, CaseSensitive, 2, 2},
  };
  for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(k);
    EXPECT_EQ(c.index, (*c.text).indexOf(c.needle, c.from, c.cs));
    EXPECT_EQ(c.lastIndex, (*c.text).lastIndexOf(c.needle, c.from, c.cs));
  }
  EXPECT_EQ(3, banana.lastIndexOf(ana));

  const String aaaa = L1("aaaa"), aa = L1("aa");
  EXPECT_EQ(3, aaaa.count(StringRef(&aa)));
  EXPECT_EQ(2, banana.count(ana));
  EXPECT_EQ(3, banana.count(a));
  // Six units have seven places for an empty needle; a view on no string counts as that needle
  // even with size 4.
  EXPECT_EQ(7, banana.count(empty));
  EXPECT_EQ(7, banana.count(StringRef(nullptr, 0, 4)));
  EXPECT_EQ(2, abcabc.count(self));
  EXPECT_EQ(1, lower.count(strasse, CaseInsensitive));
  EXPECT_EQ(-1, String().indexOf(ana));
  EXPECT_EQ(0, String().count(ana));
}

TEST(StringRefTest, StringSearchesForAViewInLongText) {
  // Over 500 units with needles of 6 or more: the skip-table paths; the
  // String needle forms are the reference.
  String text;
  // The remainder is 3 for i = 3, 10, ..., 94, so 14 of the 100 pieces are "xyzXYZ", which is the
  // count expected at the end.
  for (int i = 0; i < 100; ++i) text.append(Latin1String(i % 7 == 3 ? "xyzXYZ" : "abcab-"));
  const String holder = L1("..xyzxyz..abcab-abcab-..");
  struct Case {
    ssize position, size;
    // The ranges pick "xyzxyz", "abcab-abcab-", "abcab" and "xy" out of holder; the last two are
    // shorter than six units and so stay below the skip-table length.
    CaseSensitivity cs;
  } cases[] = {{2, 6, CaseSensitive}, {2, 6, CaseInsensitive}, {10, 12, CaseSensitive}, {10, 5, CaseSensitive},
               {2, 2, CaseInsensitive}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << "," << c.size << "," << c.cs);
    const StringRef needle(&holder, c.position, c.size);
    const String copy = needle.toString();
    for (ssize from : {ssize{0}, ssize{100}, ssize{-1}, ssize{-300}}) {
      EXPECT_EQ(text.indexOf(copy, from, c.cs), text.indexOf(needle, from, c.cs));
      EXPECT_EQ(text.lastIndexOf(copy, from, c.cs), text.lastIndexOf(needle, from, c.cs));
    }
    EXPECT_EQ(text.count(copy, c.cs), text.count(needle, c.cs));
  }
  EXPECT_EQ(14, text.count(StringRef(&holder, 2, 6), CaseInsensitive));
  EXPECT_EQ(0, text.count(StringRef(&holder, 2, 6)));
}

}  // namespace
}  // namespace VKX
