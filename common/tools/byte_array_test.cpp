/*
 * Fixes the behaviour of ByteArray: null against empty, capacities, sharing, edits, searches,
 * number text and limits. Contents are compared through Str, while data_ptr and isSharedWith show
 * which block lies behind an array. Many tests are tables of captureless lambdas, each run on a
 * fresh array so that one case cannot affect the next. Unsharable supplies arrays whose block may
 * have only one owner, for the tests in which copying and growing cannot rely on sharing.
 */
#include "common/tools/byte_array.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/tools/list.h"
#include "gtest/gtest.h"

namespace VKX {
namespace {

// Goes by size and does not look for a terminator, which an array over raw data need not have.
std::string Str(const ByteArray& b) { return std::string(b.constData(), static_cast<size_t>(b.size())); }

// The count includes the terminator, so five bytes need 6. It is 0 for raw data that the array
// does not own.
uint64_t Alloc(const ByteArray& b) { return b.data_ptr()->alloc; }

// A null pointer gives the null array whatever the length says, while a real pointer with length 0
// gives an empty array that is not null. Even the null array has a readable terminator.
TEST(ByteArrayTest, ConstructionNullAndEmpty) {
  EXPECT_TRUE(ByteArray().isNull());
  EXPECT_TRUE(ByteArray(nullptr, 5).isNull());
  ByteArray zero("abc", 0);
  EXPECT_TRUE(zero.isEmpty());
  EXPECT_FALSE(zero.isNull());
  EXPECT_FALSE(ByteArray("", -1).isNull());
  EXPECT_FALSE(ByteArray(ssize{0}, 'x').isNull());
  EXPECT_TRUE(ByteArray(ssize{0}, 'x').isEmpty());
  EXPECT_EQ(*ByteArray().constData(), '\0');
  ByteArray exact("hello", 5);
  EXPECT_EQ(Alloc(exact), 6u);
  EXPECT_EQ(exact.constData()[5], '\0');
  EXPECT_EQ(Str(ByteArray(3, 'z')), "zzz");
}

// The terminator counts towards the block: 31 bytes fill 32, and the 32nd needs 33 and moves to
// 96. Adding 64 more makes 96 bytes plus terminator, 97, which moves to 224. The tests depend on
// these exact steps.
TEST(ByteArrayTest, AppendCapacities) {
  ByteArray b;
  b.append('a');
  EXPECT_EQ(Alloc(b), 32u);
  for (int i = 1; i < 31; ++i) b.append('a');
  EXPECT_EQ(Alloc(b), 32u);
  b.append('a');  // the 32nd byte
  EXPECT_EQ(Alloc(b), 96u);
  b.append(ByteArray(64, 'b'));
  EXPECT_EQ(Alloc(b), 224u);
  EXPECT_EQ(b.size(), 96);
  EXPECT_EQ(b.constData()[96], '\0');
}

// Appending an empty C string turns a null array into an empty one, but a null pointer or a length
// of 0 leaves it null.
TEST(ByteArrayTest, AppendNullAndEmptyRules) {
  ByteArray a;
  a.append("");
  EXPECT_FALSE(a.isNull());
  EXPECT_TRUE(a.isEmpty());
  ByteArray b;
  b.append(nullptr);
  b.append("xyz", 0);
  EXPECT_TRUE(b.isNull());
  ByteArray empty("", 0);
  empty.append(ByteArray());  // adopts the null array
  EXPECT_TRUE(empty.isNull());
  ByteArray owner("shared");
  ByteArray adopter;
  // With nothing of its own to keep, the adopter takes over the other's block instead of copying
  // it.
  adopter.append(owner);
  EXPECT_TRUE(adopter.isSharedWith(owner));
}

TEST(ByteArrayTest, CopyOnWriteAndRawData) {
  ByteArray a("hello");
  ByteArray b = a;
  EXPECT_TRUE(a.isSharedWith(b));
  // The non-const data() gives b its own block before the write; without that, a would change too.
  b.data()[0] = 'j';
  EXPECT_EQ(Str(a), "hello");
  EXPECT_EQ(Str(b), "jello");

  // There is no terminator behind the first three bytes, so an array over them cannot be handed
  // out as a C string.
  char buffer[] = {'r', 'a', 'w', '!'};
  ByteArray raw = ByteArray::fromRawData(buffer, 3);
  EXPECT_EQ(raw.constData(), buffer);
  EXPECT_EQ(Alloc(raw), 0u);
  ByteArray copy = raw;
  raw.truncate(2);  // shared: copies into an owned block
  EXPECT_EQ(Str(raw), "ra");
  EXPECT_EQ(Str(copy), "raw");
  // Has to copy, since the byte behind the three is '!' and the buffer is not the array's to
  // change.
  ByteArray terminated = copy.nulTerminated();
  EXPECT_NE(terminated.constData(), buffer);
  EXPECT_STREQ(terminated.constData(), "raw");
  // The append moves the bytes to an owned block first. Writing in place would replace the '!'
  // that the check below looks for.
  copy.append('?');
  EXPECT_EQ(Str(copy), "raw?");
  EXPECT_EQ(std::string(buffer, 4), "raw!");

  ByteArray unshared = ByteArray::fromRawData(buffer, 4);
  const ArrayData* header = unshared.data_ptr();
  // The header can be reused only because no other array refers to it; changing a shared one would
  // alter every copy.
  unshared.setRawData(buffer + 1, 2);  // reuses the header
  EXPECT_EQ(unshared.data_ptr(), header);
  EXPECT_EQ(Str(unshared), "aw");
  EXPECT_TRUE(ByteArray::fromRawData(nullptr, 3).isNull());
  EXPECT_FALSE(ByteArray::fromRawData(buffer, 0).isNull());
}

// reserve sets keepCapacity, so resize(0) keeps the 201-byte block, and it takes squeeze to give
// the memory back, down to the one byte for the terminator. Without reserve, resize(0) drops the
// block and points to the static shared empty one.
TEST(ByteArrayTest, ResizeReserveSqueeze) {
  ByteArray kept;
  kept.reserve(200);
  EXPECT_EQ(Alloc(kept), 201u);
  EXPECT_TRUE(kept.data_ptr()->keepCapacity);
  kept.append("abc");
  kept.resize(0);
  EXPECT_EQ(Alloc(kept), 201u);
  EXPECT_EQ(*kept.constData(), '\0');
  kept.squeeze();
  EXPECT_EQ(Alloc(kept), 1u);

  ByteArray plain("abc");
  plain.resize(0);
  EXPECT_FALSE(plain.isNull());
  EXPECT_EQ(plain.data_ptr(), ArrayData::sharedEmpty());

  ByteArray fresh;
  fresh.resize(5);
  EXPECT_EQ(Alloc(fresh), 6u);
  ByteArray chopped("abcdef");
  chopped.chop(2);
  EXPECT_EQ(Str(chopped), "abcd");
  // Chopping more bytes than there are empties the array and does not go below zero.
  chopped.chop(10);
  EXPECT_TRUE(chopped.isEmpty());
  EXPECT_EQ(Str(ByteArray("ab").fill('x', 4)), "xxxx");
  ByteArray assigned("a long text of thirty-nine bytes .....");
  assigned = "x";
  EXPECT_EQ(Str(assigned), "x");
  // The source pointer lies in the array's own block, so the assignment must not release or
  // overwrite those bytes before it has read them.
  assigned = assigned.constData();  // its own bytes
  EXPECT_EQ(Str(assigned), "x");
}

// An insert behind the end fills the gap with spaces: position 5 in "ab" adds three of them before
// the x. A negative position changes nothing, and a removal that runs past the end stops there.
TEST(ByteArrayTest, InsertRemoveReplaceAtPositions) {
  struct Case {
    const char* name;
    ByteArray (*edit)();
    const char* expected;
  } cases[] = {
      {"insert past end pads", [] { return ByteArray("ab").insert(5, "x"); }, "ab   x"},
      {"insert negative", [] { return ByteArray("ab").insert(-1, "x"); }, "ab"},
      {"insert middle", [] { return ByteArray("ab").insert(1, "xy"); }, "axyb"},
      {"remove negative", [] { return ByteArray("abc").remove(-1, 2); }, "abc"},
      {"remove past end", [] { return ByteArray("abc").remove(9, 1); }, "abc"},
      {"remove long run", [] { return ByteArray("abc").remove(1, 10); }, "a"},
      {"replace negative", [] { return ByteArray("abc").replace(-1, 1, "x"); }, "abc"},
      {"replace grows", [] { return ByteArray("abc").replace(1, 1, "XY"); }, "aXYc"},
      {"replace same length", [] { return ByteArray("abc").replace(1, 2, "XY"); }, "aXY"},
      {"prepend", [] { return ByteArray("c").prepend("ab").prepend('_'); }, "_abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Str(c.edit()), c.expected);
  }
}

// The source bytes lie in the block that the edit changes or replaces, so they have to stay
// readable until they are copied.
TEST(ByteArrayTest, EditsWithOwnBytes) {
  ByteArray a("abcdefghijklmnopqrstuvwxyz0123");  // fills its 32-byte block
  a.append(a.constData() + 1, 4);
  EXPECT_EQ(Str(a), "abcdefghijklmnopqrstuvwxyz0123bcde");
  ByteArray b("xyz");
  b.append(b);
  // b is "xyzxyz" by now, so the whole of it goes in after the first x: x, xyzxyz, yzxyz.
  b.insert(1, b);
  EXPECT_EQ(Str(b), "xxyzxyzyzxyz");
  ByteArray c("hello world");
  // A plain 0 could be either a position or a null pointer, and the replace overloads accept both;
  // the typed zero selects the position.
  c.replace(ssize{0}, 5, c.constData() + 6, 5);
  EXPECT_EQ(Str(c), "world world");
  ByteArray d("ab");
  d.prepend(d.constData(), 2);
  EXPECT_EQ(Str(d), "abab");
  ByteArray e("aXbXc");
  // With f sharing the block, the replacement needs a new block for e, while both arguments still
  // point into the old one.
  ByteArray f = e;
  e.replace(ByteArray::fromRawData(e.constData() + 1, 1), ByteArray::fromRawData(e.constData() + 2, 1));
  EXPECT_EQ(Str(e), "abbbc");
  EXPECT_EQ(Str(f), "aXbXc");
}

// An empty search text matches before each byte and at the end, so "ab" becomes "xaxbx". Inserted
// text is not searched again; otherwise replacing "a" by something that contains "a" would not
// end.
TEST(ByteArrayTest, GeneralReplace) {
  struct Case {
    const char* text;
    const char* before;
    const char* after;
    const char* expected;
  } cases[] = {
      {"abcab", "ab", "x", "xcx"},
      {"ab", "", "x", "xaxbx"},
      {"aaa", "a", "bb", "bbbbbb"},
      {"abcabc", "bc", "XY", "aXYaXY"},
      {"abc", "z", "yy", "abc"},
      {"abcabc", "abc", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + std::string(" / ") + c.before);
    ByteArray text(c.text);
    text.replace(ByteArray(c.before), ByteArray(c.after));
    EXPECT_EQ(Str(text), c.expected);
  }
  // Ten thousand matches that each grow by two bytes check that the result is complete when the
  // size changes a great deal.
  ByteArray run(10000, 'a');
  run.replace("a", ByteArray("xyz"));
  EXPECT_EQ(run.size(), 30000);
  EXPECT_EQ(run.count("xyz"), 10000);
  ByteArray chars("a.b.c");
  chars.replace('.', '/');
  EXPECT_EQ(Str(chars), "a/b/c");
}

// A range wholly before the array gives an empty result, and so does position 5, just at the end;
// only a position past the end gives null. A range that straddles the start is clipped: mid(-2, 4)
// covers -2 to 1 and gives "he".
TEST(ByteArrayTest, SubArrays) {
  ByteArray hello("hello");
  EXPECT_TRUE(hello.mid(-10, 3).isEmpty());
  EXPECT_FALSE(hello.mid(-10, 3).isNull());
  EXPECT_TRUE(hello.mid(6).isNull());
  EXPECT_TRUE(hello.mid(5).isEmpty());
  EXPECT_FALSE(hello.mid(5).isNull());
  EXPECT_EQ(Str(hello.mid(-2, 4)), "he");
  // Asking for the whole array shares the block and copies nothing.
  EXPECT_TRUE(hello.mid(0).isSharedWith(hello));
  // On the null array, a negative length gives an empty array, but a length of 0 or more keeps it
  // null.
  EXPECT_TRUE(ByteArray().left(-1).isEmpty());
  EXPECT_FALSE(ByteArray().left(-1).isNull());
  EXPECT_TRUE(ByteArray().left(0).isNull());
  EXPECT_TRUE(ByteArray().left(3).isNull());
  EXPECT_FALSE(ByteArray("abc").left(0).isNull());
  EXPECT_EQ(Str(hello.right(3)), "llo");

  // Three separators give four parts, with the empty ones kept. Without a separator there is one
  // part, which shares the source or is null when the source is null.
  List<ByteArray> parts = ByteArray(",a,,").split(',');
  ASSERT_EQ(parts.size(), 4);
  EXPECT_TRUE(parts.at(0).isEmpty());
  EXPECT_EQ(Str(parts.at(1)), "a");
  EXPECT_TRUE(parts.at(3).isEmpty());
  List<ByteArray> one = hello.split(',');
  ASSERT_EQ(one.size(), 1);
  EXPECT_TRUE(one.at(0).isSharedWith(hello));
  EXPECT_TRUE(ByteArray().split(',').at(0).isNull());
}

TEST(ByteArrayTest, Transforms) {
  // In Latin-1, DF, FF and B5 have no upper-case partner within one byte, and F7 is the division
  // sign, so these stay as they are; only 61 and E9 change. The multiplication sign D7 stays in
  // the same way in toLower.
  const char upperIn[] = {'\x61', '\xDF', '\xE9', '\xFF', '\xB5', '\xF7', 0};
  EXPECT_EQ(Str(ByteArray(upperIn).toUpper()), std::string("\x41\xDF\xC9\xFF\xB5\xF7"));
  EXPECT_EQ(Str(ByteArray("A\0B", 3).toLower()), std::string("a\0B", 3));
  EXPECT_EQ(Str(ByteArray("\xC0\xD7\xDE").toLower()), "\xE0\xD7\xFE");
  // The case mappings turn a null array into an empty one that is not null.
  EXPECT_FALSE(ByteArray().toUpper().isNull());
  EXPECT_EQ(Str(ByteArray("  a \t b  ").simplified()), "a b");
  EXPECT_TRUE(ByteArray("   ").trimmed().isEmpty());
  EXPECT_FALSE(ByteArray("   ").trimmed().isNull());
  ByteArray tidy("tidy");
  // With nothing to trim, the result shares the block.
  EXPECT_TRUE(tidy.trimmed().isSharedWith(tidy));
  EXPECT_EQ(Str(ByteArray("\t x \n").trimmed()), "x");
  EXPECT_EQ(Str(ByteArray("ab").leftJustified(4, '.')), "ab..");
  EXPECT_EQ(Str(ByteArray("ab").rightJustified(4, '.')), "..ab");
  // A text longer than the width is cut only when the third argument is true.
  EXPECT_EQ(Str(ByteArray("abcdef").leftJustified(3, '.', true)), "abc");
  EXPECT_EQ(Str(ByteArray("abc").repeated(5)), "abcabcabcabcabc");
  EXPECT_TRUE(ByteArray("abc").repeated(0).isNull());
  // The block is sized at once for 15 bytes and the terminator, without the growth steps of
  // append.
  EXPECT_EQ(Alloc(ByteArray("abc").repeated(5)), 16u);
}

TEST(ByteArrayTest, SearchStartRules) {
  ByteArray abc("abc");
  // An empty array is found at the given start even when that lies behind the end.
  EXPECT_EQ(abc.indexOf(ByteArray(), 7), 7);
  EXPECT_EQ(abc.count(ByteArray()), -1);
  EXPECT_EQ(abc.count(""), -1);
  // For a single byte a start past the end is lowered to the last byte, unlike in
  // lastIndexOfHelper, which finds nothing from there.
  EXPECT_EQ(abc.lastIndexOf('c', 99), 2);
  // -4 counts from the end and lands at -1, before the first byte, so nothing is left to search.
  EXPECT_EQ(abc.lastIndexOf('a', -4), -1);
  EXPECT_EQ(abc.indexOf('c', -1), 2);
  EXPECT_EQ(abc.indexOf("bc", 2), -1);
  EXPECT_EQ(abc.indexOf("", 2), 2);
  EXPECT_EQ(ByteArray("abcabc").lastIndexOf("bc"), 4);
  EXPECT_EQ(ByteArray("aaaa").count("aa"), 3);  // overlapping matches
  EXPECT_EQ(ByteArray("a,b,c").count(','), 2);
  // The text is "xyz" 400 times, 1200 bytes. The needle of 7 bytes fits at 2, 5, 8 and so on up to
  // 1193, which makes 398 overlapping matches. In the first 500 bytes the last start is 491, which
  // makes 164.
  ByteArray longText = ByteArray("xyzxyz").repeated(200);
  EXPECT_EQ(longText.count(ByteArray("zxyzxyz")), 398);
  EXPECT_EQ(longText.left(500).count(ByteArray("zxyzxyz")), 164);  // the hash path
  EXPECT_TRUE(abc.startsWith("ab"));
  // A null C string counts as an empty prefix, which any array starts with.
  EXPECT_TRUE(abc.startsWith(static_cast<const char*>(nullptr)));
  EXPECT_TRUE(abc.endsWith(ByteArray("bc")));
  EXPECT_FALSE(abc.endsWith("abcd"));
  EXPECT_FALSE(ByteArray().startsWith('a'));
  EXPECT_TRUE(abc.endsWith('c'));
}

// Outside base 10 a negative number is written as its bit pattern, so the width of the type shows:
// -1 has 8 hex digits as an int and 16 as a long long. In base 36, 255 is 7*36 + 3, hence "73".
// INT64_MIN has no positive counterpart in its type, and the largest value in base 2 needs all 64
// digits.
TEST(ByteArrayTest, IntegerText) {
  struct Case {
    ByteArray text;
    const char* expected;
  } cases[] = {
      {ByteArray::number(-1, 16), "ffffffff"},
      {ByteArray::number(-1LL, 16), "ffffffffffffffff"},
      {ByteArray().setNum(-42LL, 10), "-42"},
      {ByteArray::number(255, 36), "73"},
      {ByteArray::number(0), "0"},
      {ByteArray::number(static_cast<long long>(INT64_MIN)), "-9223372036854775808"},
      {ByteArray::number(18446744073709551615ULL, 2), "1111111111111111111111111111111111111111111111111111111111111111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(Str(c.text), c.expected);
  }
  EXPECT_EQ(Alloc(ByteArray::number(7)), 32u);
  // A base outside the supported range gives the null array rather than some text.
  EXPECT_TRUE(ByteArray::number(5, 1).isNull());
}

// Copies of one block taken, changed and released on many threads at once:
// counts must neither leak nor free a block in use (run under the sanitizers).
TEST(ByteArrayTest, SharedBlockAcrossThreads) {
  const ByteArray original(ByteArray("0123456789").repeated(10));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&original, t] {
      for (int i = 0; i < 5000; ++i) {
        ByteArray copy = original;
        ByteArray second = copy;
        // In every second round this append happens while copy and original still use the block,
        // so second must leave it and lower its count.
        if (i % 2) second.append(static_cast<char>('a' + t));
        // abort stops the whole process at once, from whichever thread sees the wrong size.
        if (copy.size() != 100 || second.size() < 100) abort();
      }
    });
  }
  // All threads must have ended before the count is read, since their copies raise it while they
  // run. Back at 1, it shows that each copy was released exactly once.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(original.data_ptr()->refCount(), 1);
  EXPECT_TRUE(original.startsWith("0123456789"));
}

// An array whose block is unsharable (ref 0) and exactly full, so that any
// growth reallocates it.
ByteArray Unsharable(const char* text) {
  ByteArray b;
  // The size passed here includes the terminator.
  b.reallocData(strlen(text) + 1, ArrayData::NoSharing);
  b.append(text);
  return b;
}

// The one owner of an unsharable block keeps it to itself: every copy takes
// the bytes, so writing or destroying the copy leaves the original as it was
// (the sanitizer build checks that nothing reads or frees its block).
TEST(ByteArrayTest, CopiesOfAnUnsharableBlockTakeTheBytes) {
  // Each case makes its copy by another route. Adopting into a null or empty array, and left with
  // a length beyond the ten bytes, are shortcuts where an ordinary block would be shared.
  struct Case {
    const char* name;
    ByteArray (*copy)(const ByteArray& original);
  } cases[] = {
      {"construction", [](const ByteArray& o) { return ByteArray(o); }},
      {"assignment", [](const ByteArray& o) {
         ByteArray c("earlier bytes");
         c = o;
         return c;
       }},
      {"append adopting", [](const ByteArray& o) {
         ByteArray c;
         c.append(o);
         return c;
       }},
      {"prepend adopting", [](const ByteArray& o) {
         ByteArray c("", 0);
         c.prepend(o);
         return c;
       }},
      {"left", [](const ByteArray& o) { return o.left(100); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteArray original = Unsharable("unsharable");
    ASSERT_EQ(original.data_ptr()->refCount(), 0);
    {
      ByteArray copy = c.copy(original);
      EXPECT_FALSE(copy.isSharedWith(original));
      EXPECT_EQ(Str(copy), "unsharable");
      // Writing and growing the copy would show up in the original if the two had a block in
      // common.
      copy.data()[0] = 'U';
      copy.append(" copy");
      EXPECT_EQ(Str(copy), "Unsharable copy");
      ByteArray second = copy;  // an ordinary block again: shared
      EXPECT_TRUE(second.isSharedWith(copy));
    }
    // The copies are destroyed by now. Had one of them held the original's block, its release
    // would have freed or changed that block.
    EXPECT_EQ(Str(original), "unsharable");
    EXPECT_EQ(original.data_ptr()->refCount(), 0);
    original.append('!');
    EXPECT_EQ(Str(original), "unsharable!");
  }

  ByteArray empty;
  // With size 0 the array points to a static header, which can be neither freed nor written.
  empty.reallocData(0, ArrayData::NoSharing);
  ASSERT_EQ(empty.data_ptr(), ArrayData::unsharableEmpty());
  ByteArray emptyCopy(empty);
  EXPECT_TRUE(emptyCopy.isEmpty());
  EXPECT_FALSE(emptyCopy.isNull());
  // Raw bytes set on the static unsharable header get a header of their own:
  // the static one is never written (it lies in read-only memory).
  static const char kRaw[] = "raw";
  empty.setRawData(kRaw, 3);
  EXPECT_EQ(empty.constData(), kRaw);
  EXPECT_EQ(empty.size(), 3);
  EXPECT_EQ(ArrayData::unsharableEmpty()->size, 0);
}

// Edits that read an unsharable array's own bytes while it grows: the bytes
// stay readable although the block moves.
TEST(ByteArrayTest, UnsharableArrayGrowsWithItsOwnBytes) {
  struct Case {
    const char* name;
    void (*edit)(ByteArray* b);
    const char* expected;
  } cases[] = {
      {"append bytes", [](ByteArray* b) { b->append(b->constData() + 1, 3); }, "unsharablensh"},
      {"append C string", [](ByteArray* b) { b->append(b->constData() + 6); }, "unsharableable"},
      {"prepend bytes", [](ByteArray* b) { b->prepend(b->constData(), 2); }, "ununsharable"},
      {"insert bytes", [](ByteArray* b) { b->insert(1, b->constData() + 4, 2); }, "uarnsharable"},
      {"append itself", [](ByteArray* b) { b->append(*b); }, "unsharableunsharable"},
      {"prepend itself", [](ByteArray* b) { b->prepend(*b); }, "unsharableunsharable"},
      {"insert itself", [](ByteArray* b) { b->insert(2, *b); }, "ununsharablesharable"},
      {"replace by itself", [](ByteArray* b) { b->replace(1, 1, *b); }, "uunsharablesharable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteArray b = Unsharable("unsharable");
    c.edit(&b);
    EXPECT_EQ(Str(b), c.expected);
    // The terminator has to be written again after each move, since constData is also used as a C
    // string.
    EXPECT_EQ(b.constData()[b.size()], '\0');
  }
}

// A null and an empty array are equal, a prefix sorts before the longer text, and zero bytes are
// compared like any others.
TEST(ByteArrayTest, Comparisons) {
  EXPECT_TRUE(ByteArray("abc") == "abc");
  EXPECT_TRUE(ByteArray() == ByteArray(""));
  EXPECT_TRUE(ByteArray("ab") < ByteArray("abc"));
  EXPECT_TRUE(ByteArray("a\0b", 3) != ByteArray("a\0c", 3));
  EXPECT_EQ(Str(ByteArray("ab") + "cd"), "abcd");
}

}  // namespace
}  // namespace VKX

namespace VKX {
namespace {

// Text that does not fit the type gives 0 and not the low bits: 70000 cut to 16 bits would be
// 4464. As 0 is also a valid value, only ok tells a failure from a real zero.
TEST(ByteArrayNumberTest, ParsingNarrowsWithOk) {
  bool ok = true;
  EXPECT_EQ(ByteArray("4294967296").toInt(&ok), 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(ByteArray("-42").toInt(&ok), -42);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ByteArray("70000").toShort(&ok), 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(ByteArray("65535").toUShort(&ok), 65535);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ByteArray("ff").toUInt(&ok, 16), 255u);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ByteArray("x").toLongLong(&ok), 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(ByteArray("123").toInt(), 123);  // a null ok is fine
  // 1e39 fits a double but exceeds the largest float, about 3.4e38, so the narrowing has to be
  // checked.
  EXPECT_EQ(ByteArray("1e39").toFloat(&ok), 0.0f);
  EXPECT_FALSE(ok);
  EXPECT_EQ(ByteArray("2.5").toFloat(&ok), 2.5f);
  EXPECT_TRUE(ok);
  EXPECT_DOUBLE_EQ(ByteArray("0.125").toDouble(&ok), 0.125);
  // The third digit lies directly behind the array. A parser that read on to a terminator would
  // return 179 or run off the buffer.
  char raw[] = {'1', '7', '9'};
  EXPECT_EQ(ByteArray::fromRawData(raw, 2).toInt(&ok), 17);  // not terminated
  EXPECT_TRUE(ok);
}

// For 'f' and 'e' the precision counts digits after the point, so 12345.678 with 2 becomes
// 1.23e+04. For 'g' it counts significant digits and trailing zeros are dropped, so 1.5 stays
// short.
TEST(ByteArrayNumberTest, DoubleText) {
  struct Case {
    double n;
    char format;
    int precision;
    const char* text;
  } cases[] = {
      {1.5, 'g', 6, "1.5"}, {0.1, 'f', 3, "0.100"}, {12345.678, 'e', 2, "1.23e+04"},
      {12345.678, 'E', 2, "1.23E+04"}, {-2.0, 'f', 0, "-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ByteArray::number(c.n, c.format, c.precision), c.text);
  }
}

// Negative sizes, and positions at the ends of the 64-bit range, give the
// results the members give for positions just outside the array: nothing
// changed, -1, an empty or a whole array.
TEST(ByteArrayTest, NegativeSizesAndExtremePositions) {
  struct Case {
    const char* name;
    ByteArray (*op)(ByteArray);
    const char* result;  // null: the null array
  };
  // Sums of position and length are the risk here. mid(INT64_MIN, INT64_MAX) ends at -1, before
  // the first byte, and is empty; mid(-1, INT64_MAX) reaches over the whole array; mid(2,
  // INT64_MAX) must be cut at the end without adding the two. A replacement with any negative
  // length leaves the text alone.
  const Case cases[] = {
      {"replace(\"ab\", -1, \"x\", 1)", [](ByteArray b) { return b.replace("ab", -1, "x", 1); }, "abcab"},
      {"replace(\"ab\", 2, \"x\", -1)", [](ByteArray b) { return b.replace("ab", 2, "x", -1); }, "abcab"},
      {"replace(\"ab\", 2, \"xyz\", -2)", [](ByteArray b) { return b.replace("ab", 2, "xyz", -2); }, "abcab"},
      {"replace(\"a\", INT64_MIN, \"xyz\", 3)",
       [](ByteArray b) { return b.replace("a", INT64_MIN, "xyz", 3); }, "abcab"},
      {"replace(own bytes, -1, ...)",
       [](ByteArray b) { return b.replace(b.constData(), -1, "x", 1); }, "abcab"},
      {"replace(0, 1, \"x\", -1)", [](ByteArray b) { return b.replace(ssize{0}, 1, "x", -1); }, "abcab"},
      {"replace(0, 1, own bytes, -1)", [](ByteArray b) { return b.replace(ssize{0}, 1, b.constData() + 1, -1); }, "abcab"},
      {"replace(\"ab\", 2, \"x\", 1)", [](ByteArray b) { return b.replace("ab", 2, "x", 1); }, "xcx"},
      {"mid(INT64_MIN)", [](ByteArray b) { return b.mid(INT64_MIN); }, "abcab"},
      {"mid(INT64_MIN, 3)", [](ByteArray b) { return b.mid(INT64_MIN, 3); }, ""},
      {"mid(INT64_MIN, INT64_MAX)", [](ByteArray b) { return b.mid(INT64_MIN, INT64_MAX); }, ""},
      {"mid(-1, INT64_MAX)", [](ByteArray b) { return b.mid(-1, INT64_MAX); }, "abcab"},
      {"mid(2, INT64_MAX)", [](ByteArray b) { return b.mid(2, INT64_MAX); }, "cab"},
      {"mid(INT64_MAX)", [](ByteArray b) { return b.mid(INT64_MAX); }, nullptr},
      {"expand(-5)", [](ByteArray b) { b.expand(-5); return b; }, "abcab"},
      {"expand(INT64_MIN)", [](ByteArray b) { b.expand(INT64_MIN); return b; }, "abcab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteArray result = c.op(ByteArray("abcab"));
    // Null needs its own check, because Str turns both a null and an empty array into an empty
    // string.
    if (c.result == nullptr) {
      EXPECT_TRUE(result.isNull());
    } else {
      EXPECT_EQ(Str(result), c.result);
    }
  }

  struct Search {
    const char* name;
    ssize (*op)(const ByteArray&);
    ssize result;
  };
  // In forward searches INT64_MIN is still negative after the size is added and becomes 0. In the
  // backward search any negative start means the last possible one, here 3, while INT64_MAX lies
  // past the end and finds nothing.
  const Search searches[] = {
      {"indexOf(ByteArray, INT64_MIN)", [](const ByteArray& b) { return b.indexOf(ByteArray("ca"), INT64_MIN); }, 2},
      {"indexOf(const char*, INT64_MIN)", [](const ByteArray& b) { return b.indexOf("ca", INT64_MIN); }, 2},
      {"indexOf(char, INT64_MIN)", [](const ByteArray& b) { return b.indexOf('c', INT64_MIN); }, 2},
      {"indexOf(ByteArray, INT64_MAX)", [](const ByteArray& b) { return b.indexOf(ByteArray("ca"), INT64_MAX); }, -1},
      {"indexOf(const char*, INT64_MAX)", [](const ByteArray& b) { return b.indexOf("ca", INT64_MAX); }, -1},
      {"indexOf(longer, -2)", [](const ByteArray& b) { return b.indexOf("abcabc", -2); }, -1},
      {"lastIndexOf(ByteArray, INT64_MIN)",
       [](const ByteArray& b) { return b.lastIndexOf(ByteArray("ab"), INT64_MIN); }, 3},
      {"lastIndexOf(const char*, INT64_MAX)", [](const ByteArray& b) { return b.lastIndexOf("ab", INT64_MAX); }, -1},
  };
  for (const Search& c : searches) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.op(ByteArray("abcab")), c.result);
  }
}

// No array can hold INT64_MAX + 1 bytes: the request ends the process as
// exhausted memory does, with no wrapped size on the way.
TEST(ByteArrayDeathTest, ExpandPastTheLargestSizeIsOutOfMemory) {
  // The block runs in a child process whose error output is matched against the message, so the
  // test program itself lives on. The DeathTest suffix makes the framework run this suite before
  // the others.
  EXPECT_DEATH(
      {
        ByteArray b("abc");
        b.expand(INT64_MAX);
      },
      "Out of memory");
}

// A null array pointer is accepted and ignored. Null lists behave like empty ones, so the space is
// escaped as usual.
TEST(ByteArrayEncodingTest, PercentCodingOfNoArrayDoesNothing) {
  jToPercentEncoding(nullptr, "", nullptr);
  jToPercentEncoding(nullptr, nullptr, "a", '#');
  jFromPercentEncoding(nullptr);
  jNormalizePercentEncoding(nullptr, "/");
  ByteArray b("a b");
  jToPercentEncoding(&b, nullptr, nullptr);
  EXPECT_EQ(Str(b), "a%20b");
}

}  // namespace
}  // namespace VKX
