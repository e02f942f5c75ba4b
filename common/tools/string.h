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
#ifndef COMMON_TOOLS_STRING_H_
#define COMMON_TOOLS_STRING_H_

#include <cstddef>

#include "common/global/global_types.h"
#include "common/tools/array_data.h"
#include "common/tools/unicode_char.h"

namespace VKX {

class ByteArray;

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
  // Constant initialiser: a static String is null before any code runs.
  constexpr String() noexcept : d(ArrayData::sharedNull()) {}
  String(const UnicodeChar* unicode, ssize size = -1);
  String(UnicodeChar ch);  // NOLINT: implicit by design
  String(ssize size, UnicodeChar ch);
  String(ssize size, Initialization);
  String(const String& other) noexcept : d(other.d) { d->takeRef(); }
  String(String&& other) noexcept : d(other.d) { other.d = ArrayData::sharedNull(); }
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
  const unsigned short* utf16() const noexcept { return static_cast<const unsigned short*>(d->data()); }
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

  // Latin-1 bytes; units above 0xFF become '?'. Null for a null string.
  ByteArray toLatin1() const;

  bool operator==(Latin1String s) const noexcept;
  bool operator!=(Latin1String s) const noexcept { return !(*this == s); }
  bool operator<(Latin1String s) const noexcept;
  bool operator>(Latin1String s) const noexcept;
  static int compare_helper(const UnicodeChar* data, ssize len, Latin1String s, CaseSensitivity cs) noexcept;

 private:
  static void release(ArrayData* data) noexcept {
    if (data->releaseRef()) ArrayData::deallocate(data, sizeof(unsigned short), alignof(ArrayData));
  }
  unsigned short* units() noexcept { return static_cast<unsigned short*>(d->data()); }
  bool isInsideBlock(const UnicodeChar* p, ssize slots) const noexcept;
  void replace_helper(const ssize* positions, ssize count, ssize blen, const UnicodeChar* after,
                      ssize alen);

  ArrayData* d;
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

#endif  // COMMON_TOOLS_STRING_H_
