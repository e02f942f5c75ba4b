/*
 * Exercises String through its public operations and checks both the resulting text and the block
 * behind it, using data_ptr() identity, refCount() and alloc to tell sharing, detaching and
 * reallocation apart. Each test builds its own strings, so the tests need no particular order.
 * Larger tests walk a table of cases, and SCOPED_TRACE names the failing row. Many cases pass a
 * string, or a pointer into its units, back to the same string, because an edit may move or
 * overwrite the units it is still reading. The last tests cover the free helpers for comparing and
 * converting units.
 */
#include "common/text/string.h"

#include <gtest/gtest.h>

#include <functional>

#include "testing/vkx/string_helpers.h"

namespace VKX {
namespace {

// Null and empty are distinct states: a null pointer gives null even with length 3, while a valid
// pointer with length 0 gives the shared empty block.
TEST(StringTest, ConstructionStates) {
  const UnicodeChar abc[] = {'a', 'b', 'c', UnicodeChar()};
  EXPECT_TRUE(String().isNull());
  EXPECT_TRUE(String(nullptr, 3).isNull());
  const String empty(abc, 0);
  EXPECT_FALSE(empty.isNull());
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(empty.data_ptr(), ArrayData::sharedEmpty());
  // Length -1 measures up to the zero unit, giving 3 units; alloc 4 is those plus the terminator.
  const String measured(abc, -1);
  EXPECT_EQ(measured.size(), 3);
  EXPECT_EQ(measured.data_ptr()->alloc, 4u);
  EXPECT_EQ(measured.utf16()[3], 0);
  EXPECT_EQ(String(0, UnicodeChar('x')).data_ptr(), ArrayData::sharedEmpty());
  EXPECT_EQ(String(3, UnicodeChar('x')), u(u"xxx"));
  const String one(UnicodeChar('q'));
  EXPECT_EQ(one.data_ptr()->alloc, 2u);
  // Null and empty data read as an empty terminated text.
  EXPECT_EQ(String().utf16()[0], 0);
  EXPECT_EQ(empty.utf16()[0], 0);
}

TEST(StringTest, SharingAndAssignment) {
  String a = u(u"hello");
  String b = a;
  EXPECT_EQ(a.data_ptr(), b.data_ptr());
  EXPECT_EQ(a.data_ptr()->refCount(), 2);
  // Writing to one of two sharers must detach it first, so a keeps its text.
  b.append(UnicodeChar('!'));
  EXPECT_NE(a.data_ptr(), b.data_ptr());
  EXPECT_EQ(a, u(u"hello"));
  EXPECT_EQ(b, u(u"hello!"));
  String& same = a;
  a = same;  // self-assignment keeps the block alive
  EXPECT_EQ(a, u(u"hello"));
  // Assigning one character leaves a block of exactly 2, the unit and its terminator, so the room
  // held for "hello" is not kept.
  a = UnicodeChar('z');
  EXPECT_EQ(a.data_ptr()->alloc, 2u);
  EXPECT_EQ(a, u(u"z"));
}

// A string over an adopted unsharable block (ref 0) is its one owner: a copy
// takes the units, so writing or destroying the copy leaves it as it was (the
// sanitizer build checks that nothing reads or frees its block).
TEST(StringTest, CopiesOfAnUnsharableBlockTakeTheUnits) {
  // Ten units and a terminator fit in the 16 allocated, and the assertion below confirms that the
  // string still sits on an unsharable block after the append.
  String original(ArrayData::allocate(sizeof(unsigned short), alignof(ArrayData), 16, ArrayData::NoSharing));
  original.append(u(u"unsharable"));
  ASSERT_EQ(original.data_ptr()->refCount(), 0);
  {
    String constructed(original);
    // This copy starts with text of its own, so assignment has to replace an existing block,
    // unlike construction.
    String assigned = u(u"earlier");
    assigned = original;
    for (String* copy : {&constructed, &assigned}) {
      EXPECT_NE(copy->data_ptr(), original.data_ptr());
      EXPECT_EQ(*copy, u(u"unsharable"));
      copy->data()[0] = UnicodeChar('U');
      EXPECT_EQ(*copy, u(u"Unsharable"));
    }
  }
  EXPECT_EQ(original, u(u"unsharable"));
  EXPECT_EQ(original.data_ptr()->refCount(), 0);
  // Self-assignment is a separate path to check here, as a count of 0 gives no reference that
  // could keep the block alive.
  String& same = original;
  original = same;
  EXPECT_EQ(original, u(u"unsharable"));
}

// The sizes are a power of two less 16 (32, 64, 128 and 256 give 16, 48, 112 and 240), and the
// terminator counts against them. A need of 15 takes 16 slots and fits, while 16 takes 17 and
// moves up to 48.
TEST(StringTest, GrowthFollowsPowerOfTwoRule) {
  String s;
  s.append(UnicodeChar('a'));
  EXPECT_EQ(s.data_ptr()->alloc, 16u);
  // Fourteen more units make 15, which with the terminator fill the block exactly.
  for (int i = 1; i < 15; ++i) s.append(UnicodeChar('a'));
  EXPECT_EQ(s.data_ptr()->alloc, 16u);
  s.append(UnicodeChar('a'));  // the 16th unit
  EXPECT_EQ(s.data_ptr()->alloc, 48u);
  struct Case {
    ssize need;
    uint64_t alloc;
  } cases[] = {{1, 16}, {15, 16}, {16, 48}, {47, 48}, {48, 112}, {111, 112}, {112, 240}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.need);
    String t = u(u"x");
    t.reallocData(c.need, true);
    EXPECT_EQ(t.data_ptr()->alloc, c.alloc);
  }
}

TEST(StringTest, Resize) {
  String s = u(u"abc");
  // Resizing to zero leaves the string empty but not null.
  s.resize(0);
  EXPECT_EQ(s.data_ptr(), ArrayData::sharedEmpty());
  EXPECT_FALSE(s.isNull());
  String big(100, UnicodeChar('x'));
  // Shrinking gives memory back: 10 units and a terminator need only the 16-slot block.
  big.resize(10);
  EXPECT_EQ(big.data_ptr()->alloc, 16u);
  EXPECT_EQ(big.utf16()[10], 0);
  String shared = u(u"abcdef");
  String copy = shared;
  copy.resize(2);
  EXPECT_EQ(copy, u(u"ab"));
  EXPECT_EQ(shared, u(u"abcdef"));
  String t = u(u"ab");
  // Truncating beyond the end changes nothing; it does not pad.
  t.truncate(5);
  EXPECT_EQ(t, u(u"ab"));
  t.truncate(1);
  EXPECT_EQ(t, u(u"a"));
  // The argument is an index that must become valid, not a length: expand(4) on one unit gives
  // size 5, with spaces in the new places.
  t.expand(4);
  ASSERT_EQ(t.size(), 5);
  EXPECT_EQ(t.at(3).ucs, ' ');
}

// A position past the end pads with spaces, so 5 on "ab" adds three before the x. A negative one
// counts from the end: -1 on "ab" becomes 1, but on an empty string it stays negative and nothing
// is inserted.
TEST(StringTest, Insert) {
  struct Case {
    const char16_t* start;
    ssize pos;
    const char16_t* expected;
  } cases[] = {
      {u"ab", 5, u"ab   x"}, {u"ab", -1, u"axb"}, {u"ab", 0, u"xab"}, {u"ab", 2, u"abx"}, {u"", -1, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pos);
    String s = u(c.start);
    s.insert(c.pos, UnicodeChar('x'));
    EXPECT_EQ(s, u(c.expected));
  }
  String s = u(u"ab");
  const UnicodeChar x('x');
  s.insert(-1, &x, 1);  // the unit-pointer form takes no negative position
  EXPECT_EQ(s, u(u"ab"));
  String overlap = u(u"abcd");
  // The source "bc" lies in the part that the insertion shifts, so it must be read as it was
  // before the move: "a", "bc", then "bcd".
  overlap.insert(1, overlap.unicode() + 1, 2);
  EXPECT_EQ(overlap, u(u"abcbcd"));
  String latin = u(u"ac");
  latin.insert(1, Latin1String("b\xE9"));
  EXPECT_EQ(latin, u(u"ab\u00E9c"));
  latin.insert(0, Latin1String(""));
  EXPECT_EQ(latin, u(u"ab\u00E9c"));
}

TEST(StringTest, Append) {
  String null;
  null.append(String(nullptr, 0));
  EXPECT_TRUE(null.isNull());
  // Only the address matters here: a non-null pointer with length 0 makes an empty string rather
  // than a null one.
  const UnicodeChar dummy = 'a';
  null.append(String(&dummy, 0));  // adopts the empty block
  EXPECT_FALSE(null.isNull());
  EXPECT_TRUE(null.isEmpty());

  String adopt;
  const String other = u(u"xyz");
  // Appending to a null string shares the other's block instead of copying its units.
  adopt.append(other);
  EXPECT_EQ(adopt.data_ptr(), other.data_ptr());

  String self = u(u"ab");
  // The source grows along with the target, so its length and units must be those from before the
  // append.
  self.append(self);
  EXPECT_EQ(self, u(u"abab"));
  self.append(self.unicode(), 2);
  EXPECT_EQ(self, u(u"ababab"));

  String latin;
  latin.append(Latin1String(""));
  EXPECT_FALSE(latin.isNull());
  latin.append(Latin1String("caf\xE9"));
  EXPECT_EQ(latin, u(u"caf\u00E9"));
  // A null Latin-1 pointer appends nothing, whatever length comes with it, so the size stays 4.
  latin.append(Latin1String(nullptr, 3));
  EXPECT_EQ(latin.size(), 4);
}

// Position -2 becomes index 2 and removes the c, while -5 is still negative after adding 4 and
// does nothing. A length of 100 is cut to the three units left after index 1.
TEST(StringTest, RemoveByPosition) {
  struct Case {
    ssize pos, n;
    const char16_t* expected;
  } cases[] = {{-2, 1, u"abd"}, {4, 1, u"abcd"}, {1, 100, u"a"}, {1, 0, u"abcd"}, {-5, 1, u"abcd"}, {0, 4, u""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pos << "," << c.n);
    String s = u(u"abcd");
    s.remove(c.pos, c.n);
    EXPECT_EQ(s, u(c.expected));
  }
}

TEST(StringTest, RemoveTextAndCharacters) {
  String s = u(u"aaaa");
  s.remove(u(u"aa"));
  EXPECT_TRUE(s.isEmpty());
  String t = u(u"aAbA");
  t.remove(UnicodeChar('A'), CaseInsensitive);
  EXPECT_EQ(t, u(u"b"));
  String v = u(u"hello world");
  v.removeCharacters(u(u"LO"), CaseInsensitive);
  EXPECT_EQ(v, u(u"he wrd"));
  String w = u(u"abab");
  // The searched text is the string being emptied, so it must remain readable throughout the
  // removal.
  w.remove(w);
  EXPECT_TRUE(w.isEmpty());
}

TEST(StringTest, ReplaceText) {
  // Matches do not overlap: in "banana", "ana" matches at 1 and the search resumes at 4, leaving
  // "bna". An empty search text matches before each unit and at the end, so "ab" gets three dashes
  // and an empty string gets one replacement.
  struct Case {
    const char16_t* start;
    const char16_t* before;
    const char16_t* after;
    CaseSensitivity cs;
    const char16_t* expected;
  } cases[] = {
      {u"banana", u"a", u"xyz", CaseSensitive, u"bxyznxyznxyz"},
      {u"banana", u"ana", u"", CaseSensitive, u"bna"},
      {u"ab", u"", u"-", CaseSensitive, u"-a-b-"},
      {u"", u"", u"x", CaseSensitive, u"x"},
      {u"", u"a", u"x", CaseSensitive, u""},
      {u"abcab", u"ab", u"x", CaseSensitive, u"xcx"},
      {u"ABcab", u"ab", u"xy", CaseInsensitive, u"xycxy"},
      {u"aaa", u"a", u"a", CaseSensitive, u"aaa"},
      {u"Stra\u00DFe", u"STRA\u00DFE", u"x", CaseInsensitive, u"x"},
  };
  for (const Case& c : cases) {
    // The loop variable refers into the array, so this difference is the row index.
    SCOPED_TRACE(&c - cases);
    String s = u(c.start);
    s.replace(u(c.before), u(c.after), c.cs);
    EXPECT_EQ(s, u(c.expected));
  }
  String self = u(u"abc");
  // The replacement is the whole string as it was before the edit: "a", "abc", "c".
  self.replace(u(u"b"), self);
  EXPECT_EQ(self, u(u"aabcc"));
  String latin = u(u"one two");
  latin.replace(Latin1String("two"), Latin1String("2"));
  EXPECT_EQ(latin, u(u"one 2"));
}

TEST(StringTest, ReplaceManyOccurrencesInBatches) {
  // 2,500 occurrences take three batches of at most 1,023 positions, for
  // shrinking, same-size and growing replacements alike.
  const char16_t* afters[] = {u"", u"_", u"XYZ"};
  for (const char16_t* after : afters) {
    SCOPED_TRACE(std16(u(after)).size());
    String source;
    // The source repeats "ab", so replacing a by character and b by text gives two different
    // results, each built alongside it.
    String wantChar, wantText;
    for (int i = 0; i < 2500; ++i) {
      source.append(Latin1String("ab"));
      wantChar.append(u(after)).append(UnicodeChar('b'));
      wantText.append(UnicodeChar('a')).append(u(after));
    }
    String byChar = source;
    byChar.replace(UnicodeChar('a'), u(after));
    EXPECT_EQ(byChar, wantChar);
    String byText = source;
    byText.replace(u(u"b"), u(after));
    EXPECT_EQ(byText, wantText);
  }
}

TEST(StringTest, ReplacementTakenFromTheStringItselfOverSeveralBatches) {
  // The replacement points into the string being edited while the batches
  // reallocate it: growing moves the block in the first batch, shrinking
  // gives memory back in the second.
  struct Case {
    const char* name;
    const char16_t* head;
    const char16_t* repeat;
    int times;
    const char16_t* before;
    // In the growing case the replacement "Xa" includes the first a to be replaced. After that
    // edit the string starts "XX", so reading the replacement again from the string would give the
    // wrong text.
    ssize afterLength;  // units from the start of the string
    const char16_t* head_out;
    const char16_t* repeat_out;
  } cases[] = {
      {"growing", u"X", u"a", 3000, u"a", 2, u"X", u"Xa"},
      {"shrinking", u"X", u"abc", 2500, u"abc", 1, u"X", u"X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    String s = u(c.head);
    String want = u(c.head_out);
    for (int i = 0; i < c.times; ++i) {
      s.append(u(c.repeat));
      want.append(u(c.repeat_out));
    }
    // The searched text is held apart, so that only the replacement aliases the string.
    const String before = u(c.before);
    s.replace(before.unicode(), before.size(), s.unicode(), c.afterLength);
    EXPECT_EQ(s, want);
  }
}

TEST(StringTest, ReplaceByPositionAndUnits) {
  String s = u(u"abc");
  // A negative position is ignored here, whereas remove counts it from the end.
  s.replace(-1, 1, u(u"x"));
  EXPECT_EQ(s, u(u"abc"));
  s.replace(1, 1, u(u"XY"));
  EXPECT_EQ(s, u(u"aXYc"));
  s.replace(3, 10, UnicodeChar('!'));
  EXPECT_EQ(s, u(u"aXY!"));
  s.replace(0, 2, s);
  EXPECT_EQ(s, u(u"aXY!Y!"));
  // Units of this very string as the replacement or the searched text.
  String own = u(u"abcd");
  // The typed zero picks the position overload; a plain 0 would convert equally well to the
  // pointer overload called below.
  own.replace(ssize{0}, 1, own.unicode() + 2, 2);
  EXPECT_EQ(own, u(u"cdbcd"));
  String ownBefore = u(u"aXa");
  const String xy = u(u"xy");
  // The searched unit is the string's own first a, which the first replacement overwrites with x.
  // Both a's are replaced only if its old value is kept.
  ownBefore.replace(ownBefore.unicode(), 1, xy.unicode(), 2);
  EXPECT_EQ(ownBefore, u(u"xyXxy"));
  String shared = u(u"xyz");
  String copy = shared;
  copy.replace(UnicodeChar('a'), UnicodeChar('b'));
  EXPECT_NE(copy.data_ptr(), shared.data_ptr());  // detached although nothing matched
  String folded = u(u"aAb");
  folded.replace(UnicodeChar('a'), UnicodeChar('-'), CaseInsensitive);
  EXPECT_EQ(folded, u(u"--b"));
  String single = u(u"a.b.c");
  single.replace(UnicodeChar('.'), Latin1String("::"));
  EXPECT_EQ(single, u(u"a::b::c"));
}

// A null pointer with length 0 is an empty text wherever units are taken
// (an empty vector's data()): a replacement by it removes, insertion and
// appending do nothing, and nothing is read through it (the sanitizer build
// checks the copies made with it).
TEST(StringTest, NullUnitsWithZeroLengthAreEmptyText) {
  const UnicodeChar* none = nullptr;
  // Each row wraps one call in a lambda, so calls with different signatures run through the same
  // loop on a fresh "abc".
  struct Case {
    const char* name;
    std::function<void(String&)> edit;
    const char16_t* want;
  };
  const Case cases[] = {
      {"replace by position", [&](String& s) { s.replace(1, 1, none, 0); }, u"ac"},
      {"replace by position, nothing cut", [&](String& s) { s.replace(1, 0, none, 0); }, u"abc"},
      {"replace occurrences", [&](String& s) { s.replace(s.unicode() + 1, 1, none, 0); }, u"ac"},
      {"insert", [&](String& s) { s.insert(1, none, 0); }, u"abc"},
      {"append", [&](String& s) { s.append(none, 0); }, u"abc"},
      {"set units", [&](String& s) { s.setUnicode(none, 0); }, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    String s = u(u"abc");
    c.edit(s);
    EXPECT_EQ(s, u(c.want));
  }
  // With both lengths zero the result is equality, without either pointer being read.
  EXPECT_EQ(0, String::compare_helper(none, 0, none, 0));
  EXPECT_TRUE(String(none, 0).isNull());
  EXPECT_TRUE(String::fromUtf16(nullptr, 0).isNull());
}

// Null and empty compare equal, so tests that need to tell them apart use isNull().
TEST(StringTest, Comparison) {
  EXPECT_TRUE(u(u"abc") < u(u"abd"));
  EXPECT_TRUE(u(u"ab") < u(u"abc"));
  const String s = u(u"abc");
  EXPECT_FALSE(s < s);
  // Compared as signed 16-bit values, 0xFFFF would be -1 and sort first.
  EXPECT_TRUE(u(u"\uFFFF") > u(u"\u00E9"));  // unsigned unit order
  EXPECT_EQ(String(), u(u""));
  EXPECT_FALSE(u(u"a") < Latin1String(""));
  EXPECT_TRUE(u(u"a") > Latin1String(""));
  EXPECT_FALSE(u(u"") > Latin1String(""));
  EXPECT_TRUE(u(u"abc") < Latin1String("abd"));
  EXPECT_TRUE(u(u"\u00E9") == Latin1String("\xE9"));
  EXPECT_FALSE(u(u"ab") == Latin1String("abc"));
  EXPECT_TRUE(String() == Latin1String(nullptr, 0));

  const String abc = u(u"ABC");
  EXPECT_LT(String::compare_helper(abc.unicode(), abc.size(), Latin1String("abd"), CaseInsensitive), 0);
  const String ab = u(u"ab");
  // When one text is a prefix of the other, the case-insensitive form returns just -1 or 1.
  EXPECT_EQ(String::compare_helper(ab.unicode(), 2, Latin1String("abc"), CaseInsensitive), -1);
  EXPECT_EQ(String::compare_helper(abc.unicode(), 3, Latin1String("AB"), CaseInsensitive), 1);
  EXPECT_EQ(String::compare_helper(abc.unicode(), 3, Latin1String("abc"), CaseInsensitive), 0);
  // The case-sensitive form returns magnitudes instead: here the 3 units left over, and below the
  // difference of the first unequal units. Callers should rely on the sign alone.
  EXPECT_EQ(String::compare_helper(abc.unicode(), 3, Latin1String(nullptr, 0), CaseSensitive), 3);
  EXPECT_EQ(String::compare_helper(abc.unicode(), 3, Latin1String("ABD"), CaseSensitive), 'C' - 'D');
}

// The single difference visits all 40 positions, so a comparison working in blocks is checked at
// each place within a block and in any remainder.
TEST(StringTest, UcstrncmpFindsFirstDifferenceInEveryLane) {
  String a(40, UnicodeChar('a'));
  for (ssize i = 0; i < 40; ++i) {
    String b = a;
    b.data()[i] = UnicodeChar(0xFFFF);
    EXPECT_LT(ucstrncmp(a.unicode(), b.unicode(), 40), 0) << i;
    EXPECT_EQ(ucstrncmp(b.unicode(), a.unicode(), 40), 0xFFFF - 'a') << i;
    // The difference sits just past the first i units, so a read beyond the length would show up;
    // i = 0 compares nothing.
    EXPECT_EQ(ucstrncmp(a.unicode(), b.unicode(), i), 0) << i;
  }
}

TEST(StringTest, Latin1AndUcs4Helpers) {
  char bytes[40];
  // The bytes run from 0xD0 to 0xF7, all negative where char is signed, so widening must
  // zero-extend: 0xD0 becomes 0x00D0, not 0xFFD0.
  for (int i = 0; i < 40; ++i) bytes[i] = static_cast<char>(0xD0 + i);
  unsigned short units[40];
  vk_from_latin1(units, bytes, 40);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(units[i], static_cast<unsigned short>((0xD0 + i) & 0xFF));
  // The first two units are a surrogate pair: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The final
  // low surrogate has no partner and becomes U+FFFD, so four units give three code points.
  const unsigned short in[] = {0xD83D, 0xDE00, 0x41, 0xDC00};
  unsigned int out[4];
  ASSERT_EQ(toUcs4_helper(in, 4, out), 3);
  EXPECT_EQ(out[0], 0x1F600u);
  EXPECT_EQ(out[1], 0x41u);
  EXPECT_EQ(out[2], 0xFFFDu);
  EXPECT_EQ(toUcs4_helper(in, 0, out), 0);
}

}  // namespace
}  // namespace VKX
