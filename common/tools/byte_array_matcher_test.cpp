/*
 * Tests the searches and comparisons with chosen edge cases and with random text. Both forced
 * search paths and the automatic choice must give the index that std::string::find gives, so a
 * fault in one path shows up as a disagreement. Other tests fix the rules for start positions,
 * which differ between the matcher, the forward search and the backward search.
 */
#include "common/tools/byte_array_matcher.h"

#include <cstdint>
#include <random>
#include <string>

#include "gtest/gtest.h"

namespace VKX {
namespace {

// The lengths lie at and above the 255 limit of a table entry. In both runs '#' does not occur in
// the pattern and has the entry 255, so the search crosses the 3000 leading bytes in steps of 255
// until it meets pattern bytes.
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

// The matcher treats a negative start as 0. The default matcher has an empty pattern, which
// matches at any start up to and including the haystack's size: 6 is found, 7 is not.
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

// Unlike in the matcher, a negative start counts from the end here: -3 becomes 3 and finds "bc" at
// 4. A start of -8 is still negative after adding 6, so it becomes 0 and finds the first "bc" at
// 1.
TEST(FindByteArrayTest, StartRules) {
  EXPECT_EQ(findByteArray("abcabc", 6, -3, "bc", 2), 4);
  EXPECT_EQ(findByteArray("abcabc", 6, -8, "bc", 2), 1);
  EXPECT_EQ(findByteArray("abcabc", 6, 5, "bc", 2), -1);
  EXPECT_EQ(findByteArray("abc", 3, 1, "", 0), 1);
  EXPECT_EQ(findByteArray("", 0, 0, "a", 1), -1);
}

// Both paths must agree with a plain search on every kind of input.
TEST(FindByteArrayTest, MatcherAndHashPathsAgree) {
  // The fixed seed gives the same rounds on each run, so the round number in a failure is enough
  // to repeat it.
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    int alphabet = 1 + round % 4;  // small alphabets give many near-matches
    size_t n = 1 + rng() % 1200;
    std::string haystack(n, 'a');
    for (char& c : haystack) c = static_cast<char>(0x7e + rng() % alphabet);  // crosses 0x80
    // Lengths from 2 to 41 fall on both sides of the needle limit for the automatic matcher and of
    // the 32 bytes at which the rolling hash stops subtracting the leaving byte.
    size_t m = 2 + rng() % 40;
    std::string needle;
    // About half the needles are cut from the haystack, because random ones of this length would
    // seldom occur in it.
    if (rng() % 2 && m < n) {
      needle = haystack.substr(rng() % (n - m), m);
    } else {
      needle.resize(m);
      for (char& c : needle) c = static_cast<char>(0x7e + rng() % alphabet);
    }
    // Starts run from -n/4 up to n + 1 - n/4, which mixes offsets from the end with ordinary ones.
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
  // The automatic choice needs more than 500 haystack bytes and more than 5 needle bytes, so with
  // this six-byte needle 500 goes to the hash and 501 to the matcher.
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

// A start may lie behind the last possible one but not behind the haystack: for "bc" in six bytes,
// 3 finds the match at 1, while 7 finds nothing. An empty needle with a negative start matches at
// the very end, 6.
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
  // The haystack has 82 bytes, so the search begins at 42. That window ends in '-', and one step
  // back gives the match at 41. The needle is over 32 bytes, so the step must work without
  // subtracting.
  EXPECT_EQ(lastIndexOfHelper(haystack.data(), static_cast<ssize>(haystack.size()), longNeedle.data(), 40, -1), 41);
  // Bytes above 0x7F enter the hash as negative numbers, in the first window as well as in each
  // step.
  EXPECT_EQ(lastIndexOfHelper("\x80\xff\x80", 3, "\xff\x80", 2, -1), 1);
  EXPECT_EQ(ByteArray("ab").lastIndexOf("abc", 1), -1);
}

// The jstrcmp cases cover prefixes, null pointers and embedded zero bytes; the others fold case
// over Latin-1, where C0 and E0 are the same letter.
TEST(CStringCompareTest, Orderings) {
  EXPECT_LT(jstrcmp(ByteArray("ab"), "abc"), 0);
  EXPECT_GT(jstrcmp(ByteArray("ab"), "a"), 0);
  EXPECT_GT(jstrcmp(ByteArray("ab"), static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(jstrcmp(ByteArray(""), static_cast<const char*>(nullptr)), 0);
  EXPECT_GT(jstrcmp(ByteArray("\xe0"), "a"), 0);  // unsigned bytes
  EXPECT_EQ(jstrcmp(ByteArray("a\0b", 3), ByteArray("a\0b", 3)), 0);
  EXPECT_LT(jstrcmp(ByteArray("a"), ByteArray("a\0", 2)), 0);
  // The literals are split because a hex escape takes in every hex digit that follows, and B would
  // become part of it.
  EXPECT_EQ(jstricmp("\xC0" "B", "\xE0" "b"), 0);
  EXPECT_LT(jstricmp(nullptr, ""), 0);
  EXPECT_GT(jstricmp("", nullptr), 0);
  EXPECT_EQ(jstricmp(nullptr, nullptr), 0);
  EXPECT_NE(jstricmp("abc", "abd"), 0);
  EXPECT_EQ(jstrnicmp("abcX", "ABCY", 3), 0);
  EXPECT_NE(jstrnicmp("abcX", "ABCY", 4), 0);
  // A limit longer than both strings does no harm, as the comparison ends at the terminator.
  EXPECT_EQ(jstrnicmp("ab", "AB", 10), 0);
}

// A negative length is no pattern: the matcher and the searches find
// nothing, and no table or window is built over bytes outside the pattern.
// Starts near INT64_MAX find nothing either.
TEST(ByteArrayMatcherTest, NegativeLengthsAndFarStartsMatchNothing) {
  const char haystack[] = "xxabxxab";
  const ssize n = 8;
  // The lambdas in the table capture nothing, so they convert to plain function pointers.
  struct Case {
    const char* name;
    ssize (*op)(const char* h, ssize n);
    ssize result;
  };
  // "ab" lies at 2 and 6, so a search that ignored a bad length would report one of these. The row
  // with haystack length -1 and start INT64_MIN also needs the length test to come first: adding
  // the length to that start would overflow.
  const Case cases[] = {
      {"matcher(-1)", [](const char* h, ssize n) { return ByteArrayMatcher("ab", -1).indexIn(h, n); }, -1},
      {"matcher(INT64_MIN)", [](const char* h, ssize n) { return ByteArrayMatcher("ab", INT64_MIN).indexIn(h, n, 3); },
       -1},
      {"matcher from INT64_MAX",
       [](const char* h, ssize n) { return ByteArrayMatcher("ab", 2).indexIn(h, n, INT64_MAX); }, -1},
      {"matcher from n - 2", [](const char* h, ssize n) { return ByteArrayMatcher("ab", 2).indexIn(h, n, n - 2); }, 6},
      {"matcher, haystack -1", [](const char* h, ssize) { return ByteArrayMatcher("ab", 2).indexIn(h, -1); }, -1},
      {"findByteArray needle -1", [](const char* h, ssize n) { return findByteArray(h, n, 0, "ab", -1); }, -1},
      {"findByteArray needle -1 from 3", [](const char* h, ssize n) { return findByteArray(h, n, 3, "ab", -3); },
       -1},
      {"findByteArray haystack -1", [](const char* h, ssize) { return findByteArray(h, -1, INT64_MIN, "ab", 2); },
       -1},
      {"findByteArray from INT64_MIN", [](const char* h, ssize n) { return findByteArray(h, n, INT64_MIN, "ab", 2); },
       2},
      {"matcher path needle -1",
       [](const char* h, ssize n) { return findByteArrayWithMatcherForTesting(h, n, 0, "ab", -1); }, -1},
      {"hash path needle -1",
       [](const char* h, ssize n) { return findByteArrayWithHashForTesting(h, n, 0, "ab", -1); }, -1},
      {"lastIndexOfHelper needle -1", [](const char* h, ssize n) { return lastIndexOfHelper(h, n, "ab", -1, -1); },
       -1},
      {"lastIndexOfHelper needle INT64_MIN",
       [](const char* h, ssize n) { return lastIndexOfHelper(h, n, "ab", INT64_MIN, 4); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.op(haystack, n), c.result);
  }
  EXPECT_TRUE(ByteArrayMatcher("ab", -1).pattern().isNull());
  // pattern() builds an array from the pointer and the stored length, so only "a" of "ab" comes
  // back.
  EXPECT_EQ(ByteArrayMatcher("ab", 1).pattern(), ByteArray("a"));
}

}  // namespace
}  // namespace VKX
