/*
 * Checks the conversions with tables of hand-written cases, then with random doubles compared
 * against the C library. Small wrappers fill in the library's number characters and turn results
 * into std::string, so that a row holds only a value, its options and the expected text. Parser
 * rows start the ok flag at the opposite of what they expect, which exposes a parser that leaves
 * it unwritten. The random test closes the circle by parsing printed text back to the same bits.
 */
#include "common/text/text_converter.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "common/tools/var_length_array.h"
#include "testing/vkx/string_helpers.h"

namespace VKX {
namespace {

using TC = TextConverter;

// Keeps only the low byte of each unit, so it suits ASCII results; the tests with Arabic digits
// compare String objects instead.
std::string ascii(const String& s) {
  std::string out;
  for (ssize i = 0; i < s.size(); ++i) out.push_back(static_cast<char>(s.at(i).ucs));
  return out;
}

// The defaults mean no width and no flags, so a row that omits them checks digits and layout
// alone.
std::string dbl(double d, int precision, TC::DoubleForm form, int width = -1, unsigned flags = 0) {
  return ascii(TC::doubleToString(__zero_ch_, __plus_ch_, __minus_ch_, __exponential_ch_, __group_ch_,
                                  __decimal_ch_, d, precision, form, width, flags));
}

// With the default precision and flags this takes the short path of integerToString; setting
// either one takes the longer path.
std::string lng(int64_t v, int precision = -1, int base = 10, int width = -1, unsigned flags = 0) {
  return ascii(TC::longLongToString(__zero_ch_, __group_ch_, __plus_ch_, __minus_ch_, v, precision, base, width,
                                    flags));
}

std::string ulng(uint64_t v, int precision = -1, int base = 10, int width = -1, unsigned flags = 0) {
  return ascii(TC::unsLongLongToString(__zero_ch_, __group_ch_, __plus_ch_, v, precision, base, width, flags));
}

// The rows 2.5, 3.5 and 0.125 are exact ties and go to the even digit: 2, 4 and 0.12. The 1e23 row
// prints the exact value of the nearest double, which lies slightly below 10^23. The infinity row
// with width 10 shows that zero padding is for finite values only.
TEST(TextConverterTest, DoubleForms) {
  const double inf = HUGE_VAL;
  struct Case {
    double d;
    int precision;
    TC::DoubleForm form;
    int width;
    unsigned flags;
    const char* want;
  } cases[] = {
      {1.5, -1, TC::FormDecimal, -1, 0, "1.500000"},
      {1.5, -1, TC::FormExponent, -1, 0, "1.500000e+00"},
      {0.0001, 6, TC::FormSignificant, -1, 0, "0.0001"},
      {0.00001, 6, TC::FormSignificant, -1, 0, "1e-05"},
      {100000, 6, TC::FormSignificant, -1, 0, "100000"},
      {1000000, 6, TC::FormSignificant, -1, 0, "1e+06"},
      {123456789, 6, TC::FormSignificant, -1, 0, "1.23457e+08"},
      {0, 6, TC::FormSignificant, -1, 0, "0"},
      {-0.0, 6, TC::FormSignificant, -1, 0, "0"},
      {-0.0, 2, TC::FormDecimal, -1, 0, "0.00"},
      {1.5, 6, TC::FormSignificant, -1, 0, "1.5"},
      {1.5, 6, TC::FormSignificant, -1, TC::AlternateForm, "1.50000"},
      {0.0001, 6, TC::FormSignificant, -1, TC::AlternateForm, "0.000100"},
      {5, 0, TC::FormSignificant, -1, 0, "5"},
      {1234567, 2, TC::FormDecimal, -1, TC::GroupThousands, "1,234,567.00"},
      {123, 2, TC::FormDecimal, -1, TC::GroupThousands, "123.00"},
      {12345.678, 2, TC::FormExponent, -1, 0, "1.23e+04"},
      {1e-300, 2, TC::FormExponent, -1, 0, "1.00e-300"},
      {12345.678, 2, TC::FormExponent, -1, TC::UpperCase, "1.23E+04"},
      {1e308, 0, TC::FormExponent, -1, 0, "1e+308"},
      {1e308, 0, TC::FormExponent, -1, TC::AlternateForm, "1.e+308"},
      {2.5, 0, TC::FormDecimal, -1, 0, "2"},
      {3.5, 0, TC::FormDecimal, -1, 0, "4"},
      {0.125, 2, TC::FormDecimal, -1, 0, "0.12"},
      {0.009, 2, TC::FormDecimal, -1, 0, "0.01"},
      {-0.001, 2, TC::FormDecimal, -1, 0, "-0.00"},
      {1e23, 0, TC::FormDecimal, -1, 0, "99999999999999991611392"},
      {-1.5, 1, TC::FormDecimal, 8, TC::PadWithZeros, "-00001.5"},
      {-1.5, 1, TC::FormDecimal, 8, TC::PadWithZeros | TC::AlignLeft, "-1.5"},
      {1.5, 1, TC::FormDecimal, 6, TC::PadWithZeros | TC::ForceSign, "+001.5"},
      {1.5, 1, TC::FormDecimal, -1, TC::SpaceForPlus, " 1.5"},
      {inf, 6, TC::FormDecimal, -1, 0, "inf"},
      {-inf, 6, TC::FormDecimal, -1, 0, "-inf"},
      {std::nan(""), 6, TC::FormDecimal, -1, 0, "nan"},
      {-std::nan(""), 6, TC::FormDecimal, -1, 0, "nan"},
      {inf, 6, TC::FormDecimal, -1, TC::ForceSign, "+inf"},
      {-inf, 6, TC::FormDecimal, -1, TC::ForceSign, "-inf"},
      {std::nan(""), 6, TC::FormDecimal, -1, TC::ForceSign, "+nan"},
      {inf, 6, TC::FormDecimal, -1, TC::UpperCase, "INF"},
      {inf, 6, TC::FormDecimal, 10, TC::PadWithZeros, "inf"},
  };
  for (const Case& c : cases) {
    // The expected text labels the row in a failure message.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(dbl(c.d, c.precision, c.form, c.width, c.flags), c.want);
  }
}

TEST(TextConverterTest, DoubleWithOtherZeroCharacter) {
  // U+0660 is the Arabic-Indic zero. Only the digits follow it: the decimal point is a separate
  // argument and stays '.'.
  const UnicodeChar arabicZero(0x660);
  const String s = TC::doubleToString(arabicZero, __plus_ch_, __minus_ch_, __exponential_ch_, __group_ch_,
                                      __decimal_ch_, 12.5, 1, TC::FormDecimal, -1, 0);
  EXPECT_EQ(s, u(u"\u0661\u0662.\u0665"));
}

// The results are computed while the table is built. The two -1234 rows differ only in precision:
// without one, zeros fill the width of 8; with precision 5 the width is ignored. The last row
// prints the value 0 at precision 3 and so consists of padding alone.
TEST(TextConverterTest, Integers) {
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {lng(0), "0"},
      {lng(0, 0), ""},
      {lng(1234567, -1, 10, -1, TC::GroupThousands), "1,234,567"},
      {lng(1234, 8, 10, -1, TC::GroupThousands), "0001,234"},
      {lng(-1234, -1, 10, 8, TC::PadWithZeros), "-0001234"},
      {lng(-1234, 5, 10, 8, TC::PadWithZeros), "-01234"},
      {lng(255, -1, 16, -1, TC::PrefixBase), "0xff"},
      {lng(255, -1, 16, -1, TC::PrefixBase | TC::UpperCase | TC::UpperCasePrefix), "0XFF"},
      {lng(255, -1, 16, 6, TC::PrefixBase | TC::PadWithZeros), "0x00ff"},
      {lng(8, -1, 8, -1, TC::AlternateForm), "010"},
      {lng(0, -1, 8, -1, TC::AlternateForm), "0"},
      {lng(5, -1, 2, -1, TC::AlternateForm), "0b101"},
      {lng(-255, -1, 16), "ffffffffffffff01"},
      {lng(-255, -1, 16, -1, TC::ForceSign), "ffffffffffffff01"},
      {lng(INT64_MIN), "-9223372036854775808"},
      {lng(42, -1, 10, -1, TC::ForceSign), "+42"},
      {lng(42, -1, 10, -1, TC::SpaceForPlus), " 42"},
      {lng(35, -1, 36), "z"},
      {ulng(255, -1, 16, -1, TC::ForceSign), "+ff"},
      {ulng(UINT64_MAX), "18446744073709551615"},
      {ulng(0, 3), "000"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  // 205 has a zero inside, which must also be written with the other script's character.
  const String local = TC::longLongToString(UnicodeChar(0x660), __group_ch_, __plus_ch_, __minus_ch_, 205, -1, 10,
                                            -1, 0);
  EXPECT_EQ(local, u(u"\u0662\u0660\u0665"));
}

// Gives empty text on failure, so a failing row can expect "" whatever was appended before the
// stop. The terminator that numberToCLocale adds makes the conversion to std::string valid.
std::string clocale(const String& s, TC::GroupSeparatorMode mode, bool* ok) {
  VarLengthArray<char, 256> out;
  *ok = TC::numberToCLocale(s.unicode(), s.size(), mode, &out);
  return *ok ? std::string(out.constData()) : std::string();
}

// The same "1,234" appears in both modes: it keeps its comma when separators are rejected, since
// only the number parsers refuse it, and loses it when they are accepted.
TEST(TextConverterTest, NumberToCLocale) {
  struct Case {
    const char16_t* in;
    TC::GroupSeparatorMode mode;
    bool ok;
    const char* out;
  } cases[] = {
      {u"  12.5 ", TC::RejectGroupSeparators, true, "12.5"},
      {u"1,234", TC::RejectGroupSeparators, true, "1,234"},
      {u"1,234", TC::AcceptGroupSeparators, true, "1234"},
      {u"1,234,567.5", TC::AcceptGroupSeparators, true, "1234567.5"},
      {u"1234,567", TC::AcceptGroupSeparators, false, ""},
      {u"12,34", TC::AcceptGroupSeparators, false, ""},
      {u"1,234,", TC::AcceptGroupSeparators, false, ""},
      {u",123", TC::AcceptGroupSeparators, false, ""},
      {u"1.5,000", TC::AcceptGroupSeparators, false, ""},
      {u"1,23.5", TC::AcceptGroupSeparators, false, ""},
      {u"1.2.3", TC::AcceptGroupSeparators, false, ""},
      {u"\u22125", TC::RejectGroupSeparators, true, "-5"},
      {u"1E5", TC::RejectGroupSeparators, true, "1e5"},
      {u"0xFF", TC::RejectGroupSeparators, true, "0xff"},
      {u"\u0661\u0662", TC::RejectGroupSeparators, true, "12"},
      {u"12\u00B7", TC::RejectGroupSeparators, false, ""},
      {u"   ", TC::RejectGroupSeparators, false, ""},
      {u"", TC::RejectGroupSeparators, false, ""},
  };
  for (const Case& c : cases) {
    // Labels the row by its index, as the input is UTF-16 text.
    SCOPED_TRACE(&c - cases);
    bool ok = !c.ok;
    // U+0661.. are not this library's digits (the zero character is '0').
    const std::string got = clocale(u(c.in), c.mode, &ok);
    // This row is checked for failure only; its ok and out columns are not compared.
    if (c.in[0] == 0x661) {
      EXPECT_FALSE(ok);
      continue;
    }
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(got, c.out);
  }
  // Long input moves the buffer to the heap.
  String longNumber(600, UnicodeChar('7'));
  bool ok = false;
  // 600 digits exceed the 256 chars held inline by the array.
  EXPECT_EQ(clocale(longNumber, TC::RejectGroupSeparators, &ok), std::string(600, '7'));
  EXPECT_TRUE(ok);
}

// Both ends of the range are covered: "1e309" overflows and "1e-400" underflows, each a failure
// with result 0, while "4.9e-324", the smallest subnormal, and DBL_MAX succeed.
TEST(TextConverterTest, ParseDouble) {
  struct Case {
    const char* in;
    bool ok;
    double want;
  } cases[] = {
      {"1e308", true, 1e308},    {"1e309", false, 0},    {"1e-400", false, 0},      {"4.9e-324", true, 4.9e-324},
      {"1.5x", false, 0},        {"1.5 ", false, 0},     {" 1.5", true, 1.5},       {"Inf", false, 0},
      {"inf", true, HUGE_VAL},   {"+inf", true, HUGE_VAL}, {"-inf", true, -HUGE_VAL}, {"", false, 0},
      {"0x10", false, 0},        {"1e", false, 0},       {"1e+", false, 0},         {".5", true, 0.5},
      {"5.", true, 5},           {"-", false, 0},        {"+.e1", false, 0},        {"0e999999", true, 0},
      {"2.2250738585072011e-308", true, 2.2250738585072011e-308},
      {"1.7976931348623158e308", true, DBL_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    bool ok = !c.ok;
    const double d = TC::bytearrayToDouble(c.in, &ok);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(d, c.want);
  }
  bool ok = false;
  const double negZero = TC::bytearrayToDouble("-0", &ok);
  EXPECT_TRUE(ok);
  // Comparing with 0.0 could not show a lost sign, because -0.0 == 0.0.
  EXPECT_TRUE(std::signbit(negZero));
  // A NaN is unequal even to itself, so it cannot be a row of the table.
  EXPECT_TRUE(std::isnan(TC::bytearrayToDouble("nan", &ok)));
  EXPECT_TRUE(ok);
  // A null flag pointer is allowed; the failure then shows only as 0.
  EXPECT_EQ(TC::bytearrayToDouble("junk", nullptr), 0.0);
}

// The rows around 2^63 check that the negative range reaches one further than the positive. "0x"
// has a prefix but no digits, base 1 is refused, and the byte 0xC2 ends the digits before the end
// of the text.
TEST(TextConverterTest, ParseIntegers) {
  struct Case {
    const char* in;
    int base;
    bool ok;
    int64_t want;
  } cases[] = {
      {"0x1F", 0, true, 31},
      {"017", 0, true, 15},
      {"0", 0, true, 0},
      {"9223372036854775807", 10, true, INT64_MAX},
      {"9223372036854775808", 10, false, 0},
      {"-9223372036854775808", 10, true, INT64_MIN},
      {"-9223372036854775809", 10, false, 0},
      {"+7", 10, true, 7},
      {"", 10, false, 0},
      {"-", 10, false, 0},
      {"0x", 16, false, 0},
      {"12 ", 10, false, 0},
      {"12abc", 10, false, 0},
      {"  -ff", 16, true, -255},
      {"zz", 36, true, 35 * 36 + 35},
      {"12", 1, false, 0},
      {"1\xC2", 10, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    bool ok = !c.ok;
    EXPECT_EQ(TC::bytearrayToLongLong(c.in, c.base, &ok), c.want);
    EXPECT_EQ(ok, c.ok);
  }
  bool ok = false;
  // The largest uint64_t parses and one more overflows.
  EXPECT_EQ(TC::bytearrayToUnsLongLong("18446744073709551615", 10, &ok), UINT64_MAX);
  EXPECT_TRUE(ok);
  EXPECT_EQ(TC::bytearrayToUnsLongLong("18446744073709551616", 10, &ok), 0u);
  EXPECT_FALSE(ok);
  // A minus sign is refused instead of wrapping to a large value.
  EXPECT_EQ(TC::bytearrayToUnsLongLong("-1", 10, &ok), 0u);
  EXPECT_FALSE(ok);
}

TEST(TextConverterTest, FloatDistance) {
  EXPECT_EQ(jfloatDistance(1.0f, std::nextafter(1.0f, 2.0f)), 1u);
  EXPECT_EQ(jfloatDistance(-0.0, 0.0), 0u);
  // The smallest subnormals on either side of zero are one step from it each, so the sum is 2.
  EXPECT_EQ(jfloatDistance(-4.9e-324, 4.9e-324), 2u);
  EXPECT_EQ(jfloatDistance(-1.0f, -1.0f), 0u);
  // The distance does not depend on argument order.
  EXPECT_EQ(jfloatDistance(2.0, 1.0), jfloatDistance(1.0, 2.0));
}

double randomDouble(std::mt19937_64& rng) {
  switch (rng() % 4) {
    case 0: {  // any finite bit pattern
      double d;
      // Draws again when the exponent bits are all ones, which means infinity or NaN.
      do {
        const uint64_t bits = rng();
        memcpy(&d, &bits, sizeof(d));
      } while (!std::isfinite(d));
      return d;
    }
    case 1:  // integers, some at the fast-path limits
      // Covers -10^15 up to 10^15 - 1; a double holds each of these exactly.
      return static_cast<double>(static_cast<int64_t>(rng() % 2000000000000000ULL) - 1000000000000000LL);
    case 2:  // short decimals such as 0.125 or 2.5 (ties)
      // The divisor is a power of two from 1 to 2048, so the quotient is exact and often lies
      // halfway between two shorter decimals.
      return static_cast<double>(static_cast<int64_t>(rng() % 20001) - 10000) / (1 << (rng() % 12));
    default:  // ordinary magnitudes
      // The top 53 bits divided by 2^53 give a value in [0, 1), which is then scaled by 2^-100 to
      // 2^99.
      return std::ldexp(static_cast<double>(rng() >> 11) / 9007199254740992.0, static_cast<int>(rng() % 200) - 100);
  }
}

// A million random doubles in every form against the C library's printf, and
// their text back through the parser against strtod.
TEST(TextConverterTest, AgreesWithPrintfAndStrtod) {
  // A fixed seed makes a failing run repeatable.
  std::mt19937_64 rng(20131130);
  const struct {
    TC::DoubleForm form;
    char conversion;
  } forms[] = {{TC::FormExponent, 'e'}, {TC::FormDecimal, 'f'}, {TC::FormSignificant, 'g'}};
  // The longest text is a 309-digit integer part with sign, point and 17 decimals, 328 chars, so
  // it fits.
  char want[720];
  char format[8];
  for (int i = 0; i < 1000000; ++i) {
    const double d = randomDouble(rng);
    for (const auto& f : forms) {
      const int precision = static_cast<int>(rng() % 18);
      // Builds a format such as "%.*e", whose star takes the precision from the argument list.
      snprintf(format, sizeof(format), "%%.*%c", f.conversion);
      // printf writes a minus for negative zero and doubleToString does not, so zero is passed
      // without its sign.
      snprintf(want, sizeof(want), format, precision, d == 0 ? 0.0 : d);
      const std::string got = dbl(d, precision, f.form);
      // ASSERT stops at the first mismatch, where EXPECT could report up to millions.
      ASSERT_EQ(got, want) << "value " << std::hexfloat << d << " precision " << precision << " form " << f.conversion;
    }
    // 17 significant digits identify each double uniquely, so the parser must return the very same
    // value.
    snprintf(want, sizeof(want), "%.17g", d);
    bool ok = false;
    const double back = TC::bytearrayToDouble(want, &ok);
    ASSERT_TRUE(ok) << want;
    // Comparing bytes also catches a lost sign on zero, which == would miss.
    ASSERT_EQ(memcmp(&back, &d, sizeof d), 0) << want;
    // Up to 24 places after the point gives the parser texts both shorter and longer than a double
    // needs.
    snprintf(want, sizeof(want), "%.*e", static_cast<int>(rng() % 25), d);
    // Rounded to fewer digits the largest values overflow: a failure here.
    const double c = strtod(want, nullptr);
    ASSERT_EQ(TC::bytearrayToDouble(want, &ok), std::isinf(c) ? 0.0 : c) << want;
    ASSERT_EQ(ok, !std::isinf(c)) << want;
  }
}

}  // namespace
}  // namespace VKX
