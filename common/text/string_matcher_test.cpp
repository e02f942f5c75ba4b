/*
 * Pins down the search results of String and StringMatcher: start positions, case folding,
 * backward search, overlapping counts and the skip table. Text and needle sizes lie on both sides
 * of the limits at which findString changes its method, so the same expectations hold for the hash
 * scan and the table search. The matcher tests use the class directly, through copies, assignment
 * and changes of pattern. A random test compares indexOf and lastIndexOf with std::u16string as an
 * independent reference.
 */
#include "common/text/string_matcher.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/vkx/string_helpers.h"

namespace VKX {
namespace {

TEST(StringSearchTest, IndexOfStartPositions) {
  const String s = u(u"hello");
  EXPECT_EQ(s.indexOf(String()), 0);
  // An empty needle matches up to and including the length: start 5 is found in five units, start
  // 6 is not.
  EXPECT_EQ(s.indexOf(u(u""), 5), 5);
  EXPECT_EQ(s.indexOf(u(u""), 6), -1);
  EXPECT_EQ(s.indexOf(u(u"lo"), -2), 3);
  EXPECT_EQ(s.indexOf(u(u"l"), -2), 3);
  // -10 + 5 still lies before the text: a needle of two units then fails, while the
  // single-character search below starts at 0.
  EXPECT_EQ(s.indexOf(u(u"he"), -10), -1);
  EXPECT_EQ(s.indexOf(UnicodeChar('h'), -10), 0);
  EXPECT_EQ(s.indexOf(Latin1String("llo")), 2);
  EXPECT_EQ(s.indexOf(u(u"xyz")), -1);
  EXPECT_EQ(String().indexOf(u(u"a")), -1);
}

// Needles around the thresholds: rolling hash (m <= 32, m > 32) and skip table.
TEST(StringSearchTest, NeedlesAroundTheThresholds) {
  struct Case {
    // at + needleLength must not pass textLength, or planting the needle would write outside the
    // text; {600, 599, 1} just fits.
    ssize textLength, needleLength, at;
  } cases[] = {
      {33, 32, 1},    {41, 40, 1},   {500, 6, 300},  {501, 5, 300}, {501, 6, 300},
      {600, 6, 123},  {600, 300, 7}, {600, 255, 1},  {600, 256, 1}, {600, 599, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.textLength << "/" << c.needleLength);
    // 'b' + ... with the needle of 'a'..'z' pattern planted at c.at; the
    // text before holds near misses (the needle with its last unit changed).
    String needle;
    for (ssize i = 0; i < c.needleLength; ++i) needle.append(UnicodeChar(static_cast<unsigned short>('a' + i % 26)));
    String text(c.textLength, UnicodeChar('b'));
    UnicodeChar* t = text.data();
    for (ssize i = 0; i < c.needleLength; ++i) t[c.at + i] = needle.at(i);
    // The decoy goes in only where it cannot overlap the planted needle, as in {500, 6, 300}. Its
    // '#' occurs in no needle, so the copy agrees up to its last unit and then fails.
    if (c.at >= c.needleLength) {
      for (ssize i = 0; i < c.needleLength; ++i) t[i] = needle.at(i);
      t[c.needleLength - 1] = UnicodeChar('#');
    }
    EXPECT_EQ(text.indexOf(needle), c.at);
    EXPECT_EQ(text.indexOf(needle, c.at + 1), -1);
    EXPECT_EQ(text.lastIndexOf(needle), c.at);
    String upper = needle;
    for (UnicodeChar* p = upper.data(); p != upper.data() + upper.size(); ++p) *p = p->toUpper();
    EXPECT_EQ(text.indexOf(upper, 0, CaseInsensitive), c.at);
    EXPECT_EQ(text.indexOf(upper, 0, CaseSensitive), -1);
    EXPECT_EQ(text.lastIndexOf(upper, -1, CaseInsensitive), c.at);
  }
  // All 'a': a 32-unit and a 40-unit needle found at 1 after a 'b'.
  for (ssize m : {32, 40}) {
    // Start 1 is also the last one where the needle fits, so a scan that stops one short would
    // miss it.
    String text = u(u"b");
    text.append(String(m, UnicodeChar('a')));
    EXPECT_EQ(text.indexOf(String(m, UnicodeChar('a'))), 1) << m;
  }
}

TEST(StringSearchTest, CaseInsensitiveFolding) {
  EXPECT_EQ(u(u"strasse").indexOf(u(u"STRASSE"), 0, CaseInsensitive), 0);
  // U+10400 and U+10428 share the high surrogate 0xD801 and differ in the low one, 0xDC00 against
  // 0xDC28, so a match needs the pair folded as a whole.
  const String deseret = u(u"x\U00010400y");
  EXPECT_EQ(deseret.indexOf(u(u"\U00010428"), 0, CaseInsensitive), 1);
  EXPECT_EQ(deseret.indexOf(u(u"\U00010428y"), 0, CaseInsensitive), 1);
  EXPECT_EQ(deseret.indexOf(u(u"\U00010428")), -1);
  // 607 units and a needle of 7 take the skip table, which must therefore agree with the folding
  // of pairs.
  String longText(600, UnicodeChar('-'));
  longText.append(u(u"\U00010400BCDEF"));
  EXPECT_EQ(longText.indexOf(u(u"\U00010428bcdef"), 0, CaseInsensitive), 600);
  EXPECT_EQ(u(u"ABC").indexOf(UnicodeChar('b'), 0, CaseInsensitive), 1);
}

TEST(StringSearchTest, LastIndexOf) {
  const String s = u(u"banana");
  EXPECT_EQ(s.lastIndexOf(UnicodeChar('a')), 5);
  EXPECT_EQ(s.lastIndexOf(u(u"ana")), 3);
  EXPECT_EQ(s.lastIndexOf(u(u"ana"), 2), 1);
  EXPECT_EQ(s.lastIndexOf(u(u""), 6), 6);
  EXPECT_EQ(s.lastIndexOf(u(u""), 2), 2);
  EXPECT_EQ(s.lastIndexOf(u(u"banana!")), -1);
  EXPECT_EQ(s.lastIndexOf(u(u"ANA"), -1, CaseInsensitive), 3);
  EXPECT_EQ(s.lastIndexOf(Latin1String("ban")), 0);
  // -7 + 6 = -1 lies before the text. A start equal to the size is refused for a character, though
  // the empty needle above accepts it.
  EXPECT_EQ(s.lastIndexOf(UnicodeChar('b'), -7), -1);
  EXPECT_EQ(s.lastIndexOf(UnicodeChar('n'), 6), -1);
}

TEST(StringSearchTest, Count) {
  // Matches may overlap, here at 0, 1 and 2.
  EXPECT_EQ(u(u"aaaa").count(u(u"aa")), 3);
  EXPECT_EQ(u(u"abc").count(u(u"")), 4);
  EXPECT_EQ(u(u"aAa").count(UnicodeChar('a'), CaseInsensitive), 3);
  String big(1000, UnicodeChar('a'));
  EXPECT_EQ(big.count(String(6, UnicodeChar('a'))), 995);  // matcher path
  EXPECT_EQ(big.count(String(5, UnicodeChar('a'))), 996);  // hash path
}

TEST(StringMatcherTest, SkipTableAndCopies) {
  const StringMatcher m(u(u"abcab"));
  const unsigned char* table = m.skipTableForTesting();
  // An entry is the distance from the last occurrence of the unit to the pattern's end: 'a' is
  // last at 3 of 0..4, so 4 - 3 = 1. Units not in the pattern skip its whole length, 5.
  EXPECT_EQ(table[static_cast<unsigned char>('a')], 1);
  EXPECT_EQ(table[static_cast<unsigned char>('b')], 0);
  EXPECT_EQ(table[static_cast<unsigned char>('c')], 2);
  EXPECT_EQ(table[static_cast<unsigned char>('z')], 5);
  EXPECT_EQ(table[0], 5);

  const String text = u(u"xxabcabyyabcab");
  const StringMatcher copy(m);
  EXPECT_EQ(m.indexIn(text), 2);
  EXPECT_EQ(copy.indexIn(text), 2);
  EXPECT_EQ(copy.indexIn(text, 3), 9);
  StringMatcher assigned;
  EXPECT_EQ(assigned.pattern().isNull(), true);
  assigned = m;
  // A negative start means 0 here and is not counted from the end: 14 - 5 = 9 would have found the
  // second match.
  EXPECT_EQ(assigned.indexIn(text, -5), 2);
  EXPECT_EQ(assigned.pattern(), u(u"abcab"));

  const char16_t raw[] = u"ABC";
  StringMatcher fromUnits(reinterpret_cast<const UnicodeChar*>(raw), 3);
  EXPECT_EQ(fromUnits.indexIn(text), -1);
  fromUnits.setCaseSensitivity(CaseInsensitive);
  EXPECT_EQ(fromUnits.indexIn(text), 2);
  // The pattern comes back in its own spelling, not folded, after the change of case rule.
  EXPECT_EQ(fromUnits.pattern(), u(u"ABC"));
  fromUnits.setPattern(u(u"yy"));
  EXPECT_EQ(fromUnits.indexIn(text), 7);
}

// The pattern has 301 units, more than a byte entry can skip. Windows before the last one end in
// 'a', so the search creeps to start 700, the last that fits.
TEST(StringMatcherTest, LongPatternsMoveByOneAfterPossibleMatch) {
  String pattern(300, UnicodeChar('a'));
  pattern.append(UnicodeChar('b'));
  String text(1000, UnicodeChar('a'));
  text.append(UnicodeChar('b'));
  const StringMatcher m(pattern);
  EXPECT_EQ(m.indexIn(text), 1001 - 301);
}

// Differential check against std::u16string::find on random short alphabets.
TEST(StringSearchTest, AgreesWithStdFind) {
  // The fixed seed makes a failing round repeatable. The high half of the state is used because
  // the low bits of such a generator repeat after short periods.
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int round = 0; round < 400; ++round) {
    // Lengths of 0 to 799 and needles of 1 to 9 reach both search methods, and three letters make
    // partial matches frequent.
    const ssize l = next() % 800;
    const ssize m = 1 + next() % 9;
    std::u16string text, needle;
    for (ssize i = 0; i < l; ++i) text.push_back(static_cast<char16_t>('a' + next() % 3));
    for (ssize i = 0; i < m; ++i) needle.push_back(static_cast<char16_t>('a' + next() % 3));
    const String t(reinterpret_cast<const UnicodeChar*>(text.data()), l);
    const String n(reinterpret_cast<const UnicodeChar*>(needle.data()), m);
    const ssize from = l ? next() % (l + 1) : 0;
    const size_t want = text.find(needle, static_cast<size_t>(from));
    ASSERT_EQ(t.indexOf(n, from), want == std::u16string::npos ? -1 : static_cast<ssize>(want))
        << "round " << round;
    const size_t wantLast = text.rfind(needle);
    ASSERT_EQ(t.lastIndexOf(n), wantLast == std::u16string::npos ? -1 : static_cast<ssize>(wantLast))
        << "round " << round;
  }
}

}  // namespace
}  // namespace VKX
