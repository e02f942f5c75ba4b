// VKX::String: implicitly shared, growable UTF-16 text over a VKX::ArrayData
// block, always followed by a zero unit in owned storage.
//
// Copies share one block (atomic count); the first change to a shared,
// static or raw block gives the string a private one. Null strings point at
// ArrayData::shared_null, empty ones at the shared empty header; neither costs
// heap memory, and data() of either reads as an empty terminated text. Sizes
// and positions are 64-bit (ssize). One String object is not guarded against
// concurrent writes; strings sharing a block may live on different threads.
// No operation throws: bad positions make an edit do nothing or clamp.
//
// Members are defined in the file of their topic (string.cpp, string_search.cpp,
// string_conversion.cpp, string_ref.cpp, string_format.cpp,
// string_transform.cpp, normalization.cpp); the header of that topic completes
// the types its members return (StringList, StringRef, ByteArray).
#ifndef COMMON_TEXT_STRING_H_
#define COMMON_TEXT_STRING_H_

#include <cstdarg>
#include <cstddef>

#include "common/global/flags.h"
#include "common/global/global_types.h"
#include "common/text/unicode_char.h"
#include "common/tools/array_data.h"

namespace VKX {

class ByteArray;
class RegularExpression;
class RegularExpressionMatch;
class StringList;
class StringRef;
template <typename T>
class Vector;

// 0 keeps empty parts when splitting; any other value skips them.
enum SplitBehavior { KeepEmptyParts = 0, SkipEmptyParts = 1 };

// Options of String::section.
enum SectionFlag {
  SectionDefault = 0x00,
  SectionSkipEmpty = 0x01,             // empty sections are not counted
  SectionIncludeLeadingSep = 0x02,     // keep the separator before the first section taken
  SectionIncludeTrailingSep = 0x04,    // keep the separator after the last section taken
  SectionCaseInsensitiveSeps = 0x08,
};
using SectionFlags = Flags<SectionFlag>;
VKX_DECLARE_OPERATORS_FOR_FLAGS(SectionFlags)

// Non-owning view of Latin-1 bytes; each byte is the unit of the same value.
struct Latin1String {
  constexpr Latin1String() noexcept : size(0), data(nullptr) {}
  Latin1String(const char* s) noexcept;  // NOLINT: implicit; null or up to the zero byte
  constexpr Latin1String(const char* s, ssize n) noexcept : size(n), data(s) {}
  ssize size;
  const char* data;
};

class String {
 public:
  // The Unicode normalization forms of normalized() (normalization.cpp).
  enum NormalizationForm {
    NormalizationForm_D = 0,   // canonical decomposition
    NormalizationForm_C = 1,   // canonical decomposition, then composition
    NormalizationForm_KD = 2,  // compatibility decomposition
    NormalizationForm_KC = 3,  // compatibility decomposition, then composition
  };

  // Constant initialiser: a static String is null before any code runs.
  constexpr String() noexcept : d(ArrayData::sharedNull()) {}
  String(const UnicodeChar* unicode, ssize size = -1);
  String(UnicodeChar ch);  // NOLINT: implicit by design
  String(ssize size, UnicodeChar ch);
  String(ssize size, Initialization);
  // An unsharable block (ref 0, one owner) is never shared: the copy takes
  // its units.
  String(const String& other) noexcept : d(other.d) {
    if (d->isSharable()) {
      d->takeRef();
    } else {
      d = copyOfUnsharable(d);
    }
  }
  String(String&& other) noexcept : d(other.d) { other.d = ArrayData::sharedNull(); }
  // Adopts a header (no reference taken), as returned by the ...D helpers.
  explicit String(ArrayData* adopted) noexcept : d(adopted) {}
  ~String() { release(d); }
  String& operator=(const String& other) noexcept;
  String& operator=(String&& other) noexcept;
  String& operator=(UnicodeChar ch);

  ssize size() const noexcept { return d->size; }
  ssize length() const noexcept { return d->size; }
  bool isNull() const noexcept { return d == ArrayData::sharedNull(); }
  bool isEmpty() const noexcept { return d->size == 0; }
  // Unit slots of the block beside the terminator's.
  ssize capacity() const noexcept { return d->alloc ? static_cast<ssize>(d->alloc) - 1 : 0; }
  const UnicodeChar* unicode() const noexcept { return static_cast<const UnicodeChar*>(d->data()); }
  const UnicodeChar* constData() const noexcept { return unicode(); }
  const UnicodeChar* data() const noexcept { return unicode(); }
  UnicodeChar* data();  // detaches
  // Terminated units; a raw string is first copied into an owned block (for
  // a raw string this is a write, like any edit, and the only one a const
  // member makes). Every other const member, and code that only reads a
  // string, reads unicode() and size(): a read never changes the string, so
  // threads may read one String object at once, raw or not.
  const unsigned short* utf16() const;
  UnicodeChar at(ssize i) const noexcept { return unicode()[i]; }
  UnicodeChar operator[](ssize i) const noexcept { return unicode()[i]; }
  ArrayData* data_ptr() const noexcept { return d; }

  void reallocData(ssize alloc, bool grow);
  void resize(ssize n);
  void truncate(ssize n);
  void expand(ssize i);
  void detach();
  void clear() { *this = String(); }

  String& insert(ssize i, const UnicodeChar* s, ssize len);
  String& insert(ssize i, UnicodeChar ch);
  String& insert(ssize i, Latin1String s);
  String& insert(ssize i, const String& s) { return insert(i, s.unicode(), s.size()); }
  String& append(const String& other);
  String& append(const UnicodeChar* s, ssize len);
  String& append(Latin1String s);
  String& append(UnicodeChar ch);
  String& operator+=(const String& other) { return append(other); }
  String& operator+=(UnicodeChar ch) { return append(ch); }
  String& operator+=(Latin1String s) { return append(s); }

  String& remove(ssize i, ssize n);
  String& remove(const String& s, CaseSensitivity cs = CaseSensitive);
  String& remove(UnicodeChar ch, CaseSensitivity cs = CaseSensitive);
  String& removeCharacters(const String& set, CaseSensitivity cs = CaseSensitive);

  String& replace(ssize pos, ssize len, const String& after);
  String& replace(ssize pos, ssize len, const UnicodeChar* after, ssize alen);
  String& replace(ssize pos, ssize len, UnicodeChar after);
  String& replace(const UnicodeChar* before, ssize blen, const UnicodeChar* after, ssize alen,
                  CaseSensitivity cs = CaseSensitive);
  String& replace(const String& before, const String& after, CaseSensitivity cs = CaseSensitive);
  String& replace(Latin1String before, Latin1String after, CaseSensitivity cs = CaseSensitive);
  String& replace(Latin1String before, const String& after, CaseSensitivity cs = CaseSensitive);
  String& replace(const String& before, Latin1String after, CaseSensitivity cs = CaseSensitive);
  String& replace(UnicodeChar ch, const String& after, CaseSensitivity cs = CaseSensitive);
  String& replace(UnicodeChar ch, Latin1String after, CaseSensitivity cs = CaseSensitive);
  String& replace(UnicodeChar before, UnicodeChar after, CaseSensitivity cs = CaseSensitive);

  // Search (string_search.cpp). from: unit index; negative counts from the end.
  ssize indexOf(const String& s, ssize from = 0, CaseSensitivity cs = CaseSensitive) const;
  ssize indexOf(Latin1String s, ssize from = 0, CaseSensitivity cs = CaseSensitive) const;
  ssize indexOf(UnicodeChar ch, ssize from = 0, CaseSensitivity cs = CaseSensitive) const;
  ssize lastIndexOf(const String& s, ssize from = -1, CaseSensitivity cs = CaseSensitive) const;
  ssize lastIndexOf(Latin1String s, ssize from = -1, CaseSensitivity cs = CaseSensitive) const;
  ssize lastIndexOf(UnicodeChar ch, ssize from = -1, CaseSensitivity cs = CaseSensitive) const;
  bool contains(const String& s, CaseSensitivity cs = CaseSensitive) const { return indexOf(s, 0, cs) != -1; }
  bool contains(UnicodeChar ch, CaseSensitivity cs = CaseSensitive) const { return indexOf(ch, 0, cs) != -1; }
  ssize count(const String& s, CaseSensitivity cs = CaseSensitive) const;
  ssize count(UnicodeChar ch, CaseSensitivity cs = CaseSensitive) const;

  // With a regular expression (string_regexp.cpp). An invalid expression
  // warns and gives -1, false, 0, the null string or no change.
  ssize indexOf(const RegularExpression& re, ssize from = 0) const;
  ssize lastIndexOf(const RegularExpression& re, ssize from = -1) const;
  bool contains(const RegularExpression& re) const;
  // *match (when given) receives the match.
  bool contains(const RegularExpression& re, RegularExpressionMatch* match) const;
  // Overlapping matches included: each try starts on the character after
  // the last match's start (one unit on, two past a surrogate pair), and a
  // match that starts on the last unit or after it ends the count (so "" in
  // "ab" counts 2, the walk finds 3). A match that starts before the offset
  // it was tried from (\K in a lookbehind moves it back) ends the count,
  // where the global walk goes on: (?<=\Ka)b counts 1 in "abab", the walk
  // finds 2. An empty string counts 0.
  ssize count(const RegularExpression& re) const;
  String section(const RegularExpression& re, ssize start, ssize end = -1, SectionFlags flags = SectionDefault) const;
  // \1 to \99 in after stand for the groups captured.
  String& replace(const RegularExpression& re, const String& after);
  StringList split(const RegularExpression& re, SplitBehavior behavior = KeepEmptyParts) const;

  // Latin-1 bytes; units above 0xFF become '?'. Null for a null string.
  ByteArray toLatin1() const;

  bool operator==(Latin1String s) const noexcept;
  bool operator!=(Latin1String s) const noexcept { return !(*this == s); }
  bool operator<(Latin1String s) const noexcept;
  bool operator>(Latin1String s) const noexcept;
  static int compare_helper(const UnicodeChar* data, ssize len, Latin1String s, CaseSensitivity cs) noexcept;

  // Sub-strings, prefixes and suffixes, ordering, encodings, numbers, splitting
  // and sections (string_conversion.cpp, declared types in string_conversion.h).
  String left(ssize n) const;
  String right(ssize n) const;
  String mid(ssize position, ssize n = -1) const;
  bool startsWith(const String& needle, CaseSensitivity cs = CaseSensitive) const;
  bool startsWith(const StringRef& needle, CaseSensitivity cs = CaseSensitive) const;
  bool startsWith(Latin1String needle, CaseSensitivity cs = CaseSensitive) const;
  bool startsWith(UnicodeChar needle, CaseSensitivity cs = CaseSensitive) const;
  bool endsWith(const String& needle, CaseSensitivity cs = CaseSensitive) const;
  bool endsWith(const StringRef& needle, CaseSensitivity cs = CaseSensitive) const;
  bool endsWith(Latin1String needle, CaseSensitivity cs = CaseSensitive) const;
  bool endsWith(UnicodeChar needle, CaseSensitivity cs = CaseSensitive) const;
  int compare(const String& other, CaseSensitivity cs = CaseSensitive) const;
  int compare(Latin1String other, CaseSensitivity cs = CaseSensitive) const;
  static int compare_helper(const UnicodeChar* a, ssize na, const UnicodeChar* b, ssize nb,
                            CaseSensitivity cs = CaseSensitive);
  // b is UTF-8 (nb -1: up to its NUL).
  static int compare_helper(const UnicodeChar* a, ssize na, const char* b, ssize nb,
                            CaseSensitivity cs = CaseSensitive);
  // Collation of the current C locale over UTF-8, ties broken by compare().
  int localeAwareCompare(const String& other) const;
  static int localeAwareCompare_helper(const UnicodeChar* a, ssize na, const UnicodeChar* b, ssize nb);
  ByteArray toLatin1_helper() const;
  static ByteArray toLatin1_helper(const UnicodeChar* data, ssize n);
  ByteArray toLatin1_helper_inplace();
  ByteArray toLocal8Bit() const;
  static ByteArray toLocal8Bit_helper(const UnicodeChar* data, ssize n);
  ByteArray toUtf8() const;
  ByteArray toUtf8_helper() const;
  Vector<unsigned int> toUcs4() const;
  static String fromLatin1_helper(const char* text, ssize n = -1);
  static String fromAscii_helper(const char* text, ssize n = -1);
  static String fromLocal8Bit_helper(const char* text, ssize n = -1);
  // The new string's header, to be adopted by String(ArrayData*).
  static ArrayData* fromLocal8Bit_helperD(const char* text, ssize n = -1);
  // Strings over n units the caller keeps alive and unchanged while any copy
  // lives; nothing is copied until a change (or utf16()).
  static String fromRawData(const UnicodeChar* data, ssize n);
  // An unshared raw header is reused (a null data then leaves it the empty
  // string); any other string becomes fromRawData(data, n).
  String& setRawData(const UnicodeChar* data, ssize n);
  static String fromUtf8_helper(const char* text, ssize n);
  static String fromUtf16(const unsigned short* data, ssize n = -1);
  static String fromUcs4(const unsigned int* data, ssize n = -1);
  String& setUnicode(const UnicodeChar* data, ssize n);
  long long toLongLong(bool* ok = nullptr, int base = 10) const;
  unsigned long long toULongLong(bool* ok = nullptr, int base = 10) const;
  long toLong(bool* ok = nullptr, int base = 10) const;
  unsigned long toULong(bool* ok = nullptr, int base = 10) const;
  int toInt(bool* ok = nullptr, int base = 10) const;
  unsigned int toUInt(bool* ok = nullptr, int base = 10) const;
  short toShort(bool* ok = nullptr, int base = 10) const;
  unsigned short toUShort(bool* ok = nullptr, int base = 10) const;
  double toDouble(bool* ok = nullptr) const;
  float toFloat(bool* ok = nullptr) const;
  static long long toIntegral_helper(const UnicodeChar* data, ssize n, bool* ok, int base);
  static unsigned long long toIntegral_helper(const UnicodeChar* data, size_t n, bool* ok, int base);
  String& setNum(long long n, int base = 10);
  String& setNum(unsigned long long n, int base = 10);
  String& setNum(double n, char format = 'g', int precision = 6);
  static String number(long long n, int base = 10);
  static String number(long n, int base = 10);
  static String number(int n, int base = 10);
  static String number(unsigned long n, int base = 10);
  static String number(unsigned int n, int base = 10);
  static String number(unsigned long long n, int base = 10);
  static String number(double n, char format = 'g', int precision = 6);
  StringList split(UnicodeChar sep, SplitBehavior behavior = KeepEmptyParts,
                   CaseSensitivity cs = CaseSensitive) const;
  // An empty separator splits before every unit (first and last parts empty).
  StringList split(const String& sep, SplitBehavior behavior = KeepEmptyParts,
                   CaseSensitivity cs = CaseSensitive) const;
  // Sections start to end (inclusive; negative counts from the end) of this
  // string split at sep, joined by sep. Nothing selected: the null string (plus the
  // separators the Include flags ask for).
  String section(const String& sep, ssize start, ssize end = -1, SectionFlags flags = SectionDefault) const;

  // Views and searches for views (string_ref.cpp; StringRef in string_ref.h).
  StringRef leftRef(ssize n) const;
  StringRef rightRef(ssize n) const;
  StringRef midRef(ssize position, ssize n = -1) const;
  String& append(const StringRef& r);
  // A view on no string is an empty needle.
  ssize indexOf(const StringRef& needle, ssize from = 0, CaseSensitivity cs = CaseSensitive) const;
  ssize lastIndexOf(const StringRef& needle, ssize from = -1, CaseSensitivity cs = CaseSensitive) const;
  ssize count(const StringRef& needle, CaseSensitivity cs = CaseSensitive) const;

  // printf-style and numbered-escape formatting (string_format.cpp).
  // '%L' numbers are grouped while set.
  static bool addThousandsGroupToNumberOptions;
  String& sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  String& vsprintf(const char* format, va_list ap);
  String arg(const String& a, ssize fieldWidth = 0, UnicodeChar fillChar = UnicodeChar(' ')) const;
  String arg(long long a, ssize fieldWidth = 0, int base = 10, UnicodeChar fillChar = UnicodeChar(' ')) const;
  String arg(unsigned long long a, ssize fieldWidth = 0, int base = 10,
             UnicodeChar fillChar = UnicodeChar(' ')) const;
  String arg(UnicodeChar a, ssize fieldWidth = 0, UnicodeChar fillChar = UnicodeChar(' ')) const;
  String arg(char a, ssize fieldWidth = 0, UnicodeChar fillChar = UnicodeChar(' ')) const;
  String arg(double a, ssize fieldWidth = 0, char format = 'g', int precision = -1,
             UnicodeChar fillChar = UnicodeChar(' ')) const;
  // Replaces the escapes with count texts at once, lowest number first.
  String multiArg(ssize count, const String** args) const;

  // Changed copies: trimming, justification, case, wildcards (string_transform.cpp).
  String trimStart() const;
  String trimEnd() const;
  String trimmed() const;
  // text is a sequence removed as a whole, every leading (trailing) copy.
  String trimCharactersAtStart(const String& text) const;
  String trimCharactersAtEnd(const String& text) const;
  String simplified() const;
  String leftJustified(ssize width, UnicodeChar fill = UnicodeChar(' '), bool truncate = false) const;
  String rightJustified(ssize width, UnicodeChar fill = UnicodeChar(' '), bool truncate = false) const;
  String toLower() const;
  String toUpper() const;
  String toCaseFolded() const;
  String& fill(UnicodeChar ch, ssize size = -1);
  void chop(ssize n);
  String repeated(ssize times) const;
  String toHtmlEscaped() const;
  bool isSimpleText() const;
  bool isRightToLeft() const;
  bool matchesWildcard(const String& wildcard, CaseSensitivity cs = CaseSensitive) const;

  // Unicode normalization (normalization.cpp).
  // A normalized copy (sharing the block when unchanged).
  String normalized(NormalizationForm mode,
                    UnicodeChar::UnicodeVersion version = UnicodeChar::Unicode_Unassigned) const;

  // For the string builder (string_builder.h).
  // Room for `total` units, kept as reserved capacity; writable after.
  void reserveForAppend(ssize total);
  // Sets the length after units were written behind the old end.
  void setWrittenLength(ssize length);

 private:
  static void release(ArrayData* data) noexcept {
    if (data->releaseRef()) ArrayData::deallocate(data, sizeof(unsigned short), alignof(ArrayData));
  }
  static ArrayData* copyOfUnsharable(const ArrayData* data);
  unsigned short* units() noexcept { return static_cast<unsigned short*>(d->data()); }
  bool isInsideBlock(const UnicodeChar* p, ssize slots) const noexcept;
  void replace_helper(const ssize* positions, ssize count, ssize blen, const UnicodeChar* after,
                      ssize alen);

  mutable ArrayData* d;  // utf16() may replace a raw header
};

bool operator==(const String& a, const String& b) noexcept;
inline bool operator!=(const String& a, const String& b) noexcept { return !(a == b); }
bool operator<(const String& a, const String& b) noexcept;
inline bool operator>(const String& a, const String& b) noexcept { return b < a; }

// Compares count units; the difference of the first unequal pair, else 0.
int ucstrncmp(const UnicodeChar* a, const UnicodeChar* b, ssize count) noexcept;
// Widens len Latin-1 bytes to units.
void vk_from_latin1(unsigned short* dst, const char* src, size_t len) noexcept;
// One code point per unit or valid pair (a lone surrogate becomes U+FFFD);
// returns the number written.
ssize toUcs4_helper(const unsigned short* uc, ssize len, unsigned int* out) noexcept;

}  // namespace VKX

#endif  // COMMON_TEXT_STRING_H_
