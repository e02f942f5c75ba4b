/*
 * Checks UnicodeChar against known code points, chosen for the edges of its ranges and for the
 * separate branches of its lookups. Properties and case mappings run through tables of cases,
 * while classes, surrogates and decompositions are checked one by one. U+110000, the first value
 * past the valid range, recurs to pin down the out-of-range answers. The expected values depend on
 * the data version, so changing the Unicode tables can require changes here.
 */
#include "common/text/unicode_char.h"

#include <gtest/gtest.h>

#include "common/text/string.h"

namespace VKX {
namespace {

// Covers assigned, unassigned, surrogate, private-use and out-of-range code points. Being
// unassigned in category does not imply an unassigned version: U+FDD0 is Cat_Cn but carries
// Unicode_3_1.
TEST(UnicodeCharTest, PropertyQueries) {
  struct Case {
    unsigned int cp;
    // Plain int columns let the different enums share a row with digit values, where -1 means the
    // character has no digit value. U+00BD is a number, yet it has -1.
    int category, direction, joining, digit, version;
  } cases[] = {
      {0x41, UnicodeChar::Cat_Lu, UnicodeChar::Dir_L, 0, -1, UnicodeChar::Unicode_1_1},
      {0x378, UnicodeChar::Cat_Cn, UnicodeChar::Dir_L, 0, -1, UnicodeChar::Unicode_Unassigned},
      {0xD800, UnicodeChar::Cat_Cs, UnicodeChar::Dir_L, 0, -1, UnicodeChar::Unicode_2_0},
      {0xE000, UnicodeChar::Cat_Co, UnicodeChar::Dir_L, 0, -1, UnicodeChar::Unicode_1_1},
      {0x110000, UnicodeChar::Cat_Cn, UnicodeChar::Dir_L, 0, -1, UnicodeChar::Unicode_Unassigned},
      {0xB2, UnicodeChar::Cat_No, UnicodeChar::Dir_EN, 0, 2, UnicodeChar::Unicode_1_1},
      {0xBD, UnicodeChar::Cat_No, UnicodeChar::Dir_ON, 0, -1, UnicodeChar::Unicode_1_1},
      {0x2460, UnicodeChar::Cat_No, UnicodeChar::Dir_ON, 0, 1, UnicodeChar::Unicode_1_1},
      {0x628, UnicodeChar::Cat_Lo, UnicodeChar::Dir_AL, UnicodeChar::Joining_Dual, -1, UnicodeChar::Unicode_1_1},
      {0x627, UnicodeChar::Cat_Lo, UnicodeChar::Dir_AL, UnicodeChar::Joining_Right, -1, UnicodeChar::Unicode_1_1},
      {0x300, UnicodeChar::Cat_Mn, UnicodeChar::Dir_NSM, UnicodeChar::Joining_Transparent, -1,
       UnicodeChar::Unicode_1_1},
      {0x200C, UnicodeChar::Cat_Cf, UnicodeChar::Dir_BN, UnicodeChar::Joining_Transparent, -1,
       UnicodeChar::Unicode_1_1},
      {0x200D, UnicodeChar::Cat_Cf, UnicodeChar::Dir_BN, UnicodeChar::Joining_Causing, -1,
       UnicodeChar::Unicode_1_1},
      {0x600, UnicodeChar::Cat_Cf, UnicodeChar::Dir_AN, UnicodeChar::Joining_Transparent, -1,
       UnicodeChar::Unicode_4_0},
      {0x61C, UnicodeChar::Cat_Cf, UnicodeChar::Dir_AL, UnicodeChar::Joining_Transparent, -1,
       UnicodeChar::Unicode_6_3},
      {0x20BA, UnicodeChar::Cat_Sc, UnicodeChar::Dir_ET, 0, -1, UnicodeChar::Unicode_6_2},
      // Unassigned code points take the bidi defaults of their blocks.
      {0x860, UnicodeChar::Cat_Cn, UnicodeChar::Dir_R, 0, -1, UnicodeChar::Unicode_Unassigned},
      {0x8FF, UnicodeChar::Cat_Cn, UnicodeChar::Dir_AL, 0, -1, UnicodeChar::Unicode_Unassigned},
      {0x20BB, UnicodeChar::Cat_Cn, UnicodeChar::Dir_ET, 0, -1, UnicodeChar::Unicode_Unassigned},
      {0xFDD0, UnicodeChar::Cat_Cn, UnicodeChar::Dir_BN, 0, -1, UnicodeChar::Unicode_3_1},
  };
  for (const Case& c : cases) {
    // Adds the code point, in decimal, to any failure message, since the expectations below look
    // the same for every row.
    SCOPED_TRACE(c.cp);
    EXPECT_EQ(UnicodeChar::category(c.cp), c.category);
    EXPECT_EQ(UnicodeChar::direction(c.cp), c.direction);
    EXPECT_EQ(UnicodeChar::joiningType(c.cp), c.joining);
    EXPECT_EQ(UnicodeChar::digitValue(c.cp), c.digit);
    EXPECT_EQ(UnicodeChar::unicodeVersion(c.cp), c.version);
  }
  // The reported version is a fixed 6.2, although the table above expects Unicode_6_3 for U+061C.
  EXPECT_EQ(UnicodeChar::currentUnicodeVersion(), UnicodeChar::Unicode_6_2);
  EXPECT_EQ(UnicodeChar::script(0x41), UnicodeChar::Script_Latin);
  EXPECT_EQ(UnicodeChar::script(0x110000), UnicodeChar::Script_Unknown);
  EXPECT_EQ(UnicodeChar::combiningClass(0x301), 230);
}

// Rows where a column repeats cp check that the mapping leaves the character alone, either because
// it has none or because the result would take several characters. U+01C4 has a title case
// different from its upper case, U+0265 lies 42280 below its upper case, and U+10400 tests mapping
// above U+FFFF.
TEST(UnicodeCharTest, CaseMappings) {
  struct Case {
    unsigned int cp, lower, upper, title, folded;
  } cases[] = {
      {0x61, 0x61, 0x41, 0x41, 0x61},
      {0x130, 0x130, 0x130, 0x130, 0x130},  // lower case is two characters
      {0xDF, 0xDF, 0xDF, 0xDF, 0xDF},       // upper case is 'SS'
      {0x265, 0x265, 0xA78D, 0xA78D, 0x265},
      {0xA78D, 0x265, 0xA78D, 0xA78D, 0x265},
      {0x1E9E, 0xDF, 0x1E9E, 0x1E9E, 0xDF},
      {0x1C4, 0x1C6, 0x1C4, 0x1C5, 0x1C6},
      {0x10400, 0x10428, 0x10400, 0x10400, 0x10428},
      {0x110000, 0x110000, 0x110000, 0x110000, 0x110000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cp);
    EXPECT_EQ(UnicodeChar::toLower(c.cp), c.lower);
    EXPECT_EQ(UnicodeChar::toUpper(c.cp), c.upper);
    EXPECT_EQ(UnicodeChar::toTitleCase(c.cp), c.title);
    EXPECT_EQ(UnicodeChar::toCaseFolded(c.cp), c.folded);
  }
}

TEST(UnicodeCharTest, ClassesAndMirroring) {
  EXPECT_EQ(UnicodeChar::mirroredChar(0x28), 0x29u);
  EXPECT_EQ(UnicodeChar::mirroredChar(0x5B), 0x5Du);
  EXPECT_FALSE(UnicodeChar::hasMirrored(0x41));
  EXPECT_TRUE(UnicodeChar::hasMirrored(0x28));
  EXPECT_EQ(UnicodeChar::mirroredChar(0x110000), 0x110000u);

  // Walks through each branch of isSpace(): the ASCII range, the explicit U+0085 and U+00A0, then
  // the category lookup for the rest.
  const unsigned int spaces[] = {0x9, 0xD, 0x20, 0x85, 0xA0, 0x2000, 0x2028, 0x2029, 0x3000};
  for (unsigned int cp : spaces) EXPECT_TRUE(UnicodeChar::isSpace(cp)) << cp;
  // 0x8 and 0xE sit just outside the 0x9 to 0xD range. U+200B and U+FEFF are format characters
  // (Cat_Cf), so the separator mask misses them.
  const unsigned int nonSpaces[] = {0x8, 0xE, 0x1C, 0x41, 0x200B, 0xFEFF, 0x110000};
  for (unsigned int cp : nonSpaces) EXPECT_FALSE(UnicodeChar::isSpace(cp)) << cp;

  // These three lie above 127 and so reach the table helpers; 0x2D below is settled by the ASCII
  // shortcut.
  EXPECT_TRUE(UnicodeChar::isLetter(0xE9));
  EXPECT_TRUE(UnicodeChar::isNumber(0x2460));
  EXPECT_TRUE(UnicodeChar::isLetterOrNumber(0x4E00));
  EXPECT_FALSE(UnicodeChar::isLetterOrNumber(0x2D));
  EXPECT_TRUE(UnicodeChar::isMark(0x300));
  EXPECT_TRUE(UnicodeChar::isPunct(0x2D));
  EXPECT_TRUE(UnicodeChar::isSymbol(0x20AC));
  EXPECT_TRUE(UnicodeChar::isPrint(0x20));
  // Three different reasons for false: a control character, an unassigned code point, and a value
  // stopped by the range test.
  EXPECT_FALSE(UnicodeChar::isPrint(0x7));
  EXPECT_FALSE(UnicodeChar::isPrint(0x378));
  EXPECT_FALSE(UnicodeChar::isPrint(0x110000));
}

TEST(UnicodeCharTest, Surrogates) {
  // (0xD83D << 10) + 0xDE00 is 0x361D200, and subtracting 0x35FDC00 leaves 0x1F600. The constant
  // removes both surrogate bases and adds back 0x10000 in one step.
  EXPECT_EQ(UnicodeChar::surrogateToUcs4(0xD83D, 0xDE00), 0x1F600u);
  // 0x1F600 >> 10 is 0x7D, and adding 0xD7C0 gives 0xD83D. The remainder 0x200 plus 0xDC00 gives
  // the low half.
  EXPECT_EQ(UnicodeChar::highSurrogate(0x1F600), 0xD83D);
  EXPECT_EQ(UnicodeChar::lowSurrogate(0x1F600), 0xDE00);
  EXPECT_TRUE(UnicodeChar::requiresSurrogates(0x10000));
  EXPECT_FALSE(UnicodeChar::requiresSurrogates(0xFFFF));
  // 0xDBFF is the last high surrogate, 0xDC00 the first low one, and 0xE000 the first unit past
  // both.
  EXPECT_TRUE(UnicodeChar(0xDBFF).isHighSurrogate());
  EXPECT_TRUE(UnicodeChar(0xDC00).isLowSurrogate());
  EXPECT_FALSE(UnicodeChar(0xE000).isSurrogate());
}

TEST(UnicodeCharTest, Decomposition) {
  const String hangul = UnicodeChar::decomposition(0xAC00);
  // ASSERT ends the test on a wrong size, before at() is called with an index that may not exist.
  ASSERT_EQ(hangul.size(), 2);
  EXPECT_EQ(hangul.at(0).ucs, 0x1100);
  EXPECT_EQ(hangul.at(1).ucs, 0x1161);
  // The string is expected to be allocated for exactly its two units, with no spare room.
  EXPECT_EQ(hangul.capacity(), 2);
  const String withTrail = UnicodeChar::decomposition(0xAC01);
  ASSERT_EQ(withTrail.size(), 3);
  // Index 1 has trail 1, and 0x11A7 + 1 is 0x11A8.
  EXPECT_EQ(withTrail.at(2).ucs, 0x11A8);
  EXPECT_EQ(UnicodeChar::decompositionTag(0xAC00), UnicodeChar::Canonical);

  const String halfNote = UnicodeChar::decomposition(0x1D15E);
  // Two code points above U+FFFF, U+1D157 and U+1D165, make four units, so size() counts surrogate
  // halves separately.
  ASSERT_EQ(halfNote.size(), 4);
  EXPECT_EQ(halfNote.at(0).ucs, 0xD834);
  EXPECT_EQ(halfNote.at(3).ucs, 0xDD65);
  EXPECT_EQ(UnicodeChar(0xFB01).decomposition().size(), 2);
  EXPECT_EQ(UnicodeChar::decompositionTag(0xFB01), UnicodeChar::Compat);
  // A missing decomposition must be a null string; checking only for emptiness would not tell it
  // from an entry of length 0.
  EXPECT_TRUE(UnicodeChar::decomposition(0x41).isNull());
  EXPECT_TRUE(UnicodeChar::decomposition(0x30000).isNull());
  EXPECT_EQ(UnicodeChar::decompositionTag(0x41), UnicodeChar::NoDecomposition);
  // decompositionTag() has no range test of its own, so this answer depends on
  // decompositionEntry() returning null for 0x110000.
  EXPECT_EQ(UnicodeChar::decompositionTag(0x110000), UnicodeChar::NoDecomposition);
}

}  // namespace
}  // namespace VKX
