/*
 * One test runs several separators and both letter cases through both Hex overloads, then checks
 * that Unhex restores the bytes and stops at a bad word.
 */
#include "testing/hex/hex.h"

#include <gtest/gtest.h>

namespace testing_hex {
namespace {

TEST(HexTest, FormsAndTheWayBack) {
  // The explicit length keeps the zero byte in the middle, at which a plain literal would end.
  const std::string bytes("\x0d\x15\x00\xab\xff", 5);
  struct Case {
    const char* separator;
    HexCase letters;
    const char* text;
  } cases[] = {
      {" ", HexCase::kLower, "0d 15 00 ab ff"},
      {"", HexCase::kLower, "0d1500abff"},
      {" ", HexCase::kUpper, "0D 15 00 AB FF"},
      {", ", HexCase::kUpper, "0D, 15, 00, AB, FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.text, Hex(bytes, c.separator, c.letters));
    EXPECT_EQ(c.text, Hex(bytes.data(), bytes.size(), c.separator, c.letters));
  }
  EXPECT_EQ("", Hex(std::string()));
  EXPECT_EQ(bytes, Unhex("0D 15 00 ab FF"));
  EXPECT_EQ(bytes, Unhex(Hex(bytes)));
  EXPECT_EQ("\x0a", Unhex(" 0a\n\tzz 01"));  // a word that is no byte ends it
  // Three digits are no byte, so nothing is kept.
  EXPECT_EQ("", Unhex("100"));
}

}  // namespace
}  // namespace testing_hex
