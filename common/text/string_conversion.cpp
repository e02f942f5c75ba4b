#include "common/text/string_conversion.h"

#include <algorithm>
#include <cstring>

#include "common/tools/string_matcher.h"
#include "common/tools/text_codec.h"
#include "common/tools/text_converter.h"

namespace VKX {
namespace privt {

namespace {

String emptyString() { return String(0, UnicodeChar(' ')); }

TextView viewOf(const String& s) { return {s.utf16(), s.size(), s.isNull()}; }
TextView viewOf(const StringRef& r) {
  return {reinterpret_cast<const unsigned short*>(r.unicode()), r.size(), r.isNull()};
}

int sign(ssize v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int ucstricmp(const UnicodeChar* a, ssize na, const UnicodeChar* b, ssize nb) {
  if (a == b) return sign(na - nb);
  if (a == nullptr) return 1;
  if (b == nullptr) return -1;
  const unsigned short* ua = reinterpret_cast<const unsigned short*>(a);
  const unsigned short* ub = reinterpret_cast<const unsigned short*>(b);
  const ssize n = std::min(na, nb);
  for (ssize i = 0; i < n; ++i) {
    const int diff = static_cast<int>(foldCase(ua + i, ua)) - static_cast<int>(foldCase(ub + i, ub));
    if (diff) return diff;
  }
  if (na == nb) return 0;
  return na < nb ? -1 : 1;
}

}  // namespace

String String_left(const String& s, ssize n) {
  if (static_cast<uint64_t>(n) >= static_cast<uint64_t>(s.size())) return s;
  if (n == 0) return emptyString();
  return String(s.unicode(), n);
}

String String_right(const String& s, ssize n) {
  if (static_cast<uint64_t>(n) >= static_cast<uint64_t>(s.size())) return s;
  if (n == 0) return emptyString();
  return String(s.unicode() + s.size() - n, n);
}

String String_mid(const String& s, ssize position, ssize n) {
  const ssize length = s.size();
  if (position > length) return String();
  if (position < 0) {
    if (n < 0 || position + n >= length) return s;
    if (position + n <= 0) return String();
    n += position;
    position = 0;
  } else if (static_cast<uint64_t>(n) > static_cast<uint64_t>(length - position)) {
    n = length - position;
  }
  if (position == 0 && n == length) return s;
  if (n == 0) return emptyString();
  return String(s.unicode() + position, n);
}

bool String_startsWith(const String& s, const String& needle, CaseSensitivity cs) {
  return startsWith(viewOf(s), viewOf(needle), cs);
}
bool String_startsWith(const String& s, const StringRef& needle, CaseSensitivity cs) {
  return startsWith(viewOf(s), viewOf(needle), cs);
}
bool String_startsWith(const String& s, Latin1String needle, CaseSensitivity cs) {
  return startsWith(viewOf(s), needle, cs);
}
bool String_startsWith(const String& s, UnicodeChar needle, CaseSensitivity cs) {
  return startsWith(viewOf(s), needle, cs);
}
bool String_endsWith(const String& s, const String& needle, CaseSensitivity cs) {
  return endsWith(viewOf(s), viewOf(needle), cs);
}
bool String_endsWith(const String& s, const StringRef& needle, CaseSensitivity cs) {
  return endsWith(viewOf(s), viewOf(needle), cs);
}
bool String_endsWith(const String& s, Latin1String needle, CaseSensitivity cs) {
  return endsWith(viewOf(s), needle, cs);
}
bool String_endsWith(const String& s, UnicodeChar needle, CaseSensitivity cs) {
  return endsWith(viewOf(s), needle, cs);
}

int String_compare_helper(const UnicodeChar* a, ssize na, const UnicodeChar* b, ssize nb, CaseSensitivity cs) {
  if (cs != CaseSensitive) return ucstricmp(a, na, b, nb);
  if (a == b && na == nb) return 0;
  const int la = static_cast<int>(na);
  const int lb = static_cast<int>(nb);
  const int r = ucstrncmp(a, b, std::min(la, lb));
  return r != 0 ? r : la - lb;
}

int String_compare_helper(const UnicodeChar* a, ssize na, const char* b, ssize nb, CaseSensitivity cs) {
  const String other = b == nullptr ? String() : Utf8::convertToUnicode(b, nb < 0 ? static_cast<ssize>(strlen(b)) : nb);
  return String_compare_helper(a, na, other.unicode(), other.size(), cs);
}

int String_compare(const String& s, const String& other, CaseSensitivity cs) {
  return String_compare_helper(s.unicode(), s.size(), other.unicode(), other.size(), cs);
}

int String_compare(const String& s, Latin1String other, CaseSensitivity cs) {
  return String::compare_helper(s.unicode(), s.size(), other, cs);
}

int String_localeAwareCompare_helper(const UnicodeChar* a, ssize na, const UnicodeChar* b, ssize nb) {
  if (na == 0 || nb == 0) return String_compare_helper(a, na, b, nb, CaseSensitive);
  const ByteArray ua = Utf8::convertFromUnicode(a, na);
  const ByteArray ub = Utf8::convertFromUnicode(b, nb);
  const int r = strcoll(ua.constData(), ub.constData());
  return r != 0 ? r : String_compare_helper(a, na, b, nb, CaseSensitive);
}

int String_localeAwareCompare(const String& s, const String& other) {
  return String_localeAwareCompare_helper(s.unicode(), s.size(), other.unicode(), other.size());
}

ByteArray String_toLatin1_helper(const String& s) {
  if (s.isNull()) return ByteArray();
  return toLatin1(s.unicode(), s.size());
}

ByteArray String_toLatin1_helper(const UnicodeChar* data, ssize n) { return toLatin1(data, n); }

ByteArray String_toLatin1_helper_inplace(String& s) {
  ByteArray result = String_toLatin1_helper(s);
  s = String();
  return result;
}

ByteArray String_toLocal8Bit(const String& s) { return String_toLocal8Bit_helper(s.unicode(), s.size()); }

ByteArray String_toLocal8Bit_helper(const UnicodeChar* data, ssize n) {
  return Utf8::convertFromUnicode(data, n, nullptr);
}

ByteArray String_toUtf8(const String& s) {
  if (s.isNull()) return ByteArray();
  return String_toLocal8Bit(s);
}

ByteArray String_toUtf8_helper(const String& s) {
  if (s.isNull()) return ByteArray();
  return Utf8::convertFromUnicode(s.unicode(), s.size());
}

Vector<unsigned int> String_toUcs4(const String& s) { return toUcs4(s.unicode(), s.size()); }

String String_fromLatin1_helper(const char* text, ssize n) {
  if (text == nullptr) return String();
  if (n == 0 || (n < 0 && text[0] == 0)) return emptyString();
  if (n < 0) n = static_cast<ssize>(strlen(text));
  String s(n, NoInit);
  vk_from_latin1(reinterpret_cast<unsigned short*>(s.data()), text, static_cast<size_t>(n));
  return s;
}

String String_fromAscii_helper(const char* text, ssize n) {
  if (text == nullptr) return String();
  if (n == -1) n = static_cast<ssize>(strlen(text));
  return Utf8::convertToUnicode(text, n);
}

String String_fromLocal8Bit_helper(const char* text, ssize n) {
  if (text == nullptr) return String();
  if (n == 0 || (n < 0 && text[0] == 0)) return emptyString();
  if (n < 0) n = static_cast<ssize>(strlen(text));
  return Utf8::convertToUnicode(text, n, nullptr);
}

String String_fromUtf8_helper(const char* text, ssize n) {
  if (text == nullptr) return String();
  return Utf8::convertToUnicode(text, n);
}

String String_fromUtf16(const unsigned short* data, ssize n) {
  if (data == nullptr) return String();
  if (n < 0) {
    n = 0;
    while (data[n] != 0) ++n;
  }
  return Utf16::convertToUnicode(reinterpret_cast<const char*>(data), 2 * n, nullptr, DetectEndianness);
}

String String_fromUcs4(const unsigned int* data, ssize n) {
  if (data == nullptr) return String();
  if (n < 0) {
    n = 0;
    while (data[n] != 0) ++n;
  }
  return Utf32::convertToUnicode(reinterpret_cast<const char*>(data), 4 * n, nullptr, DetectEndianness);
}

String& String_setUnicode(String* s, const UnicodeChar* data, ssize n) {
  s->resize(n);
  if (data != nullptr && n > 0) memcpy(s->data(), data, static_cast<size_t>(n) * sizeof(UnicodeChar));
  return *s;
}

long long String_toLongLong(const String& s, bool* ok, int base) { return toIntegral(s.unicode(), s.size(), ok, base); }
unsigned long long String_toULongLong(const String& s, bool* ok, int base) {
  return toUnsIntegral(s.unicode(), s.size(), ok, base);
}
long String_toLong(const String& s, bool* ok, int base) { return static_cast<long>(String_toLongLong(s, ok, base)); }
unsigned long String_toULong(const String& s, bool* ok, int base) {
  return static_cast<unsigned long>(String_toULongLong(s, ok, base));
}
int String_toInt(const String& s, bool* ok, int base) {
  return toIntegralInRange<int>(String_toLongLong(s, ok, base), ok);
}
unsigned int String_toUInt(const String& s, bool* ok, int base) {
  return toUnsIntegralInRange<unsigned int>(String_toULongLong(s, ok, base), ok);
}
short String_toShort(const String& s, bool* ok, int base) {
  return toIntegralInRange<short>(String_toLongLong(s, ok, base), ok);
}
unsigned short String_toUShort(const String& s, bool* ok, int base) {
  return toUnsIntegralInRange<unsigned short>(String_toULongLong(s, ok, base), ok);
}
double String_toDouble(const String& s, bool* ok) { return toDouble(s.unicode(), s.size(), ok); }
float String_toFloat(const String& s, bool* ok) { return toFloat(s.unicode(), s.size(), ok); }
long long String_toIntegral_helper(const UnicodeChar* data, ssize n, bool* ok, int base) {
  return toIntegral(data, n, ok, base);
}
unsigned long long String_toIntegral_helper(const UnicodeChar* data, size_t n, bool* ok, int base) {
  return toUnsIntegral(data, static_cast<ssize>(n), ok, base);
}

String& String_setNum(String* s, long long n, int base) {
  *s = TextConverter::longLongToString(__zero_ch_, __group_ch_, __plus_ch_, __minus_ch_, n, -1, base, -1, 0);
  return *s;
}

String& String_setNum(String* s, unsigned long long n, int base) {
  *s = TextConverter::unsLongLongToString(__zero_ch_, __group_ch_, __plus_ch_, n, -1, base, -1, 0);
  return *s;
}

String& String_setNum(String* s, double n, char format, int precision) {
  unsigned flags = 0;
  const TextConverter::DoubleForm form = TextConverter::doubleFormOf(format, &flags);
  *s = TextConverter::doubleToString(__zero_ch_, __plus_ch_, __minus_ch_, __exponential_ch_, __group_ch_,
                                     __decimal_ch_, n, precision, form, -1, flags);
  return *s;
}

String String_number(long long n, int base) {
  String s;
  return String_setNum(&s, n, base);
}
String String_number(long n, int base) { return String_number(static_cast<long long>(n), base); }
String String_number(int n, int base) { return String_number(static_cast<long long>(n), base); }
String String_number(unsigned long long n, int base) {
  String s;
  return String_setNum(&s, n, base);
}
String String_number(unsigned long n, int base) { return String_number(static_cast<unsigned long long>(n), base); }
String String_number(unsigned int n, int base) { return String_number(static_cast<unsigned long long>(n), base); }
String String_number(double n, char format, int precision) {
  String s;
  return String_setNum(&s, n, format, precision);
}

StringList String_split(const String& s, UnicodeChar sep, SplitBehavior behavior, CaseSensitivity cs) {
  StringList list;
  ssize start = 0;
  ssize end;
  while ((end = findChar(s.unicode(), s.size(), sep, start, cs)) != -1) {
    if (start != end || behavior == KeepEmptyParts) list.append(String_mid(s, start, end - start));
    start = end + 1;
  }
  if (start != s.size() || behavior == KeepEmptyParts) list.append(String_mid(s, start));
  return list;
}

StringList String_split(const String& s, const String& sep, SplitBehavior behavior, CaseSensitivity cs) {
  StringList list;
  const ssize m = sep.size();
  ssize start = 0;
  ssize from = 0;
  ssize end;
  while ((end = s.indexOf(sep, from, cs)) != -1) {
    if (start != end || behavior == KeepEmptyParts) list.append(String_mid(s, start, end - start));
    start = end + m;
    // An empty separator matches where it was found again: step past it.
    from = m == 0 ? start + 1 : start;
  }
  if (start != s.size() || behavior == KeepEmptyParts) list.append(String_mid(s, start));
  return list;
}

String String_section(const String& s, const String& sep, ssize start, ssize end, SectionFlags flags) {
  const StringList sections = String_split(s, sep, KeepEmptyParts,
                                           flags.testFlag(SectionCaseInsensitiveSeps) ? CaseInsensitive : CaseSensitive);
  const ssize n = sections.size();
  const bool skipEmpty = flags.testFlag(SectionSkipEmpty);
  ssize counted = n;
  if (skipEmpty) {
    counted = 0;
    for (ssize i = 0; i < n; ++i) counted += sections.at(i).isEmpty() ? 0 : 1;
  }
  if (start < 0) start += counted;
  if (end < 0) end += counted;
  // A start before the first section takes from the first section on; no
  // separator stands in front of it.
  if (start < 0) start = 0;

  String result;
  ssize x = 0;
  ssize first = start;
  ssize last = end;
  for (ssize i = 0; i < n && x <= end; ++i) {
    const String& section = sections.at(i);
    if (x >= start) {
      if (x == start) first = i;
      if (x == end) last = i;
      if (x > start) result.append(sep);
      result.append(section);
    }
    if (!skipEmpty || !section.isEmpty()) ++x;
  }
  if (flags.testFlag(SectionIncludeLeadingSep) && first != 0) result = String(sep).append(result);
  if (flags.testFlag(SectionIncludeTrailingSep) && last < n - 1) result.append(sep);
  return result;
}

}  // namespace privt
}  // namespace VKX
