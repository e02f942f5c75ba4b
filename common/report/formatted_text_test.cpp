#include "common/report/formatted_text.h"

#include <string>

#include "gtest/gtest.h"

namespace VKX {
namespace {

struct Result {
  bool ok;
  std::string text;
};

Result Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const FormattedText text(fmt, args);
  va_end(args);
  EXPECT_EQ('\0', text.data()[text.size()]);
  return {text.ok(), std::string(text.data(), text.size())};
}

TEST(FormattedTextTest, SizesAroundTheStackBufferAndOddTexts) {
  // The stack holds 1,023 bytes and the terminator; longer texts go to the heap.
  for (size_t length : {0u, 1u, 1022u, 1023u, 1024u, 1025u, 70000u}) {
    SCOPED_TRACE(length);
    const std::string body(length, 'x');
    const Result r = Format("%s", body.c_str());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(body, r.text);
  }
  const std::string zero("a\0b", 3);
  EXPECT_EQ(zero, Format("a%cb", 0).text);  // a zero byte of its own is kept
  EXPECT_EQ("", Format(nullptr).text);
  EXPECT_TRUE(Format(nullptr).ok);
  EXPECT_EQ("1.500000|-2.5e+00|0x1p+0", Format("%f|%.1e|%a", 1.5, -2.5, 1.0).text);
  // Wide text is written as UTF-8; a lone surrogate cannot be, and the
  // formatter fails.
  const wchar_t wide[] = {0x4e2d, 0};
  EXPECT_EQ("<\xe4\xb8\xad>", Format("<%ls>", wide).text);
  const wchar_t surrogate[] = {0xd800, 0};
  const Result failed = Format("<%ls>", surrogate);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ("", failed.text);
}

}  // namespace
}  // namespace VKX
