// VKX::TextConverter: the converter state of the text codecs (text_codec.h)
// and the number-to-text and text-to-number conversions of the library.
//
// All conversions are static and may run on any thread at once. Number text
// uses the characters the caller passes (the library's C-locale characters);
// there is no locale-dependent formatting. Parsers report failure only through
// the optional ok flag and a 0 result; nothing throws.
#ifndef COMMON_TEXT_TEXT_CONVERTER_H_
#define COMMON_TEXT_TEXT_CONVERTER_H_

#include <cstdint>

#include "common/global/global_types.h"
#include "common/text/unicode_char.h"

namespace VKX {

class String;
template <typename T, int Prealloc>
class VarLengthArray;

// Byte order of the UTF-16 and UTF-32 codecs: 0 detect, 1 big, 2 little.
enum DataEndianness { DetectEndianness = 0, BigEndianness = 1, LittleEndianness = 2 };

// The C-locale number characters, fixed at library start.
extern const UnicodeChar __zero_ch_;
extern const UnicodeChar __decimal_ch_;
extern const UnicodeChar __group_ch_;
extern const UnicodeChar __minus_ch_;
extern const UnicodeChar __plus_ch_;
extern const UnicodeChar __exponential_ch_;
extern const UnicodeChar __list_ch_;
extern const UnicodeChar __percent_ch_;

class TextConverter {
 public:
  // Carried between calls that feed one stream in pieces; start all zero.
  struct ConverterState {
    enum Flag : uint32_t { HeaderDone = 0x1, InvalidToNull = 0x80000000u };
    uint32_t flags = 0;
    int32_t remainingCount = 0;  // carried bytes or units
    int32_t invalidCount = 0;    // replacements produced (UTF-8 codecs)
    uint32_t stateData[2] = {0, 0};
  };

  enum NumberOption : unsigned {
    AlternateForm = 0x001,
    PadWithZeros = 0x002,
    AlignLeft = 0x004,
    SpaceForPlus = 0x008,
    ForceSign = 0x010,
    GroupThousands = 0x020,
    UpperCase = 0x040,
    PrefixBase = 0x080,
    UpperCasePrefix = 0x100,
  };
  enum DoubleForm { FormExponent = 0, FormDecimal = 1, FormSignificant = 2 };
  enum GroupSeparatorMode { RejectGroupSeparators = 0, AcceptGroupSeparators = 1 };

  // Form of a printf-style format letter ('e', 'f', 'g'; anything else is
  // decimal); an upper-case letter adds UpperCase to *flags.
  static DoubleForm doubleFormOf(char format, unsigned* flags);
  // The largest precision the formatters write; a larger one counts as this.
  // A double's exact expansion never needs more (at most 1,074 decimals or
  // 767 significant digits): beyond it only padding zeros would follow.
  static constexpr int kMaxPrecision = 10000;

  // precision -1: 6 digits (above kMaxPrecision: kMaxPrecision); width -1: none.
  static String doubleToString(UnicodeChar zero, UnicodeChar plus, UnicodeChar minus, UnicodeChar exponent,
                               UnicodeChar group, UnicodeChar decimal, double d, int precision, DoubleForm form,
                               int width, unsigned flags);
  // precision -1: none (at least one digit; above kMaxPrecision:
  // kMaxPrecision); base 2..36 (any other base gives the decimal text).
  static String longLongToString(UnicodeChar zero, UnicodeChar group, UnicodeChar plus, UnicodeChar minus,
                                 int64_t l, int precision, int base, int width, unsigned flags);
  static String unsLongLongToString(UnicodeChar zero, UnicodeChar group, UnicodeChar plus, uint64_t l,
                                    int precision, int base, int width, unsigned flags);

  // Trims white space and maps the number characters to ASCII into result
  // (NUL-terminated). False when a unit could not be converted.
  static bool numberToCLocale(const UnicodeChar* data, ssize len, GroupSeparatorMode mode,
                              VarLengthArray<char, 256>* result);
  // Parsers of NUL-terminated C-locale text.
  static double bytearrayToDouble(const char* num, bool* ok);
  static int64_t bytearrayToLongLong(const char* num, int base, bool* ok);
  static uint64_t bytearrayToUnsLongLong(const char* num, int base, bool* ok);
};

// Distance between two finite values in representable steps.
uint32_t jfloatDistance(float a, float b);
uint64_t jfloatDistance(double a, double b);

}  // namespace VKX

#endif  // COMMON_TEXT_TEXT_CONVERTER_H_
