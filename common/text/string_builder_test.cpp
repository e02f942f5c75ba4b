/*
 * Checks builder expressions against literal UTF-16 results, then checks what the build does to
 * memory: capacity, sharing and the reserved flag. Expected strings come from literals or from L1,
 * which uses append rather than operator+, so the builder is not compared with itself.
 */
#include "common/text/string_builder.h"

#include <gtest/gtest.h>

#include "testing/vkx/string_helpers.h"

namespace VKX {
namespace {

String L1(const char* s) { return String(0, UnicodeChar(' ')).append(Latin1String(s)); }

TEST(StringBuilderTest, PiecesWriteTheirRules) {
  const String ab = L1("ab");
  // A char piece is one Latin-1 unit, so E9 becomes U+00E9 without UTF-8 decoding.
  String s = ab + '\xe9';
  EXPECT_EQ(u"ab\u00e9", std16(s));
  // Bytes of a const char* piece are UTF-8: C3 A9 counts 2, writes one unit.
  const char* utf8 = "x\xc3\xa9";
  // Measured as 2 + 3 = 5 units but only 4 are written, so convertTo trims the length.
  s = ab + utf8;
  EXPECT_EQ(u"abx\u00e9", std16(s));
  EXPECT_EQ(4, s.size());
  // Invalid UTF-8 decodes as the codec's replacement.
  const char* bad = "\xe9z";
  s = ab + bad;
  EXPECT_EQ(u"ab\ufffdz", std16(s));
  const char* none = nullptr;
  s = ab + none + Latin1Char('!') + UnicodeChar(static_cast<unsigned short>(0x263A));
  EXPECT_EQ(u"ab!\u263a", std16(s));
  const char16_t child[] = u"/child";
  s = ab + reinterpret_cast<const UnicodeChar*>(child);
  EXPECT_EQ(u"ab/child", std16(s));
  s = Latin1String("\\A(?:") + ab + Latin1String(")\\z");
  EXPECT_EQ(u"\\A(?:ab)\\z", std16(s));
}

TEST(StringBuilderTest, ExactBuildsAllocateOnce) {
  const String x = L1("x");
  String s = "temp_" + x;
  EXPECT_EQ(L1("temp_x"), s);
  EXPECT_EQ(6, s.capacity());
  const String empty = L1("");
  String e = empty + empty + "";
  EXPECT_FALSE(e.isNull());
  EXPECT_TRUE(e.isEmpty());
  // The log line prefix shape: time + label + "[" + category + " " + pid + ":0x" + tid + "] ".
  const String time = L1("2026-01-02 03:04:05:006"), pid = L1("12"), tid = L1("ab");
  const char* label = " INFO";
  const char* category = "kzpc_rte";
  // The pieces measure 23 + 5 + 1 + 8 + 1 + 2 + 3 + 2 + 2 = 47 units, all ASCII, so nothing is
  // trimmed.
  String line = time + label + "[" + category + " " + pid + ":0x" + tid + "] ";
  EXPECT_EQ(L1("2026-01-02 03:04:05:006 INFO[kzpc_rte 12:0xab] "), line);
  EXPECT_EQ(line.size(), line.capacity());
}

TEST(StringBuilderTest, AppendDetachesAndReservesExactly) {
  String s = L1("err");
  // Holds a second reference, so the append has to detach first.
  const String shared = s;
  const String text = L1("No such file");
  s += Latin1String(" (") + text + Latin1Char(')');
  EXPECT_EQ(L1("err (No such file)"), s);
  EXPECT_EQ(L1("err"), shared);
  EXPECT_TRUE(s.data_ptr()->keepCapacity);
  String n;
  n += text + "";
  EXPECT_EQ(text, n);
}

}  // namespace
}  // namespace VKX
