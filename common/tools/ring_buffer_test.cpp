/*
 * Checks the queue through its public calls, comparing contents, sizes, returned pointers and
 * block counts. Most cases lay out blocks on purpose by mixing reserved room with appended arrays,
 * because the edge cases sit where one block ends and the next begins. A longer run then
 * interleaves writes and reads against a plain string as the model, and a table of senseless
 * counts checks that the queue stays as it was.
 */
#include "common/tools/ring_buffer.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "gtest/gtest.h"

namespace VKX {
namespace {

// The explicit length keeps zero bytes in the result.
std::string Str(const ByteArray& b) { return std::string(b.constData(), static_cast<size_t>(b.size())); }

// s must not be empty, since reserve(0) returns null.
void Put(RingBuffer* rb, const std::string& s) { memcpy(rb->reserve(static_cast<ssize>(s.size())), s.data(), s.size()); }

TEST(RingBufferTest, ReserveFillsOneBlockInPlace) {
  RingBuffer rb(4096);
  char* first = rb.reserve(10);
  char* second = rb.reserve(10);
  EXPECT_EQ(second, first + 10);
  EXPECT_EQ(rb.blockCountForTesting(), 1);
  EXPECT_EQ(rb.size(), 20);
  ssize length = 0;
  EXPECT_EQ(rb.readPointerAtPosition(0, length), first);
  EXPECT_EQ(length, 20);
}

TEST(RingBufferTest, ReserveStartsOrGrowsBlocksByHalfRule) {
  RingBuffer cut(16);
  Put(&cut, "0123456789");
  Put(&cut, "abcdefghij");  // 10 is not below half of 16: a new block
  EXPECT_EQ(cut.blockCountForTesting(), 2);
  ssize length = 0;
  cut.readPointerAtPosition(0, length);
  // The first block reports 10 readable bytes and not 16, because its spare room was cut off when
  // the second block started.
  EXPECT_EQ(length, 10);
  EXPECT_EQ(Str(cut.readAll()), "0123456789abcdefghij");

  RingBuffer grown(16);
  Put(&grown, "01234");
  Put(&grown, std::string(20, 'x'));  // 5 is below 8: the block grows to 25
  EXPECT_EQ(grown.blockCountForTesting(), 1);
  grown.readPointerAtPosition(0, length);
  EXPECT_EQ(length, 25);
}

TEST(RingBufferTest, GetCharAppendAndUnget) {
  RingBuffer rb(8);
  rb.putChar('\xFF');
  EXPECT_EQ(rb.getChar(), 255);
  EXPECT_EQ(rb.getChar(), -1);

  ByteArray xy("xy");
  rb.append(xy);
  EXPECT_EQ(rb.getChar(), 'x');
  EXPECT_EQ(rb.getChar(), 'y');
  EXPECT_EQ(rb.getChar(), -1);
  EXPECT_EQ(Str(xy), "xy");  // shared, never written

  RingBuffer fresh(8);
  fresh.ungetChar('u');
  // The first block of a new buffer is empty and has nothing before head_, so the pushed-back byte
  // gets a block of its own in front.
  EXPECT_EQ(fresh.blockCountForTesting(), 2);
  EXPECT_EQ(fresh.size(), 1);
  EXPECT_EQ(fresh.getChar(), 'u');
  EXPECT_TRUE(fresh.isEmpty());

  Put(&fresh, "bc");
  EXPECT_EQ(fresh.getChar(), 'b');
  // Reading 'b' moved head_ to 1; this steps it back to 0 and overwrites that byte.
  fresh.ungetChar('a');  // back into the same block
  EXPECT_EQ(Str(fresh.readAll()), "ac");
}

TEST(RingBufferTest, ReadLine) {
  struct Case {
    ssize maxLength;
    ssize result;
    // Expected start of the output, with the NUL that readLine() adds, so it is one byte longer
    // than result when a line is read.
    std::string written;
    std::string left;
  } cases[] = {
      {10, 3, std::string("ab\n\0", 4), "c"},
      {2, 1, std::string("a\0", 2), "b\nc"},
      {1, 0, std::string("\0", 1), "ab\nc"},
      {0, -1, "", "ab\nc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxLength);
    RingBuffer rb(4);
    Put(&rb, "ab");
    // The line feed is in the second block, so the search and the read both cross a block
    // boundary.
    rb.append(ByteArray("\nc"));
    EXPECT_TRUE(rb.canReadLine());
    char out[16];
    // The filler shows which bytes were written; a NUL could not be told from zeroed memory.
    memset(out, '#', sizeof(out));
    EXPECT_EQ(rb.readLine(out, c.maxLength), c.result);
    EXPECT_EQ(std::string(out, c.written.size()), c.written);
    EXPECT_EQ(Str(rb.peek(100)), c.left);
  }
  RingBuffer noLine(4);
  Put(&noLine, "abc");
  char out[8];
  memset(out, '#', sizeof(out));
  EXPECT_EQ(noLine.readLine(out, 8), 3);
  EXPECT_EQ(out[3], '#');  // no NUL without a line
}

TEST(RingBufferTest, PeekSkipAndPositions) {
  RingBuffer rb(4);
  Put(&rb, "abcd");
  rb.append(ByteArray("efg"));
  // The appended "efg" has no spare room, so these bytes open a third block.
  Put(&rb, "hi");
  EXPECT_TRUE(rb.peek(0).isNull());
  EXPECT_EQ(Str(rb.peek(6)), "abcdef");
  EXPECT_EQ(rb.size(), 9);
  EXPECT_EQ(rb.indexOf('h'), 7);
  // The limit counts bytes searched: 7 covers positions 0 to 6 and misses 'h' at 7, while 8
  // reaches it.
  EXPECT_EQ(rb.indexOf('h', 7), -1);
  EXPECT_EQ(rb.indexOf('h', 8), 7);
  EXPECT_EQ(rb.indexOf('a', 0), -1);
  ssize length = -1;
  EXPECT_EQ(rb.readPointerAtPosition(rb.size(), length), nullptr);
  EXPECT_EQ(length, 0);
  // Position 5 is 4 bytes of the first block plus 1, so it is 'f', with "fg" left in that block.
  EXPECT_EQ(*rb.readPointerAtPosition(5, length), 'f');
  EXPECT_EQ(length, 2);
  EXPECT_EQ(rb.skip(5), 5);
  EXPECT_EQ(Str(rb.readAll()), "fghi");
  EXPECT_EQ(rb.skip(5), 0);
}

TEST(RingBufferTest, ReadBlocksCopiesOnlyPartlyReadOnes) {
  RingBuffer rb(4);
  Put(&rb, "abcd");
  ByteArray second("efgh");
  rb.append(second);
  // Moves head_ into the first block, so the next read() has to copy what remains of it.
  EXPECT_EQ(rb.getChar(), 'a');
  ByteArray part = rb.read();
  EXPECT_EQ(Str(part), "bcd");
  ByteArray whole = rb.read();
  EXPECT_TRUE(whole.isSharedWith(second));  // handed out without a copy
  EXPECT_TRUE(rb.isEmpty());
  EXPECT_TRUE(rb.read().isNull());

  RingBuffer single(16);
  Put(&single, "xyz");
  // Only 3 of the 16 bytes are queued, so the block is trimmed before it is handed out. The buffer
  // must then work again with a new block, as the second Put checks.
  ByteArray only = single.read();
  EXPECT_EQ(Str(only), "xyz");
  EXPECT_TRUE(single.isEmpty());
  Put(&single, "again");
  EXPECT_EQ(Str(single.readAll()), "again");
}

TEST(RingBufferTest, TruncateChopAndFree) {
  RingBuffer rb(4);
  Put(&rb, "abcd");
  rb.append(ByteArray("efg"));
  // Takes all 3 bytes of the second block and 1 from the first, leaving "abc".
  rb.chop(4);
  EXPECT_EQ(Str(rb.peek(10)), "abc");
  // A position past the end keeps everything.
  rb.truncate(5);
  EXPECT_EQ(rb.size(), 3);
  rb.truncate(1);
  EXPECT_EQ(Str(rb.peek(10)), "a");
  rb.truncate(0);
  EXPECT_TRUE(rb.isEmpty());
  EXPECT_EQ(rb.blockCountForTesting(), 1);

  RingBuffer freed(64);
  Put(&freed, "hello");
  // Freeing the exact size empties the only block through clear(), and the buffer must accept
  // writes afterwards.
  freed.free(freed.size());
  EXPECT_TRUE(freed.isEmpty());
  ssize length = 0;
  EXPECT_EQ(freed.readPointerAtPosition(0, length), nullptr);
  Put(&freed, "ok");
  EXPECT_EQ(Str(freed.readAll()), "ok");
}

TEST(RingBufferTest, ManyWritesAndReadsKeepOrder) {
  RingBuffer rb(7);
  std::string expected;
  std::string got;
  for (int i = 0; i < 500; ++i) {
    // Chunks run from 1 to 13 bytes around a block size of 7, and neighbouring chunks use
    // different letters, so swapped or lost bytes show up.
    std::string chunk(static_cast<size_t>(i % 13 + 1), static_cast<char>('a' + i % 26));
    if (i % 3 == 0) {
      rb.append(ByteArray(chunk.data(), static_cast<ssize>(chunk.size())));
    } else {
      Put(&rb, chunk);
    }
    expected += chunk;
    // Reads lag behind writes: 3479 bytes go in, while these reads take 1 byte in the first round
    // and 5 in each of the other 124, so 2858 are left for readAll().
    if (i % 4 == 0) got += Str(rb.read(5));
  }
  got += Str(rb.readAll());
  EXPECT_EQ(got, expected);
}

// Counts that make no sense leave the queued bytes as they are, in a buffer
// of one block and in one of several (an appended block, and room after it).
TEST(RingBufferTest, NegativeAndOversizedCountsChangeNothing) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas capture nothing.
    void (*op)(RingBuffer*);
  };
  const Case cases[] = {
      {"free(-3)", [](RingBuffer* rb) { rb->free(-3); }},
      {"free(INT64_MIN)", [](RingBuffer* rb) { rb->free(INT64_MIN); }},
      {"chop(-3)", [](RingBuffer* rb) { rb->chop(-3); }},
      {"chop(INT64_MIN)", [](RingBuffer* rb) { rb->chop(INT64_MIN); }},
      {"free(0)", [](RingBuffer* rb) { rb->free(0); }},
      {"chop(0)", [](RingBuffer* rb) { rb->chop(0); }},
      {"reserve(2 GiB)", [](RingBuffer* rb) { EXPECT_EQ(rb->reserve(RingBuffer::kMaxBlockSize), nullptr); }},
      {"reserve(INT64_MAX)", [](RingBuffer* rb) { EXPECT_EQ(rb->reserve(INT64_MAX), nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RingBuffer one(64);
    Put(&one, "hello");
    c.op(&one);
    EXPECT_EQ(one.size(), 5);
    EXPECT_EQ(Str(one.peek(100)), "hello");
    // Writing after the call shows that tail_ was left alone too, which the size and contents
    // alone would not prove.
    Put(&one, "!");
    EXPECT_EQ(Str(one.readAll()), "hello!");

    RingBuffer several(4);
    several.append(ByteArray("he"));
    Put(&several, "llo");
    // Taking 'h' also drops the empty block the buffer began with, and pushing it back rewrites
    // the appended block in place, so "he" and "llo" remain as two blocks.
    several.getChar();
    several.ungetChar('h');
    c.op(&several);
    EXPECT_EQ(several.size(), 5);
    EXPECT_EQ(Str(several.readAll()), "hello");
    EXPECT_TRUE(several.isEmpty());
  }
}

}  // namespace
}  // namespace VKX
