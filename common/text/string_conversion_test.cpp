/*
 * Checks the sub-strings, prefixes, comparison, encodings, number conversion and splitting of
 * String, mostly with tables of inputs and expected results. The tests share no fixture; texts are
 * built by L1() from Latin-1 literals or by u() from UTF-16 ones. Three things recur beside the
 * plain values: whether an empty result is null or just empty, whether a result shares the block
 * of its source (equal data_ptr()), and whether a failed number parse gives 0 with ok false. In
 * the table loops SCOPED_TRACE names the row, as the failing line alone would not tell which case
 * broke.
 */
#include "common/text/string_conversion.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>

#include "common/text/text_converter.h"
#include "common/tools/byte_array.h"
#include "testing/vkx/string_helpers.h"

namespace VKX {
namespace {


// Starts from the empty, not null, string rather than from String(), so L1("") keeps the two
// states apart; the checks on null results rely on it. Bytes are taken as Latin-1, so one char
// gives one unit.
String L1(const char* s) { return String(0, UnicodeChar(' ')).append(Latin1String(s)); }

TEST(StringConversionTest, LeftRightMid) {
  const String abc = L1("abc");
  // A count below 0 or past the end asks for the whole text, which comes back as the same block,
  // not as a copy; left(0) is empty but not null.
  EXPECT_EQ(abc.data_ptr(), abc.left(-1).data_ptr());
  EXPECT_EQ(abc.data_ptr(), abc.left(100).data_ptr());
  EXPECT_FALSE(abc.left(0).isNull());
  EXPECT_TRUE(abc.left(0).isEmpty());
  EXPECT_EQ(L1("ab"), abc.left(2));
  EXPECT_EQ(L1("bc"), abc.right(2));
  // mid() cuts the range from pos to pos + n down to the text, with n of -1 meaning up to the end.
  // So (-1, 2) covers positions -1 and 0 and gives "a", while (-5, 2) ends before the text and
  // gives null. A start at 3, just behind the last unit, still gives an empty string; a start at 4
  // gives null.
  struct Case {
    ssize pos, n;
    const char* expected;  // null: null string
  } cases[] = {{3, -1, ""}, {4, -1, nullptr}, {-1, 2, "a"}, {-5, 2, nullptr}, {1, -1, "bc"},
               {0, 3, "abc"}, {1, 1, "b"}, {-1, 10, "abc"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pos << "," << c.n);
    const String got = abc.mid(c.pos, c.n);
    if (c.expected == nullptr) {
      EXPECT_TRUE(got.isNull());
    } else {
      EXPECT_FALSE(got.isNull());
      EXPECT_EQ(L1(c.expected), got);
    }
  }
  EXPECT_EQ(abc.data_ptr(), abc.mid(0, 3).data_ptr());
}

// Null and empty are not interchangeable here: the null string starts with null but not with the
// empty string, while the empty string starts with both.
TEST(StringConversionTest, PrefixRules) {
  const String null, empty = L1(""), abc = L1("abc");
  EXPECT_TRUE(null.startsWith(null));
  EXPECT_FALSE(null.startsWith(empty));
  EXPECT_TRUE(empty.startsWith(null));
  EXPECT_TRUE(empty.startsWith(empty));
  EXPECT_TRUE(abc.startsWith(empty));
  EXPECT_TRUE(abc.startsWith(L1("AB"), CaseInsensitive));
  EXPECT_FALSE(abc.startsWith(L1("abcd")));
  EXPECT_FALSE(empty.endsWith(UnicodeChar('a')));
  EXPECT_TRUE(abc.endsWith(Latin1String("bc")));
  EXPECT_TRUE(abc.endsWith(UnicodeChar('C'), CaseInsensitive));
  EXPECT_TRUE(null.startsWith(Latin1String()));
}

TEST(StringConversionTest, Compare) {
  EXPECT_LT(L1("abc").compare(L1("abd")), 0);
  EXPECT_LT(L1("ab").compare(L1("abc")), 0);
  EXPECT_GT(L1("b").compare(L1("abc")), 0);
  EXPECT_EQ(0, L1("ABC").compare(L1("abc"), CaseInsensitive));
  EXPECT_LT(L1("AB").compare(L1("abc"), CaseInsensitive), 0);
  EXPECT_EQ(0, L1("abc").compare(Latin1String("abc")));
  // A length of -1 lets the 8-bit text run to its NUL. The bytes are read as UTF-8, so C3 A9 is
  // the one character U+00E9 and equals the text on the left.
  EXPECT_EQ(0, String::compare_helper(u(u"\u00e9").unicode(), 1, "\xc3\xa9", -1));
  // A null 8-bit pointer compares as an empty text, so a text of one unit is greater.
  EXPECT_GT(String::compare_helper(L1("a").unicode(), 1, static_cast<const char*>(nullptr), -1, CaseInsensitive), 0);
  // Deseret capital and small letters fold together as one code point.
  EXPECT_EQ(0, u(u"\U00010400").compare(u(u"\U00010428"), CaseInsensitive));
}

TEST(StringConversionTest, CompareCountsLengthsIn64Bits) {
  // Only the shorter text is read, so a short buffer stands for a text of
  // more than 4 Gi units that agrees with the other one on its whole length.
  const String x = L1("xy");
  const String y = L1("xy");
  // Narrowed to 32 bits, 2^32 + 2 becomes 2, the length of the other text, and the comparison
  // would come out equal. The row with 2^31 + 2 against 2 has a difference of 2^31, which turns
  // negative as an int and would flip the sign.
  const ssize huge = (ssize{1} << 32) + 2;
  struct Case {
    ssize na, nb;
    int sign;
  } cases[] = {
      {huge, 2, 1}, {2, huge, -1}, {huge, 1, 1}, {(ssize{1} << 31) + 2, 2, 1}, {2, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.na);
    const int r = String::compare_helper(x.unicode(), c.na, y.unicode(), c.nb);
    // Reduces the result to -1, 0 or 1, because the table fixes the sign and leaves the magnitude
    // open.
    EXPECT_EQ(c.sign, (r > 0) - (r < 0));
    const int folded = String::compare_helper(x.unicode(), c.na, y.unicode(), c.nb, CaseInsensitive);
    EXPECT_EQ(c.sign, (folded > 0) - (folded < 0));
  }
}

TEST(StringConversionTest, LocaleAwareCompareOrders) {
  // The order depends on the collation locale of the process. "C" orders by code value, so the
  // expected signs do not vary with the user's settings.
  setlocale(LC_COLLATE, "C");
  EXPECT_LT(L1("apple").localeAwareCompare(L1("banana")), 0);
  EXPECT_GT(L1("banana").localeAwareCompare(L1("apple")), 0);
  EXPECT_EQ(0, L1("same").localeAwareCompare(L1("same")));
  EXPECT_LT(L1("").localeAwareCompare(L1("a")), 0);
  // Unlike startsWith(), collation makes no difference between null and empty.
  EXPECT_EQ(0, String().localeAwareCompare(L1("")));
}

TEST(StringConversionTest, Encodings) {
  // U+20AC has no Latin-1 code and becomes '?', still one byte for one unit.
  const ByteArray latin1 = u(u"a\u20ac").toLatin1_helper();
  EXPECT_EQ(std::string("a?"), std::string(latin1.constData(), static_cast<size_t>(latin1.size())));
  EXPECT_TRUE(String().toLatin1_helper().isNull());
  // The in-place form uses up its string, which is null afterwards, so the text has to be taken
  // from the returned array.
  String consumed = L1("xy");
  EXPECT_EQ(std::string("xy"), consumed.toLatin1_helper_inplace().constData());
  EXPECT_TRUE(consumed.isNull());
  EXPECT_TRUE(String().toUtf8().isNull());
  EXPECT_EQ(std::string("\xc3\xa9"), u(u"\u00e9").toUtf8().constData());
  // A low surrogate without its high half becomes U+FFFD, while the pair behind it joins to one
  // value: three units give two entries.
  const Vector<unsigned int> ucs = u(u"\xdc00\U0001F600").toUcs4();
  ASSERT_EQ(2, ucs.size());
  EXPECT_EQ(0xFFFDu, ucs[0]);
  EXPECT_EQ(0x1F600u, ucs[1]);

  // A null pointer gives a null string and "" an empty one, so the two states survive the
  // conversion.
  EXPECT_TRUE(String::fromLatin1_helper(nullptr).isNull());
  EXPECT_FALSE(String::fromLatin1_helper("").isNull());
  EXPECT_EQ(u(u"\u00e9"), String::fromLatin1_helper("\xe9"));
  EXPECT_EQ(u(u"\u00e9"), String::fromUtf8_helper("\xc3\xa9", 2));
  // The local 8-bit and ASCII forms read these bytes as UTF-8; read as Latin-1, C3 A9 would give
  // two characters.
  EXPECT_EQ(u(u"\u00e9x"), String::fromLocal8Bit_helper("\xc3\xa9x"));
  EXPECT_EQ(u(u"\u00e9"), String::fromAscii_helper("\xc3\xa9"));
  // This array and the UCS-4 one below are passed without a length, so the closing 0 is what ends
  // the reading.
  const unsigned short utf16[] = {0x41, 0xD83D, 0xDE00, 0};
  EXPECT_EQ(u(u"A\U0001F600"), String::fromUtf16(utf16));
  const unsigned int ucs4[] = {0x41, 0x1F600, 0};
  EXPECT_EQ(u(u"A\U0001F600"), String::fromUcs4(ucs4));
  String s;
  s.setUnicode(u(u"xyz").unicode(), 2);
  EXPECT_EQ(L1("xy"), s);
}

TEST(StringConversionTest, Numbers) {
  bool ok = true;
  // One above INT_MAX: a value out of range yields 0 with ok false, not a clamped or wrapped
  // number.
  EXPECT_EQ(0, L1("2147483648").toInt(&ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(-32768, L1("-32768").toShort(&ok));
  EXPECT_TRUE(ok);
  // Blanks around the digits are accepted, but the group separator in the next text makes the
  // parse fail.
  EXPECT_EQ(42, L1(" 42 ").toInt(&ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(0, L1("1,234").toInt(&ok));
  EXPECT_FALSE(ok);
  // 1e39 fits a double but not a float, whose largest value is about 3.4e38, so the narrowing has
  // to be reported. The text "inf" names infinity itself and is no overflow.
  EXPECT_EQ(0.0f, L1("1e39").toFloat(&ok));
  EXPECT_FALSE(ok);
  EXPECT_TRUE(std::isinf(L1("inf").toFloat(&ok)));
  EXPECT_TRUE(ok);
  EXPECT_EQ(70000u, L1("70000").toUInt(&ok));
  // 70000 is above 65535. Keeping the low 16 bits would give 4464, so the 0 shows that the range
  // is checked.
  EXPECT_EQ(0u, L1("70000").toUShort(&ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(1.5, L1("1.5").toDouble());

  String s;
  EXPECT_EQ(L1("ff"), s.setNum(255LL, 16));
  EXPECT_EQ(L1("1.50E+00"), s.setNum(1.5, 'E', 2));
  EXPECT_EQ(L1("-7"), String::number(-7));
  // This is 2^64 - 1, which a signed conversion would write as -1.
  EXPECT_EQ(L1("18446744073709551615"), String::number(~0ULL));
  EXPECT_EQ(L1("0.25"), String::number(0.25));
}

TEST(StringConversionTest, BasesWithoutDigitsGiveTheDecimalText) {
  // The bases 0, 1, 37 and -16 have no digit set and fall back to decimal, with the sign of the
  // value kept. The got texts are made while the table is built, so the loop merely compares.
  struct Case {
    int base;
    String got;
    const char* want;
  } cases[] = {
      {0, String::number(5, 0), "5"},
      {1, String::number(5, 1), "5"},
      {37, String::number(5, 37), "5"},
      {-16, String::number(-5LL, -16), "-5"},
      {1, String::number(~0ULL, 1), "18446744073709551615"},
      {0, L1("%1").arg(-12LL, 0, 0), "-12"},
      {36, String::number(35, 36), "z"},  // the largest base still has its digits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(L1(c.want), c.got);
  }
}

TEST(StringConversionTest, SplitOnCharacter) {
  // With empty parts kept, n separators make n + 1 parts: ",a," gives "", "a" and "". An empty
  // text is therefore one empty part, and no part at all when empty ones are skipped.
  struct Case {
    const char* text;
    SplitBehavior behavior;
    std::vector<const char*> parts;
  } cases[] = {
      {"a,,b", KeepEmptyParts, {"a", "", "b"}}, {"a,,b", SkipEmptyParts, {"a", "b"}},
      {"", KeepEmptyParts, {""}},               {"", SkipEmptyParts, {}},
      {"abc", KeepEmptyParts, {"abc"}},         {",a,", KeepEmptyParts, {"", "a", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const StringList parts = L1(c.text).split(UnicodeChar(','), c.behavior);
    // Ends the test on a wrong count, because the loop below indexes parts by the expected
    // positions.
    ASSERT_EQ(static_cast<ssize>(c.parts.size()), parts.size());
    for (size_t i = 0; i < c.parts.size(); ++i) EXPECT_EQ(L1(c.parts[i]), parts.at(static_cast<ssize>(i)));
  }
  const String abc = L1("abc");
  // Without a hit the single part is the text itself, sharing its block.
  EXPECT_EQ(abc.data_ptr(), abc.split(UnicodeChar(',')).at(0).data_ptr());
  // The X matches 'x' just when case is folded, which turns the parts "aXb" and "c" into "a", "b"
  // and "c".
  EXPECT_EQ(2, L1("aXbxc").split(UnicodeChar('x'), KeepEmptyParts, CaseSensitive).size());
  EXPECT_EQ(3, L1("aXbxc").split(UnicodeChar('x'), KeepEmptyParts, CaseInsensitive).size());
}

TEST(StringConversionTest, SplitOnText) {
  // The search runs from left to right. In "STRASSE-strasse" the hits for "sse" start at 4 and 12,
  // and the second one ends the text, so an empty part closes the list. In "ab" the empty
  // separator hits at 0, 1 and 2, which gives four parts, the outer two empty.
  struct Case {
    String text, sep;
    SplitBehavior behavior;
    CaseSensitivity cs;
    std::vector<String> parts;
  } cases[] = {
      {L1("a,,b"), L1(","), KeepEmptyParts, CaseSensitive, {L1("a"), L1(""), L1("b")}},
      {L1("a,,b"), L1(","), SkipEmptyParts, CaseSensitive, {L1("a"), L1("b")}},
      // An empty separator splits before every unit.
      {L1("ab"), L1(""), KeepEmptyParts, CaseSensitive, {L1(""), L1("a"), L1("b"), L1("")}},
      {L1("ab"), L1(""), SkipEmptyParts, CaseSensitive, {L1("a"), L1("b")}},
      {L1("a::b::"), L1("::"), KeepEmptyParts, CaseSensitive, {L1("a"), L1("b"), L1("")}},
      {L1("::"), L1("::"), SkipEmptyParts, CaseSensitive, {}},
      {L1(""), L1(","), KeepEmptyParts, CaseSensitive, {L1("")}},
      {L1(""), L1(","), SkipEmptyParts, CaseSensitive, {}},
      // Hits do not overlap: the search goes on behind the separator.
      {L1("aaa"), L1("aa"), KeepEmptyParts, CaseSensitive, {L1(""), L1("a")}},
      {L1("aXYbxyc"), L1("xy"), KeepEmptyParts, CaseSensitive, {L1("aXYb"), L1("c")}},
      {L1("aXYbxyc"), L1("xy"), KeepEmptyParts, CaseInsensitive, {L1("a"), L1("b"), L1("c")}},
      {L1("STRASSE-strasse"), L1("sse"), KeepEmptyParts, CaseInsensitive, {L1("STRA"), L1("-stra"), L1("")}},
      // A surrogate pair folds as one code point.
      {u(u"a𐐀b"), u(u"𐐨"), KeepEmptyParts, CaseInsensitive, {L1("a"), L1("b")}},
      {u(u"a𐐀b"), u(u"𐐨"), KeepEmptyParts, CaseSensitive, {u(u"a𐐀b")}},
  };
  for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(k);
    const StringList parts = c.text.split(c.sep, c.behavior, c.cs);
    ASSERT_EQ(static_cast<ssize>(c.parts.size()), parts.size());
    for (size_t i = 0; i < c.parts.size(); ++i) {
      EXPECT_EQ(c.parts[i], parts.at(static_cast<ssize>(i)));
      // An empty part is an empty string, not a null one.
      EXPECT_FALSE(parts.at(static_cast<ssize>(i)).isNull());
    }
  }
  const String abc = L1("abc");
  EXPECT_EQ(abc.data_ptr(), abc.split(L1("--")).at(0).data_ptr());
}

TEST(StringConversionTest, SplitLongTextWithLongSeparator) {
  // Over 500 units with a separator of 6 or more: the skip-table search.
  String text;
  std::vector<String> expected;
  for (int i = 0; i < 120; ++i) {
    if (i > 0) text.append(Latin1String("<SEP>|"));
    // A part holds digits alone, so it cannot contain a separator. The 119 separators of 6 units
    // take 714 units by themselves, enough to pass the 500.
    const String part = String::number(i * 7919);
    expected.push_back(part);
    text.append(part);
  }
  ASSERT_GT(text.size(), 500);
  StringList parts = text.split(L1("<sep>|"), KeepEmptyParts, CaseInsensitive);
  ASSERT_EQ(120, parts.size());
  for (int i = 0; i < 120; ++i) EXPECT_EQ(expected[static_cast<size_t>(i)], parts.at(i));
  // With case respected, "<sep>|" occurs nowhere in the text, which stays in one part.
  EXPECT_EQ(1, text.split(L1("<sep>|")).size());
}

TEST(StringConversionTest, Section) {
  const SectionFlags none = SectionDefault;
  // Sections count from 0, or from the end with -1 as the last. In ",a,,b" they are "", "a", ""
  // and "b"; with SectionSkipEmpty just "a" and "b" count, so -2 is "a". A separator flag adds
  // nothing where the text has no separator on that side: 2..2 of "a,b,c" with the trailing flag
  // is "c". A range ending before it starts gives null.
  struct Case {
    const char* text;
    const char* sep;
    ssize start, end;
    SectionFlags flags;
    const char* expected;  // null: null string
  } cases[] = {
      {"a,b,c", ",", 1, 1, none, "b"},
      {"a,b,c", ",", -1, -1, none, "c"},
      {"a,b,c", ",", 0, -1, none, "a,b,c"},
      {"a,b,c", ",", 1, 2, SectionIncludeLeadingSep, ",b,c"},
      {"a,b,c", ",", 0, 1, SectionIncludeLeadingSep | SectionIncludeTrailingSep, "a,b,"},
      {"a,b,c", ",", 2, 2, SectionIncludeTrailingSep, "c"},
      {"a,b,c", ",", 2, 1, none, nullptr},
      {"a,b", ",", 5, 6, none, nullptr},
      {"a,b", ",", 5, 6, SectionIncludeLeadingSep, ","},
      {"a::b::c", "::", 1, -1, none, "b::c"},
      {"a::b::c", "::", -2, -2, SectionIncludeLeadingSep | SectionIncludeTrailingSep, "::b::"},
      // Empty sections count unless skipped.
      {"a,,b,c", ",", 1, 1, none, ""},
      {"a,,b,c", ",", 1, 1, SectionSkipEmpty, "b"},
      {",a,,b", ",", -1, -1, SectionSkipEmpty, "b"},
      {",a,,b", ",", -2, -2, SectionSkipEmpty, "a"},
      {",a,,b", ",", 0, 0, SectionSkipEmpty | SectionIncludeTrailingSep, "a,"},
      {",a,,b", ",", 0, -1, none, ",a,,b"},
      {"aXbxc", "x", 1, 1, none, "c"},
      {"aXbxc", "x", 1, 1, SectionCaseInsensitiveSeps, "b"},
      {"", ",", 0, 0, none, ""},
      // A start before the first section takes from the first section on.
      {"a,b,c", ",", -10, -1, none, "a,b,c"},
      {"a,b,c", ",", -10, 0, SectionIncludeLeadingSep, "a"},
      {"a,b,c", ",", -1, -10, none, nullptr},
  };
  for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(testing::Message() << k << ": " << c.text << " " << c.start << ".." << c.end);
    const String got = L1(c.text).section(L1(c.sep), c.start, c.end, c.flags);
    if (c.expected == nullptr) {
      EXPECT_TRUE(got.isNull());
    } else {
      // A section that exists but holds nothing, such as 1..1 of "a,,b,c", is empty and not null.
      EXPECT_FALSE(got.isNull());
      EXPECT_EQ(L1(c.expected), got);
    }
  }
}

// Precisions near INT_MAX write as many digits as the largest precision,
// for String and ByteArray alike; no size on the way wraps.
TEST(StringConversionTest, HugePrecisionsAreClampedToTheLargest) {
  const int kMax = TextConverter::kMaxPrecision;
  struct Case {
    double value;
    char format;
    ssize size;  // at the largest precision
  } cases[] = {
      {1.5, 'f', 2 + kMax},        // "1." and the decimals
      {-0.25, 'F', 3 + kMax},      // "-0." and the decimals
      {1.5, 'e', 2 + kMax + 4},    // "1.", the decimals, "e+00"
      {1e300, 'E', 2 + kMax + 5},  // "1.", the decimals, "E+300"
      {1.5, 'g', 3},               // "1.5": no padding without the alternate form
      {1e22, 'G', 23},             // all 23 digits: the exponent is within the precision
  };
  for (const Case& c : cases) {
    // Near INT_MAX, adding room for the sign, point, digits or exponent can exceed an int; kMax +
    // 1 is the smallest precision that has to be clamped.
    for (int precision : {INT_MAX, INT_MAX - 1, INT_MAX - 329, INT_MAX - 400, kMax + 1}) {
      SCOPED_TRACE(testing::Message() << c.value << " '" << c.format << "' " << precision);
      const String text = String::number(c.value, c.format, precision);
      EXPECT_EQ(text.size(), c.size);
      EXPECT_EQ(text, String::number(c.value, c.format, kMax));
      const ByteArray bytes = ByteArray::number(c.value, c.format, precision);
      EXPECT_EQ(bytes.size(), c.size);
      // ByteArray has its own number(), which must write the same characters as the String one.
      EXPECT_EQ(bytes, text.toLatin1());
    }
  }
  // For integers the precision is the least number of digits: -42 is filled with zeros up to kMax
  // digits and the sign comes on top. The last three characters, "042", show that the zeros stand
  // before the digits.
  const String integer = TextConverter::longLongToString(UnicodeChar('0'), UnicodeChar(','), UnicodeChar('+'),
                                                         UnicodeChar('-'), -42, INT_MAX, 10, -1, 0);
  EXPECT_EQ(integer.size(), 1 + kMax);
  EXPECT_EQ(integer.right(3), L1("042"));
}

}  // namespace
}  // namespace VKX
