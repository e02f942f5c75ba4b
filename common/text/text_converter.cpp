/*
 * Converts numbers to UTF-16 text and number text back to values. For a double, digitsOf yields
 * bare ASCII digits and a point position, and decimalForm or exponentForm lays them out in a Text
 * buffer, to which doubleToString then adds padding, sign and case. Both integer formatters end in
 * integerToString, and exponentForm uses the signed one to write its exponent. In the other
 * direction numberToCLocale reduces text to the ASCII form that the three bytearrayTo... parsers
 * read. The functions share only constants; working state lives on the stack or in the caller's
 * buffers.
 */
#include "common/text/text_converter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/global/vk_assert.h"
#include "common/report/c_locale.h"
#include "common/text/string.h"
#include "common/tools/var_length_array.h"

namespace VKX {

// The extern declarations in the header give these constants external linkage; a namespace-scope
// const would otherwise be private to this file.
const UnicodeChar __zero_ch_('0');
const UnicodeChar __decimal_ch_('.');
const UnicodeChar __group_ch_(',');
const UnicodeChar __minus_ch_('-');
const UnicodeChar __plus_ch_('+');
const UnicodeChar __exponential_ch_('e');
const UnicodeChar __list_ch_(';');
const UnicodeChar __percent_ch_('%');

namespace {

using TC = TextConverter;

// Text under construction: 128 units inline, the heap beyond.
class Text {
 public:
  Text() = default;
  Text(const char16_t* s, size_t n) { append(s, n); }
  // Copying is deleted because p_ may point into the object's own inline_ array or at a block it
  // must free; a memberwise copy would share either one.
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() {
    if (p_ != inline_) free(p_);
  }
  // Keeps the capacity already gained. s must end in a zero unit and must not point into this
  // buffer.
  Text& operator=(const char16_t* s) {
    size_ = 0;
    append(s, std::char_traits<char16_t>::length(s));
    return *this;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char16_t& operator[](size_t i) { return p_[i]; }
  // The units are not zero-terminated, so readers need size() as well.
  const char16_t* data() const { return p_; }
  char16_t* begin() { return p_; }
  char16_t* end() { return p_ + size_; }
  // Grows only, and moves the units, so earlier pointers into the buffer become invalid. A plain
  // realloc would not do, since the first block is the inline array.
  void reserve(size_t n) {
    if (n <= capacity_) return;
    char16_t* q = static_cast<char16_t*>(malloc(n * sizeof(char16_t)));
    VK_CHECK_PTR(q);
    memcpy(q, p_, size_ * sizeof(char16_t));
    if (p_ != inline_) free(p_);
    p_ = q;
    capacity_ = n;
  }
  void push_back(char16_t c) {
    if (size_ == capacity_) reserve(capacity_ * 2);
    p_[size_++] = c;
  }
  void append(const char16_t* s, size_t n) {
    // Doubling keeps repeated appends cheap; the second operand covers a piece larger than that.
    // With 128 units full, appending 300 reserves 428, not 256.
    if (size_ + n > capacity_) reserve(std::max(capacity_ * 2, size_ + n));
    memcpy(p_ + size_, s, n * sizeof(char16_t));
    size_ += n;
  }
  // Opens a gap of n units at pos and fills it with c. pos may equal size_ but not exceed it. The
  // tail overlaps its new place, which is why it is moved with memmove.
  void insert(size_t pos, size_t n, char16_t c) {
    if (size_ + n > capacity_) reserve(std::max(capacity_ * 2, size_ + n));
    memmove(p_ + pos + n, p_ + pos, (size_ - pos) * sizeof(char16_t));
    for (size_t i = 0; i < n; ++i) p_[pos + i] = c;
    size_ += n;
  }
  void insert(size_t pos, const char16_t* s) {
    const size_t n = std::char_traits<char16_t>::length(s);
    if (size_ + n > capacity_) reserve(std::max(capacity_ * 2, size_ + n));
    memmove(p_ + pos + n, p_ + pos, (size_ - pos) * sizeof(char16_t));
    memcpy(p_ + pos, s, n * sizeof(char16_t));
    size_ += n;
  }

 private:
  // Left uninitialized: only the first size_ units of the buffer hold text.
  char16_t inline_[128];
  char16_t* p_ = inline_;
  size_t size_ = 0;
  size_t capacity_ = 128;
};

// Says what precision counts when zeros are added back: places after the point, digits in total,
// or nothing, which leaves the stripped digits as they are.
enum PrecisionMode { PadDecimals = 1, PadSignificant = 2, NoPadding = 3 };

// The cast relies on UnicodeChar being exactly one 16-bit unit wide.
String toString(const Text& t) {
  return String(reinterpret_cast<const UnicodeChar*>(t.data()), static_cast<ssize>(t.size()));
}

void toUpper(Text* t) {
  for (char16_t& c : *t) c = static_cast<char16_t>(UnicodeChar::toUpper(static_cast<unsigned int>(c)));
}

// Correctly rounded decimal digits of |d| (d finite, not zero): mode 2 gives
// max(1, ndigits) significant digits, mode 3 the digits up to ndigits places
// after the point. Trailing zeros stripped, never empty; value = 0.digits x 10^decpt.
// std::to_chars with a precision is exact, rounds half to even and never
// looks at the process locale (printf would write the user's decimal point).
// Writes the digits into out (room for ndigits + 330 chars) and returns their count.
int digitsOf(double d, int mode, int ndigits, int* decpt, char* out) {
  // The sign is dropped here; doubleToString takes it from the original value.
  d = std::fabs(d);
  int n;
  if (mode == 2) {
    // Scientific form needs at least one digit, so a precision of 0 in the significant form counts
    // as 1.
    const int significant = ndigits < 1 ? 1 : ndigits;
    // d.ddd...e+XXX
    char* const last = std::to_chars(out, out + significant + 16, d, std::chars_format::scientific,
                                     significant - 1).ptr;
    // Scientific output contains an 'e' for each finite value, so the search cannot come back
    // empty.
    char* e = static_cast<char*>(memchr(out, 'e', static_cast<size_t>(last - out)));
    const bool negativeExponent = e[1] == '-';
    int exponent = 0;
    // Starts after the 'e' and the sign. 12345.678 at three digits reads "1.23e+04": exponent 4,
    // decpt 5, digits "123", that is 0.123 x 10^5.
    for (const char* p = e + 2; p < last; ++p) exponent = exponent * 10 + (*p - '0');
    *decpt = (negativeExponent ? -exponent : exponent) + 1;
    n = static_cast<int>(e - out);
    // A single digit is written without a point, so there is nothing to remove.
    if (n > 1) {
      memmove(out + 1, out + 2, static_cast<size_t>(n - 2));  // drop the point
      --n;
    }
  } else {
    // The integer part of a double has at most 309 digits, so 330 extra chars also cover the
    // point.
    n = static_cast<int>(std::to_chars(out, out + ndigits + 330, d, std::chars_format::fixed, ndigits).ptr - out);
    // With ndigits 0 no point is written, and the whole text is the integer part.
    char* point = static_cast<char*>(memchr(out, '.', static_cast<size_t>(n)));
    *decpt = point ? static_cast<int>(point - out) : n;
    if (point) {
      memmove(point, point + 1, static_cast<size_t>(out + n - point - 1));
      --n;
    }
    // Leading zeros move into decpt. 0.009 at two places is "0.01", then "001" with decpt 1;
    // dropping two zeros leaves "1" with decpt -1.
    int lead = 0;
    while (lead < n && out[lead] == '0') ++lead;
    if (lead) {
      memmove(out, out + lead, static_cast<size_t>(n - lead));
      n -= lead;
      *decpt -= lead;
    }
  }
  while (n > 0 && out[n - 1] == '0') --n;
  // The value rounded to zero, such as 0.001 at two places. A lone '0' with decpt 1 is the same
  // form doubleToString uses for a true zero, so the layout functions need no special case.
  if (n == 0) {
    out[0] = '0';
    n = 1;
    *decpt = 1;
  }
  return n;
}

void exponentForm(UnicodeChar zero, UnicodeChar decimal, UnicodeChar exponential, UnicodeChar group,
                  UnicodeChar plus, UnicodeChar minus, Text* digits, int decpt, int precision, PrecisionMode pm,
                  bool alwaysShowDecpt) {
  // One digit stands before the point here, while decpt counts from a point in front of all
  // digits; hence the difference of one.
  const int exp = decpt - 1;
  // Padding comes before the point is inserted, because size() must count digits only at this
  // stage.
  if (pm == PadDecimals) {
    while (static_cast<int>(digits->size()) < precision + 1) digits->push_back(zero.ucs);
  } else if (pm == PadSignificant) {
    while (static_cast<int>(digits->size()) < precision) digits->push_back(zero.ucs);
  }
  if (alwaysShowDecpt || digits->size() > 1) digits->insert(1, 1, decimal.ucs);
  digits->push_back(exponential.ucs);
  // Precision 2 gives at least two exponent digits and ForceSign writes the plus, so -5 becomes
  // "-05" and 308 becomes "+308". Grouping is not requested, so group goes unused.
  const String e = TC::longLongToString(zero, group, plus, minus, exp, 2, 10, -1, TC::ForceSign);
  digits->append(reinterpret_cast<const char16_t*>(e.unicode()), static_cast<size_t>(e.size()));
}

void decimalForm(UnicodeChar zero, UnicodeChar decimal, UnicodeChar group, Text* digits, int decpt,
                 int precision, PrecisionMode pm, bool alwaysShowDecpt, bool thousandsGroup) {
  // A negative decpt means zeros between the point and the first digit: "1" with decpt -1 becomes
  // "01" with decpt 0. Otherwise zeros that digitsOf stripped from the integer part are put back,
  // so 1000000 grows from "1" to seven digits.
  if (decpt < 0) {
    digits->insert(0, static_cast<size_t>(-decpt), zero.ucs);
    decpt = 0;
  } else {
    while (static_cast<int>(digits->size()) < decpt) digits->push_back(zero.ucs);
  }
  if (pm == PadDecimals) {
    while (static_cast<int>(digits->size()) - decpt < precision) digits->push_back(zero.ucs);
  } else if (pm == PadSignificant) {
    while (static_cast<int>(digits->size()) < precision) digits->push_back(zero.ucs);
  }
  // decpt is an index into the digits, so the point goes in before separators shift what lies to
  // its right.
  if (alwaysShowDecpt || decpt < static_cast<int>(digits->size())) digits->insert(decpt, 1, decimal.ucs);
  if (thousandsGroup) {
    // Works from right to left so that an insertion does not move the positions still to come.
    // 1234567 gets separators at index 4, then 1.
    for (int i = decpt - 3; i > 0; i -= 3) digits->insert(i, 1, group.ucs);
  }
  // Comes last, since a leading zero would shift the index used for the point: ".01" becomes
  // "0.01".
  if (decpt == 0) digits->insert(0, 1, zero.ucs);
}

// Digits of v, most significant first, into the end of buf; returns the count.
int integerDigits(uint64_t v, int base, UnicodeChar zero, unsigned short* bufEnd) {
  // Entry k holds the two digits of k, at offset 2k, including a leading zero. The callers see no
  // digits at all for v = 0 and must write a zero themselves where one is wanted.
  static const char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  unsigned short* p = bufEnd;
  if (base == 10) {
    // Two digits per (constant) division.
    while (v >= 100) {
      // For 205 the remainder 5 selects "05", which keeps the inner zero, and 2 is left for the
      // last step.
      const unsigned pair = static_cast<unsigned>(v % 100) * 2;
      v /= 100;
      *--p = static_cast<unsigned short>(kPairs[pair + 1]);
      *--p = static_cast<unsigned short>(kPairs[pair]);
    }
    if (v >= 10) {
      const unsigned pair = static_cast<unsigned>(v) * 2;
      *--p = static_cast<unsigned short>(kPairs[pair + 1]);
      *--p = static_cast<unsigned short>(kPairs[pair]);
    } else if (v > 0) {
      *--p = static_cast<unsigned short>('0' + v);
    }
    const int n = static_cast<int>(bufEnd - p);
    // The digits of the other script must be ten consecutive code units starting at zero.
    if (zero.ucs != '0') {
      for (unsigned short* q = p; q != bufEnd; ++q) *q = static_cast<unsigned short>(*q - '0' + zero.ucs);
    }
    return n;
  }
  // Bases other than 10 use ASCII digits whatever zero is, with lower-case letters;
  // integerToString changes the case later.
  while (v != 0) {
    const unsigned d = static_cast<unsigned>(v % static_cast<unsigned>(base));
    v /= static_cast<unsigned>(base);
    *--p = static_cast<unsigned short>(d < 10 ? '0' + d : 'a' + d - 10);
  }
  return static_cast<int>(bufEnd - p);
}

// Digits exist only in bases 2..36 (0 would divide by zero, 1 never ends);
// any other base writes the decimal text.
int usableBase(int base) { return base >= 2 && base <= 36 ? base : 10; }

// Shared body of the two integer formatters.
String integerToString(UnicodeChar zero, UnicodeChar group, UnicodeChar plus, UnicodeChar minus, uint64_t magnitude,
                       bool negative, int precision, int base, int width, unsigned flags) {
  // Base 2 is the longest case with 64 digits, which leaves room in front for the sign.
  unsigned short buf[66];
  const int n = integerDigits(magnitude, base, zero, buf + 66);
  // width needs no look here, because it takes effect only together with PadWithZeros.
  if (flags == 0 && precision == -1) {
    // The common case: digits and sign only, built in place once.
    if (n == 0) return String(UnicodeChar(base == 10 ? zero.ucs : static_cast<unsigned short>('0')));
    int start = 66 - n;
    if (negative) buf[--start] = minus.ucs;
    return String(reinterpret_cast<const UnicodeChar*>(buf + start), 66 - start);
  }
  Text num(reinterpret_cast<const char16_t*>(buf + 66 - n), static_cast<size_t>(n));
  if ((flags & TC::GroupThousands) && base == 10) {
    // Grouping precedes precision padding, so added zeros are not grouped and separators count
    // toward the length: 1234 at precision 8 gives "0001,234".
    for (int i = static_cast<int>(num.size()) - 3; i > 0; i -= 3) num.insert(static_cast<size_t>(i), 1, group.ucs);
  }
  const char16_t zeroDigit = base == 10 ? zero.ucs : u'0';
  // Remembered before the default replaces -1, because an explicit precision turns off
  // PadWithZeros: -1234 with precision 5 and width 8 gives "-01234".
  const bool precisionGiven = precision != -1;
  if (!precisionGiven) precision = 1;
  if (precision > TC::kMaxPrecision) precision = TC::kMaxPrecision;
  // An explicit precision of 0 adds nothing, so the value 0 becomes empty text.
  if (static_cast<int>(num.size()) < precision) num.insert(0, static_cast<size_t>(precision) - num.size(), zeroDigit);
  const bool prefix = (flags & (TC::AlternateForm | TC::PrefixBase)) != 0;
  // The octal prefix is one leading zero, and a zero already in front serves as it: 8 gives "010"
  // but 0 stays "0".
  if (base == 8 && prefix && (num.empty() || num[0] != u'0')) num.insert(0, 1, u'0');
  const bool sign = negative || (flags & (TC::ForceSign | TC::SpaceForPlus));
  if ((flags & TC::PadWithZeros) && !(flags & TC::AlignLeft) && !precisionGiven) {
    // width includes the sign and prefix that are inserted further down. 255 in base 16 with width
    // 6 and a prefix needs 6 - 2 - 2 = 2 zeros, giving "0x00ff".
    int pad = width - static_cast<int>(num.size()) - (sign ? 1 : 0) - ((base == 16 || base == 2) && prefix ? 2 : 0);
    if (pad > 0) num.insert(0, static_cast<size_t>(pad), zeroDigit);
  }
  // Must precede the prefix, whose case has its own flag.
  if (flags & TC::UpperCase) toUpper(&num);
  if (prefix && (base == 16 || base == 2)) {
    const bool upper = flags & TC::UpperCasePrefix;
    num.insert(0, base == 16 ? (upper ? u"0X" : u"0x") : (upper ? u"0B" : u"0b"));
  }
  // The sign goes in last, so it stands before the prefix and the padding. A minus wins over
  // ForceSign, and ForceSign over SpaceForPlus.
  if (negative) {
    num.insert(0, 1, minus.ucs);
  } else if (flags & TC::ForceSign) {
    num.insert(0, 1, plus.ucs);
  } else if (flags & TC::SpaceForPlus) {
    num.insert(0, 1, u' ');
  }
  return toString(num);
}

inline bool isDigitIn(unsigned char c, int base, int* value) {
  int v;
  if (c >= '0' && c <= '9') {
    v = c - '0';
  } else if (c >= 'a' && c <= 'z') {
    v = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'Z') {
    v = c - 'A' + 10;
  } else {
    return false;
  }
  // Letters reach 35, so the base decides here: '9' is no digit in base 8. *value is written only
  // on success.
  if (v >= base) return false;
  *value = v;
  return true;
}

// Reads [space][sign][prefix]digits to the end of text. False on any failure.
bool parseInteger(const char* num, int base, bool* negative, uint64_t limitPositive, uint64_t limitNegative,
                  uint64_t* out) {
  if (num == nullptr || *num == 0) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(num);
  while (isspace(*p)) ++p;
  *negative = false;
  if (*p == '+' || *p == '-') *negative = *p++ == '-';
  // Runs before the digit loop, which divides by base. Base 0 asks for detection from the prefix.
  if (base != 0 && (base < 2 || base > 36)) return false;
  // The prefix does not count as a digit, so "0x" alone fails for want of digits.
  if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (base == 0) {
    // The leading zero is not skipped; it is read as an octal digit, which lets a plain "0"
    // succeed.
    base = *p == '0' ? 8 : 10;
  }
  const uint64_t limit = *negative ? limitNegative : limitPositive;
  uint64_t value = 0;
  bool overflow = false;
  int digits = 0;
  int d;
  for (; *p && *p < 0x80 && isDigitIn(*p, base, &d); ++p, ++digits) {
    if (overflow) continue;  // the remaining digits are still read
    // Tests value * base + d <= limit without computing it, since the product could wrap. With
    // limit 9223372036854775807 and a last digit 8, the bound is 922337203685477579, and the value
    // 922337203685477580 exceeds it.
    if (value > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      overflow = true;
    } else {
      value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
  }
  // The loop stops at the first char that is no digit, so anything but the terminator there, even
  // a space, fails the whole text. *out stays unwritten.
  if (overflow || digits == 0 || *p != 0) return false;
  *out = value;
  return true;
}

}  // namespace

TextConverter::DoubleForm TextConverter::doubleFormOf(char format, unsigned* flags) {
  // The flag is added to those already set and is not cleared for a lower-case letter.
  if (format >= 'A' && format <= 'Z') *flags |= UpperCase;
  // Setting bit 0x20 folds ASCII upper-case letters to lower case.
  switch (format | 0x20) {
    case 'e':
      return FormExponent;
    case 'g':
      return FormSignificant;
    default:
      return FormDecimal;
  }
}

String TextConverter::doubleToString(UnicodeChar zero, UnicodeChar plus, UnicodeChar minus, UnicodeChar exponential,
                                     UnicodeChar group, UnicodeChar decimal, double d, int precision,
                                     DoubleForm form, int width, unsigned flags) {
  // The default is tested first; the next line would turn -1 into 0.
  if (precision == -1) precision = 6;
  if (precision < 0) precision = 0;  // outside the contract; keep it harmless
  if (precision > kMaxPrecision) precision = kMaxPrecision;
  Text num;
  bool negative = false;
  if (std::isinf(d)) {
    num = u"inf";
    // The minus is written here and negative stays false, so the sign code at the end must skip
    // this value. The sign bit of a NaN is ignored.
    if (d < 0) num.insert(0, 1, minus.ucs);
  } else if (std::isnan(d)) {
    num = u"nan";
  } else {
    // These initial values spell zero, which digitsOf does not accept.
    int decpt = 1;
    char stackDigits[400];
    char* digits = stackDigits;
    int count = 1;
    stackDigits[0] = '0';
    if (d != 0) {
      const int mode = form == FormDecimal ? 3 : 2;
      // In exponent form precision counts only the digits after the point, so the one before it is
      // added.
      const int ndigits = form == FormExponent ? precision + 1 : precision;
      // The stack array serves up to 70 digits plus the 330 chars of room digitsOf needs.
      if (ndigits + 330 > static_cast<int>(sizeof(stackDigits))) {
        digits = static_cast<char*>(malloc(static_cast<size_t>(ndigits) + 330));
        VK_CHECK_PTR(digits);
      }
      count = digitsOf(d, mode, ndigits, &decpt, digits);
    }
    // A reservation to avoid early growth, not a limit; padding may still enlarge the buffer.
    num.reserve(static_cast<size_t>(count) + 32);
    for (int i = 0; i < count; ++i) num.push_back(static_cast<char16_t>(zero.ucs + (digits[i] - '0')));
    if (digits != stackDigits) free(digits);
    const bool always = flags & AlternateForm;
    const bool thousands = flags & GroupThousands;
    switch (form) {
      case FormExponent:
        exponentForm(zero, decimal, exponential, group, plus, minus, &num, decpt, precision, PadDecimals, always);
        break;
      case FormDecimal:
        decimalForm(zero, decimal, group, &num, decpt, precision, PadDecimals, always, thousands);
        break;
      case FormSignificant: {
        const PrecisionMode mode = always ? PadSignificant : NoPadding;
        // decpt is one more than the printed exponent. At precision 6, 0.0001 (decpt -3) stays
        // decimal and 0.00001 (decpt -4) becomes "1e-05"; 1000000 (decpt 7) becomes "1e+06". The
        // first test matters at precision 0, where it keeps 5 as "5".
        if (decpt == count || (decpt > -4 && decpt <= precision)) {
          decimalForm(zero, decimal, group, &num, decpt, precision, mode, always, thousands);
        } else {
          exponentForm(zero, decimal, exponential, group, plus, minus, &num, decpt, precision, mode, always);
        }
        break;
      }
    }
    // Zero itself gets no minus, but a negative value that rounds to zero keeps it: -0.001 at two
    // places gives "-0.00".
    negative = std::signbit(d) && d != 0;
    if ((flags & PadWithZeros) && !(flags & AlignLeft)) {
      const bool sign = negative || (flags & (ForceSign | SpaceForPlus));
      // The sign takes one column: -1.5 at width 8 needs 8 - 3 - 1 = 4 zeros. Being inside the
      // finite branch, this does not pad "inf" or "nan".
      const int pad = (width == -1 ? 0 : width) - static_cast<int>(num.size()) - (sign ? 1 : 0);
      if (pad > 0) num.insert(0, static_cast<size_t>(pad), zero.ucs);
    }
  }
  if (negative) {
    num.insert(0, 1, minus.ucs);
  } else if (!(std::isinf(d) && d < 0)) {
    if (flags & ForceSign) {
      num.insert(0, 1, plus.ucs);
    } else if (flags & SpaceForPlus) {
      num.insert(0, 1, u' ');
    }
  }
  // Last, so that it covers the exponent letter as well as "inf" and "nan".
  if (flags & UpperCase) toUpper(&num);
  return toString(num);
}

String TextConverter::longLongToString(UnicodeChar zero, UnicodeChar group, UnicodeChar plus, UnicodeChar minus,
                                       int64_t l, int precision, int base, int width, unsigned flags) {
  // Comes first so that an unusable base takes the signed decimal path below.
  base = usableBase(base);
  if (base != 10) {
    // Other bases show the two's complement bits, so -255 in base 16 is "ffffffffffffff01". The
    // sign flags are removed, as there is no sign to show.
    return integerToString(zero, group, plus, minus, static_cast<uint64_t>(l), false, precision, base, width,
                           flags & ~(ForceSign | SpaceForPlus));
  }
  const bool negative = l < 0;
  // Negating in unsigned arithmetic gives 2^63 for INT64_MIN, where -l would overflow.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(l) : static_cast<uint64_t>(l);
  return integerToString(zero, group, plus, minus, magnitude, negative, precision, base, width, flags);
}

String TextConverter::unsLongLongToString(UnicodeChar zero, UnicodeChar group, UnicodeChar plus, uint64_t l,
                                          int precision, int base, int width, unsigned flags) {
  // The minus is a placeholder argument, since negative is false. Unlike the signed formatter, the
  // sign flags hold in each base: 255 in base 16 with ForceSign is "+ff".
  return integerToString(zero, group, plus, UnicodeChar('-'), l, false, precision, usableBase(base), width, flags);
}

bool TextConverter::numberToCLocale(const UnicodeChar* data, ssize len, GroupSeparatorMode mode,
                                    VarLengthArray<char, 256>* result) {
  ssize idx = 0;
  while (idx < len && UnicodeChar::isSpace(data[idx].ucs)) ++idx;
  // Empty or all-blank text fails before anything is appended. The output is appended and not
  // cleared first, so result should arrive empty.
  if (idx == len) return false;
  while (len > idx && UnicodeChar::isSpace(data[len - 1].ucs)) --len;

  const unsigned short zero = __zero_ch_.ucs;
  const unsigned short group = __group_ch_.ucs;
  const unsigned short exponential = __exponential_ch_.ucs;
  const unsigned short exponentialUpper =
      static_cast<unsigned short>(UnicodeChar::toUpper(static_cast<unsigned int>(exponential)));
  ssize firstDigit = -1;
  ssize lastSeparator = -1;
  bool separatorPending = false;
  bool decimalSeen = false;
  bool pointOrExponentSeen = false;
  const ssize start = idx;
  for (; idx < len; ++idx) {
    const unsigned short in = data[idx].ucs;
    char out;
    if (in >= zero && in <= zero + 9) {
      out = static_cast<char>('0' + (in - zero));
    } else if (in >= '0' && in <= '9') {
      out = static_cast<char>(in);
    } else if (in == '+' || in == __plus_ch_.ucs) {
      out = '+';
    } else if (in == __minus_ch_.ucs || in == '-' || in == 0x2212) {
      // 0x2212 is the Unicode minus sign.
      out = '-';
    } else if (in == __decimal_ch_.ucs) {
      out = '.';
    } else if (in == group) {
      out = ',';
    } else if (in == exponential || in == exponentialUpper) {
      out = 'e';
    } else if (in == ' ' && group == 0xA0) {
      out = ',';
    } else if (in == __list_ch_.ucs) {
      out = ';';
    } else if (in == __percent_ch_.ucs) {
      out = '%';
    } else if (in >= 'A' && in <= 'Z') {
      // Remaining ASCII letters pass through in lower case, so prefixes and digits above 9
      // survive: "0xFF" becomes "0xff". Whether they form a number is left to the parsers.
      out = static_cast<char>(in - 'A' + 'a');
    } else if (in >= 'a' && in <= 'z') {
      out = static_cast<char>(in);
    } else {
      // Leaves the loop with idx < len, which makes the final return false; result then holds only
      // the part before this unit.
      break;
    }
    // Positions are relative to start. In the other mode a separator is copied as ',', so this
    // function succeeds and the number parsers stop at it.
    if (mode == AcceptGroupSeparators) {
      const ssize i = idx - start;
      if (out >= '0' && out <= '9' && firstDigit == -1) firstDigit = i;
      if (out == ',') {
        if (pointOrExponentSeen) return false;
        if (lastSeparator == -1) {
          // The first group has one to three digits: in "1234,567" the separator is 4 past the
          // first digit and fails, as does ",123".
          if (firstDigit == -1 || i - firstDigit > 3) return false;
        } else if (i - lastSeparator != 4) {
          return false;
        }
        lastSeparator = i;
        separatorPending = true;
        continue;  // separators are not written
      }
      if (out == '.' || out == 'e') {
        if (out == '.') {
          if (decimalSeen) return false;
          decimalSeen = true;
        }
        // The point or exponent closes the last group, which must be full: in "1,23.5" the
        // distance is 3, not 4.
        if (separatorPending) {
          if (i - lastSeparator != 4) return false;
          separatorPending = false;
        }
        pointOrExponentSeen = true;
      }
    }
    result->append(out);
  }
  // Without a point or exponent the end of the text closes the last group, so "1,234," and "12,34"
  // fail here.
  if (mode == AcceptGroupSeparators && idx == len) {
    const ssize end = len - start;
    if (lastSeparator == end - 1) return false;
    if (separatorPending && end - lastSeparator != 4) return false;
  }
  result->append('\0');
  return idx == len;
}

double TextConverter::bytearrayToDouble(const char* num, bool* ok) {
  if (ok) *ok = true;
  auto fail = [ok]() {
    if (ok) *ok = false;
    return 0.0;
  };
  if (num == nullptr || *num == 0) return fail();
  // These words must match exactly, in lower case and without surrounding space; "Inf" goes on to
  // the digit scan and fails.
  if (strcmp(num, "nan") == 0) return std::nan("");
  if (strcmp(num, "+inf") == 0 || strcmp(num, "inf") == 0) return HUGE_VAL;
  if (strcmp(num, "-inf") == 0) return -HUGE_VAL;

  // Strict decimal form only: no hexadecimal, no words, nothing after it.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(num);
  while (isspace(*p)) ++p;
  const unsigned char* start = p;
  if (*p == '+' || *p == '-') ++p;
  int digits = 0;
  bool nonZero = false;
  // nonZero records whether the mantissa has a digit other than 0, so that underflow can be told
  // from a written zero later.
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) nonZero |= *p != '0';
  if (*p == '.') {
    for (++p; *p >= '0' && *p <= '9'; ++p, ++digits) nonZero |= *p != '0';
  }
  if (digits == 0) return fail();
  // An exponent is consumed only if digits follow; for "1e+" p stays at the 'e' and the end test
  // fails.
  if (*p == 'e' || *p == 'E') {
    const unsigned char* e = p + 1;
    if (*e == '+' || *e == '-') ++e;
    if (*e >= '0' && *e <= '9') {
      while (*e >= '0' && *e <= '9') ++e;
      p = e;
    }
  }
  if (*p != 0) return fail();
  // The scan has already checked the whole form, so no end pointer is needed, and the explicit
  // locale keeps the process locale from choosing the decimal point.
  const double d = strtod_l(reinterpret_cast<const char*>(start), nullptr, vk_c_locale());
  if (std::isinf(d)) return fail();
  // Underflow counts as failure: "1e-400" fails, while "0e999999" is a real zero.
  if (d == 0 && nonZero) return fail();
  return d;
}

int64_t TextConverter::bytearrayToLongLong(const char* num, int base, bool* ok) {
  bool negative;
  uint64_t magnitude;
  // The negative limit is one larger because int64_t reaches -2^63.
  if (!parseInteger(num, base, &negative, INT64_MAX, static_cast<uint64_t>(INT64_MAX) + 1, &magnitude)) {
    if (ok) *ok = false;
    return 0;
  }
  if (ok) *ok = true;
  // Negated as unsigned, so the magnitude 2^63 becomes INT64_MIN without signed overflow.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

uint64_t TextConverter::bytearrayToUnsLongLong(const char* num, int base, bool* ok) {
  bool negative;
  uint64_t value;
  // A minus sign fails whatever digits follow, even in "-0".
  if (!parseInteger(num, base, &negative, UINT64_MAX, 0, &value) || negative) {
    if (ok) *ok = false;
    return 0;
  }
  if (ok) *ok = true;
  return value;
}

uint32_t jfloatDistance(float a, float b) {
  if (a == b) return 0;
  // Across zero the two distances to zero are added. The recursion ends there, since neither call
  // has a negative argument.
  if ((a < 0) != (b < 0)) return jfloatDistance(0.0f, std::fabs(a)) + jfloatDistance(0.0f, std::fabs(b));
  a = std::fabs(a);
  b = std::fabs(b);
  uint32_t ia, ib;
  // For non-negative IEEE values the bit patterns, read as integers, rise in the same order as the
  // values, so their difference counts the steps.
  memcpy(&ia, &a, 4);
  memcpy(&ib, &b, 4);
  if (a == 0) return ib;
  if (b == 0) return ia;
  return ia > ib ? ia - ib : ib - ia;
}

// The same method on 64-bit patterns.
uint64_t jfloatDistance(double a, double b) {
  if (a == b) return 0;
  if ((a < 0) != (b < 0)) return jfloatDistance(0.0, std::fabs(a)) + jfloatDistance(0.0, std::fabs(b));
  a = std::fabs(a);
  b = std::fabs(b);
  uint64_t ia, ib;
  memcpy(&ia, &a, 8);
  memcpy(&ib, &b, 8);
  if (a == 0) return ib;
  if (b == 0) return ia;
  return ia > ib ? ia - ib : ib - ia;
}

}  // namespace VKX
