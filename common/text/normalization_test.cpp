/*
 * Checks String's four normal forms against hand-picked strings, older character versions and the
 * Unicode conformance file, and checks that unchanged text is not copied. The wrappers nfd, nfc,
 * nfkd and nfkc leave the version at its default, and fromCodePoints turns code point numbers into
 * UTF-16 input. In the conformance test the file loop must run first: it gathers the code points
 * of Part 1, and the walk over all code points then skips these and expects the rest to stay as
 * they are.
 */
#include "common/text/normalization.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/unicode/unicode_tables.h"
#include "testing/vkx/string_helpers.h"

namespace VKX {
namespace {

// Builds UTF-16 from code point numbers. One above U+FFFF takes two units, high surrogate first:
// U+1D15E becomes D834 DD5E. An empty list gives an empty string.
String fromCodePoints(const std::vector<unsigned int>& cps) {
  String s;
  for (unsigned int cp : cps) {
    if (UnicodeChar::requiresSurrogates(cp)) {
      s.append(UnicodeChar(UnicodeChar::highSurrogate(cp)));
      s.append(UnicodeChar(UnicodeChar::lowSurrogate(cp)));
    } else {
      // The cast drops no bits, as larger code points have gone to the surrogate branch.
      s.append(UnicodeChar(static_cast<unsigned short>(cp)));
    }
  }
  return s;
}

String nfd(const String& s) { return s.normalized(String::NormalizationForm_D); }
String nfc(const String& s) { return s.normalized(String::NormalizationForm_C); }
String nfkd(const String& s) { return s.normalized(String::NormalizationForm_KD); }
String nfkc(const String& s) { return s.normalized(String::NormalizationForm_KC); }

// Beyond plain pairs, the table covers reordering (U+0323 has a lower combining class than U+0301,
// so it moves ahead and composes with the "a" first), Hangul (U+11A7 lies just below the first
// trailing consonant and must not join U+AC00) and lone surrogates, which pass through unchanged.
TEST(NormalizationTest, Examples) {
  struct Case {
    const char16_t* in;
    String::NormalizationForm form;
    const char16_t* out;
  } cases[] = {
      {u"e\u0301", String::NormalizationForm_C, u"\u00e9"},
      {u"\u00e9", String::NormalizationForm_D, u"e\u0301"},
      {u"a\u0301\u0323", String::NormalizationForm_D, u"a\u0323\u0301"},
      {u"a\u0301\u0323", String::NormalizationForm_C, u"\u1ea1\u0301"},
      {u"\ufb01", String::NormalizationForm_D, u"\ufb01"},
      {u"\ufb01", String::NormalizationForm_C, u"\ufb01"},
      {u"\ufb01", String::NormalizationForm_KD, u"fi"},
      {u"\ufb01", String::NormalizationForm_KC, u"fi"},
      {u"\u1100\u1161", String::NormalizationForm_C, u"\uac00"},
      {u"\uac00\u11a8", String::NormalizationForm_C, u"\uac01"},
      {u"\uac00\u11a7", String::NormalizationForm_C, u"\uac00\u11a7"},
      {u"\uac01", String::NormalizationForm_D, u"\u1100\u1161\u11a8"},
      {u"\u212b", String::NormalizationForm_C, u"\u00c5"},
      {u"\u212b", String::NormalizationForm_D, u"A\u030a"},
      {u"x\xdc00\u0301", String::NormalizationForm_C, u"x\xdc00\u0301"},
      {u"e\u0301\xd800", String::NormalizationForm_C, u"\u00e9\xd800"},
      {u"abc \u00e9 e\u0301", String::NormalizationForm_C, u"abc \u00e9 \u00e9"},
  };
  // The trace gives the input's length and the form's number, which tells apart cases whose text
  // prints poorly.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std16(u(c.in)).size() << " form " << c.form);
    EXPECT_EQ(std16(u(c.out)), std16(u(c.in).normalized(c.form)));
  }
}

// Equal data pointers show that no detach took place, which comparing the text alone would not
// reveal.
TEST(NormalizationTest, UnchangedTextKeepsItsBlock) {
  const String ascii = u(u"plain ascii text");
  EXPECT_EQ(ascii.data_ptr(), nfc(ascii).data_ptr());
  EXPECT_EQ(ascii.data_ptr(), nfkd(ascii).data_ptr());
  const String composed = u(u"caf\u00e9");
  EXPECT_EQ(composed.data_ptr(), nfc(composed).data_ptr());
  String inPlace = u(u"ab e\u0301");
  const String shared = inPlace;
  // Starting at 0 leaves no units before the start that would have to be normalized already. The
  // write must detach, so the copy held in `shared` keeps its old text.
  vk_string_normalize(&inPlace, String::NormalizationForm_C, UnicodeChar::Unicode_Unassigned, 0);
  EXPECT_EQ(u"ab \u00e9", std16(inPlace));
  EXPECT_EQ(u"ab e\u0301", std16(shared));
}

TEST(NormalizationTest, OlderVersions) {
  // U+F951 was corrected in Unicode 3.2 (version 6).
  EXPECT_EQ(u"\u96fb", std16(u(u"\uf951").normalized(String::NormalizationForm_D, UnicodeChar::Unicode_3_1)));
  // The correction counts from 3.2 itself, so the switch lies between this check and the one
  // above.
  EXPECT_EQ(u"\u964b", std16(u(u"\uf951").normalized(String::NormalizationForm_D, UnicodeChar::Unicode_3_2)));
  EXPECT_EQ(u"\u964b", std16(nfd(u(u"\uf951"))));
  // U+0221 is from Unicode 4.0: as of 3.2 it is unassigned and blocks composition.
  EXPECT_EQ(u"a\u0221\u0301",
            std16(u(u"a\u0221\u0301").normalized(String::NormalizationForm_C, UnicodeChar::Unicode_3_2)));
  // U+1E9B U+0323 (Unicode 2.0 letters): decomposed and composed as of 2.0.
  EXPECT_EQ(std16(nfc(u(u"\u1e9b\u0323"))),
            std16(u(u"\u1e9b\u0323").normalized(String::NormalizationForm_C, UnicodeChar::Unicode_2_0)));
}

// A null list means that no pair ends in that character. If new tables broke this, compose() would
// miss such pairs without any error.
TEST(NormalizationTest, NoCompositionEndsBelowU0300) {
  // compose() skips the pair lookup for second characters below U+0300.
  for (unsigned int c = 0; c < 0x300; ++c) EXPECT_EQ(nullptr, UnicodeTables::ligatureList(c)) << c;
}

// The conformance file of the Unicode 6.3.0 character database.
TEST(NormalizationTest, ConformanceFile) {
  // The test stops here if the file cannot be opened.
  std::ifstream in(KZP_NORMALIZATION_TEST_FILE);
  ASSERT_TRUE(in.good()) << KZP_NORMALIZATION_TEST_FILE;
  std::string line;
  std::set<unsigned int> part1;
  bool inPart1 = false;
  int lines = 0;
  int failures = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '@') {
      // Every '@' line starts a new part, so the flag goes off again at the first part after Part
      // 1.
      inPart1 = line.compare(0, 6, "@Part1") == 0;
      continue;
    }
    std::vector<String> c;
    std::istringstream fields(line);
    std::string field;
    // The five fields are the source and its NFC, NFD, NFKC and NFKD, in that order, as c[0] to
    // c[4]. Text after the fifth ';' is not read.
    for (int i = 0; i < 5 && std::getline(fields, field, ';'); ++i) {
      // A field holds hex numbers parted by spaces: "0044 0307" gives two code points.
      std::istringstream hex(field);
      std::vector<unsigned int> cps;
      unsigned int cp;
      while (hex >> std::hex >> cp) cps.push_back(cp);
      c.push_back(fromCodePoints(cps));
      // Sources of several code points say nothing about one code point alone, so they stay out of
      // the set.
      if (inPart1 && i == 0 && cps.size() == 1) part1.insert(cps[0]);
    }
    ASSERT_EQ(5u, c.size()) << line;
    ++lines;
    // NFC and NFD of the first three fields must give c[1] and c[2], while for the two
    // compatibility fields they give c[3] and c[4]. NFKC and NFKD give c[3] and c[4] for all five.
    const bool ok = c[1] == nfc(c[0]) && c[1] == nfc(c[1]) && c[1] == nfc(c[2]) && c[3] == nfc(c[3]) &&
                    c[3] == nfc(c[4]) && c[2] == nfd(c[0]) && c[2] == nfd(c[1]) && c[2] == nfd(c[2]) &&
                    c[4] == nfd(c[3]) && c[4] == nfd(c[4]) && c[3] == nfkc(c[0]) && c[3] == nfkc(c[1]) &&
                    c[3] == nfkc(c[2]) && c[3] == nfkc(c[3]) && c[3] == nfkc(c[4]) && c[4] == nfkd(c[0]) &&
                    c[4] == nfkd(c[1]) && c[4] == nfkd(c[2]) && c[4] == nfkd(c[3]) && c[4] == nfkd(c[4]);
    // Every bad line is counted, but only the first ten are printed.
    if (!ok && ++failures <= 10) ADD_FAILURE() << line;
  }
  // A cut or nearly empty file would otherwise pass with no failures.
  EXPECT_GT(lines, 18000);
  EXPECT_EQ(0, failures);
  // Every code point outside Part 1 is its own normal form in all four.
  int invariantFailures = 0;
  for (unsigned int cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are not characters by themselves, and Part 1 code points have been checked above.
    if (UnicodeChar::isSurrogate(cp) || part1.count(cp)) continue;
    const String s = fromCodePoints({cp});
    if (!(nfd(s) == s && nfc(s) == s && nfkd(s) == s && nfkc(s) == s) && ++invariantFailures <= 10) {
      ADD_FAILURE() << std::hex << cp;
    }
  }
  EXPECT_EQ(0, invariantFailures);
}

}  // namespace
}  // namespace VKX
