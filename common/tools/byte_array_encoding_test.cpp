/*
 * Runs the checksum and the Base64, hex and percent codecs over fixed inputs whose results are
 * written out by hand. Most tests loop over a table of cases and name the failing row with
 * SCOPED_TRACE. Results pass through Str, which copies by size, so a zero byte inside a result is
 * compared and does not end it. Null and empty arrays compare equal, so the tests that care about
 * the difference ask isNull directly.
 */
#include <string>

#include "common/tools/byte_array.h"
#include "gtest/gtest.h"

namespace VKX {
namespace {

std::string Str(const ByteArray& b) { return std::string(b.constData(), static_cast<size_t>(b.size())); }

TEST(ChecksumTest, CheckValues) {
  // The length alone bounds the input: "abc" with length 0 gives 0 although the pointer has bytes
  // behind it.
  EXPECT_EQ(jchecksum("123456789", 9), 0x906E);
  EXPECT_EQ(jchecksum("abc", 3), 0x9E25);
  EXPECT_EQ(jchecksum("abc", 0), 0);
}

// The bytes FB FF reach both characters in which the alphabets differ: their bits split into
// 111110, 111111 and 1111 padded with 00, that is 62, 63 and 60, written "+/8" or "-_8".
TEST(Base64Test, EncodeBothAlphabets) {
  struct Case {
    std::string in;
    ByteArray::Base64Options options;
    const char* out;
  } cases[] = {
      {"a", {}, "YQ=="},
      {"ab", {}, "YWI="},
      {"abc", {}, "YWJj"},
      {"a", ByteArray::DropPadding, "YQ"},
      {"ab", ByteArray::DropPadding, "YWI"},
      {"abc", ByteArray::DropPadding, "YWJj"},
      {"\xFB\xFF", {}, "+/8="},
      {"\xFB\xFF", ByteArray::UrlAlphabet, "-_8="},
      {"\xFB\xFF", ByteArray::UrlAlphabet | ByteArray::DropPadding, "-_8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    ByteArray in(c.in.data(), static_cast<ssize>(c.in.size()));
    ByteArray encoded = in.toBase64(c.options);
    EXPECT_EQ(Str(encoded), c.out);
    // Only the alphabet flag is handed on. The decoder has to know the alphabet, but it takes "YQ"
    // as readily as "YQ==".
    EXPECT_EQ(ByteArray::fromBase64(encoded, c.options & ByteArray::UrlAlphabet), in);
  }
  EXPECT_FALSE(ByteArray("").toBase64().isNull());
  EXPECT_TRUE(ByteArray("").toBase64().isEmpty());
}

// Characters outside the chosen alphabet are skipped, not treated as errors. In "-_8" read with
// the standard alphabet only "8" is left, six bits that fill no byte, so the result is empty.
TEST(Base64Test, TolerantDecoding) {
  struct Case {
    const char* in;
    ByteArray::Base64Options options;
    const char* out;
  } cases[] = {
      {"YW Jj\n", {}, "abc"},
      {"YWJj====", {}, "abc"},
      {"YQ", {}, "a"},
      {"-_8", {}, ""},
      {"-_8", ByteArray::UrlAlphabet, "\xFB\xFF"},
      {"+/8=", ByteArray::UrlAlphabet, ""},
      {"\x80Y\xffQ", {}, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Str(ByteArray::fromBase64(ByteArray(c.in), c.options)), c.out);
  }
}

TEST(HexTest, Vectors) {
  EXPECT_EQ(Str(ByteArray("\x00\xAB", 2).toHex()), "00ab");
  EXPECT_FALSE(ByteArray("").toHex().isNull());
  // Skipping applies to hex too: "0xz0ab" loses x and z and is read as 00 AB.
  for (const char* in : {"00AB", "0 0 a b", "0xz0ab"}) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Str(ByteArray::fromHex(ByteArray(in))), std::string("\x00\xAB", 2));
  }
  // With an odd number of digits the first one stands alone as a low half: "abc" becomes 0A BC,
  // not AB C0.
  EXPECT_EQ(Str(ByteArray::fromHex(ByteArray("abc"))), "\x0A\xBC");
}

// The percent character is itself escaped, even when it is a letter: with 'x' in that role, "axb"
// becomes "ax78b". Otherwise a decoder would take the plain x for the start of an escape.
TEST(PercentEncodingTest, Encode) {
  struct Case {
    const char* in;
    const char* exclude;
    const char* include;
    char percent;
    const char* out;
  } cases[] = {
      {"a b/~%", "", "", '%', "a%20b%2F~%25"},
      {"a b/~%", "/", "", '%', "a%20b/~%25"},
      {"a b/~%", "", "a", '%', "%61%20b%2F~%25"},
      {"a#b", "", "", '#', "a#23b"},
      {"axb", "", "", 'x', "ax78b"},
      {"plain-text_1.0~", "", "", '%', "plain-text_1.0~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(Str(ByteArray(c.in).toPercentEncoding(ByteArray(c.exclude), ByteArray(c.include), c.percent)), c.out);
  }
  EXPECT_EQ(Str(ByteArray("a\0b", 3).toPercentEncoding()), "a%00b");
  EXPECT_TRUE(ByteArray().toPercentEncoding().isNull());
  EXPECT_FALSE(ByteArray("").toPercentEncoding().isNull());
}

// A percent sign with fewer than two characters after it stays as text. Two characters that are no
// hex digits still count as an escape and yield one byte.
TEST(PercentEncodingTest, Decode) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"%41%4a%4A", "AJJ"}, {"100%", "100%"}, {"%4", "%4"}, {"%zz", "\xFA"}, {"a%20b", "a b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Str(ByteArray::fromPercentEncoding(ByteArray(c.in))), c.out);
  }
  EXPECT_EQ(Str(ByteArray::fromPercentEncoding(ByteArray("a#41"), '#')), "aA");
  EXPECT_TRUE(ByteArray::fromPercentEncoding(ByteArray()).isNull());
  // The escaped slash comes out plain because "/" is excluded, while the bare space gains an
  // escape.
  ByteArray normal("a%2fb c");
  jNormalizePercentEncoding(&normal, "/");
  EXPECT_EQ(Str(normal), "a/b%20c");
}

}  // namespace
}  // namespace VKX
