/*
 * Builds strings from templates in two ways: numbered escapes such as %1, and printf formats run
 * through vsprintf(). An arg() call turns its value into text, lets findArgEscapes() measure the
 * escapes with the lowest number, and has replaceArgEscapes() write the result into one exactly
 * sized block. As one call fills just the lowest number, a chain of calls fills the numbers
 * upwards. multiArg() has its own scanner and fills several numbers at once. The arg() functions
 * return a result and leave their string alone, whereas sprintf() and vsprintf() replace the
 * string they are called on.
 */
#include "common/text/string_format.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/global/vk_assert.h"
#include "common/report/c_locale.h"
#include "common/report/report.h"
#include "common/text/text_codec.h"
#include "common/text/text_converter.h"
#include "common/tools/byte_array.h"
#include "common/tools/map.h"

namespace VKX {
// The shared text rules (privt, string_ref.h) these String members stand on.
using namespace privt;  // NOLINT(build/namespaces)

namespace {

// Bytes of the first vsprintf() buffer, and also the step by which it grows after a failed run.
constexpr size_t kFirstBuffer = 1024;
// Runs of a formatter that keeps reporting failure before giving up.
constexpr int kMaxFailedRuns = 4;

// Gives writable 16-bit units; the callers use it on strings they have just made with NoInit and
// not yet handed out.
unsigned short* unitsOf(String& s) { return reinterpret_cast<unsigned short*>(s.data()); }

// The array is a temporary at the call sites, so its constData() lasts until the end of the call
// it is passed to.
ByteArray utf8(const String& s) { return Utf8::convertFromUnicode(s.unicode(), s.size()); }

// 2^k - 8 with 2^k the smallest power of two above length + 8 (32-bit fold).
size_t grownBufferSize(int length) {
  // For length 1024, x is 1032, the shifts fill the bits below the top one to give 2047, and 2047
  // - 7 is 2040, that is 2048 - 8. The result exceeds length, which leaves room for the NUL. Being
  // unsigned, x can hold even INT_MAX + 8, where an int would overflow.
  uint32_t x = static_cast<uint32_t>(length) + 8u;
  x |= x >> 1;
  x |= x >> 2;
  x |= x >> 4;
  x |= x >> 8;
  x |= x >> 16;
  return static_cast<size_t>(x) - 7u;
}

int digitAt(const UnicodeChar* p) { return UnicodeChar::digitValue(static_cast<unsigned int>(p->ucs)); }

// Parses an arg() escape starting at the '%' at *c. On success returns its
// number and sets *locale and *c past it; otherwise -1 with *c at the unit
// where the scan goes on.
int parseEscape(const UnicodeChar** c, const UnicodeChar* end, bool* locale) {
  // Needs *c to be before end, so p can be end itself but not behind it.
  const UnicodeChar* p = *c + 1;
  *locale = false;
  if (p < end && p->ucs == 'L') {
    *locale = true;
    ++p;
  }
  // A text ending in "%" or "%L" has no number; with *c at end the caller's loop stops.
  if (p == end) {
    *c = end;
    return -1;
  }
  int escape = digitAt(p);
  // *c goes to the unit that failed, not behind it, since that may be a '%' itself: in "%%1" the
  // first '%' fails here and the second is then read as escape 1.
  if (escape == -1) {
    *c = p;
    return -1;
  }
  ++p;
  // At most two digits belong to the number, so "%123" is escape 12 followed by the text "3", and
  // the result lies in 0 to 99.
  if (p < end) {
    const int second = digitAt(p);
    if (second != -1) {
      escape = escape * 10 + second;
      ++p;
    }
  }
  *c = p;
  return escape;
}

UnicodeChar* copyUnits(UnicodeChar* out, const UnicodeChar* from, const UnicodeChar* to) {
  // An empty range skips memcpy, which must not be given a null pointer even for zero bytes.
  if (to > from) memcpy(out, from, static_cast<size_t>(to - from) * sizeof(UnicodeChar));
  return out + (to - from);
}

// multiArg escape: '%', optional 'L', ASCII digits up to maxNumber.
long long multiArgEscape(const unsigned short* uc, ssize* pos, ssize len, long long maxNumber) {
  // *pos is on the '%' and moves behind the escape on success. On -1 it stays, and the caller
  // takes the '%' as plain text.
  ssize i = *pos + 1;
  if (i < len && uc[i] == 'L') ++i;
  // As unsigned, a unit below '0' wraps to a huge value, so one comparison tests both ends of the
  // digit range.
  if (i >= len || static_cast<unsigned>(uc[i] - '0') >= 10u) return -1;
  long long escape = 0;
  bool tooBig = false;
  while (i < len && static_cast<unsigned>(uc[i] - '0') < 10u) {
    // Once the number is too large it is no longer built up, so a long run of digits cannot
    // overflow it: with a limit of 999, "%1000" is refused after its last digit. A limit of -1
    // refuses even 0.
    if (!tooBig) {
      escape = escape * 10 + (uc[i] - '0');
      if (escape > maxNumber) tooBig = true;
    }
    ++i;
  }
  if (tooBig || escape > maxNumber) return -1;
  *pos = i;
  return escape;
}

void warnMissing(const String& pattern, const String& a) {
  Report().warning("String::arg: Argument missing: %s, %s", utf8(pattern).constData(),
                          utf8(a).constData());
}

// As a warning-type Debug stream writes its four items, each followed by a
// blank; the pattern goes whole, U+0000 included (a "%s" would cut it there).
void warnMissingNumber(const String& pattern, const String& number) {
  // Asked first, so that a switched-off warning costs no conversion to UTF-8.
  if (!vk_report_enabled(VkWarningMsg)) return;
  ByteArray text("String::arg: Argument missing: ");
  text.append(utf8(pattern));
  text.append(" , ");
  text.append(utf8(number));
  text.append(' ');
  vk_report_write(VkWarningMsg, MessageLogContext(), text.constData(), static_cast<size_t>(text.size()));
}

// Zero fill is passed on to the number converter together with the width. replaceArgEscapes() pads
// in front of the whole text, sign included, and by itself would turn -5 in width 4 into "00-5".
unsigned numberFlags(UnicodeChar fillChar) {
  return fillChar.ucs == '0' ? TextConverter::PadWithZeros : 0u;
}

// Grouping goes just to the text for %L escapes. With the static switch off, %L1 and %1 get the
// same number text.
unsigned localeFlags(unsigned flags) {
  return String::addThousandsGroupToNumberOptions ? flags | TextConverter::GroupThousands : flags;
}

}  // namespace

// Counts the escapes with the lowest number and the units they take up. A lower number starts the
// counts afresh and a higher one is passed over: in "%2 %L1 %1" the count for %2 is dropped at
// %L1, and the result is number 1 with two occurrences, one of them with L, and a length of 3 + 2
// = 5.
ArgEscapeData findArgEscapes(const String& s) {
  ArgEscapeData d;
  const UnicodeChar* c = s.unicode();
  const UnicodeChar* const end = c + s.size();
  while (c < end) {
    while (c < end && c->ucs != '%') ++c;
    if (c == end || c + 1 == end) break;
    const UnicodeChar* start = c;
    bool locale;
    const int escape = parseEscape(&c, end, &locale);
    // parseEscape() has already moved c past this '%', so the scan goes forward.
    if (escape == -1) continue;
    if (escape > d.lowestEscape) continue;
    if (escape < d.lowestEscape) {
      d.lowestEscape = escape;
      d.occurrences = 0;
      d.localeOccurrences = 0;
      d.escapeLength = 0;
    }
    ++d.occurrences;
    if (locale) ++d.localeOccurrences;
    d.escapeLength += c - start;
  }
  return d;
}

String replaceArgEscapes(const String& s, const ArgEscapeData& d, ssize fieldWidth, const String& arg,
                         const String& localeArg, UnicodeChar fillChar) {
  // d must be what findArgEscapes gives for s; anything else leaves s as it
  // is. The counts are checked against s before sizing the result, and again
  // while walking it, so no write leaves the result.
  const ssize size = s.size();
  // An escape has at least two units, '%' and a digit, so occurrences above half of escapeLength
  // cannot come from a real count.
  if (d.occurrences <= 0 || d.localeOccurrences < 0 || d.localeOccurrences > d.occurrences ||
      d.lowestEscape < 0 || d.lowestEscape > 99 || d.escapeLength > size || d.occurrences > d.escapeLength / 2) {
    return s;
  }
  // The sign of fieldWidth just picks the side of the padding. INT64_MIN has no positive
  // counterpart, so it becomes INT64_MAX instead of overflowing in the negation.
  const ssize width = fieldWidth == INT64_MIN ? INT64_MAX : (fieldWidth < 0 ? -fieldWidth : fieldWidth);
  const ssize plain = d.occurrences - d.localeOccurrences;
  ssize resultLength = size - d.escapeLength;
  ssize part;
  // An escape gives way to the wider of field and text. For "%1-%1" with "abc" in width 5 this is
  // 5 - 4 + 2 * 5 = 11 units.
  if (__builtin_mul_overflow(plain, std::max(width, arg.size()), &part) ||
      __builtin_add_overflow(resultLength, part, &resultLength) ||
      __builtin_mul_overflow(d.localeOccurrences, std::max(width, localeArg.size()), &part) ||
      __builtin_add_overflow(resultLength, part, &resultLength)) {
    checkPointer(__FILE__, __LINE__);  // no string can be that long
  }
  // The units start out unset; the result is returned only if out has reached outEnd, when all of
  // them have been written.
  String result(resultLength, NoInit);
  UnicodeChar* out = reinterpret_cast<UnicodeChar*>(unitsOf(result));
  const UnicodeChar* const outEnd = out + resultLength;
  // Both helpers compare with the room left before they write, and leave out where it was when
  // they return false.
  auto put = [&](const UnicodeChar* from, const UnicodeChar* to) {
    if (to - from > outEnd - out) return false;
    out = copyUnits(out, from, to);
    return true;
  };
  auto pad = [&](ssize n) {
    if (n > outEnd - out) return false;
    for (ssize i = 0; i < n; ++i) *out++ = fillChar;
    return true;
  };
  ArgEscapeData seen;  // what s holds, counted as findArgEscapes does
  const UnicodeChar* c = s.unicode();
  const UnicodeChar* const end = c + size;
  const UnicodeChar* textStart = c;
  while (c < end) {
    while (c < end && c->ucs != '%') ++c;
    if (c == end) break;
    const UnicodeChar* escapeStart = c;
    bool locale;
    const int escape = parseEscape(&c, end, &locale);
    // What is passed over here stays in the text: textStart has not moved, so the next put()
    // copies it along.
    if (escape == -1 || escape > seen.lowestEscape) continue;
    if (escape < seen.lowestEscape) seen = ArgEscapeData{escape, 0, 0, 0};
    ++seen.occurrences;
    if (locale) ++seen.localeOccurrences;
    seen.escapeLength += c - escapeStart;
    // A higher number may come first, as in "%2 %1": it is counted in seen until the lower one
    // turns up, but is not replaced.
    if (escape != d.lowestEscape) continue;
    const String& text = locale ? localeArg : arg;
    const ssize padding = std::max(width, text.size()) - text.size();
    // A positive width pads in front of the text, a negative one behind it.
    if (!put(textStart, escapeStart) || (fieldWidth > 0 && !pad(padding)) ||
        !put(text.unicode(), text.unicode() + text.size()) || (fieldWidth < 0 && !pad(padding))) {
      return s;
    }
    textStart = c;
  }
  // Copies the text behind the last replaced escape, then requires that the walk found exactly
  // what d says.
  if (!put(textStart, end) || out != outEnd || seen.lowestEscape != d.lowestEscape ||
      seen.occurrences != d.occurrences || seen.localeOccurrences != d.localeOccurrences ||
      seen.escapeLength != d.escapeLength) {
    return s;
  }
  return result;
}

bool String::addThousandsGroupToNumberOptions = true;

String&String::sprintf(const char* format, ...) {
  String* s = this;
  va_list ap;
  va_start(ap, format);
  s->vsprintf(format, ap);
  va_end(ap);
  return *s;
}

String&String::vsprintf(const char* format, va_list ap) {
  String* s = this;
  size_t size = kFirstBuffer;
  char* buffer = static_cast<char*>(malloc(size));
  int failures = 0;
  int length = -1;
  const CLocaleScope numbers;  // numbers as the C locale writes them, whatever the user's
  while (buffer != nullptr) {
    // vsnprintf uses up the list it gets, and a longer text needs another run, so ap itself is
    // kept for copying.
    va_list copy;
    va_copy(copy, ap);
    buffer[0] = '\0';  // a formatter that fails before writing leaves the empty text
    length = vsnprintf(buffer, size, format, copy);
    va_end(copy);
    // The returned length leaves out the NUL, so a length equal to size means a cut text: 1024
    // bytes of output need a buffer of 1025.
    if (length >= 0 && static_cast<size_t>(length) < size) break;
    if (length < 0) {
      // A formatter that keeps failing: its text up to the failure is taken.
      if (++failures >= kMaxFailedRuns) break;
      // When the runs fail from the start, the first three add 1024 bytes apiece, so the fourth
      // and last one has 4096.
      size += kFirstBuffer;
    } else {
      size = grownBufferSize(length);
    }
    char* grown = static_cast<char*>(realloc(buffer, size));
    // A failed realloc keeps the old block, so it is freed here. The null buffer then ends the
    // loop and yields the null string.
    if (grown == nullptr) {
      free(buffer);
      buffer = nullptr;
    } else {
      buffer = grown;
    }
  }
  if (buffer == nullptr) {
    *s = String();
    return *s;
  }
  if (length < 0) {
    // The formatter kept failing: keep what it wrote before the failure, the
    // bytes up to the first NUL.
    length = static_cast<int>(strnlen(buffer, std::min<size_t>(size, INT_MAX)));
  }
  if (length == 0) {
    *s = String(0, UnicodeChar(' '));  // the empty, not null, string
  } else {
    *s = Utf8::convertToUnicode(buffer, length, nullptr);
  }
  free(buffer);
  return *s;
}

// Text has no grouped form, so %1 and %L1 both receive a. The next call in a chain also sees
// escapes inside the inserted text: "%1 %2" filled with "%1" and then "b" gives "b %2".
String String::arg(const String& a, ssize fieldWidth, UnicodeChar fillChar) const {
  const String& s = *this;
  const ArgEscapeData d = findArgEscapes(s);
  if (d.occurrences == 0) {
    warnMissing(s, a);
    return s;
  }
  return replaceArgEscapes(s, d, fieldWidth, a, a, fillChar);
}

String String::arg(long long a, ssize fieldWidth, int base, UnicodeChar fillChar) const {
  const String& s = *this;
  const ArgEscapeData d = findArgEscapes(s);
  const unsigned flags = numberFlags(fillChar);
  const int width = static_cast<int>(fieldWidth);
  if (d.occurrences == 0) {
    // The warning shows the value in plain decimal, whatever base, width and fill were asked for.
    warnMissingNumber(s, TextConverter::longLongToString(__zero_ch_, __group_ch_, __plus_ch_, __minus_ch_, a, -1,
                                                         10, -1, 0));
    return s;
  }
  String text;
  String localeText;
  // A text is made just for the forms that occur. The other one stays null, and with a count of 0
  // it adds nothing to the result.
  if (d.occurrences > d.localeOccurrences) {
    text = TextConverter::longLongToString(__zero_ch_, __group_ch_, __plus_ch_, __minus_ch_, a, -1, base, width,
                                           flags);
  }
  if (d.localeOccurrences > 0) {
    localeText = TextConverter::longLongToString(__zero_ch_, __group_ch_, __plus_ch_, __minus_ch_, a, -1, base,
                                                 width, localeFlags(flags));
  }
  return replaceArgEscapes(s, d, fieldWidth, text, localeText, fillChar);
}

// Follows the signed overload, but has no minus sign to pass; values above INT64_MAX would turn
// negative there.
String String::arg(unsigned long long a, ssize fieldWidth, int base, UnicodeChar fillChar) const {
  const String& s = *this;
  const ArgEscapeData d = findArgEscapes(s);
  const unsigned flags = numberFlags(fillChar);
  const int width = static_cast<int>(fieldWidth);
  if (d.occurrences == 0) {
    warnMissingNumber(s, TextConverter::unsLongLongToString(__zero_ch_, __group_ch_, __plus_ch_, a, -1, 10, -1, 0));
    return s;
  }
  String text;
  String localeText;
  if (d.occurrences > d.localeOccurrences) {
    text = TextConverter::unsLongLongToString(__zero_ch_, __group_ch_, __plus_ch_, a, -1, base, width, flags);
  }
  if (d.localeOccurrences > 0) {
    localeText =
        TextConverter::unsLongLongToString(__zero_ch_, __group_ch_, __plus_ch_, a, -1, base, width, localeFlags(flags));
  }
  return replaceArgEscapes(s, d, fieldWidth, text, localeText, fillChar);
}

// The character is padded as text, so a '0' fill is treated like any other fill character.
String String::arg(UnicodeChar a, ssize fieldWidth, UnicodeChar fillChar) const {
  const String& s = *this;
  return s.arg(String(a), fieldWidth, fillChar);
}

String String::arg(char a, ssize fieldWidth, UnicodeChar fillChar) const {
  const String& s = *this;
  return s.arg(String(UnicodeChar(a)), fieldWidth, fillChar);
}

String String::arg(double a, ssize fieldWidth, char format, int precision, UnicodeChar fillChar) const {
  const String& s = *this;
  const ArgEscapeData d = findArgEscapes(s);
  if (d.occurrences == 0) {
    Report().warning("String::arg: Argument missing: %s, %g", utf8(s).constData(), a);
    return s;
  }
  unsigned flags = numberFlags(fillChar);
  // Gets flags by address and may change them, so both number texts have to be made after this
  // call.
  const TextConverter::DoubleForm form = TextConverter::doubleFormOf(format, &flags);
  const int width = static_cast<int>(fieldWidth);
  String text;
  String localeText;
  if (d.occurrences > d.localeOccurrences) {
    text = TextConverter::doubleToString(__zero_ch_, __plus_ch_, __minus_ch_, __exponential_ch_, __group_ch_,
                                         __decimal_ch_, a, precision, form, width, flags);
  }
  if (d.localeOccurrences > 0) {
    localeText = TextConverter::doubleToString(__zero_ch_, __plus_ch_, __minus_ch_, __exponential_ch_, __group_ch_,
                                               __decimal_ch_, a, precision, form, width, localeFlags(flags));
  }
  return replaceArgEscapes(s, d, fieldWidth, text, localeText, fillChar);
}

String String::multiArg(ssize count, const String** args) const {
  const String& s = *this;
  const unsigned short* uc = reinterpret_cast<const unsigned short*>(s.unicode());
  const ssize len = s.size();
  // The map sorts the numbers and holds a repeated one once, so the walk below meets them in
  // rising order. The -1 is a placeholder, as just the keys are read.
  Map<long long, long long> numbers;
  // A '%' needs a unit behind it, hence len - 1; for an empty string the limit is -1 and the loop
  // does not run.
  for (ssize i = 0; i < len - 1;) {
    if (uc[i] == '%') {
      const long long escape = multiArgEscape(uc, &i, len, 999);
      if (escape != -1) {
        numbers.insert(escape, -1);
        continue;
      }
    }
    ++i;
  }
  // The lowest numbers take the texts in order.
  long long assigned = 0;
  long long lastNumber = -1;
  Map<long long, long long> indices;
  // For "%5 %2 %9" and two texts, 2 gets args[0], 5 gets args[1] and lastNumber ends as 5. Without
  // any number it stays -1.
  for (auto it = numbers.begin(); it != numbers.end() && assigned < count; ++it) {
    indices.insert(it.key(), assigned++);
    lastNumber = it.key();
  }
  // Texts beyond the distinct numbers found are reported and left unused: three texts for "%1 %2
  // %1" leave one over.
  if (count > assigned) {
    Report().warning("String::arg: %d argument(s) missing in %s", static_cast<int>(count - assigned),
                            utf8(s).constData());
    count = assigned;
  }
  ssize total = 0;
  // Both passes run the same scan over s, so the length measured first is exactly what the second
  // one writes.
  for (ssize pass = 0; pass < 2; ++pass) {
    // Pass 0 measures, pass 1 writes into one exactly sized string.
    String result;
    unsigned short* out = nullptr;
    if (pass == 1) {
      result = String(total, NoInit);
      out = unitsOf(result);
    }
    ssize written = 0;
    for (ssize i = 0; i < len;) {
      if (uc[i] == '%' && i < len - 1) {
        // With lastNumber as the limit, higher escapes, such as %9 in "%5 %2 %9" with two texts,
        // are refused and copied as plain text. The numbers up to it were all entered in indices,
        // so the lookup below finds its entry.
        const long long escape = multiArgEscape(uc, &i, len, lastNumber);
        if (escape != -1) {
          const String* a = args[indices.value(escape)];
          // Inserted texts are not scanned again, so a "%1" inside one stays as it is, unlike in a
          // chain of arg() calls.
          if (out) memcpy(out + written, a->unicode(), static_cast<size_t>(a->size()) * sizeof(unsigned short));
          written += a->size();
          continue;
        }
      }
      if (out) out[written] = uc[i];
      ++written;
      ++i;
    }
    if (pass == 1) return result;
    total = written;
  }
  return String();
}

}  // namespace VKX
