/*
 * Pins the layout of the generated Unicode tables and the results of the lookup functions over
 * them. The layout tests read the raw arrays and check index ranges, entry formats and ordering,
 * while the others compare lookups for chosen code points with expected values. A regenerated
 * table that moves or reorders entries fails here even if its contents are otherwise right.
 */
#include "common/unicode/unicode_tables.h"

#include <gtest/gtest.h>

#include <vector>

namespace VKX {
namespace UnicodeTables {
namespace {

// An entry is a length followed by that many UTF-16 units; index is the position of the length.
std::vector<unsigned short> specialEntry(int index) {
  const unsigned short* e = specialCaseMap + index;
  return std::vector<unsigned short>(e + 1, e + 1 + e[0]);
}

TEST(UnicodeTablesTest, PropertyTrieLayout) {
  // Index entries point at blocks behind the 6,256 index entries.
  for (int i = 0; i < 2176; ++i) {
    // The first 2,176 entries each name a block of 32 values, which must lie wholly within the 489
    // small blocks.
    ASSERT_GE(uc_property_trie[i], 6256);
    ASSERT_LE(uc_property_trie[i] + 32, 6256 + 489 * 32);
  }
  for (int i = 2176; i < 6256; ++i) {
    // The other 4,080 entries name blocks of 256 behind the small ones. 2,176 * 32 + 4,080 * 256
    // is 0x110000, the whole code point range.
    ASSERT_GE(uc_property_trie[i], 6256 + 489 * 32);
    ASSERT_LE(uc_property_trie[i] + 256, 34192);
  }
  // What the blocks hold are row numbers, each below 2,010.
  for (int i = 6256; i < 34192; ++i) ASSERT_LT(uc_property_trie[i], 2010);
  // Rows are numbered by first occurrence: U+0000 has row 0.
  EXPECT_EQ(properties(0u), uc_properties);
  // The 16-bit and 32-bit overloads must find the same row.
  EXPECT_EQ(properties(static_cast<unsigned short>(0x41)), properties(0x41u));
}

TEST(UnicodeTablesTest, SpecialCaseMapStartsWithOutOfRangeSingles) {
  EXPECT_EQ(specialCaseMap[0], 0);
  // U+0265, U+0266, U+1D79 (upper) and U+A77D, U+A78D, U+A7AA (lower).
  const unsigned short expected[] = {0xA78D, 0xA7AA, 0xA77D, 0x1D79, 0x265, 0x266};
  int index = 1;
  for (unsigned short unit : expected) {
    SCOPED_TRACE(unit);
    EXPECT_EQ(specialEntry(index), std::vector<unsigned short>{unit});
    // A length and one unit take two slots, so the six entries start at 1, 3, 5, 7, 9 and 11, and
    // the next at 13.
    index += 2;
  }
  // Then the multi-character mappings, first of U+00DF: title 'Ss', upper 'SS'.
  EXPECT_EQ(specialEntry(13), (std::vector<unsigned short>{'S', 's'}));
  // The title entry at 13 takes three slots, its length and two units, which puts this one at 16.
  EXPECT_EQ(specialEntry(16), (std::vector<unsigned short>{'S', 'S'}));
  const Properties* sharpS = properties(0xDFu);
  EXPECT_TRUE(sharpS->titleCaseSpecial);
  // With the special flag set, the field is an index into specialCaseMap, here the 'Ss' entry at
  // 13, not a difference to add.
  EXPECT_EQ(sharpS->titleCaseDiff, 13);
  EXPECT_FALSE(sharpS->lowerCaseSpecial);
  EXPECT_EQ(sharpS->lowerCaseDiff, 0);
  // Folding of U+A78D reuses the lowercase entry.
  EXPECT_TRUE(properties(0xA78Du)->caseFoldSpecial);
  EXPECT_EQ(properties(0xA78Du)->caseFoldDiff, properties(0xA78Du)->lowerCaseDiff);
}

TEST(UnicodeTablesTest, BreakClasses) {
  // The expected classes are plain ints because each column comes from a different enumeration.
  struct Case {
    unsigned int cp;
    int grapheme, word, sentence, line;
  } cases[] = {
      {0x0D, GraphemeBreak_CR, WordBreak_CR, SentenceBreak_CR, LineBreak_CR},
      {0x2E, GraphemeBreak_Other, WordBreak_MidNum, SentenceBreak_ATerm, LineBreak_IS},
      {0x3A, GraphemeBreak_Other, WordBreak_Other, SentenceBreak_SContinue, LineBreak_IS},
      {0x41, GraphemeBreak_Other, WordBreak_ALetter, SentenceBreak_Upper, LineBreak_AL},
      {0x85, GraphemeBreak_Control, WordBreak_Newline, SentenceBreak_Sep, LineBreak_BK},
      {0xAD, GraphemeBreak_Control, WordBreak_Extend, SentenceBreak_Extend, LineBreak_BA},  // Format
      {0x300, GraphemeBreak_Extend, WordBreak_Extend, SentenceBreak_Extend, LineBreak_CM},
      {0x3041, GraphemeBreak_Other, WordBreak_Other, SentenceBreak_OLetter, LineBreak_NS},
      {0x9FCD, GraphemeBreak_Other, WordBreak_Other, SentenceBreak_Other, LineBreak_ID},
      {0xAC00, GraphemeBreak_LV, WordBreak_ALetter, SentenceBreak_OLetter, LineBreak_H2},
      {0x1F1E6, GraphemeBreak_RegionalIndicator, WordBreak_RegionalIndicator, SentenceBreak_Other,
       LineBreak_RI},
      {0xE0000, GraphemeBreak_Control, WordBreak_Other, SentenceBreak_Other, LineBreak_AL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cp);
    EXPECT_EQ(graphemeBreakClass(c.cp), c.grapheme);
    EXPECT_EQ(wordBreakClass(c.cp), c.word);
    EXPECT_EQ(sentenceBreakClass(c.cp), c.sentence);
    EXPECT_EQ(lineBreakClass(c.cp), c.line);
  }
}

TEST(UnicodeTablesTest, DecompositionAndLigatureEntries) {
  const unsigned short* e = decompositionEntry(0x1D15E);  // MUSICAL SYMBOL HALF NOTE
  ASSERT_NE(e, nullptr);
  // The high byte counts the UTF-16 units that follow and the low byte is the decomposition kind,
  // 1 here. The four units are two surrogate pairs, U+1D157 and U+1D165.
  EXPECT_EQ(e[0], (4 << 8) | 1);
  EXPECT_EQ(e[1], 0xD834);
  EXPECT_EQ(e[2], 0xDD57);
  EXPECT_EQ(e[3], 0xD834);
  EXPECT_EQ(e[4], 0xDD65);
  e = decompositionEntry(0xFB01);  // fi ligature: <compat> 0066 0069
  ASSERT_NE(e, nullptr);
  // Two units, with kind 16 for the compatibility mapping.
  EXPECT_EQ(e[0], (2 << 8) | 16);
  // Hangul syllables decompose by arithmetic in Unicode, so they need no entry; a code point
  // without a mapping gives null, not an empty entry.
  EXPECT_EQ(decompositionEntry(0xAC00), nullptr);
  EXPECT_EQ(decompositionEntry(0x41), nullptr);
  EXPECT_EQ(decompositionEntry(0x30000), nullptr);

  // 'A' + U+0301 composes to U+00C1; U+0344 (a non-starter decomposition) does not compose.
  const unsigned short* list = ligatureList(0x301);
  // The list belongs to the second character of a composition. Its first unit counts the pairs
  // that follow, each a first character and the composed result.
  ASSERT_NE(list, nullptr);
  bool found = false;
  for (int i = 0; i < list[0]; ++i) {
    if (list[1 + 2 * i] == 'A') {
      EXPECT_EQ(list[2 + 2 * i], 0xC1);
      found = true;
    }
    EXPECT_NE(list[2 + 2 * i], 0x344);
    if (i > 0) {
      // Strictly ascending first characters rule out duplicates and allow a binary search.
      EXPECT_LT(list[1 + 2 * (i - 1)], list[1 + 2 * i]);
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(ligatureList('A'), nullptr);
}

TEST(UnicodeTablesTest, NormalizationCorrections) {
  // Rows are checked by position, so one inserted ahead of index 5 shows up here.
  EXPECT_EQ(uc_normalization_corrections[0].ucs4, 0xF951u);
  EXPECT_EQ(uc_normalization_corrections[0].oldMapping, 0x96FBu);
  EXPECT_EQ(uc_normalization_corrections[0].version, 6);
  EXPECT_EQ(uc_normalization_corrections[5].ucs4, 0x2F9BFu);
  EXPECT_EQ(uc_normalization_corrections[5].version, 7);
}

}  // namespace
}  // namespace UnicodeTables
}  // namespace VKX
