#include "common/text/string_conversion.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "common/tools/string_test_util.h"

namespace VKX {
namespace {

using namespace privt;  // NOLINT: the String_ members under test

String L1(const char* s) { return String(0, UnicodeChar(' ')).append(Latin1String(s)); }

TEST(StringConversionTest, LeftRightMid) {
  const String abc = L1("abc");
  EXPECT_EQ(abc.data_ptr(), String_left(abc, -1).data_ptr());
  EXPECT_EQ(abc.data_ptr(), String_left(abc, 100).data_ptr());
  EXPECT_FALSE(String_left(abc, 0).isNull());
  EXPECT_TRUE(String_left(abc, 0).isEmpty());
  EXPECT_EQ(L1("ab"), String_left(abc, 2));
  EXPECT_EQ(L1("bc"), String_right(abc, 2));
  struct Case {
    ssize pos, n;
    const char* expected;  // null: null string
  } cases[] = {{3, -1, ""}, {4, -1, nullptr}, {-1, 2, "a"}, {-5, 2, nullptr}, {1, -1, "bc"},
               {0, 3, "abc"}, {1, 1, "b"}, {-1, 10, "abc"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pos << "," << c.n);
    const String got = String_mid(abc, c.pos, c.n);
    if (c.expected == nullptr) {
      EXPECT_TRUE(got.isNull());
    } else {
      EXPECT_FALSE(got.isNull());
      EXPECT_EQ(L1(c.expected), got);
    }
  }
  EXPECT_EQ(abc.data_ptr(), String_mid(abc, 0, 3).data_ptr());
}

TEST(StringConversionTest, PrefixRules) {
  const String null, empty = L1(""), abc = L1("abc");
  EXPECT_TRUE(String_startsWith(null, null));
  EXPECT_FALSE(String_startsWith(null, empty));
  EXPECT_TRUE(String_startsWith(empty, null));
  EXPECT_TRUE(String_startsWith(empty, empty));
  EXPECT_TRUE(String_startsWith(abc, empty));
  EXPECT_TRUE(String_startsWith(abc, L1("AB"), CaseInsensitive));
  EXPECT_FALSE(String_startsWith(abc, L1("abcd")));
  EXPECT_FALSE(String_endsWith(empty, UnicodeChar('a')));
  EXPECT_TRUE(String_endsWith(abc, Latin1String("bc")));
  EXPECT_TRUE(String_endsWith(abc, UnicodeChar('C'), CaseInsensitive));
  EXPECT_TRUE(String_startsWith(null, Latin1String()));
}

TEST(StringConversionTest, Compare) {
  EXPECT_LT(String_compare(L1("abc"), L1("abd")), 0);
  EXPECT_LT(String_compare(L1("ab"), L1("abc")), 0);
  EXPECT_GT(String_compare(L1("b"), L1("abc")), 0);
  EXPECT_EQ(0, String_compare(L1("ABC"), L1("abc"), CaseInsensitive));
  EXPECT_LT(String_compare(L1("AB"), L1("abc"), CaseInsensitive), 0);
  EXPECT_EQ(0, String_compare(L1("abc"), Latin1String("abc")));
  EXPECT_EQ(0, String_compare_helper(u(u"\u00e9").unicode(), 1, "\xc3\xa9", -1));
  EXPECT_GT(String_compare_helper(L1("a").unicode(), 1, static_cast<const char*>(nullptr), -1, CaseInsensitive), 0);
  // Deseret capital and small letters fold together as one code point.
  EXPECT_EQ(0, String_compare(u(u"\U00010400"), u(u"\U00010428"), CaseInsensitive));
}

TEST(StringConversionTest, LocaleAwareCompareOrders) {
  setlocale(LC_COLLATE, "C");
  EXPECT_LT(String_localeAwareCompare(L1("apple"), L1("banana")), 0);
  EXPECT_GT(String_localeAwareCompare(L1("banana"), L1("apple")), 0);
  EXPECT_EQ(0, String_localeAwareCompare(L1("same"), L1("same")));
  EXPECT_LT(String_localeAwareCompare(L1(""), L1("a")), 0);
  EXPECT_EQ(0, String_localeAwareCompare(String(), L1("")));
}

TEST(StringConversionTest, Encodings) {
  const ByteArray latin1 = String_toLatin1_helper(u(u"a\u20ac"));
  EXPECT_EQ(std::string("a?"), std::string(latin1.constData(), static_cast<size_t>(latin1.size())));
  EXPECT_TRUE(String_toLatin1_helper(String()).isNull());
  String consumed = L1("xy");
  EXPECT_EQ(std::string("xy"), String_toLatin1_helper_inplace(consumed).constData());
  EXPECT_TRUE(consumed.isNull());
  EXPECT_TRUE(String_toUtf8(String()).isNull());
  EXPECT_EQ(std::string("\xc3\xa9"), String_toUtf8(u(u"\u00e9")).constData());
  const Vector<unsigned int> ucs = String_toUcs4(u(u"\xdc00\U0001F600"));
  ASSERT_EQ(2, ucs.size());
  EXPECT_EQ(0xFFFDu, ucs[0]);
  EXPECT_EQ(0x1F600u, ucs[1]);

  EXPECT_TRUE(String_fromLatin1_helper(nullptr).isNull());
  EXPECT_FALSE(String_fromLatin1_helper("").isNull());
  EXPECT_EQ(u(u"\u00e9"), String_fromLatin1_helper("\xe9"));
  EXPECT_EQ(u(u"\u00e9"), String_fromUtf8_helper("\xc3\xa9", 2));
  EXPECT_EQ(u(u"\u00e9x"), String_fromLocal8Bit_helper("\xc3\xa9x"));
  EXPECT_EQ(u(u"\u00e9"), String_fromAscii_helper("\xc3\xa9"));
  const unsigned short utf16[] = {0x41, 0xD83D, 0xDE00, 0};
  EXPECT_EQ(u(u"A\U0001F600"), String_fromUtf16(utf16));
  const unsigned int ucs4[] = {0x41, 0x1F600, 0};
  EXPECT_EQ(u(u"A\U0001F600"), String_fromUcs4(ucs4));
  String s;
  String_setUnicode(&s, u(u"xyz").unicode(), 2);
  EXPECT_EQ(L1("xy"), s);
}

TEST(StringConversionTest, Numbers) {
  bool ok = true;
  EXPECT_EQ(0, String_toInt(L1("2147483648"), &ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(-32768, String_toShort(L1("-32768"), &ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(42, String_toInt(L1(" 42 "), &ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(0, String_toInt(L1("1,234"), &ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(0.0f, String_toFloat(L1("1e39"), &ok));
  EXPECT_FALSE(ok);
  EXPECT_TRUE(std::isinf(String_toFloat(L1("inf"), &ok)));
  EXPECT_TRUE(ok);
  EXPECT_EQ(70000u, String_toUInt(L1("70000"), &ok));
  EXPECT_EQ(0u, String_toUShort(L1("70000"), &ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(1.5, String_toDouble(L1("1.5")));

  String s;
  EXPECT_EQ(L1("ff"), String_setNum(&s, 255LL, 16));
  EXPECT_EQ(L1("1.50E+00"), String_setNum(&s, 1.5, 'E', 2));
  EXPECT_EQ(L1("-7"), String_number(-7));
  EXPECT_EQ(L1("18446744073709551615"), String_number(~0ULL));
  EXPECT_EQ(L1("0.25"), String_number(0.25));
}

TEST(StringConversionTest, SplitOnCharacter) {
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
    const StringList parts = String_split(L1(c.text), UnicodeChar(','), c.behavior);
    ASSERT_EQ(static_cast<ssize>(c.parts.size()), parts.size());
    for (size_t i = 0; i < c.parts.size(); ++i) EXPECT_EQ(L1(c.parts[i]), parts.at(static_cast<ssize>(i)));
  }
  const String abc = L1("abc");
  EXPECT_EQ(abc.data_ptr(), String_split(abc, UnicodeChar(',')).at(0).data_ptr());
  EXPECT_EQ(2, String_split(L1("aXbxc"), UnicodeChar('x'), KeepEmptyParts, CaseSensitive).size());
  EXPECT_EQ(3, String_split(L1("aXbxc"), UnicodeChar('x'), KeepEmptyParts, CaseInsensitive).size());
}

}  // namespace
}  // namespace VKX
