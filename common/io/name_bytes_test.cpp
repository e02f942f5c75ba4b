/*
 * Checks name decoding and encoding in both directions. One table feeds raw bytes through
 * nameFromBytes, compares the resulting UTF-16 units, then encodes the name and expects the
 * starting bytes. The other starts from text a caller might write and holds nameToBytes to the
 * output of String::toUtf8. The helpers copy pointer and length into standard strings, so unpaired
 * surrogates are compared unit by unit.
 */
#include "common/io/name_bytes.h"

#include <gtest/gtest.h>

#include <string>

#include "common/text/string_conversion.h"

namespace VKX {
namespace {

std::string Bytes(const ByteArray& b) { return std::string(b.constData(), static_cast<size_t>(b.size())); }

String Text(const std::u16string& units) {
  return String(reinterpret_cast<const UnicodeChar*>(units.data()), static_cast<ssize>(units.size()));
}

std::u16string Units(const String& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.unicode()), static_cast<size_t>(s.size()));
}

TEST(NameBytesTest, EveryByteStringComesBackAsItWas) {
  struct Case {
    const char* label;
    std::string bytes;
    std::u16string units;  // what the name holds
  };
  // A rejected sequence is escaped byte by byte: in "\xed\xa0\x80" 0xED is refused first, then
  // 0xA0 and 0x80 as lone continuations, which gives three units.
  const Case cases[] = {
      {"ascii", "a.txt", u"a.txt"},
      {"utf8", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", u"\u00e9t\u00e9 \u20ac \U0001F600"},
      {"real replacement character", "a\xef\xbf\xbd", u"a\uFFFD"},
      {"byte-order mark stays", "\xef\xbb\xbfname", u"\uFEFFname"},
      {"latin-1", "a\xe9", u"a\xDCE9"},
      {"lone continuation", "a\x80", u"a\xDC80"},
      {"0xff", "\xff", u"\xDCFF"},
      {"truncated sequence", "b\xe2\x82", u"b\xDCE2\xDC82"},
      {"lead byte before ascii", "\xc3x", u"\xDCC3x"},
      {"overlong slash", "o\xc0\xaf", u"o\xDCC0\xDCAF"},
      {"encoded surrogate", "s\xed\xa0\x80", u"s\xDCED\xDCA0\xDC80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
      {"escape beside a pair", "\xf0\x9f\x98\x80\xff", u"\U0001F600\xDCFF"},
      {"empty", "", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const String name = privt::nameFromBytes(c.bytes.data(), static_cast<ssize>(c.bytes.size()));
    EXPECT_EQ(c.units, Units(name));
    EXPECT_EQ(c.bytes, Bytes(privt::nameToBytes(name)));
  }
  // Both calls use the default length of -1: null returns before strlen could read it, and "ab" is
  // measured by strlen.
  EXPECT_TRUE(privt::nameFromBytes(nullptr).isNull());
  EXPECT_EQ(u"ab", Units(privt::nameFromBytes("ab")));
}

TEST(NameBytesTest, CallersTextsEncodeAsBefore) {
  const std::u16string texts[] = {
      u"plain", u"\u00e9t\u00e9", u"\U0001F600", u"\uFFFD",
      u"lone high \xD800 x", u"lone low outside the escapes \xDC7F", u"high at the end \xDBFF",
  };
  for (const std::u16string& t : texts) {
    const String s = Text(t);
    EXPECT_EQ(Bytes(s.toUtf8()), Bytes(privt::nameToBytes(s)));
  }
  // An unpaired U+DC80..U+DCFF names its byte; after a high surrogate it is
  // the second half of a pair, as in any text.
  EXPECT_EQ("x\xe9", Bytes(privt::nameToBytes(Text(u"x\xDCE9"))));
  // The pair stands for U+10080, hence four bytes and not the single byte 0x80.
  EXPECT_EQ("\xf0\x90\x82\x80", Bytes(privt::nameToBytes(Text(u"\xD800\xDC80"))));
}

}  // namespace
}  // namespace VKX
