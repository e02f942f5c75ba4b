// VKX::UnicodeChar: one UTF-16 code unit, with static queries that answer the
// Unicode 6.3.0 properties of a whole code point (common/unicode tables).
//
// Every query is a constant-time table walk without allocation, except
// decomposition(), which returns a new String. Code points above U+10FFFF get
// the documented out-of-range answers. Thread-safe: the tables are constant.
#ifndef COMMON_TEXT_UNICODE_CHAR_H_
#define COMMON_TEXT_UNICODE_CHAR_H_

#include "common/unicode/unicode_tables.h"

namespace VKX {

class String;

// 1 is case-sensitive; any other value (0) case-insensitive, which compares
// simple case foldings.
enum CaseSensitivity { CaseInsensitive = 0, CaseSensitive = 1 };

class UnicodeChar {
 public:
  enum SpecialCharacter : unsigned short {
    Null = 0x0000,
    ReplacementCharacter = 0xFFFD,
    ByteOrderMark = 0xFEFF,
    ByteOrderSwapped = 0xFFFE,
  };
  static constexpr unsigned int kLastValidCodePoint = 0x10FFFF;

  // General category, numbered as the classification masks expect.
  enum Category {
    Cat_Mn, Cat_Mc, Cat_Me, Cat_Nd, Cat_Nl, Cat_No, Cat_Zs, Cat_Zl, Cat_Zp, Cat_Cc,
    Cat_Cf, Cat_Cs, Cat_Co, Cat_Cn, Cat_Lu, Cat_Ll, Cat_Lt, Cat_Lm, Cat_Lo, Cat_Pc,
    Cat_Pd, Cat_Ps, Cat_Pe, Cat_Pi, Cat_Pf, Cat_Po, Cat_Sm, Cat_Sc, Cat_Sk, Cat_So
  };
  enum Direction {
    Dir_L, Dir_R, Dir_EN, Dir_ES, Dir_ET, Dir_AN, Dir_CS, Dir_B, Dir_S, Dir_WS, Dir_ON,
    Dir_LRE, Dir_LRO, Dir_AL, Dir_RLE, Dir_RLO, Dir_PDF, Dir_NSM, Dir_BN, Dir_LRI,
    Dir_RLI, Dir_FSI, Dir_PDI
  };
  enum JoiningType {
    Joining_None, Joining_Causing, Joining_Dual, Joining_Right, Joining_Left, Joining_Transparent
  };
  enum DecompositionType {
    NoDecomposition, Canonical, Font, NoBreak, Initial, Medial, Final, Isolated, Circle,
    Super, Sub, Vertical, Wide, Narrow, Small, Square, Compat, Fraction
  };
  enum UnicodeVersion {
    Unicode_Unassigned, Unicode_1_1, Unicode_2_0, Unicode_2_1_2, Unicode_3_0, Unicode_3_1,
    Unicode_3_2, Unicode_4_0, Unicode_4_1, Unicode_5_0, Unicode_5_1, Unicode_5_2,
    Unicode_6_0, Unicode_6_1, Unicode_6_2, Unicode_6_3
  };
  // Script numbers 0 (Unknown) to 102 (Takri), in the order of the tables.
  enum Script { Script_Unknown = 0, Script_Inherited = 1, Script_Common = 2, Script_Latin = 3 };

  constexpr UnicodeChar() noexcept : ucs(0) {}
  constexpr UnicodeChar(unsigned short u) noexcept : ucs(u) {}  // NOLINT: implicit by design
  constexpr UnicodeChar(char16_t u) noexcept : ucs(u) {}        // NOLINT
  constexpr UnicodeChar(char c) noexcept : ucs(static_cast<unsigned char>(c)) {}  // NOLINT: Latin-1
  constexpr explicit UnicodeChar(int u) noexcept : ucs(static_cast<unsigned short>(u)) {}
  constexpr explicit UnicodeChar(unsigned int u) noexcept : ucs(static_cast<unsigned short>(u)) {}

  constexpr unsigned short unicode() const noexcept { return ucs; }
  constexpr bool isNull() const noexcept { return ucs == 0; }
  constexpr bool isHighSurrogate() const noexcept { return isHighSurrogate(ucs); }
  constexpr bool isLowSurrogate() const noexcept { return isLowSurrogate(ucs); }
  constexpr bool isSurrogate() const noexcept { return isSurrogate(ucs); }
  bool isSpace() const noexcept { return isSpace(ucs); }
  bool isLetter() const noexcept { return isLetter(ucs); }
  bool isNumber() const noexcept { return isNumber(ucs); }
  bool isLetterOrNumber() const noexcept { return isLetterOrNumber(ucs); }
  bool isPrint() const noexcept { return isPrint(ucs); }
  int digitValue() const noexcept { return digitValue(ucs); }
  UnicodeChar toLower() const noexcept { return UnicodeChar(toLower(static_cast<unsigned int>(ucs))); }
  UnicodeChar toUpper() const noexcept { return UnicodeChar(toUpper(static_cast<unsigned int>(ucs))); }
  UnicodeChar toCaseFolded() const noexcept { return UnicodeChar(toCaseFolded(static_cast<unsigned int>(ucs))); }
  String decomposition() const;

  // Surrogate arithmetic.
  static constexpr bool isHighSurrogate(unsigned int u) noexcept { return (u & 0xFFFFFC00) == 0xD800; }
  static constexpr bool isLowSurrogate(unsigned int u) noexcept { return (u & 0xFFFFFC00) == 0xDC00; }
  static constexpr bool isSurrogate(unsigned int u) noexcept { return u - 0xD800u < 2048u; }
  static constexpr bool requiresSurrogates(unsigned int ucs4) noexcept { return ucs4 >= 0x10000; }
  static constexpr unsigned int surrogateToUcs4(unsigned short high, unsigned short low) noexcept {
    return (static_cast<unsigned int>(high) << 10) + low - 0x35FDC00;
  }
  static constexpr unsigned short highSurrogate(unsigned int ucs4) noexcept {
    return static_cast<unsigned short>((ucs4 >> 10) + 0xD7C0);
  }
  static constexpr unsigned short lowSurrogate(unsigned int ucs4) noexcept {
    return static_cast<unsigned short>(ucs4 % 0x400 + 0xDC00);
  }

  // Property queries on a code point.
  static Category category(unsigned int ucs4) noexcept;
  static Direction direction(unsigned int ucs4) noexcept;
  static JoiningType joiningType(unsigned int ucs4) noexcept;
  static unsigned char combiningClass(unsigned int ucs4) noexcept;
  static int digitValue(unsigned int ucs4) noexcept;
  static bool hasMirrored(unsigned int ucs4) noexcept;
  static unsigned int mirroredChar(unsigned int ucs4) noexcept;
  static Script script(unsigned int ucs4) noexcept;
  static UnicodeVersion unicodeVersion(unsigned int ucs4) noexcept;
  // The version the case and property rules follow (6.2), not the data's 6.3.
  static UnicodeVersion currentUnicodeVersion() noexcept { return Unicode_6_2; }

  static bool isPrint(unsigned int ucs4) noexcept;
  static bool isMark(unsigned int ucs4) noexcept;
  static bool isPunct(unsigned int ucs4) noexcept;
  static bool isSymbol(unsigned int ucs4) noexcept;
  static bool isSpace(unsigned int ucs4) noexcept {
    if (ucs4 < 128) return ucs4 == 0x20 || (ucs4 >= 0x09 && ucs4 <= 0x0D);
    if (ucs4 == 0x85 || ucs4 == 0xA0) return true;
    return isSpace_helper(ucs4);
  }
  static bool isLetter(unsigned int ucs4) noexcept {
    if (ucs4 < 128) return ((ucs4 | 0x20) - 'a') < 26u;
    return isLetter_helper(ucs4);
  }
  static bool isNumber(unsigned int ucs4) noexcept {
    if (ucs4 < 128) return ucs4 - '0' < 10u;
    return isNumber_helper(ucs4);
  }
  static bool isLetterOrNumber(unsigned int ucs4) noexcept {
    if (ucs4 < 128) return ((ucs4 | 0x20) - 'a') < 26u || ucs4 - '0' < 10u;
    return isLetterOrNumber_helper(ucs4);
  }
  static bool isSpace_helper(unsigned int ucs4) noexcept;
  static bool isLetter_helper(unsigned int ucs4) noexcept;
  static bool isNumber_helper(unsigned int ucs4) noexcept;
  static bool isLetterOrNumber_helper(unsigned int ucs4) noexcept;

  // One-character case mappings; multi-character mappings leave ucs4 as is.
  static unsigned int toLower(unsigned int ucs4) noexcept;
  static unsigned int toUpper(unsigned int ucs4) noexcept;
  static unsigned int toTitleCase(unsigned int ucs4) noexcept;
  static unsigned int toCaseFolded(unsigned int ucs4) noexcept;

  static DecompositionType decompositionTag(unsigned int ucs4) noexcept;
  // Null string when ucs4 has no decomposition.
  static String decomposition(unsigned int ucs4);

  unsigned short ucs;
};

static_assert(sizeof(UnicodeChar) == 2, "one UTF-16 unit");

constexpr bool operator==(UnicodeChar a, UnicodeChar b) noexcept { return a.ucs == b.ucs; }
constexpr bool operator!=(UnicodeChar a, UnicodeChar b) noexcept { return a.ucs != b.ucs; }
constexpr bool operator<(UnicodeChar a, UnicodeChar b) noexcept { return a.ucs < b.ucs; }

namespace privt {

// Simple case folding of one unit.
inline unsigned short foldCase(unsigned short u) noexcept {
  return static_cast<unsigned short>(UnicodeChar::toCaseFolded(static_cast<unsigned int>(u)));
}

// Folded code point of the unit at ch within [start, ...): a low surrogate
// right after a high surrogate is folded together with it. Returns the unit
// form: the folded low surrogate for a pair, the folded unit otherwise.
inline unsigned short foldCase(const unsigned short* ch, const unsigned short* start) noexcept {
  unsigned int c = *ch;
  if (UnicodeChar::isLowSurrogate(c) && ch > start && UnicodeChar::isHighSurrogate(ch[-1])) {
    c = UnicodeChar::surrogateToUcs4(ch[-1], static_cast<unsigned short>(c));
    return UnicodeChar::lowSurrogate(UnicodeChar::toCaseFolded(c));
  }
  if (UnicodeChar::isHighSurrogate(c)) {
    // Folded together with the low surrogate that follows, when there is one.
    return static_cast<unsigned short>(c);
  }
  return foldCase(static_cast<unsigned short>(c));
}

}  // namespace privt
}  // namespace VKX

#endif  // COMMON_TEXT_UNICODE_CHAR_H_
