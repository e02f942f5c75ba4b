/*
 * Holds the text rules shared by String and StringRef as privt functions over units and a length,
 * with the StringRef members and the String overloads for views as thin forwards to them. Forward
 * searches end in findString or findChar and backward ones in lastIndexOfText or lastIndexOfChar;
 * Latin-1 needles are widened for searches but compared directly for prefixes, suffixes and
 * equality. Numbers pass through a C-locale character buffer, then a parser, and for the narrower
 * integer types a range check. A view looks up its string's units again on each call, so code that
 * edits a string must mind when it reads a view on it.
 */
#include "common/text/string_ref.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/text/string_matcher.h"
#include "common/text/string_p.h"
#include "common/text/text_codec.h"
#include "common/text/text_converter.h"
#include "common/tools/var_length_array.h"

namespace VKX {
// The shared text rules (privt, string_ref.h) these String members stand on.
using namespace privt;  // NOLINT(build/namespaces)

namespace {

const unsigned short* unitsOf(const UnicodeChar* p) { return reinterpret_cast<const unsigned short*>(p); }

// The null flag travels beside the size because the prefix and suffix rules tell a null text from
// an empty one.
privt::TextView viewOf(const StringRef& r) { return {unitsOf(r.unicode()), r.size(), r.isNull()}; }
privt::TextView viewOf(const String& s) { return {readUnits(s), s.size(), s.isNull()}; }

// Both sides must hold n units; the callers check the lengths first. foldCase also gets the start
// of the compared range, which for endsWith is the start of the suffix and not of the text.
bool equalUnits(const unsigned short* a, const unsigned short* b, ssize n, CaseSensitivity cs) {
  if (cs == CaseSensitive) {
    return a == b || n == 0 || ucstrncmp(reinterpret_cast<const UnicodeChar*>(a), reinterpret_cast<const UnicodeChar*>(b), n) == 0;
  }
  for (ssize i = 0; i < n; ++i) {
    if (privt::foldCase(a + i, a) != privt::foldCase(b + i, b)) return false;
  }
  return true;
}

// Compares n units with n Latin-1 bytes, each byte standing for the code point of the same value.
// Both sides must be at least n long.
bool equalLatin1(const unsigned short* a, const char* b, ssize n, CaseSensitivity cs) {
  ssize i = 0;
  if (cs == CaseSensitive) {
    // 16 units a time: widen 16 bytes and compare both halves.
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
      // Unaligned loads, since neither pointer is known to lie on a 16-byte boundary.
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      // Interleaving with zero puts a zero byte above each character, which on this little-endian
      // platform gives its 16-bit unit. The low half holds characters 0 to 7, the high half 8 to
      // 15, hence a + i + 8 below.
      const __m128i lo = _mm_cmpeq_epi16(_mm_unpacklo_epi8(bytes, zero),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
      const __m128i hi = _mm_cmpeq_epi16(_mm_unpackhi_epi8(bytes, zero),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 8)));
      // An equal unit sets two mask bits, so 0xFFFF means that all eight units of both halves
      // agree.
      if (_mm_movemask_epi8(_mm_and_si128(lo, hi)) != 0xFFFF) return false;
    }
  }
  // Takes the rest after the blocks, units 16 to 19 when n is 20, and the whole range when case is
  // ignored, as i is then still 0.
  for (; i < n; ++i) {
    // Through unsigned char, because a signed char 0xE9 would widen to 0xFFE9 instead of 0x00E9.
    const unsigned short c = static_cast<unsigned char>(b[i]);
    if (cs == CaseSensitive ? a[i] != c : privt::foldCase(a + i, a) != privt::foldCase(c)) return false;
  }
  return true;
}

// A first byte of 0 also counts as empty, whatever the size. The size is tested first so that no
// byte of a zero-length text is read.
bool latin1IsEmpty(Latin1String s) { return s.data == nullptr || s.size == 0 || s.data[0] == 0; }

}  // namespace

// A null text starts only with a null needle, not with an empty one. An empty text accepts both,
// as their size is 0, and a longer text starts with any needle of size 0.
bool privt::startsWith(TextView text, TextView needle, CaseSensitivity cs) {
  if (text.isNull) return needle.isNull;
  if (text.size == 0) return needle.size == 0;
  if (needle.size > text.size) return false;
  return equalUnits(text.units, needle.units, needle.size, cs);
}

bool privt::endsWith(TextView text, TextView needle, CaseSensitivity cs) {
  if (text.isNull) return needle.isNull;
  if (text.size == 0) return needle.size == 0;
  if (needle.size > text.size) return false;
  // The suffix starts at size - needle.size, unit 3 for a needle of 2 in a text of 5; the length
  // check above keeps this from going below 0.
  return equalUnits(text.units + text.size - needle.size, needle.units, needle.size, cs);
}

bool privt::startsWith(TextView text, Latin1String needle, CaseSensitivity cs) {
  if (text.isNull) return needle.data == nullptr;
  if (text.size == 0) return latin1IsEmpty(needle);
  if (needle.size > text.size) return false;
  return equalLatin1(text.units, needle.data, needle.data ? needle.size : 0, cs);
}

bool privt::endsWith(TextView text, Latin1String needle, CaseSensitivity cs) {
  if (text.isNull) return needle.data == nullptr;
  if (text.size == 0) return latin1IsEmpty(needle);
  // A needle without data has length 0 whatever its size field says, so it ends any non-empty
  // text.
  const ssize n = needle.data ? needle.size : 0;
  if (n > text.size) return false;
  return equalLatin1(text.units + text.size - n, needle.data, n, cs);
}

// One unit is folded by itself here, without its neighbours, so half of a surrogate pair is not
// joined to the other half.
bool privt::startsWith(TextView text, UnicodeChar ch, CaseSensitivity cs) {
  if (text.size == 0) return false;
  return cs == CaseSensitive ? text.units[0] == ch.ucs : foldCase(text.units[0]) == foldCase(ch.ucs);
}

bool privt::endsWith(TextView text, UnicodeChar ch, CaseSensitivity cs) {
  if (text.size == 0) return false;
  const unsigned short last = text.units[text.size - 1];
  return cs == CaseSensitive ? last == ch.ucs : foldCase(last) == foldCase(ch.ucs);
}

// Backward search with the start rules applied before the helper runs. For size 6, m 3 and from
// -1, the start becomes 5 and is then lowered to 3, the last place where the needle fits. A
// single-unit needle goes to the character search.
ssize privt::lastIndexOfText(const UnicodeChar* text, ssize size, const UnicodeChar* needle, ssize m, ssize from,
                      CaseSensitivity cs) {
  if (m == 1) return lastIndexOfChar(text, size, needle[0], from, cs);
  if (from < 0) from += size;
  // Must come before the next check, which refuses a start equal to the size; only an empty needle
  // may match there.
  if (m == 0 && from == size) return size;
  if (m > size || from < 0 || from >= size) return -1;
  if (from > size - m) from = size - m;
  return lastIndexOfHelper(unitsOf(text), from, unitsOf(needle), m, cs);
}

ssize privt::lastIndexOfChar(const UnicodeChar* text, ssize size, UnicodeChar ch, ssize from, CaseSensitivity cs) {
  if (from < 0) from += size;
  // A start at or past the end is refused, not lowered to the last unit.
  if (from < 0 || from >= size) return -1;
  const unsigned short* t = unitsOf(text);
  if (cs == CaseSensitive) {
    for (ssize i = from; i >= 0; --i)
      if (t[i] == ch.ucs) return i;
  } else {
    const unsigned short folded = foldCase(ch.ucs);
    for (ssize i = from; i >= 0; --i)
      if (foldCase(t[i]) == folded) return i;
  }
  return -1;
}

// Counts overlapping matches by restarting one unit after each match: "aa" in "aaaa" is found at
// 0, 1 and 2. Since i begins at -1 the first start is 0, and i + 1 is never negative, so
// findString does not count it from the end.
ssize privt::countText(const UnicodeChar* text, ssize size, const UnicodeChar* needle, ssize m, CaseSensitivity cs) {
  ssize n = 0;
  ssize i = -1;
  // The same limits as in findString. One matcher serves the whole count, so the skip table is
  // built once and not for each match; it only points at the needle, which outlives it here.
  if (size > 500 && m > 5) {
    const StringMatcher matcher(needle, m, cs);
    while ((i = matcher.indexIn(text, size, i + 1)) != -1) ++n;
  } else {
    while (i < size && (i = findString(text, size, i + 1, needle, m, cs)) != -1) ++n;
  }
  return n;
}

ssize privt::countChar(const UnicodeChar* text, ssize size, UnicodeChar ch, CaseSensitivity cs) {
  const unsigned short* t = unitsOf(text);
  ssize n = 0;
  if (cs == CaseSensitive) {
    for (ssize i = 0; i < size; ++i) n += t[i] == ch.ucs;
  } else {
    const unsigned short folded = foldCase(ch.ucs);
    for (ssize i = 0; i < size; ++i) n += foldCase(t[i]) == folded;
  }
  return n;
}

Vector<unsigned int> privt::toUcs4(const UnicodeChar* units, ssize n) {
  Vector<unsigned int> v;
  if (n <= 0) return v;
  // n units give at most n code points, so n entries are enough room. A surrogate pair takes two
  // units but one entry, and the second resize drops the unused tail.
  v.resize(n);
  const ssize written = toUcs4_helper(unitsOf(units), n, v.data());
  v.resize(written);
  return v;
}

ByteArray privt::toLatin1(const UnicodeChar* units, ssize n) {
  // The bytes start out unset; the block loop and the tail loop together write each of the n.
  ByteArray b(n, NoInit);
  char* out = b.data();
  const unsigned short* in = unitsOf(units);
  ssize i = 0;
  // 16 units a time: units above 0xFF become '?', the rest their low byte.
  const __m128i zero = _mm_setzero_si128();
  const __m128i question = _mm_set1_epi16('?');
  auto narrow = [&](const unsigned short* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // The shift leaves 0 just for units up to 0xFF, so fits is all ones there and selects the
    // unit, and all zeros elsewhere and selects '?'. 0x20AC shifts to 0x20 and becomes '?'.
    const __m128i fits = _mm_cmpeq_epi16(_mm_srli_epi16(v, 8), zero);
    return _mm_or_si128(_mm_and_si128(fits, v), _mm_andnot_si128(fits, question));
  };
  for (; i + 16 <= n; i += 16) {
    // The pack saturates signed 16-bit values, which would turn 0x0100 into 0xFF and 0x8000 into
    // 0. After narrow the values lie in 0 to 255 and pass unchanged.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(narrow(in + i), narrow(in + i + 8)));
  }
  for (; i < n; ++i) out[i] = in[i] > 0xFF ? '?' : static_cast<char>(in[i]);
  return b;
}

namespace {
// First step of the number parsers. It writes *ok only on failure; after a success the flag is
// left to the parser that follows.
bool toCLocale(const UnicodeChar* units, ssize n, VarLengthArray<char, 256>* buffer, bool* ok) {
  if (TextConverter::numberToCLocale(units, n, TextConverter::RejectGroupSeparators, buffer)) return true;
  if (ok) *ok = false;
  return false;
}
}  // namespace

long long privt::toIntegral(const UnicodeChar* units, ssize n, bool* ok, int base) {
  VarLengthArray<char, 256> buffer;
  if (!toCLocale(units, n, &buffer, ok)) return 0;
  // The parser gets a pointer and no length, so the end of the number must be marked in the buffer
  // itself.
  return TextConverter::bytearrayToLongLong(buffer.constData(), base, ok);
}

unsigned long long privt::toUnsIntegral(const UnicodeChar* units, ssize n, bool* ok, int base) {
  VarLengthArray<char, 256> buffer;
  if (!toCLocale(units, n, &buffer, ok)) return 0;
  return TextConverter::bytearrayToUnsLongLong(buffer.constData(), base, ok);
}

double privt::toDouble(const UnicodeChar* units, ssize n, bool* ok) {
  VarLengthArray<char, 256> buffer;
  if (!toCLocale(units, n, &buffer, ok)) return 0.0;
  return TextConverter::bytearrayToDouble(buffer.constData(), ok);
}

// Parses as double, then narrows. The local flag lets a failed parse be seen even when the caller
// passes no ok.
float privt::toFloat(const UnicodeChar* units, ssize n, bool* ok) {
  bool parsed = false;
  const double d = toDouble(units, n, &parsed);
  if (ok) *ok = parsed;
  if (!parsed) return 0.0f;
  // A finite value beyond the largest float is a failure: 1e39 gives 0 and *ok false. Infinity and
  // NaN are not finite and so pass through; tiny values are rounded by the cast without an error.
  if (std::isfinite(d) && std::fabs(d) > 3.4028234663852886e38) {
    if (ok) *ok = false;
    return 0.0f;
  }
  return static_cast<float>(d);
}

StringRef String::leftRef(ssize n) const {
  const String& s = *this;
  // The unsigned comparison covers two cases at once: a negative n turns into a huge value and,
  // like one that is too large, gives the whole string. With size 5, n = 2 gives 2 and n = -1
  // gives 5.
  const ssize m = static_cast<uint64_t>(n) < static_cast<uint64_t>(s.size()) ? n : s.size();
  return StringRef(&s, 0, m);
}

StringRef String::rightRef(ssize n) const {
  const String& s = *this;
  const ssize m = static_cast<uint64_t>(n) < static_cast<uint64_t>(s.size()) ? n : s.size();
  return StringRef(&s, s.size() - m, m);
}

StringRef String::midRef(ssize position, ssize n) const {
  const String& s = *this; return StringRef(&s).mid(position, n); }

// Three cases: a view on this same string goes through appendTo and insert, a view on another
// string is copied here, and a view on no string leaves this one as it is, null included.
String&String::append(const StringRef& r) {
  String* s = this;
  if (r.string() == s) {
    r.appendTo(s);
  } else if (r.string() != nullptr) {
    // Resized also for an empty view: a null string becomes the empty one.
    const ssize old = s->size();
    // A negative view size counts as 0, so the resize cannot shorten the string.
    const ssize n = std::max<ssize>(r.size(), 0);
    s->resize(old + n);
    // Read the view after the resize: its string may have shared our block.
    if (n > 0) memcpy(s->data() + old, r.unicode(), static_cast<size_t>(n) * sizeof(UnicodeChar));
  }
  return *s;
}

namespace {
// A view on no string reads the empty text, whatever its size says.
ssize needleSize(const StringRef& r) { return r.string() != nullptr ? r.size() : 0; }
}  // namespace

// The size goes through needleSize since a view without a string points at the shared empty text:
// StringRef(nullptr, 0, 5) must search as an empty needle, not read 5 units from there.
ssize String::indexOf(const StringRef& needle, ssize from, CaseSensitivity cs) const {
  const String& s = *this;
  return findString(s.unicode(), s.size(), from, needle.unicode(), needleSize(needle), cs);
}

ssize String::lastIndexOf(const StringRef& needle, ssize from, CaseSensitivity cs) const {
  const String& s = *this;
  return lastIndexOfText(s.unicode(), s.size(), needle.unicode(), needleSize(needle), from, cs);
}

ssize String::count(const StringRef& needle, CaseSensitivity cs) const {
  const String& s = *this;
  return countText(s.unicode(), s.size(), needle.unicode(), needleSize(needle), cs);
}


// Negative or too large n gives the view itself, by the same unsigned comparison as in leftRef.
StringRef StringRef::left(ssize n) const noexcept {
  if (static_cast<uint64_t>(n) >= static_cast<uint64_t>(size_)) return *this;
  return StringRef(string_, position_, n);
}

StringRef StringRef::right(ssize n) const noexcept {
  if (static_cast<uint64_t>(n) >= static_cast<uint64_t>(size_)) return *this;
  // Positions count from the start of the String, not of this view: position 2, size 5 and n 2
  // give position 5.
  return StringRef(string_, position_ + size_ - n, n);
}

// A start past the end gives a view on no string, but one equal to the size gives an empty view
// that keeps its string. A negative n means up to the end.
StringRef StringRef::mid(ssize pos, ssize n) const noexcept {
  if (pos > size_) return StringRef();
  if (pos < 0) {
    // With a negative pos, n is counted from there and the part before the view is lost: size 5,
    // pos -2 and n 4 give the first 2 units. A range that ends at or before 0 gives a view on no
    // string.
    if (n < 0 || pos + n >= size_) return *this;
    if (pos + n <= 0) return StringRef();
    return StringRef(string_, position_, pos + n);
  }
  const uint64_t rest = static_cast<uint64_t>(size_ - pos);
  // As an unsigned value n = -1 exceeds rest, so it takes what remains.
  return StringRef(string_, position_ + pos, static_cast<uint64_t>(n) < rest ? n : static_cast<ssize>(rest));
}

StringRef StringRef::trimmed() const noexcept {
  if (isNull() || size_ == 0) return *this;
  const UnicodeChar* p = unicode();
  ssize begin = 0;
  ssize end = size_;
  while (begin < end && p[begin].isSpace()) ++begin;
  // A view of spaces alone becomes an empty view at its own end and keeps its string. Past this
  // line p[begin] is not a space, which also stops the loop from the end.
  if (begin == end) return StringRef(string_, position_ + size_, 0);
  while (end > begin && p[end - 1].isSpace()) --end;
  return StringRef(string_, position_ + begin, end - begin);
}

StringRef StringRef::appendTo(String* s) const {
  if (s == nullptr) return StringRef();
  // The old size is taken before the insert, as it is where the new units begin: 2 units added to
  // a string of 3 return the view {3, 2}. That view depends on *s, no longer on this view's
  // string.
  const ssize p = s->size();
  s->insert(p, unicode(), size_);
  return StringRef(s, p, size_);
}

// Results count from the start of the view: in a view at position 3, a match at unit 5 of the
// string returns 2.
ssize StringRef::indexOf(const String& s, ssize from, CaseSensitivity cs) const {
  return findString(unicode(), size_, from, s.unicode(), s.size(), cs);
}
ssize StringRef::indexOf(const StringRef& s, ssize from, CaseSensitivity cs) const {
  return findString(unicode(), size_, from, s.unicode(), s.size(), cs);
}
ssize StringRef::indexOf(Latin1String s, ssize from, CaseSensitivity cs) const {
  // The widened copy must live until the search returns. Null data widens to an empty needle.
  const privt::WidenedLatin1 w(s);
  return findString(unicode(), size_, from, w.data(), w.size(), cs);
}
ssize StringRef::indexOf(UnicodeChar ch, ssize from, CaseSensitivity cs) const {
  return findChar(unicode(), size_, ch, from, cs);
}

// A negative from counts from the end of the view, not of the string.
ssize StringRef::lastIndexOf(const String& s, ssize from, CaseSensitivity cs) const {
  return privt::lastIndexOfText(unicode(), size_, s.unicode(), s.size(), from, cs);
}
ssize StringRef::lastIndexOf(const StringRef& s, ssize from, CaseSensitivity cs) const {
  return privt::lastIndexOfText(unicode(), size_, s.unicode(), s.size(), from, cs);
}
ssize StringRef::lastIndexOf(Latin1String s, ssize from, CaseSensitivity cs) const {
  const privt::WidenedLatin1 w(s);
  return privt::lastIndexOfText(unicode(), size_, w.data(), w.size(), from, cs);
}
ssize StringRef::lastIndexOf(UnicodeChar ch, ssize from, CaseSensitivity cs) const {
  return privt::lastIndexOfChar(unicode(), size_, ch, from, cs);
}

ssize StringRef::count(const String& s, CaseSensitivity cs) const {
  return privt::countText(unicode(), size_, s.unicode(), s.size(), cs);
}
ssize StringRef::count(const StringRef& s, CaseSensitivity cs) const {
  return privt::countText(unicode(), size_, s.unicode(), s.size(), cs);
}
ssize StringRef::count(UnicodeChar ch, CaseSensitivity cs) const {
  return privt::countChar(unicode(), size_, ch, cs);
}

bool StringRef::startsWith(const String& s, CaseSensitivity cs) const {
  return privt::startsWith(viewOf(*this), viewOf(s), cs);
}
bool StringRef::startsWith(const StringRef& s, CaseSensitivity cs) const {
  return privt::startsWith(viewOf(*this), viewOf(s), cs);
}
bool StringRef::startsWith(Latin1String s, CaseSensitivity cs) const {
  return privt::startsWith(viewOf(*this), s, cs);
}
bool StringRef::startsWith(UnicodeChar ch, CaseSensitivity cs) const {
  return privt::startsWith(viewOf(*this), ch, cs);
}
bool StringRef::endsWith(const String& s, CaseSensitivity cs) const {
  return privt::endsWith(viewOf(*this), viewOf(s), cs);
}
bool StringRef::endsWith(const StringRef& s, CaseSensitivity cs) const {
  return privt::endsWith(viewOf(*this), viewOf(s), cs);
}
bool StringRef::endsWith(Latin1String s, CaseSensitivity cs) const { return privt::endsWith(viewOf(*this), s, cs); }
bool StringRef::endsWith(UnicodeChar ch, CaseSensitivity cs) const {
  return privt::endsWith(viewOf(*this), ch, cs);
}

// A view without a string gives a null String, an empty view an empty one. The size is tested
// before the whole-string case, so an empty view of a null string also takes the second path.
String StringRef::toString() const {
  if (string_ == nullptr) return String();
  if (size_ == 0) return String(0, UnicodeChar(' '));
  if (position_ == 0 && size_ == string_->size()) return *string_;
  return String(unicode(), size_);
}

ByteArray StringRef::toLatin1() const { return privt::toLatin1(unicode(), size_); }
// The local 8-bit form is UTF-8 here, whatever the locale.
ByteArray StringRef::toLocal8Bit() const { return Utf8::convertFromUnicode(unicode(), size_, nullptr); }
ByteArray StringRef::toUtf8() const {
  // Keeps null apart from empty: a null view gives a default-made ByteArray without running the
  // converter.
  if (isNull()) return ByteArray();
  return Utf8::convertFromUnicode(unicode(), size_);
}
Vector<unsigned int> StringRef::toUcs4() const { return privt::toUcs4(unicode(), size_); }

long long StringRef::toLongLong(bool* ok, int base) const { return privt::toIntegral(unicode(), size_, ok, base); }
unsigned long long StringRef::toULongLong(bool* ok, int base) const {
  return privt::toUnsIntegral(unicode(), size_, ok, base);
}
long StringRef::toLong(bool* ok, int base) const { return static_cast<long>(toLongLong(ok, base)); }
unsigned long StringRef::toULong(bool* ok, int base) const { return static_cast<unsigned long>(toULongLong(ok, base)); }
// The parse runs first and sets *ok; the range check may then turn it to false. 2147483648 does
// not survive the trip through int, so it gives 0 and *ok false.
int StringRef::toInt(bool* ok, int base) const { return privt::toIntegralInRange<int>(toLongLong(ok, base), ok); }
unsigned int StringRef::toUInt(bool* ok, int base) const {
  return privt::toUnsIntegralInRange<unsigned int>(toULongLong(ok, base), ok);
}
// 40000 would wrap to -25536 as a short, differs from the parsed value and so gives 0 with *ok
// false.
short StringRef::toShort(bool* ok, int base) const {
  return privt::toIntegralInRange<short>(toLongLong(ok, base), ok);
}
unsigned short StringRef::toUShort(bool* ok, int base) const {
  return privt::toUnsIntegralInRange<unsigned short>(toULongLong(ok, base), ok);
}
double StringRef::toDouble(bool* ok) const { return privt::toDouble(unicode(), size_, ok); }
float StringRef::toFloat(bool* ok) const { return privt::toFloat(unicode(), size_, ok); }

// A null view equals an empty one, since two sizes of 0 settle the result before any unit is
// compared.
bool operator==(const StringRef& a, const StringRef& b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.unicode() == b.unicode() || a.size() == 0) return true;
  return ucstrncmp(a.unicode(), b.unicode(), a.size()) == 0;
}

bool operator==(const String& a, const StringRef& b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.unicode() == b.unicode() || a.size() == 0) return true;
  return ucstrncmp(a.unicode(), b.unicode(), a.size()) == 0;
}

bool operator==(Latin1String a, const StringRef& b) noexcept {
  const ssize n = a.data ? a.size : 0;
  if (n != b.size()) return false;
  // Null data has length 0 and equals an empty view; returning here keeps the null pointer out of
  // equalLatin1.
  if (a.data == nullptr) return b.size() == 0;
  return equalLatin1(unitsOf(b.unicode()), a.data, n, CaseSensitive);
}

// The common length decides first, and on a tie the shorter text is less: "ab" comes before "abc".
// Equal texts are not less in either direction, as sorting needs.
bool operator<(const StringRef& a, const StringRef& b) noexcept {
  if (a.unicode() == b.unicode() && a.size() == b.size()) return false;
  const ssize n = std::min(a.size(), b.size());
  const int r = ucstrncmp(a.unicode(), b.unicode(), n);
  if (r != 0) return r < 0;
  return a.size() < b.size();
}

}  // namespace VKX
