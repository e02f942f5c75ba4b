/*
 * Implements the String members that cut, compare, encode, decode, parse, format and split text.
 * The heavy work goes to codec, matcher and converter helpers; what is settled here is mainly
 * lengths, null against empty, and who owns a block. Members unpack the string into a pointer and
 * a size and pass these on, often to a static helper that also accepts raw units. split cuts its
 * pieces with mid, and section joins pieces from split, so a change to the edge rules of mid
 * reaches both.
 */
#include "common/text/string_conversion.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/global/vk_assert.h"

#include "common/text/string_matcher.h"
#include "common/text/string_p.h"
#include "common/text/text_codec.h"
#include "common/text/text_converter.h"

namespace VKX {
// The shared text rules (privt, string_ref.h) these String members stand on.
using namespace privt;  // NOLINT(build/namespaces)
namespace {

// The count is 0, so the fill character is not stored. The result is empty but not null, which
// keeps an empty cut or conversion distinct from a missing one.
String emptyString() { return String(0, UnicodeChar(' ')); }

// Nullness travels beside the size, because a null and an empty string both have size 0.
TextView viewOf(const String& s) { return {readUnits(s), s.size(), s.isNull()}; }
TextView viewOf(const StringRef& r) {
  return {reinterpret_cast<const unsigned short*>(r.unicode()), r.size(), r.isNull()};
}

// Reduces a length difference to -1, 0 or 1. Casting the difference itself to a 32-bit int could
// lose it: 2^32 would become 0 and read as equal.
int sign(ssize v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Compares folded units over the shorter length, so the lengths decide only when that stretch is
// equal: "AB" against "abc" matches for two units and then gives -1.
int ucstricmp(const UnicodeChar* a, ssize na, const UnicodeChar* b, ssize nb) {
  // With the same start, one text is a prefix of the other, so no unit needs reading.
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

String String::left(ssize n) const {
  const String& s = *this;
  // As an unsigned value a negative n is huge, so it returns the whole string. This test comes
  // before the one for 0 so that a null string comes back null rather than empty.
  if (static_cast<uint64_t>(n) >= static_cast<uint64_t>(s.size())) return s;
  if (n == 0) return emptyString();
  return String(s.unicode(), n);
}

String String::right(ssize n) const {
  const String& s = *this;
  if (static_cast<uint64_t>(n) >= static_cast<uint64_t>(s.size())) return s;
  if (n == 0) return emptyString();
  // Counts back from the end: right(2) of "abcde" starts at unit 5 - 2 = 3 and gives "de".
  return String(s.unicode() + s.size() - n, n);
}

// Clips the range to the string. A range wholly outside gives a null String, while an empty range
// inside, or one starting exactly at the end of a non-empty string, gives an empty one.
String String::mid(ssize position, ssize n) const {
  const String& s = *this;
  const ssize length = s.size();
  if (position > length) return String();
  if (position < 0) {
    if (n < 0 || position + n >= length) return s;
    if (position + n <= 0) return String();
    // The part of the range before the string is dropped: mid(-2, 5) of "abcdef" becomes position
    // 0 and n 3, giving "abc".
    n += position;
    position = 0;
  } else if (static_cast<uint64_t>(n) > static_cast<uint64_t>(length - position)) {
    // The unsigned test also catches a negative n, which therefore means everything from position
    // on.
    n = length - position;
  }
  // Returning the string itself avoids a copy of the units and, placed before the test for 0,
  // keeps a null string null.
  if (position == 0 && n == length) return s;
  if (n == 0) return emptyString();
  return String(s.unicode() + position, n);
}

// This and the overloads below differ only in how the needle is passed. A Latin1String or single
// character goes to the matcher as it is, without building a String for it.
bool String::startsWith(const String& needle, CaseSensitivity cs) const {
  const String& s = *this;
  return privt::startsWith(viewOf(s), viewOf(needle), cs);
}
bool String::startsWith(const StringRef& needle, CaseSensitivity cs) const {
  const String& s = *this;
  return privt::startsWith(viewOf(s), viewOf(needle), cs);
}
bool String::startsWith(Latin1String needle, CaseSensitivity cs) const {
  const String& s = *this;
  return privt::startsWith(viewOf(s), needle, cs);
}
bool String::startsWith(UnicodeChar needle, CaseSensitivity cs) const {
  const String& s = *this;
  return privt::startsWith(viewOf(s), needle, cs);
}
bool String::endsWith(const String& needle, CaseSensitivity cs) const {
  const String& s = *this;
  return privt::endsWith(viewOf(s), viewOf(needle), cs);
}
bool String::endsWith(const StringRef& needle, CaseSensitivity cs) const {
  const String& s = *this;
  return privt::endsWith(viewOf(s), viewOf(needle), cs);
}
bool String::endsWith(Latin1String needle, CaseSensitivity cs) const {
  const String& s = *this;
  return privt::endsWith(viewOf(s), needle, cs);
}
bool String::endsWith(UnicodeChar needle, CaseSensitivity cs) const {
  const String& s = *this;
  return privt::endsWith(viewOf(s), needle, cs);
}

int String::compare_helper(const UnicodeChar* a, ssize na, const UnicodeChar* b, ssize nb, CaseSensitivity cs) {
  if (cs != CaseSensitive) return ucstricmp(a, na, b, nb);
  // Equal pointers alone prove nothing, since two views may start at the same unit and differ in
  // length.
  if (a == b && na == nb) return 0;
  const int r = ucstrncmp(a, b, std::min(na, nb));
  return r != 0 ? r : privt::lengthDifference(na, nb);
}

// Decodes b as UTF-8 first, so the lengths compared are UTF-16 units and not bytes. A negative nb
// means b ends at its NUL, and a null b counts as a null String.
int String::compare_helper(const UnicodeChar* a, ssize na, const char* b, ssize nb, CaseSensitivity cs) {
  const String other = b == nullptr ? String() : Utf8::convertToUnicode(b, nb < 0 ? static_cast<ssize>(strlen(b)) : nb);
  return String::compare_helper(a, na, other.unicode(), other.size(), cs);
}

int String::compare(const String& other, CaseSensitivity cs) const {
  const String& s = *this;
  return String::compare_helper(s.unicode(), s.size(), other.unicode(), other.size(), cs);
}

int String::compare(Latin1String other, CaseSensitivity cs) const {
  const String& s = *this;
  return String::compare_helper(s.unicode(), s.size(), other, cs);
}

// Orders by the collation of the current C locale, which strcoll applies to 8-bit text, hence the
// UTF-8 copies. An empty side skips this and is settled by length.
int String::localeAwareCompare_helper(const UnicodeChar* a, ssize na, const UnicodeChar* b, ssize nb) {
  if (na == 0 || nb == 0) return String::compare_helper(a, na, b, nb, CaseSensitive);
  const ByteArray ua = Utf8::convertFromUnicode(a, na);
  const ByteArray ub = Utf8::convertFromUnicode(b, nb);
  const int r = strcoll(ua.constData(), ub.constData());
  // Texts that collate as equal may still differ, and strcoll stops at an embedded NUL. The unit
  // comparison breaks such ties, giving distinct texts a definite order.
  return r != 0 ? r : String::compare_helper(a, na, b, nb, CaseSensitive);
}

int String::localeAwareCompare(const String& other) const {
  const String& s = *this;
  return String::localeAwareCompare_helper(s.unicode(), s.size(), other.unicode(), other.size());
}

ByteArray String::toLatin1_helper() const {
  const String& s = *this;
  if (s.isNull()) return ByteArray();
  return privt::toLatin1(s.unicode(), s.size());
}

ByteArray String::toLatin1_helper(const UnicodeChar* data, ssize n) { return privt::toLatin1(data, n); }

// Avoids an allocation by reusing the string's own block for the bytes. When the block is shared,
// static or raw, it falls back to the copying helper and leaves the string unchanged; otherwise
// the string ends up null.
ByteArray String::toLatin1_helper_inplace() {
  String& s = *this;
  if (s.isNull()) return ByteArray();
  ArrayData* x = s.d;
  if (x->refCount() != 0 && x->refCount() != 1) return s.toLatin1_helper();  // shared or static
  // Raw units lie outside the header's own block and belong to someone else, so they must not be
  // overwritten.
  if (x->isRaw()) return s.toLatin1_helper();
  // The only owner: the block becomes the byte array, narrowed front to back
  // (byte i is written at or before the unit it comes from).
  s.d = ArrayData::sharedNull();
  const ssize n = x->size;
  const unsigned short* from = static_cast<const unsigned short*>(x->data());
  char* to = static_cast<char*>(x->data());
  for (ssize i = 0; i < n; ++i) {
    const unsigned short u = from[i];
    to[i] = u > 0xFF ? '?' : static_cast<char>(u);
  }
  // Must follow the loop: with n of 1, byte 1 is still half of unit 0, which the loop has yet to
  // read.
  to[n] = '\0';
  // The capacity was counted in two-byte units and is now counted in bytes, so 8 units become 16
  // bytes.
  x->alloc = x->alloc * 2;
  return ByteArray(x);
}

ByteArray String::toLocal8Bit() const {
  const String& s = *this; return String::toLocal8Bit_helper(s.unicode(), s.size()); }

// The local 8-bit encoding is UTF-8 here whatever the C locale says, which is why toUtf8 can go
// through it.
ByteArray String::toLocal8Bit_helper(const UnicodeChar* data, ssize n) {
  return Utf8::convertFromUnicode(data, n, nullptr);
}

ByteArray String::toUtf8() const {
  const String& s = *this;
  if (s.isNull()) return ByteArray();
  return s.toLocal8Bit();
}

ByteArray String::toUtf8_helper() const {
  const String& s = *this;
  if (s.isNull()) return ByteArray();
  return Utf8::convertFromUnicode(s.unicode(), s.size());
}

Vector<unsigned int> String::toUcs4() const {
  const String& s = *this; return privt::toUcs4(s.unicode(), s.size()); }

// A null text gives a null String and an empty one an empty String. Any negative n means up to the
// NUL, and each byte becomes one unit.
String String::fromLatin1_helper(const char* text, ssize n) {
  if (text == nullptr) return String();
  if (n == 0 || (n < 0 && text[0] == 0)) return emptyString();
  if (n < 0) n = static_cast<ssize>(strlen(text));
  String s(n, NoInit);
  vk_from_latin1(reinterpret_cast<unsigned short*>(s.data()), text, static_cast<size_t>(n));
  return s;
}

// Here only -1 asks for the length to be measured, unlike the helpers that accept any negative n.
String String::fromAscii_helper(const char* text, ssize n) {
  if (text == nullptr) return String();
  if (n == -1) n = static_cast<ssize>(strlen(text));
  return Utf8::convertToUnicode(text, n);
}

String String::fromLocal8Bit_helper(const char* text, ssize n) {
  if (text == nullptr) return String();
  if (n == 0 || (n < 0 && text[0] == 0)) return emptyString();
  if (n < 0) n = static_cast<ssize>(strlen(text));
  return Utf8::convertToUnicode(text, n, nullptr);
}

// Hands the block itself to the caller, who takes over the reference that the local String held.
ArrayData* String::fromLocal8Bit_helperD(const char* text, ssize n) {
  String s = fromLocal8Bit_helper(text, n);
  ArrayData* x = s.d;
  // Without this the destructor of s would release the block being returned.
  s.d = ArrayData::sharedNull();
  return x;
}

// Wraps the caller's units without copying them, so data must stay alive and unchanged for as long
// as the string refers to it.
String String::fromRawData(const UnicodeChar* data, ssize n) {
  if (data == nullptr) return String();
  if (n == 0) return emptyString();
  VK_ASSERT_X(n > 0 && n <= INT64_MAX / 4, "String::fromRawData", "size out of range");
  // Only a header is allocated, with capacity 0; that 0 is what setRawData looks for when it
  // decides whether a header can be reused.
  ArrayData* x = ArrayData::allocate(sizeof(unsigned short), 8, 0, ArrayData::HeaderOnly);
  VK_CHECK_PTR(x);
  x->size = n;
  // The units are found by adding offset to the header's address, so the distance to the outside
  // buffer is stored, and it may be negative.
  x->offset = reinterpret_cast<intptr_t>(data) - reinterpret_cast<intptr_t>(x);
  return String(x);
}

String& String::setRawData(const UnicodeChar* data, ssize n) {
  // Only a header of our own is reused: not one with an allocation, not
  // a shared one and not the static unsharable empty header.
  if (d->isShared() || d->alloc != 0 || d == ArrayData::unsharableEmpty()) {
    *this = fromRawData(data, n);
  } else if (data == nullptr) {
    // The header is kept, as an empty string. It was allocated without room
    // for units, so it stays raw, over the zero unit behind the static empty
    // header, rather than taking offset 32: that would point past it, where
    // utf16() would find its terminator and the in-place Latin-1 conversion
    // would write one.
    d->size = 0;
    d->offset = reinterpret_cast<intptr_t>(ArrayData::sharedEmpty()->data()) - reinterpret_cast<intptr_t>(d);
  } else {
    // Repointing the existing header saves an allocation when one string is moved over many
    // buffers. As in fromRawData, the units stay the caller's.
    d->size = n;
    d->offset = reinterpret_cast<intptr_t>(data) - reinterpret_cast<intptr_t>(d);
  }
  return *this;
}

String String::fromUtf8_helper(const char* text, ssize n) {
  if (text == nullptr) return String();
  return Utf8::convertToUnicode(text, n);
}

// n counts units, and a negative n means up to the zero unit. The codec takes bytes, hence 2 * n,
// and is told to detect the byte order.
String String::fromUtf16(const unsigned short* data, ssize n) {
  if (data == nullptr) return String();
  if (n < 0) {
    n = 0;
    while (data[n] != 0) ++n;
  }
  return Utf16::convertToUnicode(reinterpret_cast<const char*>(data), 2 * n, nullptr, DetectEndianness);
}

// Same scheme as fromUtf16 with four-byte units: 3 code points are passed on as 12 bytes.
String String::fromUcs4(const unsigned int* data, ssize n) {
  if (data == nullptr) return String();
  if (n < 0) {
    n = 0;
    while (data[n] != 0) ++n;
  }
  return Utf32::convertToUnicode(reinterpret_cast<const char*>(data), 4 * n, nullptr, DetectEndianness);
}

// Sizes the string first and then fills it, so data must not point into this string's own block,
// which resize may move. A null data sets the length only and copies nothing.
String&String::setUnicode(const UnicodeChar* data, ssize n) {
  String* s = this;
  s->resize(n);
  if (data != nullptr && n > 0) memcpy(s->data(), data, static_cast<size_t>(n) * sizeof(UnicodeChar));
  return *s;
}

long long String::toLongLong(bool* ok, int base) const {
  const String& s = *this; return toIntegral(s.unicode(), s.size(), ok, base); }
unsigned long long String::toULongLong(bool* ok, int base) const {
  const String& s = *this;
  return toUnsIntegral(s.unicode(), s.size(), ok, base);
}
// A plain cast with no range check, which keeps the value where long is as wide as long long.
long String::toLong(bool* ok, int base) const {
  const String& s = *this; return static_cast<long>(s.toLongLong(ok, base)); }
unsigned long String::toULong(bool* ok, int base) const {
  const String& s = *this;
  return static_cast<unsigned long>(s.toULongLong(ok, base));
}
// The narrow types parse at 64 bits and then narrow through a range helper, which also receives ok
// so that it can report a value that does not fit.
int String::toInt(bool* ok, int base) const {
  const String& s = *this;
  return toIntegralInRange<int>(s.toLongLong(ok, base), ok);
}
unsigned int String::toUInt(bool* ok, int base) const {
  const String& s = *this;
  return toUnsIntegralInRange<unsigned int>(s.toULongLong(ok, base), ok);
}
short String::toShort(bool* ok, int base) const {
  const String& s = *this;
  return toIntegralInRange<short>(s.toLongLong(ok, base), ok);
}
unsigned short String::toUShort(bool* ok, int base) const {
  const String& s = *this;
  return toUnsIntegralInRange<unsigned short>(s.toULongLong(ok, base), ok);
}
double String::toDouble(bool* ok) const {
  const String& s = *this; return privt::toDouble(s.unicode(), s.size(), ok); }
float String::toFloat(bool* ok) const {
  const String& s = *this; return privt::toFloat(s.unicode(), s.size(), ok); }
long long String::toIntegral_helper(const UnicodeChar* data, ssize n, bool* ok, int base) {
  return toIntegral(data, n, ok, base);
}
// The type of n selects the overload: a size_t length parses as unsigned, an ssize length as
// signed.
unsigned long long String::toIntegral_helper(const UnicodeChar* data, size_t n, bool* ok, int base) {
  return toUnsIntegral(data, static_cast<ssize>(n), ok, base);
}

String&String::setNum(long long n, int base) {
  String* s = this;
  *s = TextConverter::longLongToString(__zero_ch_, __group_ch_, __plus_ch_, __minus_ch_, n, -1, base, -1, 0);
  return *s;
}

String&String::setNum(unsigned long long n, int base) {
  String* s = this;
  *s = TextConverter::unsLongLongToString(__zero_ch_, __group_ch_, __plus_ch_, n, -1, base, -1, 0);
  return *s;
}

String&String::setNum(double n, char format, int precision) {
  String* s = this;
  unsigned flags = 0;
  // Has to run before the conversion, because it fills in flags from the format letter as well as
  // returning the form.
  const TextConverter::DoubleForm form = TextConverter::doubleFormOf(format, &flags);
  *s = TextConverter::doubleToString(__zero_ch_, __plus_ch_, __minus_ch_, __exponential_ch_, __group_ch_,
                                     __decimal_ch_, n, precision, form, -1, flags);
  return *s;
}

String String::number(long long n, int base) {
  String s;
  return s.setNum(n, base);
}
// The narrower types widen to the 64-bit overload of their own signedness, so 4294967295u stays
// positive.
String String::number(long n, int base) { return String::number(static_cast<long long>(n), base); }
String String::number(int n, int base) { return String::number(static_cast<long long>(n), base); }
String String::number(unsigned long long n, int base) {
  String s;
  return s.setNum(n, base);
}
String String::number(unsigned long n, int base) { return String::number(static_cast<unsigned long long>(n), base); }
String String::number(unsigned int n, int base) { return String::number(static_cast<unsigned long long>(n), base); }
String String::number(double n, char format, int precision) {
  String s;
  return s.setNum(n, format, precision);
}

// Each separator closes the piece before it: "a,,b" gives "a", "", "b", or just "a", "b" when
// empty parts are skipped.
StringList String::split(UnicodeChar sep, SplitBehavior behavior, CaseSensitivity cs) const {
  const String& s = *this;
  StringList list;
  ssize start = 0;
  ssize end;
  while ((end = findChar(s.unicode(), s.size(), sep, start, cs)) != -1) {
    if (start != end || behavior == KeepEmptyParts) list.append(s.mid(start, end - start));
    start = end + 1;
  }
  // The text after the last separator has nothing to close it. For "a," start equals the size, so
  // an empty last piece is added only with KeepEmptyParts.
  if (start != s.size() || behavior == KeepEmptyParts) list.append(s.mid(start));
  return list;
}

// Keeps two positions: start is where the next piece begins, from is where the search resumes.
// They differ only for an empty separator.
StringList String::split(const String& sep, SplitBehavior behavior, CaseSensitivity cs) const {
  const String& s = *this;
  StringList list;
  const ssize m = sep.size();
  ssize start = 0;
  ssize from = 0;
  ssize end;
  while ((end = s.indexOf(sep, from, cs)) != -1) {
    if (start != end || behavior == KeepEmptyParts) list.append(s.mid(start, end - start));
    start = end + m;
    // An empty separator matches where it was found again: step past it.
    from = m == 0 ? start + 1 : start;
  }
  if (start != s.size() || behavior == KeepEmptyParts) list.append(s.mid(start));
  return list;
}

// Joins the sections numbered start to end, both included and counted from 0: sections 1 to 2 of
// "a/b/c/d" give "b/c". Negative numbers count from the end, so -2 to -1 become 2 to 3 and give
// "c/d".
String String::section(const String& sep, ssize start, ssize end, SectionFlags flags) const {
  const String& s = *this;
  // Empty parts are kept even with SectionSkipEmpty, since their separators must reappear when
  // they lie inside the range.
  const StringList sections = s.split(sep, KeepEmptyParts,
                                           flags.testFlag(SectionCaseInsensitiveSeps) ? CaseInsensitive : CaseSensitive);
  const ssize n = sections.size();
  const bool skipEmpty = flags.testFlag(SectionSkipEmpty);
  // The number of sections that negative positions count back from; with SectionSkipEmpty only
  // non-empty ones are included.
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
  // x is the section number as the caller counts it, while i is the index in the list; they drift
  // apart once an empty section is skipped.
  ssize x = 0;
  ssize first = start;
  ssize last = end;
  for (ssize i = 0; i < n && x <= end; ++i) {
    const String& section = sections.at(i);
    if (x >= start) {
      // first and last hold list indexes. Skipped empty sections leave x unchanged, so these are
      // overwritten until a non-empty one is reached: section 0 of "//a//b" ends with both at 2.
      if (x == start) first = i;
      if (x == end) last = i;
      // An empty section inside the range adds its separator but no text, so sections 0 to 1 of
      // "//a//b" give "a//b".
      if (x > start) result.append(sep);
      result.append(section);
    }
    if (!skipEmpty || !section.isEmpty()) ++x;
  }
  // A separator is added only where the source has one: none precedes list index 0 and none
  // follows index n - 1. With both flags, sections 1 to 2 of "a/b/c/d" give "/b/c/".
  if (flags.testFlag(SectionIncludeLeadingSep) && first != 0) result = String(sep).append(result);
  if (flags.testFlag(SectionIncludeTrailingSep) && last < n - 1) result.append(sep);
  return result;
}

}  // namespace VKX
