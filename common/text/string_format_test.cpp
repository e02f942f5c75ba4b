/*
 * Checks printf-style formatting and numbered-escape substitution of String by comparing whole
 * results, null state included. The escape tests go from the scan alone, through replaceArgEscapes
 * with right and wrong scan data, up to arg and multiArg, which build on the same idea of a
 * lowest-numbered escape. Calls that lack an escape for their argument also write a warning, which
 * is read back either from captured stderr or from a WarningCollector. One test switches a static
 * option of String and has to put it back, because later tests in the process share it.
 */
#include "common/text/string_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/vkx/report_collector.h"
#include "testing/vkx/string_helpers.h"

namespace VKX {
namespace {

// Each byte of s becomes one unit, so "\xe9" gives U+00E9 and not the start of a UTF-8 sequence.
// Expected values built here therefore do not depend on the UTF-8 decoding that sprintf is tested
// for.
String L1(const char* s) { return String(0, UnicodeChar(' ')).append(Latin1String(s)); }

// Turns variadic arguments into the va_list that vsprintf takes; va_end has to follow in this same
// function, after the list has been used.
void vsprintfOf(String* s, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  s->vsprintf(format, ap);
  va_end(ap);
}

// Takes a plain function pointer, so a lambda passed here cannot capture. Tests that need strings
// inside it have to build them in the lambda body.
std::string stderrOf(void (*fn)()) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

TEST(StringFormatTest, SprintfFormatsAndDecodesUtf8) {
  String s;
  s.sprintf("%s=%d \xc3\xa9", "x", 42);
  EXPECT_EQ(u"x=42 \u00e9", std16(s));
  s.sprintf("%s", "");
  EXPECT_FALSE(s.isNull());
  EXPECT_TRUE(s.isEmpty());
  const char* emptyFormat = "";
  vsprintfOf(&s, emptyFormat);
  EXPECT_FALSE(s.isNull());
  EXPECT_TRUE(s.isEmpty());
}

// The lengths lie on both sides of 1024: 1023 characters and their terminating null fill 1024
// bytes exactly, one more character does not fit. The 'z' at the end shows that the last character
// came through, which the size alone would not prove.
TEST(StringFormatTest, SprintfLongTextsArriveWhole) {
  for (size_t n : {1023u, 1024u, 1025u, 2040u, 5000u}) {
    SCOPED_TRACE(n);
    std::string text(n, 'a');
    text[n - 1] = 'z';
    String s;
    s.sprintf("%s", text.c_str());
    ASSERT_EQ(static_cast<ssize>(n), s.size());
    EXPECT_EQ('z', s.at(s.size() - 1).ucs);
  }
}

// A wide character UTF-8 cannot encode (a lone surrogate) makes vsnprintf
// fail at that argument on every run: the result is what it wrote before it.
TEST(StringFormatTest, SprintfKeepsTheTextBeforeAFailingArgument) {
  const wchar_t surrogate[] = {0xd800, 0};
  String s = L1("old");
  // The earlier contents "old" must be gone and the "def" behind the failing argument must not
  // appear, which leaves exactly "abc".
  s.sprintf("abc%lsdef", surrogate);
  EXPECT_EQ(L1("abc"), s);
  s.sprintf("%ls", surrogate);
  EXPECT_FALSE(s.isNull());
  EXPECT_TRUE(s.isEmpty());
  // Longer than the first buffer: the retries grow it until the text before
  // the failure fits.
  const std::string before(2000, 'a');
  s.sprintf("%s%lsz", before.c_str(), surrogate);
  EXPECT_EQ(L1(before.c_str()), s);
}

// The length column sums the units of the lowest-numbered escapes alone: "%L1 %1" gives 3 + 2 = 5,
// while "%1 of %2" gives 2. At most two digits are read, so "%123" is number 12 with length 3 and
// the '3' stays text. In "%%1" the first '%' starts no escape, but the second does.
TEST(StringFormatTest, FindArgEscapes) {
  struct Case {
    const char* pattern;
    ssize lowest, occurrences, locale, length;
  } cases[] = {
      {"", 2147483647, 0, 0, 0},         {"%1 of %2", 1, 1, 0, 2},   {"%L1 %1", 1, 2, 1, 5},
      {"%2 %1 %10", 1, 1, 0, 2},         {"%123", 12, 1, 0, 3},      {"100%", 2147483647, 0, 0, 0},
      {"%%1", 1, 1, 0, 2},               {"%L", 2147483647, 0, 0, 0}, {"%0 %0 %1", 0, 2, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    ArgEscapeData d = findArgEscapes(L1(c.pattern));
    EXPECT_EQ(c.lowest, d.lowestEscape);
    EXPECT_EQ(c.occurrences, d.occurrences);
    EXPECT_EQ(c.locale, d.localeOccurrences);
    EXPECT_EQ(c.length, d.escapeLength);
  }
}

// A positive width pads on the left and a negative one on the right, so "ab" at 5 gives "***ab"
// and at -5 "ab***". A width smaller than the text does not cut it: "abcdef" at 3 stays whole. One
// call fills every escape that has the lowest number and leaves the higher ones for the next call.
TEST(StringFormatTest, ArgWithStrings) {
  struct Case {
    const char* pattern;
    const char* arg;
    ssize width;
    char fill;
    const char* expected;
  } cases[] = {
      {"%1 of %2", "3", 0, ' ', "3 of %2"},  {"%2 %1", "a", 0, ' ', "%2 a"},  {"%1%1", "x", 0, ' ', "xx"},
      {"%L1 %1", "x", 0, ' ', "x x"},        {"%1", "ab", 5, '*', "***ab"},   {"%1", "ab", -5, '*', "ab***"},
      {"%1", "abcdef", 3, '*', "abcdef"},    {"%0 %1", "z", 0, ' ', "z %1"},  {"%123", "x", 0, ' ', "x3"},
      {"%%1", "x", 0, ' ', "%x"},            {"a%1b", "", 0, ' ', "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(L1(c.expected), L1(c.pattern).arg(L1(c.arg), c.width, UnicodeChar(c.fill)));
  }
  // Once the first call has used up %1, %2 is the lowest number left and takes the second text.
  EXPECT_EQ(L1("3 of 7"), (L1("%1 of %2").arg(L1("3"))).arg(L1("7")));
  // Any Unicode decimal digit counts (U+0661 ARABIC-INDIC DIGIT ONE).
  EXPECT_EQ(L1("x"), u(u"%\u0661").arg(L1("x")));
  EXPECT_EQ(L1("\xe9!"), L1("%1!").arg('\xe9'));
}

TEST(StringFormatTest, ArgWithoutEscapeWarnsAndKeepsPattern) {
  // The wording differs by overload: strings and doubles give "pattern, value", the integer forms
  // put a space before the comma and another after the value. The expected texts below keep these
  // spaces on purpose.
  std::string out = stderrOf([] { EXPECT_EQ(L1("100%"), L1("100%").arg(L1("x"))); });
  EXPECT_NE(std::string::npos, out.find("String::arg: Argument missing: 100%, x\n")) << out;
  out = stderrOf([] { EXPECT_EQ(L1("none"), L1("none").arg(7LL)); });
  EXPECT_NE(std::string::npos, out.find("String::arg: Argument missing: none , 7 ")) << out;
  out = stderrOf([] { EXPECT_EQ(L1("none"), L1("none").arg(1.5)); });
  EXPECT_NE(std::string::npos, out.find("String::arg: Argument missing: none, 1.5")) << out;
}

// Escape data that is not the pattern's own leaves the pattern as it is;
// the pattern's own data replaces its escapes.
TEST(StringFormatTest, ReplaceArgEscapesRefusesDataNotFromThePattern) {
  std::string longer;
  for (int i = 0; i < 200; ++i) longer += "%1 ";
  // The pattern's own data is lowest number 1, two occurrences, one of them with 'L', and length 2
  // + 3 = 5, that is {1, 2, 1, 5}. Read the rows below against these figures.
  const String pattern = L1("a %1 b %L1 c %2");
  struct Case {
    const char* name;
    ArgEscapeData d;
  };
  // The rows with negative or INT64_MAX figures matter most for changes to the size calculation:
  // such data must be turned down before it takes part in a sum that could overflow or come out
  // too small.
  const Case cases[] = {
      {"another pattern's", findArgEscapes(L1(longer.c_str()))},
      {"made by hand", ArgEscapeData{1, 1000, 0, 2000}},
      {"one occurrence too few", ArgEscapeData{1, 1, 0, 2}},
      {"one occurrence too many", ArgEscapeData{1, 3, 1, 7}},
      {"not the lowest number", ArgEscapeData{2, 1, 0, 2}},
      {"locale count off", ArgEscapeData{1, 2, 0, 5}},
      {"length off", ArgEscapeData{1, 2, 1, 6}},
      {"negative occurrences", ArgEscapeData{1, -2, 0, 5}},
      {"negative locale count", ArgEscapeData{1, 2, -1, 5}},
      {"negative length", ArgEscapeData{1, 2, 1, -5}},
      {"more locale than all", ArgEscapeData{1, 2, 3, 5}},
      {"huge counts", ArgEscapeData{1, INT64_MAX, INT64_MAX, INT64_MAX}},
      {"negative number", ArgEscapeData{-1, 2, 1, 5}},
      {"no escapes", ArgEscapeData{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pattern, replaceArgEscapes(pattern, c.d, 4, L1("xy"), L1("LOC"), UnicodeChar('*')));
  }
  // Width 4 applies to both replacements separately: "xy" gets two fill characters and "LOC" gets
  // one. %2 is not the lowest number and stays.
  EXPECT_EQ(L1("a **xy b *LOC c %2"),
            replaceArgEscapes(pattern, findArgEscapes(pattern), 4, L1("xy"), L1("LOC"), UnicodeChar('*')));
  EXPECT_EQ(L1("a xy** b LOC* c %2"),
            replaceArgEscapes(pattern, findArgEscapes(pattern), -4, L1("xy"), L1("LOC"), UnicodeChar('*')));
}

// The integer forms write a pattern without escapes whole, as a stream
// writes its items: a U+0000 in it does not end the text.
TEST(StringFormatTest, IntegerArgWarningsKeepTheWholePattern) {
  const char16_t units[] = {u'n', u'o', 0, u'p', u'e'};
  // The length is passed explicitly because a search for a terminator would stop at the U+0000 in
  // third place.
  const String pattern(reinterpret_cast<const UnicodeChar*>(units), 5);
  WarningCollector warnings;
  EXPECT_EQ(pattern, pattern.arg(-7LL));
  EXPECT_EQ(pattern, pattern.arg(7ULL));
  const std::string prefix = "String::arg: Argument missing: no";
  // The null byte is added as a std::string of length one, since a string literal containing it
  // would be cut off there when converted.
  EXPECT_EQ(warnings.take(), (std::vector<std::string>{prefix + std::string(1, '\0') + "pe , -7 ",
                                                       prefix + std::string(1, '\0') + "pe , 7 "}));
}

TEST(StringFormatTest, ArgWithNumbers) {
  EXPECT_EQ(L1("00042"), L1("%1").arg(42LL, 5, 10, UnicodeChar('0')));
  // Fill characters go behind the digits for a negative width even when the fill is '0', so the
  // text reads as another number.
  EXPECT_EQ(L1("42000"), L1("%1").arg(42LL, -5, 10, UnicodeChar('0')));
  EXPECT_EQ(L1("-7"), L1("%1").arg(-7LL));
  EXPECT_EQ(L1("ff"), L1("%1").arg(255ULL, 0, 16));
  // One call serves both kinds of escape: the 'L' one receives the grouped digits, the plain one
  // the bare digits.
  EXPECT_EQ(L1("1,234,567 1234567"), L1("%L1 %1").arg(1234567LL));
  // The flag is static and outlives this test. EXPECT_EQ does not return on failure, so the line
  // that restores it is reached either way; an ASSERT here would break that.
  String::addThousandsGroupToNumberOptions = false;
  EXPECT_EQ(L1("1234567"), L1("%L1").arg(1234567LL));
  String::addThousandsGroupToNumberOptions = true;
  EXPECT_EQ(L1("1.500E+00"), L1("%1").arg(1.5, 0, 'E', 3));
  // 'x' is no floating-point format letter; the result shows fixed notation with three decimals,
  // where 'g' would give "1.5".
  EXPECT_EQ(L1("1.500"), L1("%1").arg(1.5, 0, 'x', 3));
  EXPECT_EQ(L1("2.5"), L1("%1").arg(2.5));
}

// Arguments go to the distinct escape numbers in ascending order, not to the number itself: in "%3
// %7" the 3 takes A and the 7 takes B. Repeated numbers share one argument. With fewer arguments
// than numbers, the higher escapes stay in the text, as %9 does.
TEST(StringFormatTest, MultiArg) {
  const String a = L1("A"), b = L1("B"), c = L1("C");
  const String* two[] = {&a, &b};
  const String* three[] = {&a, &b, &c};
  EXPECT_EQ(L1("A A B"), L1("%1 %1 %5").multiArg(2, two));
  EXPECT_EQ(L1("A B"), L1("%3 %7").multiArg(2, two));
  EXPECT_EQ(L1("A %9"), L1("%2 %9").multiArg(1, two));
  EXPECT_EQ(L1("%1000 A"), L1("%1000 %L1").multiArg(1, two));
  std::string out = stderrOf([] {
    const String x = L1("A"), y = L1("B"), z = L1("C");
    const String* args[] = {&x, &y, &z};
    // Three arguments meet two distinct numbers, 1 and 5, so C finds no place and one is reported
    // missing.
    EXPECT_EQ(L1("A A B"), L1("%1 %1 %5").multiArg(3, args));
  });
  EXPECT_NE(std::string::npos, out.find("String::arg: 1 argument(s) missing in %1 %1 %5\n")) << out;
  out = stderrOf([] {
    const String x = L1("A");
    const String* args[] = {&x};
    EXPECT_EQ(L1("50%"), L1("50%").multiArg(1, args));
    EXPECT_EQ(L1("%"), L1("%").multiArg(1, args));
  });
  EXPECT_NE(std::string::npos, out.find("String::arg: 1 argument(s) missing in 50%\n")) << out;
  (void)three;
}

}  // namespace
}  // namespace VKX
