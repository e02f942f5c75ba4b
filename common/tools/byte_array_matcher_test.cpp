#include "common/tools/byte_array_matcher.h"

#include <random>
#include <string>

#include "gtest/gtest.h"

namespace VKX {
namespace {

TEST(ByteArrayMatcherTest, SkipTableCapsAt255) {
  for (ssize length : {ssize{255}, ssize{1000}}) {
    SCOPED_TRACE(length);
    std::string pattern(static_cast<size_t>(length), 'a');
    for (ssize i = 0; i < length; ++i) pattern[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
    ByteArrayMatcher matcher(pattern.data(), length);
    for (int i = 0; i < 256; ++i) EXPECT_LE(matcher.skipTableForTesting()[i], 255);
    EXPECT_EQ(matcher.skipTableForTesting()[static_cast<unsigned char>(pattern.back())], 0);
    std::string haystack = std::string(3000, '#') + pattern + "tail";
    EXPECT_EQ(matcher.indexIn(haystack.data(), static_cast<ssize>(haystack.size())), 3000);
  }
}

TEST(ByteArrayMatcherTest, IndexInStartRules) {
  ByteArrayMatcher matcher(ByteArray("bc"));
  ByteArray h("abcabc");
  EXPECT_EQ(matcher.indexIn(h, -5), 1);
  EXPECT_EQ(matcher.indexIn(h, 2), 4);
  EXPECT_EQ(matcher.indexIn(h, 5), -1);
  ByteArrayMatcher empty;
  EXPECT_EQ(empty.indexIn(h, 6), 6);
  EXPECT_EQ(empty.indexIn(h, 7), -1);
  matcher.setPattern(ByteArray("ca"));
  EXPECT_EQ(matcher.indexIn(h), 2);
}

TEST(FindByteArrayTest, StartRules) {
  EXPECT_EQ(findByteArray("abcabc", 6, -3, "bc", 2), 4);
  EXPECT_EQ(findByteArray("abcabc", 6, -8, "bc", 2), 1);
  EXPECT_EQ(findByteArray("abcabc", 6, 5, "bc", 2), -1);
  EXPECT_EQ(findByteArray("abc", 3, 1, "", 0), 1);
  EXPECT_EQ(findByteArray("", 0, 0, "a", 1), -1);
}

// Both paths must agree with a plain search on every kind of input.
TEST(FindByteArrayTest, MatcherAndHashPathsAgree) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    int alphabet = 1 + round % 4;  // small alphabets give many near-matches
    size_t n = 1 + rng() % 1200;
    std::string haystack(n, 'a');
    for (char& c : haystack) c = static_cast<char>(0x7e + rng() % alphabet);  // crosses 0x80
    size_t m = 2 + rng() % 40;
    std::string needle;
    if (rng() % 2 && m < n) {
      needle = haystack.substr(rng() % (n - m), m);
    } else {
      needle.resize(m);
      for (char& c : needle) c = static_cast<char>(0x7e + rng() % alphabet);
    }
    ssize from = static_cast<ssize>(rng() % (n + 2)) - static_cast<ssize>(n / 4);
    ssize start = from < 0 ? std::max<ssize>(0, from + static_cast<ssize>(n)) : from;
    size_t found = static_cast<size_t>(start) <= n ? haystack.find(needle, static_cast<size_t>(start)) : std::string::npos;
    ssize expected = found == std::string::npos ? -1 : static_cast<ssize>(found);
    const ssize hn = static_cast<ssize>(n);
    const ssize nm = static_cast<ssize>(m);
    EXPECT_EQ(findByteArray(haystack.data(), hn, from, needle.data(), nm), expected);
    EXPECT_EQ(findByteArrayWithMatcherForTesting(haystack.data(), hn, from, needle.data(), nm), expected);
    EXPECT_EQ(findByteArrayWithHashForTesting(haystack.data(), hn, from, needle.data(), nm), expected);
  }
}

TEST(FindByteArrayTest, SizeThresholdsGiveSameIndex) {
  for (size_t n : {size_t{500}, size_t{501}}) {
    std::string haystack(n - 6, 'x');
    haystack += "needle";
    EXPECT_EQ(findByteArray(haystack.data(), static_cast<ssize>(n), 0, "needle", 6), static_cast<ssize>(n - 6));
  }
  std::string longNeedle = "0123456789abcdefghijklmnopqrstuvwxyzABCDEF";  // over 32 bytes
  std::string haystack = "__" + longNeedle + "__";
  EXPECT_EQ(findByteArray(haystack.data(), static_cast<ssize>(haystack.size()), 0, longNeedle.data(),
                          static_cast<ssize>(longNeedle.size())),
            2);
}

TEST(LastIndexOfHelperTest, BackwardSearch) {
  struct Case {
    const char* needle;
    ssize from;
    ssize expected;
  } cases[] = {{"bc", -1, 4},          {"bc", 3, 1},          {"bc", 7, -1},
               {"", -1, 6},            {"abcabcd", -1, -1},   {"\xff\x80", -1, -1},
               {"abcabcd", 2, -1},     {"abcabcabc", 6, -1}};  // longer needles, start inside
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.needle << " from " << c.from);
    EXPECT_EQ(lastIndexOfHelper("abcabc", 6, c.needle, static_cast<ssize>(strlen(c.needle)), c.from), c.expected);
  }
  std::string longNeedle(40, 'q');
  std::string haystack = longNeedle + "-" + longNeedle + "-";
  EXPECT_EQ(lastIndexOfHelper(haystack.data(), static_cast<ssize>(haystack.size()), longNeedle.data(), 40, -1), 41);
  EXPECT_EQ(lastIndexOfHelper("\x80\xff\x80", 3, "\xff\x80", 2, -1), 1);
  EXPECT_EQ(ByteArray("ab").lastIndexOf("abc", 1), -1);
}

TEST(CStringCompareTest, Orderings) {
  EXPECT_LT(jstrcmp(ByteArray("ab"), "abc"), 0);
  EXPECT_GT(jstrcmp(ByteArray("ab"), "a"), 0);
  EXPECT_GT(jstrcmp(ByteArray("ab"), static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(jstrcmp(ByteArray(""), static_cast<const char*>(nullptr)), 0);
  EXPECT_GT(jstrcmp(ByteArray("\xe0"), "a"), 0);  // unsigned bytes
  EXPECT_EQ(jstrcmp(ByteArray("a\0b", 3), ByteArray("a\0b", 3)), 0);
  EXPECT_LT(jstrcmp(ByteArray("a"), ByteArray("a\0", 2)), 0);
  EXPECT_EQ(jstricmp("\xC0" "B", "\xE0" "b"), 0);
  EXPECT_LT(jstricmp(nullptr, ""), 0);
  EXPECT_GT(jstricmp("", nullptr), 0);
  EXPECT_EQ(jstricmp(nullptr, nullptr), 0);
  EXPECT_NE(jstricmp("abc", "abd"), 0);
  EXPECT_EQ(jstrnicmp("abcX", "ABCY", 3), 0);
  EXPECT_NE(jstrnicmp("abcX", "ABCY", 4), 0);
  EXPECT_EQ(jstrnicmp("ab", "AB", 10), 0);
}

}  // namespace
}  // namespace VKX
