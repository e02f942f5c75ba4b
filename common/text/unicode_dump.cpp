// Test tool: prints every property query of UnicodeChar and the break-class
// lookups for every code point, one line each, for check_unicode_data.py to
// compare against its own reading of the Unicode Character Database.
//
// Line: cp category direction combiningClass joiningType digitValue
//       mirroredChar script unicodeVersion lower upper title folded
//       decompositionTag decomposition(units, '-' when null) grapheme word
//       sentence line isPrint isSpace isLetter isNumber isMark isPunct isSymbol
#include <cstdio>

#include "common/text/string.h"
#include "common/text/unicode_char.h"

int main() {
  using VKX::UnicodeChar;
  namespace T = VKX::UnicodeTables;
  for (unsigned int cp = 0; cp <= 0x10FFFF; ++cp) {
    printf("%X %d %d %d %d %d %X %d %d %X %X %X %X %d ", cp, UnicodeChar::category(cp), UnicodeChar::direction(cp),
           UnicodeChar::combiningClass(cp), UnicodeChar::joiningType(cp), UnicodeChar::digitValue(cp),
           UnicodeChar::mirroredChar(cp), UnicodeChar::script(cp), UnicodeChar::unicodeVersion(cp),
           UnicodeChar::toLower(cp), UnicodeChar::toUpper(cp), UnicodeChar::toTitleCase(cp),
           UnicodeChar::toCaseFolded(cp), UnicodeChar::decompositionTag(cp));
    const VKX::String d = UnicodeChar::decomposition(cp);
    if (d.isNull()) {
      putchar('-');
    } else {
      for (VKX::ssize i = 0; i < d.size(); ++i) printf(i ? ".%X" : "%X", d.at(i).ucs);
      if (d.isEmpty()) putchar('=');
    }
    printf(" %d %d %d %d %d%d%d%d%d%d%d\n", T::graphemeBreakClass(cp), T::wordBreakClass(cp),
           T::sentenceBreakClass(cp), T::lineBreakClass(cp), UnicodeChar::isPrint(cp), UnicodeChar::isSpace(cp),
           UnicodeChar::isLetter(cp), UnicodeChar::isNumber(cp), UnicodeChar::isMark(cp), UnicodeChar::isPunct(cp),
           UnicodeChar::isSymbol(cp));
  }
  // Out-of-range answers.
  const unsigned int beyond = 0x110000;
  printf("beyond %d %d %d %d %d %X %d %d %X %d %d\n", UnicodeChar::category(beyond), UnicodeChar::direction(beyond),
         UnicodeChar::combiningClass(beyond), UnicodeChar::joiningType(beyond), UnicodeChar::digitValue(beyond),
         UnicodeChar::mirroredChar(beyond), UnicodeChar::script(beyond), UnicodeChar::unicodeVersion(beyond),
         UnicodeChar::toUpper(beyond), UnicodeChar::decompositionTag(beyond),
         UnicodeChar::decomposition(beyond).isNull() ? 1 : 0);
  return 0;
}
