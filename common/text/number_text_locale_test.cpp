// Number text under the locales a user may run under: the same characters as
// in the C locale, for every form that writes or reads a floating-point number;
// and wide text given to the printf forms comes out as UTF-8 under any of them.
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdarg>
#include <cwchar>
#include <functional>
#include <string>

#include "common/report/formatted_text.h"
#include "common/report/report.h"
#include "common/text/string.h"
#include "common/tools/byte_array.h"
#include "testing/vkx/locale_test_util.h"

namespace VKX {
namespace {

// The size is passed on, so a NUL inside the text does not cut the result.
std::string Utf8(const String& s) {
  const ByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

String Latin(const char* s) { return String::fromLatin1_helper(s); }

// The attribute has the compiler check the arguments against the format, as it does for printf.
std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  String s;
  s.vsprintf(format, args);
  va_end(args);
  return Utf8(s);
}

// The handler is a plain function with no user pointer, so the text reaches the test through this
// global. A later report overwrites an earlier one.
std::string g_report;
void KeepReport(int, const MessageLogContext&, const char* text, size_t size) { g_report.assign(text, size); }

// The warning of a pattern without escapes carries the number as "%g".
std::string MissingArgumentWarning() {
  // The handler is swapped for the one call only. Clearing g_report first keeps an old text from
  // passing as this warning if none comes.
  const VkReportHandler previous = vk_set_report_handler(&KeepReport);
  g_report.clear();
  (void)Latin("no escape").arg(2.5);
  vk_set_report_handler(previous);
  return g_report;
}

// Returns four flags: "1.5" was accepted, its value is 1.5, "1,5" was accepted, its value is 0.
// The right answer is "1 1 0 1".
std::string Parsed() {
  bool ok = false;
  const double point = Latin("1.5").toDouble(&ok);
  bool commaOk = true;
  const double comma = Latin("1,5").toDouble(&commaOk);
  return std::to_string(ok) + " " + std::to_string(point == 1.5) + " " + std::to_string(commaOk) + " " +
         std::to_string(comma == 0);
}

// The text is a function, not a string, so that it is formatted anew under each locale and not
// once at start-up.
struct Form {
  const char* name;
  std::function<std::string()> text;
  const char* expected;
};

// The values also pin rounding and the choice of form. -2.75 and -2.25 are exact in binary, so one
// decimal is a tie that goes to the even digit: "-2.8" and "-2.2". With 'g' and 3 digits,
// 0.000123456 (exponent -4) stays decimal, while 1234567 (exponent 6, not below 3) takes the
// exponent form.
const Form kForms[] = {
    {"number 'f'", [] { return Utf8(String::number(1.5, 'f', 6)); }, "1.500000"},
    {"number 'f' of a larger value", [] { return Utf8(String::number(1234.5, 'f', 2)); }, "1234.50"},
    {"number 'e'", [] { return Utf8(String::number(12345.678, 'e', 2)); }, "1.23e+04"},
    {"number 'g' in the decimal form", [] { return Utf8(String::number(0.000123456, 'g', 3)); }, "0.000123"},
    {"number 'G' in the exponent form", [] { return Utf8(String::number(1234567.0, 'G', 3)); }, "1.23E+06"},
    {"setNum", [] { return Utf8(String().setNum(-2.75, 'f', 1)); }, "-2.8"},
    {"arg with 'L'", [] { return Utf8(Latin("%L1").arg(1234.5, 0, 'f', 2)); }, "1,234.50"},
    {"arg plain and with 'L'", [] { return Utf8(Latin("%1 / %L1").arg(1234567.25, 0, 'g', 9)); },
     "1234567.25 / 1,234,567.25"},
    {"sprintf", [] { return Sprintf("%f %.2e %g %.1f", 1.5, 12345.678, 0.5, -2.25); },
     "1.500000 1.23e+04 0.5 -2.2"},
    {"ByteArray::number", [] {
       const ByteArray b = ByteArray::number(1.5, 'f', 3);
       return std::string(b.constData(), static_cast<size_t>(b.size()));
     },
     "1.500"},
    {"warning of a missing argument", &MissingArgumentWarning, "String::arg: Argument missing: no escape, 2.5"},
    {"toDouble reads the point, not the comma", &Parsed, "1 1 0 1"},
};

void ExpectCLocaleText(const std::string& locale) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(locale + ": " + form.name);
    EXPECT_EQ(form.expected, form.text());
  }
}

// The "C" run comes before the skip, so it is checked even on a machine where the other locales
// cannot be made.
TEST(NumberTextLocaleTest, NumbersAreTheCLocalesUnderEveryUserLocale) {
  ExpectCLocaleText("C");
  GeneratedLocales locales;
  if (!locales.skipReason().empty()) GTEST_SKIP() << locales.skipReason();
  for (const std::string& name : locales.names()) {
    ASSERT_TRUE(locales.use(name)) << name;
    // The C library itself does write another decimal point here.
    ASSERT_STRNE(".", localeconv()->decimal_point) << name;
    ExpectCLocaleText(name);
  }
}

// What the log's printf forms format with (common/logging).
std::string Formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The arguments must be consumed before va_end; the finished text is read after it.
  const FormattedText text(format, args);
  va_end(args);
  // No expectation equals "(failed)", so a formatting failure shows up as a mismatch.
  return text.ok() ? std::string(text.data(), text.size()) : std::string("(failed)");
}

// Sends wide text through both String::vsprintf and FormattedText. The bytes are spelled out:
// U+00E9 is C3 A9, U+20AC is E2 82 AC and U+1F642 takes four bytes.
void ExpectWideTextAsUtf8(const std::string& locale) {
  SCOPED_TRACE(locale);
  EXPECT_EQ("[\xc3\xa9t\xc3\xa9]", Sprintf("[%ls]", L"\u00e9t\u00e9"));
  // "%lc" reads a wint_t from the argument list, hence the cast.
  EXPECT_EQ("<\xe2\x82\xac>", Sprintf("<%lc>", static_cast<wint_t>(L'\u20ac')));
  EXPECT_EQ("[\xc3\xa9t\xc3\xa9] 1.5", Formatted("[%ls] %.1f", L"\u00e9t\u00e9", 1.5));
  EXPECT_EQ("[\xf0\x9f\x99\x82]", Formatted("[%ls]", L"\U0001F642"));
}

// As with the numbers, "C" is tested before a possible skip.
TEST(NumberTextLocaleTest, WideTextIsUtf8UnderEveryUserLocale) {
  ExpectWideTextAsUtf8("C");
  GeneratedLocales locales;
  if (!locales.skipReason().empty()) GTEST_SKIP() << locales.skipReason();
  for (const std::string& name : locales.names()) {
    ASSERT_TRUE(locales.use(name)) << name;
    ExpectWideTextAsUtf8(name);
  }
}

}  // namespace
}  // namespace VKX
