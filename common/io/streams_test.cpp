/*
 * Checks the stream classes by pushing small known data through them and comparing exact bytes,
 * return values, positions and sizes. The format tests write with a memory output stream, compare
 * its raw bytes with literals, then read the same bytes back, so an error made equally in writer
 * and reader still shows. The edge tests use null buffers, zero counts, full buffers and seeks,
 * and look at the state afterwards as well as at the result. The tests share two conversion
 * helpers but no data, so they can run in any order.
 */
#include "common/io/streams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/io/file_stream.h"
#include "common/text/string_conversion.h"
#include "testing/temp_dir/temp_dir.h"

namespace VKX {
namespace {

// Unsigned bytes let values from 0x80 up compare directly with the hexadecimal literals in the
// tests.
std::vector<unsigned char> Bytes(MemoryOutputStream& out) {
  const char* p = out.getData();
  return std::vector<unsigned char>(p, p + out.getDataSize());
}

// Copies by length, so a zero byte inside the text would be kept and would fail a comparison.
std::string Utf8(const String& s) {
  ByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

TEST(StreamsTest, CompressedIntegers) {
  struct Case {
    int value;
    std::vector<unsigned char> bytes;
  };
  // The first byte holds the number of magnitude bytes, with 0x80 added for a negative value; the
  // magnitude follows, low byte first. 300 is 0x012C, giving 02 2C 01, and -300 differs just in
  // its first byte, 82. Zero needs no magnitude bytes. The smallest int has the magnitude
  // 0x80000000, which does not fit a positive int, so it tests the negation at the limit.
  const Case cases[] = {
      {0, {0x00}},
      {300, {0x02, 0x2C, 0x01}},
      {-300, {0x82, 0x2C, 0x01}},
      {-1, {0x81, 0x01}},
      {2147483647, {0x04, 0xFF, 0xFF, 0xFF, 0x7F}},
      {-2147483647 - 1, {0x84, 0x00, 0x00, 0x00, 0x80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    MemoryOutputStream out;
    ASSERT_TRUE(out.writeCompressedInt(c.value));
    EXPECT_EQ(c.bytes, Bytes(out));
    MemoryInputStream in(out.getData(), out.getDataSize(), false);
    EXPECT_EQ(c.value, in.readCompressedInt());
  }
  // 0x85 announces a negative value of five bytes, more than an int holds. Five bytes do follow,
  // so the 0 must come from rejecting the count and not from running out of data.
  const unsigned char bad[] = {0x85, 1, 2, 3, 4, 5};
  MemoryInputStream in(bad, sizeof(bad), false);
  EXPECT_EQ(0, in.readCompressedInt());
}

TEST(StreamsTest, BothByteOrders) {
  MemoryOutputStream out;
  out.writeShort(0x0102);
  out.writeShortBigEndian(0x0102);
  out.writeInt(0x01020304);
  out.writeIntBigEndian(0x01020304);
  out.writeInt64(0x0102030405060708LL);
  out.writeInt64BigEndian(0x0102030405060708LL);
  // Each value is written low byte first, then high byte first: 2 + 2 + 4 + 4 + 8 + 8 = 28 bytes.
  const std::vector<unsigned char> expected = {2, 1, 1, 2, 4, 3, 2, 1, 1, 2, 3, 4, 8, 7, 6, 5,
                                               4, 3, 2, 1, 1, 2, 3, 4, 5, 6, 7, 8};
  // Compared before the floating-point values are appended, since the expected bytes end with the
  // integers.
  EXPECT_EQ(expected, Bytes(out));
  out.writeDouble(-2.5);
  out.writeDoubleBigEndian(1e300);
  out.writeFloatBigEndian(3.25f);
  // The stream carries no type marks, so the reads must follow the order of the writes exactly.
  MemoryInputStream in(out.getMemoryBlock(), true);
  EXPECT_EQ(0x0102, in.readShort());
  EXPECT_EQ(0x0102, in.readShortBigEndian());
  EXPECT_EQ(0x01020304, in.readInt());
  EXPECT_EQ(0x01020304, in.readIntBigEndian());
  EXPECT_EQ(0x0102030405060708LL, in.readInt64());
  EXPECT_EQ(0x0102030405060708LL, in.readInt64BigEndian());
  EXPECT_EQ(-2.5, in.readDouble());
  EXPECT_EQ(1e300, in.readDoubleBigEndian());
  EXPECT_EQ(3.25f, in.readFloatBigEndian());
  EXPECT_TRUE(in.isExhausted());
  EXPECT_EQ(0, in.readInt());  // short read
}

TEST(StreamsTest, LinesAndStrings) {
  // "\r\n" must count as one line end, or an empty line would come between "a" and "b". A lone
  // "\r" ends a line too, and "c" ends with the data.
  const char lines[] = "a\r\nb\rc";
  MemoryInputStream in(lines, sizeof(lines) - 1, false);
  EXPECT_EQ("a", Utf8(in.readNextLine()));
  EXPECT_EQ("b", Utf8(in.readNextLine()));
  EXPECT_EQ("c", Utf8(in.readNextLine()));
  // The length leaves out the literal's own terminator, so "ef" has no zero byte behind it and
  // must end where the data ends.
  const char strings[] = "ab\0cd\0ef";
  MemoryInputStream s(strings, sizeof(strings) - 1, false);
  EXPECT_EQ("ab", Utf8(s.readString()));
  EXPECT_EQ("cd", Utf8(s.readString()));
  EXPECT_EQ("ef", Utf8(s.readString()));
  const char ten[10] = {};
  MemoryInputStream t(ten, sizeof(ten), false);
  // Skipping 100 of 10 bytes must stop at the end.
  t.skipNextBytes(100);
  EXPECT_TRUE(t.isExhausted());
}

TEST(StreamsTest, Utf16TextOfAStringOverTheCallersUnits) {
  // Writing only reads the text: a string over the caller's units (no
  // terminator behind them) still views them afterwards.
  const unsigned short units[] = {'a', 0x20AC, 'Z'};
  // The length 2 leaves 'Z' outside the string: code that looked for a terminator would run on
  // into it.
  const String raw = String::fromRawData(reinterpret_cast<const UnicodeChar*>(units), 2);
  MemoryOutputStream out;
  ASSERT_TRUE(out.writeText(raw, true, true));
  // The byte order mark FF FE comes first, then each unit low byte first: 0x20AC becomes AC 20.
  EXPECT_EQ((std::vector<unsigned char>{0xFF, 0xFE, 'a', 0, 0xAC, 0x20}), Bytes(out));
  // An equal address shows that the string was not moved to a buffer of its own.
  EXPECT_EQ(reinterpret_cast<const UnicodeChar*>(units), raw.constData());
}

// Every stream takes a null buffer with a count of 0 as no data: nothing
// read, nothing written, the position unmoved, and nothing copied through
// the pointer (the sanitizer build checks the copies made with it).
TEST(StreamsTest, NullBufferWithZeroCountIsNoData) {
  testing_temp::TempDir dir("vkx_streams_test_");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Join("f");
  const File file(String::fromUtf8_helper(path.c_str(), static_cast<ssize>(path.size())));
  {
    // The block ends the output stream before the same file is opened for reading.
    FileOutputStream out(file);
    ASSERT_TRUE(out.isOpen());
    EXPECT_TRUE(out.write(nullptr, 0));
    EXPECT_TRUE(out.write("ab", 2));
    EXPECT_TRUE(out.write(nullptr, 0));
    EXPECT_EQ(2, out.getPosition());
  }
  const char ten[] = "0123456789";
  MemoryInputStream memory(ten, 10, false);
  // A separate source, so that filling the buffered stream cannot move the position checked on the
  // plain one.
  MemoryInputStream bufferedSource(ten, 10, false);
  BufferedInputStream buffered(bufferedSource, 256);
  FileInputStream fromFile(file);
  ASSERT_TRUE(fromFile.isOpen());
  InputStream* const inputs[] = {&memory, &buffered, &fromFile};
  for (InputStream* in : inputs) {
    char first;
    // Moves to position 1 first, so that a reset to 0 would be noticed as well as an advance.
    ASSERT_EQ(1, in->read(&first, 1));
    EXPECT_EQ(0, in->read(nullptr, 0));
    EXPECT_EQ(1, in->getPosition());
  }
  MemoryOutputStream growing;
  MemoryOutputStream fixed(nullptr, 0);
  OutputStream* const outputs[] = {&growing, &fixed};
  for (OutputStream* out : outputs) {
    EXPECT_TRUE(out->write(nullptr, 0));
    EXPECT_EQ(0, out->getPosition());
  }
}

// Room for no bytes is success with nothing changed: a place to write (at
// the position) for every stream with somewhere to write, and the array,
// position and size as they were. It gave null, the failure value.
TEST(StreamsTest, PrepareToWriteNothingSucceedsWithoutChange) {
  MemoryOutputStream own(0);
  own.write("abc", 3);
  ByteArray target("xy");
  ByteArray empty;
  char raw[4];
  MemoryOutputStream appending(target, true);
  MemoryOutputStream intoEmpty(empty, false);
  MemoryOutputStream fixed(raw, sizeof(raw));
  fixed.write("ab", 2);
  struct Case {
    const char* name;
    MemoryOutputStream* out;
    long long position;
  };
  const Case cases[] = {
      {"own array", &own, 3},
      {"outside array", &appending, 2},
      {"empty array", &intoEmpty, 0},
      {"raw buffer", &fixed, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the call, to show that the content stays the same and not just its length.
    const ByteArray before = c.out->getMemoryBlock();
    EXPECT_NE(nullptr, c.out->prepareToWrite(0));
    EXPECT_EQ(c.position, c.out->getPosition());
    EXPECT_EQ(static_cast<size_t>(c.position), c.out->getDataSize());
    EXPECT_EQ(before, c.out->getMemoryBlock());
  }
  EXPECT_EQ(raw + 2, fixed.prepareToWrite(0));
  EXPECT_EQ(ByteArray("xy"), target);
  // The non-null result for the empty array must not come from allocating storage in it.
  EXPECT_TRUE(empty.isNull());
}

TEST(StreamsTest, MemoryOutputBounds) {
  MemoryOutputStream own(256);
  own.write("abc", 3);
  EXPECT_EQ(3u, own.getDataSize());
  EXPECT_EQ(3, own.getMemoryBlock().size());
  // One past the three bytes written is refused, although the stream was made with 256.
  EXPECT_FALSE(own.setPosition(4));
  EXPECT_TRUE(own.setPosition(0));
  own.write("x", 1);
  EXPECT_EQ(3u, own.getDataSize());
  // No length is passed, so this also relies on a zero byte after the data.
  EXPECT_EQ("xbc", std::string(own.getData()));

  char raw[4];
  MemoryOutputStream fixed(raw, sizeof(raw));
  EXPECT_TRUE(fixed.write("abcd", 4));
  EXPECT_FALSE(fixed.write("e", 1));
  EXPECT_EQ(4u, fixed.getDataSize());

  ByteArray target("xy");
  {
    // The block destroys the stream before the target's bytes and size are examined.
    MemoryOutputStream append(target, true);
    append << "z" << 12 << NewLine();
  }
  EXPECT_EQ(std::string("xyz12\n"), std::string(target.constData(), static_cast<size_t>(target.size())));
}

}  // namespace
}  // namespace VKX

namespace VKX {
namespace {

// A source that counts the reads made of it.
class CountingSource : public MemoryInputStream {
 public:
  CountingSource(const void* data, size_t size) : MemoryInputStream(data, size, false) {}
  long long read(void* dest, long long count) override {
    // Counts calls, so a read that yields no bytes is noticed too.
    ++reads;
    return MemoryInputStream::read(dest, count);
  }
  int reads = 0;
};

// A read of no bytes reads nothing from the source, also where the buffered
// bytes end (where any other read refills): it read the source there, a
// read that may block or consume bytes of a source that cannot seek.
TEST(BufferedInputStreamTest, ReadingNothingLeavesTheSourceAlone) {
  std::string bytes;
  for (int i = 0; i < 600; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  CountingSource source(bytes.data(), bytes.size());
  BufferedInputStream in(source, 256);
  std::string buf(600, '\0');
  ASSERT_EQ(600, in.read(&buf[0], 600));  // to the end of the buffered bytes
  const int reads = source.reads;
  EXPECT_EQ(0, in.read(&buf[0], 0));
  in.setPosition(5);  // outside the buffer
  EXPECT_EQ(0, in.read(&buf[0], 0));
  // Compared before the ten-byte read below, which may need the source.
  EXPECT_EQ(reads, source.reads);
  EXPECT_EQ(5, in.getPosition());
  ASSERT_EQ(10, in.read(&buf[0], 10));
  EXPECT_EQ(bytes.substr(5, 10), buf.substr(0, 10));
}

TEST(BufferedInputStreamTest, ReadsSeeksAndSizesItsBuffer) {
  const char ten[] = "0123456789";
  MemoryInputStream small(ten, 10, false);
  BufferedInputStream b(small, 1000);
  // For a ten-byte source the requested 1000 comes down to 32.
  EXPECT_EQ(32, b.bufferSizeForTesting());

  std::string big;
  for (int i = 0; i < 5000; ++i) big.push_back(static_cast<char>('a' + i % 26));
  MemoryInputStream* source = new MemoryInputStream(big.data(), big.size(), false);
  // The last argument hands the heap source to the buffered stream, so nothing is deleted here.
  BufferedInputStream in(source, 300, true);
  std::string got;
  // 77 does not divide 300, so reads cross the ends of the buffer; 5000 is 64 reads of 77 and a
  // last one of 72.
  char buf[77];
  for (long long n; (n = in.read(buf, sizeof(buf))) > 0;) got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(big, got);
  EXPECT_TRUE(in.isExhausted());
  in.setPosition(4990);
  in.setPosition(4900);  // backwards, inside the kept overlap or not
  // 77 and then 23 bytes remain from 4900. The operands of + may run in either order, but the sum
  // is 100 both ways.
  EXPECT_EQ(100, in.read(buf, 77) + in.read(buf, 77));
  in.setPosition(10);
  // The read is an argument, so it has filled buf before the string copies from it.
  EXPECT_EQ(big.substr(10, 5), std::string(buf, static_cast<size_t>(in.read(buf, 5))));

  const char strings[] = "ab\0cd\0";
  MemoryInputStream ms(strings, 6, false);
  BufferedInputStream bs(ms, 256);
  EXPECT_EQ("ab", Utf8(bs.readString()));
  EXPECT_EQ("cd", Utf8(bs.readString()));
}

}  // namespace
}  // namespace VKX
