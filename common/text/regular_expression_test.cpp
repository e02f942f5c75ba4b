/*
 * Exercises pattern compiling, single and global matching, and the per-thread stack handling,
 * through the public calls and, by way of privateData(), the run counter and study pointer those
 * calls leave behind. Tests that expect a report, or its absence, put a WarningCollector in place
 * before the call and read it with take() afterwards. Ten counted runs bring an expression into
 * the studied state, so several tests loop to reach it. Stack limits and JIT stacks belong to the
 * calling thread, and the JIT switch to the process, so those tests pick a thread or a child
 * process on purpose.
 */
#include "common/text/regular_expression.h"

#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/text/regular_expression_match.h"
#include "common/text/regular_expression_p.h"
#include "common/text/string_list.h"
#include "gtest/gtest.h"
#include "testing/vkx/report_collector.h"
#include "testing/vkx/string_helpers.h"

namespace VKX {
namespace {

String L(const char* s) { return String::fromLatin1_helper(s); }

// Compared as a whole string with the collected report, so it must stay equal to the text that
// doMatch() reports.
const char kInvalidWarning[] = "RegularExpressionPrivate::doMatch(): called on an invalid RegularExpression object";

// Runs fn on a thread with a machine stack of `bytes`.
void runOnThreadWithStack(size_t bytes, void (*fn)(void*), void* arg) {
  // Lives in this frame and is read by the new thread through a pointer, so the join has to come
  // before this function returns.
  struct Call {
    void (*fn)(void*);
    void* arg;
  } call{fn, arg};
  pthread_attr_t attr;
  // A fatal assertion leaves only this function: the caller goes on, with fn not run.
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* c = static_cast<Call*>(p);
                  c->fn(c->arg);
                  return nullptr;
                },
                &call),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// (a|b)*c over `n` units of alternating a and b followed by c.
String deepSubject(ssize n) {
  String s;
  // Each unit costs one pass of the group, so n sets the depth: n = 3 gives "abac", 4 units long.
  for (ssize i = 0; i < n; ++i) s.append(UnicodeChar(i % 2 ? 'b' : 'a'));
  s.append(UnicodeChar('c'));
  return s;
}

TEST(RegularExpressionTest, EscapeTable) {
  // The NUL rows give an explicit length, since a plain literal would end at the NUL. Before b a
  // NUL becomes \0, but before the digit 1 it becomes \000: PCRE reads at most three octal digits
  // there, so 12 stays text.
  struct Case {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {u"a.b", u"a\\.b"},
      {u"abc_XYZ09", u"abc_XYZ09"},
      {std::u16string(u"a\0b", 3), u"a\\0b"},
      {std::u16string(u"\0" u"12", 3), u"\\00012"},  // not the octal escape \012
      {u"\U0001F600x", u"\\\U0001F600x"},      // one backslash before the pair
      {u"\xD83D", u"\\\xD83D"},                 // a lone high surrogate at the end
      {u"(1+1)*[x]", u"\\(1\\+1\\)\\*\\[x\\]"},
      {u"\u00E9 ", u"\\\u00E9\\ "},
      {u"", u""},
  };
  for (const Case& c : cases) {
    // Units are narrowed to char, so rows outside Latin-1 get a garbled label; the comparisons do
    // not use it.
    SCOPED_TRACE(std::string(c.in.begin(), c.in.end()));
    const String in(reinterpret_cast<const UnicodeChar*>(c.in.data()), static_cast<ssize>(c.in.size()));
    const String escaped = RegularExpression::escape(in);
    EXPECT_EQ(std16(escaped), c.out);
    if (c.in == u"\xD83D") continue;  // not UTF-16: no pattern can hold it
    // The escaped text matches the original literally.
    const RegularExpression re(escaped);
    ASSERT_TRUE(re.isValid());
    const RegularExpressionMatch m = re.match(in);
    EXPECT_TRUE(m.hasMatch());
    EXPECT_EQ(m.capturedLength(), in.size());
  }
}

TEST(RegularExpressionTest, DefaultExpressionMatchesEmptyEverywhere) {
  const RegularExpression re;
  EXPECT_TRUE(re.isValid());
  EXPECT_EQ(re.captureCount(), 0);
  EXPECT_EQ(re.patternErrorOffset(), -1);
  EXPECT_EQ(re.errorString(), L("no error"));
  // Offset 2 is the length of "ab": a run may start at the very end and still find the empty match
  // there.
  for (int offset : {0, 1, 2}) {
    const RegularExpressionMatch m = re.match(L("ab"), offset);
    EXPECT_TRUE(m.hasMatch());
    EXPECT_EQ(m.capturedStart(), offset);
    EXPECT_EQ(m.capturedLength(), 0);
  }
}

TEST(RegularExpressionTest, InvalidPatternReportsOffsetAndWarnsOncePerMatch) {
  WarningCollector warnings;
  const RegularExpression re(L("("));
  EXPECT_FALSE(re.isValid());
  EXPECT_EQ(re.captureCount(), -1);
  // The exact place is PCRE's to choose; what matters is that it differs from -1, the value for a
  // pattern without an error.
  EXPECT_GE(re.patternErrorOffset(), 0);
  EXPECT_NE(re.errorString(), L("no error"));
  // Compiling and asking for the error are silent; the report comes with the match below.
  EXPECT_TRUE(warnings.take().empty());
  const RegularExpressionMatch m = re.match(L("("));
  EXPECT_FALSE(m.isValid());
  EXPECT_EQ(warnings.take(), std::vector<std::string>{kInvalidWarning});
  EXPECT_EQ(WarningCollector::lastFile(), "../../common/tools/regularexpression");
  EXPECT_TRUE(re.namedCaptureGroups().isEmpty());
}

TEST(RegularExpressionTest, NulInsidePatternIsInvalidAtItsOffset) {
  // PCRE reads patterns up to a NUL; "ab\0|" would silently become "ab".
  const unsigned short units[] = {'a', 'b', 0, '|', 'x'};
  // The explicit length 5 carries the units after the NUL into the pattern, so the expected offset
  // 2 is the index of the NUL itself.
  const RegularExpression re(String(reinterpret_cast<const UnicodeChar*>(units), 5));
  EXPECT_FALSE(re.isValid());
  EXPECT_EQ(re.patternErrorOffset(), 2);
  EXPECT_EQ(re.captureCount(), -1);
  // "\0" written as an escape is how a NUL is matched.
  const RegularExpression escaped(RegularExpression::escape(String(reinterpret_cast<const UnicodeChar*>(units), 3)));
  ASSERT_TRUE(escaped.isValid());
  EXPECT_TRUE(escaped.match(String(reinterpret_cast<const UnicodeChar*>(units), 5)).hasMatch());
}

TEST(RegularExpressionTest, TenthRunStudiesAndNoneRunsDoNotCount) {
  const RegularExpression re(L("a+b"));
  ASSERT_TRUE(re.isValid());
  RegularExpressionPrivate* d = re.privateData();
  // If these five runs counted, the study would already come at the fifth run of the next loop,
  // and its null check would fail.
  for (int i = 0; i < 5; ++i) re.match(L("aab"), 0, RegularExpression::MatchTypeNone);
  EXPECT_EQ(d->usedCount, 0u);
  // Odd runs match and even runs do not: five hits and four misses bring the count to 9, one short
  // of the study.
  for (int i = 1; i <= 9; ++i) {
    // A run without a match counts as a use too.
    re.match(i % 2 ? L("aab") : L("xyz"));
    EXPECT_EQ(d->studyData.load(), nullptr) << "run " << i;
  }
  EXPECT_EQ(d->usedCount, 9u);
  EXPECT_TRUE(re.match(L("xaab")).hasMatch());
  EXPECT_NE(d->studyData.load(), nullptr);
  // Copies share the study; a setter starts again on a new private.
  RegularExpression copy = re;
  EXPECT_EQ(copy.privateData(), d);
  // The text is the same as before, yet the setter leaves the shared private; equality still holds
  // at the end because it compares pattern and options, not the private.
  copy.setPattern(L("a+b"));
  EXPECT_NE(copy.privateData(), d);
  EXPECT_EQ(copy.privateData()->studyData.load(), nullptr);
  EXPECT_TRUE(copy == re);
}

TEST(RegularExpressionTest, JitSwitchValues) {
  // "0", "00" and " 0" all read as zero and disable. "0x0" enables because it does not count as a
  // number here, and 99999999999 because it does not fit in 32 bits.
  struct Case {
    const char* value;
    bool enabled;
  } cases[] = {
      {nullptr, true}, {"", true}, {"0", false}, {"00", false}, {"1", true}, {"-3", true},
      {"yes", true},   {"0x0", true}, {"99999999999", true}, {" 0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(privt::regexpJitEnabledByValue(c.value), c.enabled);
  }
}

// The switch is read once per process, so each setting runs in a child.
void expectJitAfterStudy(const char* value, bool jit) {
  // Has to come before the first use of an expression in this process, since a later change of the
  // variable would not be seen.
  setenv("VKX_ENABLE_REGEXP_JIT", value, 1);
  const RegularExpression re(L("x+y"));
  for (int i = 0; i < 10; ++i) re.match(L("xxy"));
  const pcre16_extra* study = re.privateData()->studyData.load();
  const bool hasJit = study != nullptr && (study->flags & PCRE_EXTRA_EXECUTABLE_JIT) != 0;
  // The exit code carries the verdict to the parent, which would not see a failed expectation in
  // the child. _exit() also skips static destructors and exit handlers.
  _exit(hasJit == jit ? 0 : 1);
}

TEST(RegularExpressionTest, EnvironmentSwitchDecidesTheJit) {
  // This style starts the test binary anew for each child. A plain fork would inherit a switch
  // that earlier tests in this process had already read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(expectJitAfterStudy("0", false), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(expectJitAfterStudy("00", false), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(expectJitAfterStudy("1", true), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(expectJitAfterStudy("no", true), testing::ExitedWithCode(0), "");
}

TEST(RegularExpressionTest, OffsetsAroundTheSubject) {
  const RegularExpression re(L("e?$"));
  const String subject = L("abcde");
  // A negative offset counts from the end: 5 - 1 = 4, where e? takes the last unit and $ holds
  // after it.
  const RegularExpressionMatch fromEnd = re.match(subject, -1);
  ASSERT_TRUE(fromEnd.hasMatch());
  EXPECT_EQ(fromEnd.capturedStart(), 4);
  const RegularExpressionMatch atEnd = re.match(subject, 5);
  ASSERT_TRUE(atEnd.hasMatch());
  EXPECT_EQ(atEnd.capturedStart(), 5);
  EXPECT_EQ(atEnd.capturedLength(), 0);
  WarningCollector warnings;
  // 6 lies past the end and -6 resolves to -1, before the start. Both give an invalid result
  // without a report, unlike a match on an invalid pattern.
  const RegularExpressionMatch past = re.match(subject, 6);
  EXPECT_FALSE(past.isValid());
  EXPECT_FALSE(re.match(subject, -6).isValid());
  EXPECT_TRUE(warnings.take().empty());
}

TEST(RegularExpressionTest, NamedCaptureGroupsByNumber) {
  const RegularExpression re(L("(?<first>a)(b)(?<third>c)?"));
  const StringList names = re.namedCaptureGroups();
  // The index is the group number: three groups plus entry 0 for the whole match. Entries without
  // a name are null strings.
  ASSERT_EQ(names.size(), 4);
  EXPECT_TRUE(names.at(0).isNull());
  EXPECT_EQ(names.at(1), L("first"));
  EXPECT_TRUE(names.at(2).isNull());
  EXPECT_EQ(names.at(3), L("third"));
}

TEST(RegularExpressionTest, EqualityIgnoresCompiledState) {
  const RegularExpression a(L("x|y"), RegularExpression::CaseInsensitiveOption);
  const RegularExpression b(L("x|y"), RegularExpression::CaseInsensitiveOption);
  // Compiles a while b stays uncompiled, so the next comparison sees two different states.
  ASSERT_TRUE(a.isValid());
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == RegularExpression(L("x|y")));
  EXPECT_FALSE(a == RegularExpression(L("x|z"), RegularExpression::CaseInsensitiveOption));
}

TEST(RegularExpressionTest, PatternOptionsReachPcre) {
  struct Case {
    const char* pattern;
    RegularExpression::PatternOptions options;
    const char* subject;
    bool matches;
  } cases[] = {
      {"ABC", RegularExpression::CaseInsensitiveOption, "xabc", true},
      {"ABC", RegularExpression::NoPatternOption, "xabc", false},
      {"a.b", RegularExpression::DotMatchesEverythingOption, "a\nb", true},
      {"a.b", RegularExpression::NoPatternOption, "a\nb", false},
      {"^b", RegularExpression::MultilineOption, "a\nb", true},
      {"a b", RegularExpression::ExtendedPatternSyntaxOption, "ab", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(RegularExpression(L(c.pattern), c.options).match(L(c.subject)).hasMatch(), c.matches);
  }
  // Inverted greediness makes a+ lazy, so it stops after one of the three units.
  const RegularExpression lazy(L("a+"), RegularExpression::InvertedGreedinessOption);
  EXPECT_EQ(lazy.match(L("aaa")).capturedLength(), 1);
  EXPECT_EQ(RegularExpression(L("(a)(b)"), RegularExpression::DontCaptureOption).captureCount(), 0);
  EXPECT_TRUE(RegularExpression(L("^\\w$"), RegularExpression::UseUnicodePropertiesOption)
                  .match(u(u"\u00E9")).hasMatch());
  EXPECT_FALSE(RegularExpression(L("^\\w$")).match(u(u"\u00E9")).hasMatch());
}

TEST(RegularExpressionTest, DuplicateNamesOptionWarnsAndStaysUsable) {
  WarningCollector warnings;
  const RegularExpression re(L("(?J)(?<n>a)|(?<n>b)"));
  EXPECT_TRUE(re.isValid());
  // The report comes from compiling, which isValid() has set off; no match has run yet.
  const std::vector<std::string> lines = warnings.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "RegularExpressionPrivate::getPatternInfo(): the pattern '(?J)(?<n>a)|(?<n>b)'\n    is using the (?J) "
            "option; duplicate capturing group names are not supported");
  EXPECT_TRUE(re.match(L("b")).hasMatch());
}

// --- Deep subjects: never a crash ------------------------------------------

void studyWithJit(const RegularExpression& re) {
  // "c" needs no pass of the group, so these ten runs reach the study without using much stack.
  for (int i = 0; i < 10; ++i) re.match(L("c"));
  ASSERT_NE(re.privateData()->studyData.load(), nullptr);
}

TEST(RegularExpressionTest, JitStackRetryOnAFreshThread) {
  const RegularExpression re(L("(a|b)*c"));
  studyWithJit(re);
  const pcre16_extra* study = re.privateData()->studyData.load();
  // The study exists either way; whether it holds JIT code depends on PCRE's build and on the
  // environment switch.
  if (!(study->flags & PCRE_EXTRA_EXECUTABLE_JIT)) GTEST_SKIP() << "no JIT in this process";
  // A new thread is needed because a JIT stack, once made, stays with its thread, and an earlier
  // test may have given one to this thread.
  std::thread([&] {
    EXPECT_FALSE(privt::threadHasRegexpJitStackForTesting());
    const RegularExpressionMatch m = re.match(deepSubject(3000));
    EXPECT_TRUE(m.hasMatch());
    EXPECT_EQ(m.capturedLength(), 3001);
    // The thread's own stack was made for the retry and is kept.
    EXPECT_TRUE(privt::threadHasRegexpJitStackForTesting());
    // Too deep even for the largest JIT stack: not valid.
    EXPECT_FALSE(re.match(deepSubject(200000)).isValid());
  }).join();
}

TEST(RegularExpressionTest, DeepSubjectWithoutJitIsNotValidAndWarns) {
  WarningCollector warnings;
  const RegularExpression re(L("(a|b)*c"));
  // The first runs use PCRE's recursive matcher on the machine stack.
  const RegularExpressionMatch m = re.match(deepSubject(200000));
  EXPECT_FALSE(m.isValid());
  EXPECT_FALSE(m.hasMatch());
  const std::vector<std::string> lines = warnings.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("RegularExpressionPrivate::doMatch(): the match needs more stack"), std::string::npos);
  // A shallow subject on the same thread still matches.
  EXPECT_TRUE(re.match(deepSubject(300)).hasMatch());
}

TEST(RegularExpressionTest, DeepSubjectOnASmallStackThread) {
  // shallowMatched and deepValid start at their failing values, so a thread that never ran cannot
  // pass the test.
  struct Result {
    bool shallowMatched = false;
    bool deepValid = true;
    size_t warnings = 0;
  } result;
  WarningCollector warnings;
  runOnThreadWithStack(
      256 * 1024,
      [](void* p) {
        auto* r = static_cast<Result*>(p);
        const RegularExpression re(L("(a|b)*c"));
        r->shallowMatched = re.match(deepSubject(50)).hasMatch();
        // This is run 2, before the study; the loop below takes the count to 12, so the next deep
        // run is a studied one.
        r->deepValid = re.match(deepSubject(200000)).isValid();
        // Studied (and with the JIT when it is there) the deep run fails cleanly too.
        for (int i = 0; i < 10; ++i) re.match(L("c"));
        // The || keeps a wrong result of the first deep run, which a plain assignment would
        // overwrite.
        r->deepValid = r->deepValid || re.match(deepSubject(200000)).isValid();
      },
      &result);
  // The helper has joined its thread, so result can be read here without a lock.
  EXPECT_TRUE(result.shallowMatched);
  EXPECT_FALSE(result.deepValid);
  EXPECT_GE(warnings.take().size(), 1u);
}

TEST(RegularExpressionTest, SubjectBeyondThirtyTwoBitsIsNotValid) {
  WarningCollector warnings;
  static const unsigned short unit = 'a';
  // The length alone decides; the units are never read.
  const String huge = String::fromRawData(reinterpret_cast<const UnicodeChar*>(&unit), ssize{1} << 31);
  const RegularExpression re(L("a"));
  const RegularExpressionMatch m = re.match(huge);
  EXPECT_FALSE(m.isValid());
  const std::vector<std::string> lines = warnings.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("longer than 2147483647 units"), std::string::npos);
}

TEST(RegularExpressionTest, ConcurrentRunsAcrossTheStudy) {
  const RegularExpression re(L("(\\d+)-(\\d+)"));
  std::atomic<int> matched{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // The copy shares the private, so all four threads feed one run counter and the tenth run
      // can study while others are matching.
      RegularExpression copy = re;
      for (int i = 0; i < 50; ++i) {
        if (copy.match(L("x 12-345 y")).captured(2) == L("345")) ++matched;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // 4 threads times 50 runs, each of which must find "345" in group 2.
  EXPECT_EQ(matched.load(), 200);
  EXPECT_NE(re.privateData()->studyData.load(), nullptr);
}

TEST(RegularExpressionTest, CrLfNewlinesSkipThePairAfterAnEmptyMatch) {
  // After the empty match at 0, CRLF mode steps over both units of the pair to 2. With LF alone
  // the step is one unit, so 1 is a start as well.
  struct Case {
    const char* pattern;
    std::vector<int> starts;
  } cases[] = {
      {"(*CRLF)x*", {0, 2, 3}},
      {"(*LF)x*", {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::vector<int> starts;
    // The expression is a temporary; the iterator goes on working because it keeps its own
    // RegularExpression.
    RegularExpressionMatchIterator it = RegularExpression(L(c.pattern)).globalMatch(L("\r\ny"));
    while (it.hasNext()) starts.push_back(it.next().capturedStart());
    EXPECT_EQ(starts, c.starts);
  }
}

TEST(RegularExpressionTest, EmptyMatchSkipsWholeSurrogatePairs) {
  std::vector<int> starts;
  RegularExpressionMatchIterator it = RegularExpression(L("x*")).globalMatch(u(u"\U0001F600"));
  while (it.hasNext()) starts.push_back(it.next().capturedStart());
  // The character takes two units, so the walk goes from 0 to the end at 2; a start at 1 would
  // split the pair.
  EXPECT_EQ(starts, (std::vector<int>{0, 2}));
}

}  // namespace
}  // namespace VKX
