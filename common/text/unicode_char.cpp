/*
 * Looks up the properties of a code point in constant tables. Queries that read a Properties
 * record first test the code point against kLastValidCodePoint and give a fixed answer above it,
 * so properties() is asked only about valid code points. The class tests turn the category into a
 * bit and match it with a mask, and the case mappings share caseMapped(). Decompositions take
 * another path: Hangul syllables are computed, and the rest come from decompositionEntry().
 */
#include "common/text/unicode_char.h"

#include <cstring>

#include "common/text/string.h"

namespace VKX {

namespace {

using UnicodeTables::Properties;
using UnicodeTables::properties;

// The range test must come first, as it guards the table lookup. Categories run from 0 to 29, so
// each has its own bit in a 32-bit mask: Cat_Nd is 3 and matches 0x8.
inline bool inCategoryMask(unsigned int ucs4, unsigned int mask) {
  return ucs4 <= UnicodeChar::kLastValidCodePoint && ((1u << properties(ucs4)->category) & mask) != 0;
}

// Mapped code point of a one-character case mapping; ucs4 for multi-character ones.
inline unsigned int caseMapped(unsigned int ucs4, int diff, bool special) {
  // A negative diff works through unsigned wraparound: 0x61 plus -32 gives 0x41.
  if (!special) return ucs4 + diff;
  // For special mappings diff is an index into specialCaseMap, not a distance. The entry holds a
  // unit count followed by the units.
  const unsigned short* entry = UnicodeTables::specialCaseMap + diff;
  return entry[0] == 1 ? entry[1] : ucs4;
}

// The syllables are contiguous, 19 * 21 * 28 = 11172 of them, from U+AC00 to U+D7A3.
constexpr unsigned int kHangulBase = 0xAC00;
constexpr unsigned int kHangulCount = 11172;

}  // namespace

UnicodeChar::Category UnicodeChar::category(unsigned int ucs4) noexcept {
  return ucs4 > kLastValidCodePoint ? Cat_Cn : static_cast<Category>(properties(ucs4)->category);
}

UnicodeChar::Direction UnicodeChar::direction(unsigned int ucs4) noexcept {
  return ucs4 > kLastValidCodePoint ? Dir_L : static_cast<Direction>(properties(ucs4)->direction);
}

UnicodeChar::JoiningType UnicodeChar::joiningType(unsigned int ucs4) noexcept {
  return ucs4 > kLastValidCodePoint ? Joining_None : static_cast<JoiningType>(properties(ucs4)->joining);
}

unsigned char UnicodeChar::combiningClass(unsigned int ucs4) noexcept {
  return ucs4 > kLastValidCodePoint ? 0 : properties(ucs4)->combiningClass;
}

int UnicodeChar::digitValue(unsigned int ucs4) noexcept {
  return ucs4 > kLastValidCodePoint ? -1 : properties(ucs4)->digitValue;
}

bool UnicodeChar::hasMirrored(unsigned int ucs4) noexcept {
  // A difference of 0 stands for no mirror, which is also why mirroredChar() can add it
  // unconditionally.
  return ucs4 <= kLastValidCodePoint && properties(ucs4)->mirrorDiff != 0;
}

unsigned int UnicodeChar::mirroredChar(unsigned int ucs4) noexcept {
  return ucs4 > kLastValidCodePoint ? ucs4 : ucs4 + properties(ucs4)->mirrorDiff;
}

UnicodeChar::Script UnicodeChar::script(unsigned int ucs4) noexcept {
  return ucs4 > kLastValidCodePoint ? Script_Unknown : static_cast<Script>(properties(ucs4)->script);
}

UnicodeChar::UnicodeVersion UnicodeChar::unicodeVersion(unsigned int ucs4) noexcept {
  return ucs4 > kLastValidCodePoint ? Unicode_Unassigned
                                    : static_cast<UnicodeVersion>(properties(ucs4)->unicodeVersion);
}

bool UnicodeChar::isPrint(unsigned int ucs4) noexcept {
  // Rejects bits 9 to 13, Cat_Cc to Cat_Cn. The range test stays separate because negating
  // inCategoryMask() would make 0x110000 printable.
  return ucs4 <= kLastValidCodePoint && ((1u << properties(ucs4)->category) & 0x3E00u) == 0;
}
bool UnicodeChar::isMark(unsigned int ucs4) noexcept { return inCategoryMask(ucs4, 0x7u); }
bool UnicodeChar::isPunct(unsigned int ucs4) noexcept { return inCategoryMask(ucs4, 0x3F80000u); }
bool UnicodeChar::isSymbol(unsigned int ucs4) noexcept { return inCategoryMask(ucs4, 0x3C000000u); }
// Covers Cat_Zs, Cat_Zl and Cat_Zp only. Tab and U+0085 are Cat_Cc, so isSpace() has to accept
// them before it calls this.
bool UnicodeChar::isSpace_helper(unsigned int ucs4) noexcept { return inCategoryMask(ucs4, 0x1C0u); }
bool UnicodeChar::isLetter_helper(unsigned int ucs4) noexcept { return inCategoryMask(ucs4, 0x7C000u); }
bool UnicodeChar::isNumber_helper(unsigned int ucs4) noexcept { return inCategoryMask(ucs4, 0x38u); }
// The union of the letter mask 0x7C000 and the number mask 0x38; keep the three in step.
bool UnicodeChar::isLetterOrNumber_helper(unsigned int ucs4) noexcept { return inCategoryMask(ucs4, 0x7C038u); }

unsigned int UnicodeChar::toLower(unsigned int ucs4) noexcept {
  if (ucs4 > kLastValidCodePoint) return ucs4;
  const Properties* p = properties(ucs4);
  return caseMapped(ucs4, p->lowerCaseDiff, p->lowerCaseSpecial);
}

unsigned int UnicodeChar::toUpper(unsigned int ucs4) noexcept {
  if (ucs4 > kLastValidCodePoint) return ucs4;
  const Properties* p = properties(ucs4);
  return caseMapped(ucs4, p->upperCaseDiff, p->upperCaseSpecial);
}

unsigned int UnicodeChar::toTitleCase(unsigned int ucs4) noexcept {
  if (ucs4 > kLastValidCodePoint) return ucs4;
  const Properties* p = properties(ucs4);
  return caseMapped(ucs4, p->titleCaseDiff, p->titleCaseSpecial);
}

unsigned int UnicodeChar::toCaseFolded(unsigned int ucs4) noexcept {
  if (ucs4 > kLastValidCodePoint) return ucs4;
  const Properties* p = properties(ucs4);
  return caseMapped(ucs4, p->caseFoldDiff, p->caseFoldSpecial);
}

UnicodeChar::DecompositionType UnicodeChar::decompositionTag(unsigned int ucs4) noexcept {
  // Below U+AC00 the unsigned subtraction wraps to a huge value, so one comparison checks both
  // ends of the range.
  if (ucs4 - kHangulBase < kHangulCount) return Canonical;
  const unsigned short* entry = UnicodeTables::decompositionEntry(ucs4);
  // The low byte of the header unit is the tag; the high byte is the length that decomposition()
  // reads.
  return entry ? static_cast<DecompositionType>(entry[0] & 0xFF) : NoDecomposition;
}

String UnicodeChar::decomposition(unsigned int ucs4) {
  if (ucs4 - kHangulBase < kHangulCount) {
    // The index splits into lead, vowel and trail, with 588 = 21 * 28. For U+D55C, s is 10588,
    // giving lead 18, vowel 0 and trail 4: U+1112, U+1161, U+11AB.
    const unsigned int s = ucs4 - kHangulBase;
    const bool hasT = s % 28 != 0;
    String result(hasT ? 3 : 2, NoInit);
    UnicodeChar* out = result.data();
    out[0] = UnicodeChar(0x1100 + s / 588);
    out[1] = UnicodeChar(0x1161 + (s % 588) / 28);
    // Trail 0 means no trailing consonant, so the base is one below the first one: trail 1 gives
    // U+11A8.
    if (hasT) out[2] = UnicodeChar(0x11A7 + s % 28);
    return result;
  }
  const unsigned short* entry = UnicodeTables::decompositionEntry(ucs4);
  if (entry == nullptr) return String();
  const int length = entry[0] >> 8;
  // An entry without units passes a non-null pointer and length 0, which keeps it apart from the
  // null string returned for a missing entry.
  if (length == 0) return String(reinterpret_cast<const UnicodeChar*>(entry), 0);
  String result(length, NoInit);
  // Skips the header unit. The length counts UTF-16 units, not code points, and the raw copy
  // relies on UnicodeChar being exactly one unit wide.
  memcpy(static_cast<void*>(result.data()), entry + 1, static_cast<size_t>(length) * sizeof(unsigned short));
  return result;
}

// Sees a single unit, so a character above U+FFFF needs the static overload with its whole code
// point.
String UnicodeChar::decomposition() const { return decomposition(static_cast<unsigned int>(ucs)); }

}  // namespace VKX
