/*
 * Checks the exact text a Debug builds under different spacing, field and number settings. Each
 * table row fills a Debug of its own, so no setting carries over to the next row.
 */
#include "common/logging/debug.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/text/string_conversion.h"

namespace VKX {
namespace {

// The size is passed along with the pointer, so a zero byte inside the text does not cut the
// result short.
std::string Utf8(const String& s) {
  ByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// Runs fill on a Debug that is discarded at the end and returns its text.
std::string Text(const std::function<void(Debug&)>& fill) {
  Debug d(VkDebugMsg, MessageLogContext());
  d.discard();
  fill(d);
  return Utf8(d.textForTesting());
}

TEST(DebugTest, Formatting) {
  struct Case {
    const char* name;
    std::function<void(Debug&)> fill;
    const char* text;
  };
  // Expected texts include padding and trailing spaces. With spacing left on, a space follows each
  // item, the last too. Centring 42 in width 5 leaves three pad characters: one goes left, two
  // right. A width without an alignment pads on the left.
  const Case cases[] = {
      {"items", [](Debug& d) { d << "a" << 5; }, "a 5 "},
      {"spacing off", [](Debug& d) { d.spacingOff() << "a" << 5; }, "a5"},
      {"bool and negative", [](Debug& d) { d << true << -12LL; }, "true -12 "},
      {"centred", [](Debug& d) { d.spacingOff(); d.setFieldWidth(6); d.setPadChar(UnicodeChar('x')); d.setFieldAlignment(2); d << 42; }, "xx42xx"},
      {"centred odd", [](Debug& d) { d.spacingOff(); d.setFieldWidth(5); d.setPadChar(UnicodeChar('x')); d.setFieldAlignment(2); d << 42; }, "x42xx"},
      {"sign first", [](Debug& d) { d.spacingOff(); d.setFieldWidth(6); d.setFieldAlignment(3); d << -42; }, "-   42"},
      {"right", [](Debug& d) { d.spacingOff(); d.setFieldWidth(6); d << -42; }, "   -42"},
      {"octal zero", [](Debug& d) { d.spacingOff(); d.setIntegerBase(8); d << Debug::showBase << 0; }, "00"},
      {"hex minus one", [](Debug& d) { d.spacingOff(); d.setIntegerBase(16); d << Debug::showBase << -1; }, "-0x1"},
      {"double", [](Debug& d) { d.spacingOff(); d << 3.14159265; }, "3.14159"},
      {"fixed", [](Debug& d) { d.spacingOff(); d.setRealNumberNotation(1); d.setRealPrecision(2); d << 3.14159265; }, "3.14"},
      {"longer than width", [](Debug& d) { d.spacingOff(); d.setFieldWidth(2); d << "abcdef"; }, "abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A mismatch does not stop the loop, so the remaining rows still run.
    EXPECT_EQ(c.text, Text(c.fill));
  }
}

}  // namespace
}  // namespace VKX
