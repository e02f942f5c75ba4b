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

// The results of a walk, "M<start>-<end>" for a match and "P<start>-<end>"
// for a partial match, each after a blank. A walk that has not ended after 50
// results is cut off there and marked " ...".
std::string results(RegularExpressionMatchIterator it) {
  std::string out;
  for (int i = 0; it.hasNext(); ++i) {
    if (i == 50) return out + " ...";
    const RegularExpressionMatch m = it.next();
    out += std::string(m.hasMatch() ? " M" : " P") + std::to_string(m.capturedStart()) + '-' +
           std::to_string(m.capturedEnd());
  }
  return out;
}

// A run starts where the last result ended and looks only at whether it was
// an empty match, so a result that comes back would come back for ever: a \K
// in a lookaround gives one result again and again, and at the end of the
// subject an empty match and a partial match (\b, or a lookbehind, looks at
// the unit before) can take turns. The walk gives every result up to the
// first that repeats one it has given, and ends there.
TEST(RegularExpressionMatchTest, WalkEndsAtItsFirstRepeatedResult) {
  WarningCollector warnings;
  struct Case {
    const char* pattern;
    const char* subject;
    const char* normal;
    const char* soft;
    const char* hard;
  };
  const Case cases[] = {
      // The partial match after the empty one at the end is kept.
      {"(?<=a)b|a\\K", "a", " M1-1", " M1-1 P0-1", " M1-1 P0-1"},
      {"\\b", "a", " M0-0 M1-1", " M0-0 M1-1 P0-1", " M0-0 P0-1"},
      {"\\b", "ab", " M0-0 M2-2", " M0-0 M2-2 P1-2", " M0-0 P1-2"},
      {"\\b", "a b", " M0-0 M1-1 M2-2 M3-3", " M0-0 M1-1 M2-2 M3-3 P2-3", " M0-0 M1-1 M2-2 P2-3"},
      {"\\b", "x.2", " M0-0 M1-1 M2-2 M3-3", " M0-0 M1-1 M2-2 M3-3 P2-3", " M0-0 M1-1 M2-2 P2-3"},
      // A \K in a lookaround: each run from the result's end gives it again.
      {"(?<=\\K.)", "xy", " M0-1", " M0-1", " M0-1"},
      {"(?<=\\Ka)", "a", " M0-1", " M0-1", " M0-1"},
      {"(?=ab\\K)", "ab", " M2-0", " M2-0", " M2-0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " over " + c.subject);
    const RegularExpression re(L(c.pattern));
    const std::pair<RegularExpression::MatchType, const char*> walks[] = {
        {RegularExpression::MatchTypeNormal, c.normal},
        {RegularExpression::MatchTypePartialSoft, c.soft},
        {RegularExpression::MatchTypePartialHard, c.hard}};
    for (const auto& [type, expected] : walks) {
      SCOPED_TRACE(static_cast<int>(type));
      RegularExpressionMatchIterator it = re.globalMatch(L(c.subject), 0, type);
      const std::string all = results(it);
      EXPECT_EQ(all, expected);
      if (all != expected) continue;
      // A copy taken on the way gives the rest of the walk, and ends with it.
      std::string rest = all;
      for (int i = 0; i < 50 && it.hasNext(); ++i) {
        it.next();
        rest.erase(0, rest.find(' ', 1));
        EXPECT_EQ(results(it), rest);
      }
      EXPECT_FALSE(it.hasNext());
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
