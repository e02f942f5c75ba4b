// VKX::StringRef: a read-only view {string, position, size} into a String.
//
// A view holds no share of the string's block: it neither keeps the String
// object alive nor follows its edits (after a change it reads the new data at
// the same position). The holder keeps the string alive and at least
// position + size units long while the view is used; nothing here checks it.
// A view without a string reads an empty terminated text. Views are plain
// values; only the conversions, appendTo and long Latin-1 needles allocate.
#ifndef COMMON_TEXT_STRING_REF_H_
#define COMMON_TEXT_STRING_REF_H_

#include "common/text/string.h"
#include "common/tools/byte_array.h"
#include "common/tools/vector.h"

namespace VKX {

class StringRef {
 public:
  StringRef() noexcept = default;
  StringRef(const String* s, ssize position, ssize size) noexcept : string_(s), position_(position), size_(size) {}
  explicit StringRef(const String* s) noexcept : string_(s), position_(0), size_(s ? s->size() : 0) {}

  const String* string() const noexcept { return string_; }
  ssize position() const noexcept { return position_; }
  ssize size() const noexcept { return size_; }
  ssize length() const noexcept { return size_; }
  ssize count() const noexcept { return size_; }
  bool isNull() const noexcept { return string_ == nullptr || string_->isNull(); }
  bool isEmpty() const noexcept { return size_ == 0; }
  const UnicodeChar* unicode() const noexcept {
    return string_ ? string_->unicode() + position_ : static_cast<const UnicodeChar*>(ArrayData::sharedNull()->data());
  }
  const UnicodeChar* data() const noexcept { return unicode(); }
  UnicodeChar at(ssize i) const noexcept { return unicode()[i]; }
  UnicodeChar operator[](ssize i) const noexcept { return unicode()[i]; }

  StringRef left(ssize n) const noexcept;
  StringRef right(ssize n) const noexcept;
  StringRef mid(ssize pos, ssize n = -1) const noexcept;
  StringRef trimmed() const noexcept;
  // Inserts the viewed units at the end of *s; the view of them in *s.
  StringRef appendTo(String* s) const;

  ssize indexOf(const String& s, ssize from = 0, CaseSensitivity cs = CaseSensitive) const;
  ssize indexOf(const StringRef& s, ssize from = 0, CaseSensitivity cs = CaseSensitive) const;
  ssize indexOf(Latin1String s, ssize from = 0, CaseSensitivity cs = CaseSensitive) const;
  ssize indexOf(UnicodeChar ch, ssize from = 0, CaseSensitivity cs = CaseSensitive) const;
  ssize lastIndexOf(const String& s, ssize from = -1, CaseSensitivity cs = CaseSensitive) const;
  ssize lastIndexOf(const StringRef& s, ssize from = -1, CaseSensitivity cs = CaseSensitive) const;
  ssize lastIndexOf(Latin1String s, ssize from = -1, CaseSensitivity cs = CaseSensitive) const;
  ssize lastIndexOf(UnicodeChar ch, ssize from = -1, CaseSensitivity cs = CaseSensitive) const;
  ssize count(const String& s, CaseSensitivity cs = CaseSensitive) const;
  ssize count(const StringRef& s, CaseSensitivity cs = CaseSensitive) const;
  ssize count(UnicodeChar ch, CaseSensitivity cs = CaseSensitive) const;
  bool startsWith(const String& s, CaseSensitivity cs = CaseSensitive) const;
  bool startsWith(const StringRef& s, CaseSensitivity cs = CaseSensitive) const;
  bool startsWith(Latin1String s, CaseSensitivity cs = CaseSensitive) const;
  bool startsWith(UnicodeChar ch, CaseSensitivity cs = CaseSensitive) const;
  bool endsWith(const String& s, CaseSensitivity cs = CaseSensitive) const;
  bool endsWith(const StringRef& s, CaseSensitivity cs = CaseSensitive) const;
  bool endsWith(Latin1String s, CaseSensitivity cs = CaseSensitive) const;
  bool endsWith(UnicodeChar ch, CaseSensitivity cs = CaseSensitive) const;

  String toString() const;
  ByteArray toLatin1() const;
  ByteArray toLocal8Bit() const;
  ByteArray toUtf8() const;
  Vector<unsigned int> toUcs4() const;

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

 private:
  const String* string_ = nullptr;
  ssize position_ = 0;
  ssize size_ = 0;
};

bool operator==(const StringRef& a, const StringRef& b) noexcept;
bool operator==(const String& a, const StringRef& b) noexcept;
bool operator==(Latin1String a, const StringRef& b) noexcept;
bool operator<(const StringRef& a, const StringRef& b) noexcept;
inline bool operator==(const StringRef& a, const String& b) noexcept { return b == a; }
inline bool operator==(const StringRef& a, Latin1String b) noexcept { return b == a; }
inline bool operator!=(const StringRef& a, const StringRef& b) noexcept { return !(a == b); }
inline bool operator!=(const String& a, const StringRef& b) noexcept { return !(a == b); }
inline bool operator!=(const StringRef& a, const String& b) noexcept { return !(b == a); }
inline bool operator!=(Latin1String a, const StringRef& b) noexcept { return !(a == b); }

namespace privt {


// Shared text rules of String and StringRef (text: units, length, null flag).
struct TextView {
  const unsigned short* units;
  ssize size;
  bool isNull;
};
bool startsWith(TextView text, TextView needle, CaseSensitivity cs);
bool endsWith(TextView text, TextView needle, CaseSensitivity cs);
bool startsWith(TextView text, Latin1String needle, CaseSensitivity cs);
bool endsWith(TextView text, Latin1String needle, CaseSensitivity cs);
bool startsWith(TextView text, UnicodeChar ch, CaseSensitivity cs);
bool endsWith(TextView text, UnicodeChar ch, CaseSensitivity cs);
ssize lastIndexOfText(const UnicodeChar* text, ssize size, const UnicodeChar* needle, ssize m, ssize from,
                      CaseSensitivity cs);
ssize lastIndexOfChar(const UnicodeChar* text, ssize size, UnicodeChar ch, ssize from, CaseSensitivity cs);
ssize countText(const UnicodeChar* text, ssize size, const UnicodeChar* needle, ssize m, CaseSensitivity cs);
ssize countChar(const UnicodeChar* text, ssize size, UnicodeChar ch, CaseSensitivity cs);
// Code points of n units; lone surrogates become U+FFFD. n 0: null vector.
Vector<unsigned int> toUcs4(const UnicodeChar* units, ssize n);
ByteArray toLatin1(const UnicodeChar* units, ssize n);
// Number parsing through the C-locale converter; 0 and *ok false on failure.
long long toIntegral(const UnicodeChar* units, ssize n, bool* ok, int base);
unsigned long long toUnsIntegral(const UnicodeChar* units, ssize n, bool* ok, int base);
double toDouble(const UnicodeChar* units, ssize n, bool* ok);
float toFloat(const UnicodeChar* units, ssize n, bool* ok);
template <typename T>
T toIntegralInRange(long long v, bool* ok) {
  if (static_cast<long long>(static_cast<T>(v)) != v) {
    if (ok) *ok = false;
    return 0;
  }
  return static_cast<T>(v);
}
template <typename T>
T toUnsIntegralInRange(unsigned long long v, bool* ok) {
  if (static_cast<unsigned long long>(static_cast<T>(v)) != v) {
    if (ok) *ok = false;
    return 0;
  }
  return static_cast<T>(v);
}

}  // namespace privt
}  // namespace VKX

#endif  // COMMON_TEXT_STRING_REF_H_
