/*
 * Checks both conversions against fixed tables, then chains them, and finally calls the symbol and
 * split helpers directly. The tables mix accepted and rejected input, and a scoped trace names the
 * row that failed. Some rows pin lenient decoding, such as lower case letters and symbols outside
 * the alphabet.
 */
#include "kzpc/kzpc_utils/verf_code.h"

#include <gtest/gtest.h>

#include <string>

namespace kzpc_utils {
namespace {

TEST(VerfCodeTest, AddressToCode) {
  struct Case {
    const char* ip;
    int result;
    const char* code;
  } cases[] = {
      {"192.168.1.100", 0, "DJ1E5"}, {"30.12.34.56", 0, "JS9KS"},    {"10.0.0.1", 0, "11112"},
      {"10.0.0.2", 0, "11113"},      {"30.255.255.255", 0, "ZZZZZ"}, {"10.255.255.255", 0, "IZZZZ"},
      {"10.256.0.1", -1, ""},        {"10.0.300.1", -1, ""},         {"10.0.0.-1", -1, ""},
      {"10.0.0", -1, ""},            {"", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    char code[6] = "";
    EXPECT_EQ(c.result, get_verf_code_from_ip(c.ip, code));
    if (c.result == 0) {
      EXPECT_STREQ(c.code, code);
    }
  }
  char code[6];
  EXPECT_EQ(-1, get_verf_code_from_ip(nullptr, code));
}

TEST(VerfCodeTest, CodeToAddress) {
  // In "abcde" the first two letters count as 0, so the groups 0, 0, 9, 10, 11 give 0.37.75. The
  // local octet "010" is not the text "10", so it is kept although the code has bit 24 set.
  struct Case {
    const char* local;
    const char* code;
    int result;
    const char* ip;
  } cases[] = {
      {"192.168.0.5", "DJ1E5", 0, "192.168.1.100"}, {"10.1.2.3", "DJ1E5", 0, "10.168.1.100"},
      {"10.1.2.3", "JS9KS", 0, "30.12.34.56"},      {"192.168.0.5", "dj1e5", 0, "192.168.1.100"},
      {"192.168.0.5", "abcde", 0, "192.0.37.75"},   {"30.1.1.1", "11113", 0, "10.0.0.2"},
      {"010.1.2.3", "JS9KS", 0, "010.12.34.56"},    {"192.168.0.5", "DJ1E", -1, nullptr},
      {"192.168.0.5", "DJ1E55", -1, nullptr},       {"", "DJ1E5", -1, nullptr},
      {"1.2.3", "DJ1E5", -1, nullptr},              {"11111111111111.2.3.4", "DJ1E5", -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.local) + " " + c.code);
    // The preset text shows that a rejected call leaves the buffer untouched.
    char ip[16] = "unchanged";
    EXPECT_EQ(c.result, get_ip_from_verf_code(c.local, c.code, ip));
    if (c.result == 0) {
      EXPECT_STREQ(c.ip, ip);
    } else {
      EXPECT_STREQ("unchanged", ip);
    }
  }
  EXPECT_EQ(-1, get_ip_from_verf_code("10.0.0.1", "DJ1E5", nullptr));
}

TEST(VerfCodeTest, RoundTripOnPrivateNetworks) {
  for (const char* ip : {"10.0.0.2", "10.200.3.4", "30.1.2.3", "30.0.0.0"}) {
    SCOPED_TRACE(ip);
    char code[6];
    char back[16];
    ASSERT_EQ(0, get_verf_code_from_ip(ip, code));
    // The local address is on network 10 throughout, so the 30 addresses can come back only
    // through bit 24.
    ASSERT_EQ(0, get_ip_from_verf_code("10.9.9.9", code, back));
    EXPECT_STREQ(ip, back);
  }
}

TEST(VerfCodeTest, SymbolsAndSplit) {
  EXPECT_EQ(' ', ipBlockInt2Char(32));
  EXPECT_EQ(' ', ipBlockInt2Char(-1));
  EXPECT_EQ('1', ipBlockInt2Char(0));
  EXPECT_EQ('Z', ipBlockInt2Char(31));
  EXPECT_EQ(0, ipBlockChar2Int('0'));
  EXPECT_EQ(0, ipBlockChar2Int('1'));
  EXPECT_EQ(9, ipBlockChar2Int('c'));
  // 'O' lies in the gap between 'N' and 'P', so it takes the fallback value.
  EXPECT_EQ(0, ipBlockChar2Int('O'));
  EXPECT_EQ(255, formatIpPart(-1));
  EXPECT_EQ(7, formatIpPart(7));

  EXPECT_EQ((std::vector<std::string>{"a", "", "b"}), split("a..b", '.'));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), split("a.b.", '.'));
  EXPECT_TRUE(split("", '.').empty());
  std::vector<std::string> parts{"x"};
  // Pieces go after the "x" already there, so two new ones make three.
  EXPECT_EQ(3u, split("1.2", '.', parts).size());

  std::string first = "keep";
  EXPECT_EQ(-1, get_first_part_of_ip("1.2.3", first));
  EXPECT_EQ("keep", first);
  EXPECT_EQ(0, get_first_part_of_ip("172.16.0.1", first));
  EXPECT_EQ("172", first);
}

}  // namespace
}  // namespace kzpc_utils
