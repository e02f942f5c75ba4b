#include "common/text/string_format.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/vkx/string_helpers.h"

namespace VKX {
namespace {

String L1(const char* s) { return String(0, UnicodeChar(' ')).append(Latin1String(s)); }

void vsprintfOf(String* s, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  s->vsprintf(format, ap);
  va_end(ap);
}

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

TEST(StringFormatTest, SprintfGivesEmptyWhenFormatterKeepsFailing) {
  // A wide character UTF-8 cannot encode (a lone surrogate) makes vsnprintf
  // fail.
  String s = L1("old");
  const wchar_t surrogate[] = {0xd800, 0};
  s.sprintf("%ls", surrogate);
  EXPECT_FALSE(s.isNull());
  EXPECT_TRUE(s.isEmpty());
}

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
  EXPECT_EQ(L1("3 of 7"), (L1("%1 of %2").arg(L1("3"))).arg(L1("7")));
  // Any Unicode decimal digit counts (U+0661 ARABIC-INDIC DIGIT ONE).
  EXPECT_EQ(L1("x"), u(u"%\u0661").arg(L1("x")));
  EXPECT_EQ(L1("\xe9!"), L1("%1!").arg('\xe9'));
}

TEST(StringFormatTest, ArgWithoutEscapeWarnsAndKeepsPattern) {
  std::string out = stderrOf([] { EXPECT_EQ(L1("100%"), L1("100%").arg(L1("x"))); });
  EXPECT_NE(std::string::npos, out.find("String::arg: Argument missing: 100%, x\n")) << out;
  out = stderrOf([] { EXPECT_EQ(L1("none"), L1("none").arg(7LL)); });
  EXPECT_NE(std::string::npos, out.find("String::arg: Argument missing: none , 7 ")) << out;
  out = stderrOf([] { EXPECT_EQ(L1("none"), L1("none").arg(1.5)); });
  EXPECT_NE(std::string::npos, out.find("String::arg: Argument missing: none, 1.5")) << out;
}

TEST(StringFormatTest, ArgWithNumbers) {
  EXPECT_EQ(L1("00042"), L1("%1").arg(42LL, 5, 10, UnicodeChar('0')));
  EXPECT_EQ(L1("42000"), L1("%1").arg(42LL, -5, 10, UnicodeChar('0')));
  EXPECT_EQ(L1("-7"), L1("%1").arg(-7LL));
  EXPECT_EQ(L1("ff"), L1("%1").arg(255ULL, 0, 16));
  EXPECT_EQ(L1("1,234,567 1234567"), L1("%L1 %1").arg(1234567LL));
  String::addThousandsGroupToNumberOptions = false;
  EXPECT_EQ(L1("1234567"), L1("%L1").arg(1234567LL));
  String::addThousandsGroupToNumberOptions = true;
  EXPECT_EQ(L1("1.500E+00"), L1("%1").arg(1.5, 0, 'E', 3));
  EXPECT_EQ(L1("1.500"), L1("%1").arg(1.5, 0, 'x', 3));
  EXPECT_EQ(L1("2.5"), L1("%1").arg(2.5));
}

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
