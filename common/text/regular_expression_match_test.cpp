#include "common/text/regular_expression_match.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "testing/vkx/report_collector.h"
#include "testing/vkx/string_helpers.h"

namespace VKX {
namespace {

String L(const char* s) { return String::fromLatin1_helper(s); }

const char kNextAtEnd[] = "RegularExpressionMatchIterator::next() called on an iterator already at end";
const char kPeekAtEnd[] = "RegularExpressionMatchIterator::peekNext() called on an iterator already at end";

std::vector<std::pair<int, int>> walk(RegularExpressionMatchIterator it) {
  std::vector<std::pair<int, int>> spans;
  while (it.hasNext()) {
    const RegularExpressionMatch m = it.next();
    spans.emplace_back(m.capturedStart(), m.capturedEnd());
  }
  return spans;
}

TEST(RegularExpressionMatchTest, DefaultMatchAndIterator) {
  const RegularExpressionMatch m;
  EXPECT_TRUE(m.isValid());
  EXPECT_FALSE(m.hasMatch());
  EXPECT_FALSE(m.hasPartialMatch());
  EXPECT_EQ(m.lastCapturedIndex(), -1);
  EXPECT_EQ(m.matchType(), RegularExpression::MatchTypeNone);
  EXPECT_TRUE(m.captured().isNull());
  const RegularExpressionMatchIterator it;
  EXPECT_TRUE(it.isValid());
  EXPECT_FALSE(it.hasNext());
}

TEST(RegularExpressionMatchTest, GroupsByNumber) {
  const RegularExpressionMatch m = RegularExpression(L("(x)?(b+)(c)?")).match(L("abbd"));
  ASSERT_TRUE(m.hasMatch());
  EXPECT_EQ(m.lastCapturedIndex(), 2);
  EXPECT_EQ(m.captured(0), L("bb"));
  EXPECT_EQ(m.capturedStart(0), 1);
  EXPECT_EQ(m.capturedEnd(0), 3);
  EXPECT_EQ(m.captured(2), L("bb"));
  EXPECT_EQ(m.capturedRef(2).toString(), L("bb"));
  // Group 1 took no part; group 3 and beyond lie past the captured count.
  for (int n : {1, 3, 4, -1}) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(m.captured(n).isNull());
    EXPECT_TRUE(m.capturedRef(n).isNull());
    EXPECT_EQ(m.capturedStart(n), -1);
    EXPECT_EQ(m.capturedEnd(n), -1);
    EXPECT_EQ(m.capturedLength(n), 0);
  }
  const StringList texts = m.capturedTexts();
  ASSERT_EQ(texts.size(), 3);
  EXPECT_TRUE(texts.at(1).isNull());
}

TEST(RegularExpressionMatchTest, GroupsByName) {
  WarningCollector warnings;
  const RegularExpressionMatch m = RegularExpression(L("(?<year>\\d{4})-(?<month>\\d\\d)")).match(L("on 2026-12"));
  ASSERT_TRUE(m.hasMatch());
  EXPECT_EQ(m.captured(L("year")), L("2026"));
  EXPECT_EQ(m.capturedStart(L("month")), 8);
  EXPECT_EQ(m.capturedEnd(L("month")), 10);
  EXPECT_EQ(m.capturedLength(L("month")), 2);
  EXPECT_EQ(m.capturedRef(L("year")).toString(), L("2026"));
  // Unknown names: empty answers without a word.
  EXPECT_TRUE(m.captured(L("day")).isNull());
  EXPECT_EQ(m.capturedStart(L("day")), -1);
  EXPECT_TRUE(warnings.take().empty());
  // Empty names warn, each member with its own text.
  EXPECT_TRUE(m.captured(String()).isNull());
  EXPECT_TRUE(m.capturedRef(L("")).isNull());
  EXPECT_EQ(m.capturedStart(L("")), -1);
  EXPECT_EQ(m.capturedLength(L("")), 0);
  EXPECT_EQ(m.capturedEnd(L("")), -1);
  EXPECT_EQ(warnings.take(), (std::vector<std::string>{
                                 "RegularExpressionMatch::captured: empty capturing group name passed",
                                 "RegularExpressionMatch::capturedRef: empty capturing group name passed",
                                 "RegularExpressionMatch::capturedStart: empty capturing group name passed",
                                 "RegularExpressionMatch::capturedLength: empty capturing group name passed",
                                 "RegularExpressionMatch::capturedEnd: empty capturing group name passed",
                             }));
}

TEST(RegularExpressionMatchTest, PartialMatches) {
  const RegularExpression re(L("abc"));
  const RegularExpressionMatch hard = re.match(L("xab"), 0, RegularExpression::MatchTypePartialHard);
  EXPECT_TRUE(hard.isValid());
  EXPECT_FALSE(hard.hasMatch());
  EXPECT_TRUE(hard.hasPartialMatch());
  EXPECT_EQ(hard.lastCapturedIndex(), 0);
  EXPECT_EQ(hard.captured(0), L("ab"));
  EXPECT_EQ(hard.capturedStart(1), -1);
  // Soft partial matching prefers a complete match further on.
  const RegularExpressionMatch soft = re.match(L("ab abc"), 0, RegularExpression::MatchTypePartialSoft);
  EXPECT_TRUE(soft.hasMatch());
  EXPECT_EQ(soft.capturedStart(), 3);
  EXPECT_TRUE(re.match(L("ab"), 0, RegularExpression::MatchTypePartialSoft).hasPartialMatch());
  EXPECT_FALSE(re.match(L("ab")).hasPartialMatch());
}

TEST(RegularExpressionMatchTest, AnchoredOption) {
  const RegularExpression re(L("b"));
  EXPECT_FALSE(re.match(L("ab"), 0, RegularExpression::MatchTypeNormal, RegularExpression::MatchOptionAnchored)
                   .hasMatch());
  EXPECT_TRUE(re.match(L("ab"), 1, RegularExpression::MatchTypeNormal, RegularExpression::MatchOptionAnchored)
                  .hasMatch());
}

TEST(RegularExpressionMatchTest, EmptyMatchesOfAStarOverBaa) {
  WarningCollector warnings;
  RegularExpressionMatchIterator it = RegularExpression(L("a*")).globalMatch(L("baa"));
  const std::vector<std::pair<int, int>> expected = {{0, 0}, {1, 3}, {3, 3}};
  for (const auto& span : expected) {
    ASSERT_TRUE(it.hasNext());
    EXPECT_EQ(it.peekNext().capturedStart(), span.first);
    const RegularExpressionMatch m = it.next();
    EXPECT_EQ(m.capturedStart(), span.first);
    EXPECT_EQ(m.capturedEnd(), span.second);
  }
  EXPECT_FALSE(it.hasNext());
  EXPECT_TRUE(warnings.take().empty());
  const RegularExpressionMatch end = it.next();
  EXPECT_FALSE(end.isValid());  // the attempt past the end ended the walk
  EXPECT_EQ(warnings.take(), std::vector<std::string>{kNextAtEnd});
  it.peekNext();
  EXPECT_EQ(warnings.take(), std::vector<std::string>{kPeekAtEnd});
}

TEST(RegularExpressionMatchTest, CopiesOfAnIteratorAdvanceIndependently) {
  RegularExpressionMatchIterator a = RegularExpression(L("\\d")).globalMatch(L("1a2b3"));
  EXPECT_EQ(a.next().captured(), L("1"));
  RegularExpressionMatchIterator b = a;
  EXPECT_EQ(a.next().captured(), L("2"));
  EXPECT_EQ(a.next().captured(), L("3"));
  EXPECT_FALSE(a.hasNext());
  EXPECT_EQ(b.next().captured(), L("2"));
  EXPECT_EQ(walk(b), (std::vector<std::pair<int, int>>{{4, 5}}));
}

TEST(RegularExpressionMatchTest, PartialMatchEndsTheWalk) {
  WarningCollector warnings;
  RegularExpressionMatchIterator it =
      RegularExpression(L("abc")).globalMatch(L("abc ab"), 0, RegularExpression::MatchTypePartialHard);
  ASSERT_TRUE(it.hasNext());
  EXPECT_TRUE(it.next().hasMatch());
  ASSERT_TRUE(it.hasNext());
  const RegularExpressionMatch partial = it.next();
  EXPECT_TRUE(partial.hasPartialMatch());
  EXPECT_EQ(partial.capturedStart(), 4);
  EXPECT_FALSE(it.hasNext());
  EXPECT_TRUE(it.isValid());
  EXPECT_TRUE(warnings.take().empty());
}

// After a partial match the walk goes on from its end, and ends only where
// that run would give the same partial match again.
TEST(RegularExpressionMatchTest, WalkGoesOnAfterAPartialMatch) {
  WarningCollector warnings;
  struct Case {
    const char* pattern;
    const char* subject;
    RegularExpression::MatchType type;
    std::vector<std::pair<int, int>> matches;
    std::vector<bool> partial;
  };
  const Case cases[] = {
      {"abc|$", "ab", RegularExpression::MatchTypePartialHard, {{0, 2}, {2, 2}}, {true, false}},
      {"abc|$", "abc ab", RegularExpression::MatchTypePartialHard, {{0, 3}, {4, 6}, {6, 6}}, {false, true, false}},
      // The run from the end gives the same partial match again: the walk ends.
      {"(?<=a)b", "a", RegularExpression::MatchTypePartialHard, {{0, 1}}, {true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    RegularExpressionMatchIterator it = RegularExpression(L(c.pattern)).globalMatch(L(c.subject), 0, c.type);
    std::vector<std::pair<int, int>> spans;
    std::vector<bool> partial;
    for (int i = 0; i < 10 && it.hasNext(); ++i) {
      const RegularExpressionMatch m = it.next();
      spans.emplace_back(m.capturedStart(), m.capturedEnd());
      partial.push_back(m.hasPartialMatch());
    }
    EXPECT_EQ(spans, c.matches);
    EXPECT_EQ(partial, c.partial);
    EXPECT_FALSE(it.hasNext());
  }
  EXPECT_TRUE(warnings.take().empty());
}

// At the end of the subject a walk cannot advance: after an empty match
// there, the run for a non-empty one finds only a partial match (\b looks at
// the unit before), and the run from that partial match's end gives the
// empty match again. The walk ends at the empty match, where it went back
// and forth between the two for ever.
TEST(RegularExpressionMatchTest, WalkEndsWhereItCannotAdvancePastTheEnd) {
  WarningCollector warnings;
  using Spans = std::vector<std::pair<int, int>>;
  struct Case {
    const char* subject;
    Spans soft;  // also what a normal walk gives
    Spans hard;
    int hardPartialStart;  // the last result of the hard walk is partial
  };
  const Case cases[] = {
      {"a", {{0, 0}, {1, 1}}, {{0, 0}, {0, 1}}, 0},
      {"ab", {{0, 0}, {2, 2}}, {{0, 0}, {1, 2}}, 1},
      {"a b", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {{0, 0}, {1, 1}, {2, 2}, {2, 3}}, 2},
      {"x.2", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {{0, 0}, {1, 1}, {2, 2}, {2, 3}}, 2},
  };
  const RegularExpression re(L("\\b"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    for (RegularExpression::MatchType type : {RegularExpression::MatchTypeNormal, RegularExpression::MatchTypePartialSoft,
                                              RegularExpression::MatchTypePartialHard}) {
      SCOPED_TRACE(static_cast<int>(type));
      RegularExpressionMatchIterator it = re.globalMatch(L(c.subject), 0, type);
      Spans spans;
      RegularExpressionMatch last;
      for (int i = 0; i < 20 && it.hasNext(); ++i) {
        last = it.next();
        spans.emplace_back(last.capturedStart(), last.capturedEnd());
      }
      EXPECT_FALSE(it.hasNext());
      const bool hard = type == RegularExpression::MatchTypePartialHard;
      EXPECT_EQ(spans, hard ? c.hard : c.soft);
      EXPECT_EQ(last.hasPartialMatch(), hard);
      if (hard) {
        EXPECT_EQ(last.capturedStart(), c.hardPartialStart);
      }
    }
  }
  EXPECT_TRUE(warnings.take().empty());
}

TEST(RegularExpressionMatchTest, ResultsKeepTheirExpressionAndSubject) {
  RegularExpression re(L("b+"));
  String subject = L("abbc");
  const RegularExpressionMatch m = re.match(subject);
  re.setPattern(L("c"));
  subject = L("zzz");
  EXPECT_EQ(m.captured(), L("bb"));
  EXPECT_EQ(m.regularExpression().pattern(), L("b+"));
  EXPECT_EQ(re.match(L("abbc")).capturedStart(), 3);
}

TEST(RegularExpressionMatchTest, RawSubjectsAreCopiedOnce) {
  const unsigned short units[] = {'x', 'a', 'y', 'a'};
  const String raw = String::fromRawData(reinterpret_cast<const UnicodeChar*>(units), 4);
  RegularExpressionMatchIterator it = RegularExpression(L("a")).globalMatch(raw);
  const RegularExpressionMatch first = it.next();
  const RegularExpressionMatch second = it.next();
  EXPECT_EQ(second.capturedStart(), 3);
  // The results read an owned copy, not the caller's units.
  EXPECT_NE(first.capturedRef().unicode(), reinterpret_cast<const UnicodeChar*>(units + 1));
  EXPECT_EQ(first.capturedRef().string()->unicode(), second.capturedRef().string()->unicode());
}

}  // namespace
}  // namespace VKX
