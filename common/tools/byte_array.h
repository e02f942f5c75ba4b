// VKX::ByteArray: implicitly shared byte string over ArrayData.
//
// One pointer to a header with element size 1. Owned blocks keep a zero byte
// behind the last byte, so constData() of an owned, null or empty array is a
// C string (which may hold zero bytes of its own). Raw arrays (fromRawData)
// point at the caller's bytes, which must outlive every copy; no terminator is
// promised for them, and the first write copies them into an owned block.
//
// Null: the header is ArrayData::shared_null (the default). Empty: size 0.
// Copies share a block; every write first detaches a shared, static or raw
// block. A block made unsharable (reallocData with ArrayData::NoSharing,
// ref 0) has exactly one owner: a copy of such an array takes its bytes.
// Arrays sharing a block may live on different threads; one ByteArray object
// belongs to one thread at a time. Out-of-range positions are absorbed as
// each member states; exhausted memory ends the process.
#ifndef COMMON_TOOLS_BYTE_ARRAY_H_
#define COMMON_TOOLS_BYTE_ARRAY_H_

#include <cstdint>
#include <cstring>
#include <utility>

#include "common/global/flags.h"
#include "common/global/global_types.h"
#include "common/tools/array_data.h"
#include "common/tools/type_info.h"

namespace VKX {

template <typename T>
class List;

class ByteArray {
 public:
  enum Base64Option {
    Base64Encoding = 0,
    UrlAlphabet = 1,  // "-_" in place of "+/"
    DropPadding = 2,  // no '=' padding when encoding
  };
  using Base64Options = Flags<Base64Option>;

  ByteArray() noexcept : d_(ArrayData::sharedNull()) {}
  ByteArray(const char* data, ssize size = -1);  // NOLINT: implicit from C strings by design
  ByteArray(ssize size, char ch);
  ByteArray(ssize size, Initialization);
  ByteArray(const ByteArray& other) noexcept : d_(other.d_) {
    if (d_->isSharable()) {
      d_->takeRef();
    } else {
      d_ = copyOfUnsharable(d_);
    }
  }
  ByteArray(ByteArray&& other) noexcept : d_(other.d_) { other.d_ = ArrayData::sharedNull(); }
  ~ByteArray() { release(d_); }

  ByteArray& operator=(const ByteArray& other) noexcept;
  ByteArray& operator=(ByteArray&& other) noexcept {
    std::swap(d_, other.d_);
    return *this;
  }
  ByteArray& operator=(const char* s);
  void swap(ByteArray& other) noexcept { std::swap(d_, other.d_); }

  // Raw arrays: `data` must stay alive and unchanged while any copy exists.
  static ByteArray fromRawData(const char* data, uint64_t size);
  ByteArray& setRawData(const char* data, uint64_t size);

  // Size and capacity.
  ssize size() const { return d_->size; }
  ssize length() const { return d_->size; }
  bool isEmpty() const { return d_->size == 0; }
  bool isNull() const { return d_ == ArrayData::sharedNull(); }
  ssize capacity() const { return d_->alloc ? static_cast<ssize>(d_->alloc) - 1 : 0; }
  bool isSharedWith(const ByteArray& other) const { return d_ == other.d_; }
  bool isDetached() const { return !d_->isShared(); }
  const ArrayData* data_ptr() const { return d_; }

  void resize(ssize n);
  void truncate(ssize n);
  void chop(ssize n);
  ByteArray& fill(char ch, ssize n = -1);
  // Makes index i exist; an i past what can be held ends the process as
  // exhausted memory does.
  void expand(ssize i);
  void clear();
  void reserve(ssize n);
  void squeeze();
  ByteArray nulTerminated() const;
  // The storage primitive: n bytes including the terminator (n 0: the empty
  // header, unsharable with ArrayData::NoSharing).
  void reallocData(uint64_t n, ArrayData::AllocationOptions options);

  // Access.
  const char* constData() const { return static_cast<const char*>(d_->data()); }
  const char* data() const { return constData(); }
  char* data();  // detaches
  void detach();
  char at(ssize i) const;
  char operator[](ssize i) const { return at(i); }
  const char* begin() const { return constData(); }
  const char* end() const { return constData() + size(); }

  // Editing.
  ByteArray& append(const ByteArray& b);
  ByteArray& append(const char* s);
  ByteArray& append(const char* s, ssize len) {
    // Fast path: private owned block with room, bytes from elsewhere.
    if (len > 0 && s != nullptr && hasRoomFor(len) && !pointsInto(s)) {
      char* p = static_cast<char*>(d_->data()) + d_->size;
      memcpy(p, s, static_cast<size_t>(len));
      p[len] = '\0';
      d_->size += len;
      return *this;
    }
    return appendSlow(s, len);
  }
  ByteArray& append(char c) {
    if (hasRoomFor(1)) {
      char* p = static_cast<char*>(d_->data()) + d_->size;
      p[0] = c;
      p[1] = '\0';
      ++d_->size;
      return *this;
    }
    return appendSlow(c);
  }
  ByteArray& prepend(const ByteArray& b);
  ByteArray& prepend(const char* s);
  ByteArray& prepend(const char* s, ssize len);
  ByteArray& prepend(char c);
  ByteArray& insert(ssize pos, const ByteArray& b);
  ByteArray& insert(ssize pos, const char* s);
  ByteArray& insert(ssize pos, const char* s, ssize len);
  ByteArray& insert(ssize pos, char c);
  ByteArray& remove(ssize pos, ssize len);
  ByteArray& replace(ssize pos, ssize len, const ByteArray& after);
  ByteArray& replace(ssize pos, ssize len, const char* after);
  // A negative alen (with a non-null after) changes nothing.
  ByteArray& replace(ssize pos, ssize len, const char* after, ssize alen);
  ByteArray& replace(const ByteArray& before, const ByteArray& after);
  ByteArray& replace(const char* before, const ByteArray& after);
  ByteArray& replace(char before, const ByteArray& after);
  ByteArray& replace(char before, char after);
  // Every match of before by after; a negative bsize or asize (with a
  // non-null pointer) changes nothing.
  ByteArray& replace(const char* before, ssize bsize, const char* after, ssize asize);
  ByteArray& operator+=(const ByteArray& b) { return append(b); }
  ByteArray& operator+=(const char* s) { return append(s); }
  ByteArray& operator+=(char c) { return append(c); }

  // Sub-arrays and transforms.
  ByteArray left(ssize n) const;
  ByteArray right(ssize n) const;
  ByteArray mid(ssize pos, ssize len = -1) const;
  List<ByteArray> split(char sep) const;
  ByteArray repeated(ssize times) const;
  ByteArray toLower() const;
  ByteArray toUpper() const;
  ByteArray simplified() const;
  ByteArray trimmed() const;
  ByteArray leftJustified(ssize width, char fill = ' ', bool truncate = false) const;
  ByteArray rightJustified(ssize width, char fill = ' ', bool truncate = false) const;

  // Searching (algorithms in byte_array_matcher.h).
  ssize indexOf(char c, ssize from = 0) const;
  ssize indexOf(const ByteArray& b, ssize from = 0) const;
  ssize indexOf(const char* s, ssize from = 0) const;
  ssize lastIndexOf(char c, ssize from = -1) const;
  ssize lastIndexOf(const ByteArray& b, ssize from = -1) const;
  ssize lastIndexOf(const char* s, ssize from = -1) const;
  bool contains(char c) const { return indexOf(c) != -1; }
  bool contains(const ByteArray& b) const { return indexOf(b) != -1; }
  ssize count(const ByteArray& b) const;
  ssize count(const char* s) const;
  ssize count(char c) const;
  bool startsWith(const ByteArray& b) const;
  bool startsWith(const char* s) const;
  bool startsWith(char c) const;
  bool endsWith(const ByteArray& b) const;
  bool endsWith(const char* s) const;
  bool endsWith(char c) const;

  // Number parsing of the text (number text rules of TextConverter); failure
  // gives 0 and *ok false (nothing is stored through a null ok).
  long long toLongLong(bool* ok = nullptr, int base = 10) const;
  unsigned long long toULongLong(bool* ok = nullptr, int base = 10) const;
  long toLong(bool* ok = nullptr, int base = 10) const;
  unsigned long toULong(bool* ok = nullptr, int base = 10) const;
  int toInt(bool* ok = nullptr, int base = 10) const;
  unsigned toUInt(bool* ok = nullptr, int base = 10) const;
  short toShort(bool* ok = nullptr, int base = 10) const;
  unsigned short toUShort(bool* ok = nullptr, int base = 10) const;
  double toDouble(bool* ok = nullptr) const;
  float toFloat(bool* ok = nullptr) const;

  // Double text: format 'e', 'g' or any other letter for plain decimals; an
  // upper-case letter gives upper-case text.
  ByteArray& setNum(double n, char format = 'g', int precision = 6);
  static ByteArray number(double n, char format = 'g', int precision = 6);

  // Integer text; base 2..36, lower-case digits.
  ByteArray& setNum(int n, int base = 10);
  ByteArray& setNum(long long n, int base = 10);
  ByteArray& setNum(unsigned long long n, int base = 10);
  static ByteArray number(int n, int base = 10);
  static ByteArray number(unsigned n, int base = 10);
  static ByteArray number(long long n, int base = 10);
  static ByteArray number(unsigned long long n, int base = 10);

  // Encodings (byte_array_encoding.cpp).
  ByteArray toBase64() const;
  ByteArray toBase64(Base64Options options) const;
  static ByteArray fromBase64(const ByteArray& text);
  static ByteArray fromBase64(const ByteArray& text, Base64Options options);
  ByteArray toHex() const;
  static ByteArray fromHex(const ByteArray& text);
  ByteArray toPercentEncoding(const ByteArray& exclude = ByteArray(), const ByteArray& include = ByteArray(),
                              char percent = '%') const;
  static ByteArray fromPercentEncoding(const ByteArray& text, char percent = '%');

 private:
  friend class String;  // String::toLatin1_helper_inplace hands over its block
  explicit ByteArray(ArrayData* d) noexcept : d_(d) {}
  static void release(ArrayData* d) {
    if (d->releaseRef()) ArrayData::deallocate(d, 1, 8);
  }
  // A new block of its own with the bytes of an unsharable one.
  static ArrayData* copyOfUnsharable(const ArrayData* d);
  // For an edit with bytes s that may lie in this array: keeps them readable
  // while the array changes (`keep` holds the block, or the copy of an
  // unsharable one) and returns where to read them.
  const char* holdOwnBytes(const char* s, ByteArray* keep) const;
  // Makes room for `need` bytes (terminator included) by the growth rule.
  void growFor(ssize need);
  // An unshared owned block with room for n more bytes and the terminator.
  bool hasRoomFor(ssize n) const {
    return !d_->isShared() && n < static_cast<ssize>(d_->alloc) - d_->size;
  }
  ByteArray& appendSlow(const char* s, ssize len);
  ByteArray& appendSlow(char c);
  bool pointsInto(const char* p) const { return p >= constData() && p <= constData() + size(); }

  ArrayData* d_;
};

bool operator==(const ByteArray& a, const ByteArray& b);
bool operator==(const ByteArray& a, const char* b);
bool operator==(const char* a, const ByteArray& b);
inline bool operator!=(const ByteArray& a, const ByteArray& b) { return !(a == b); }
inline bool operator!=(const ByteArray& a, const char* b) { return !(a == b); }
inline bool operator!=(const char* a, const ByteArray& b) { return !(a == b); }
bool operator<(const ByteArray& a, const ByteArray& b);
ByteArray operator+(const ByteArray& a, const ByteArray& b);
ByteArray operator+(const ByteArray& a, const char* b);

VKX_DECLARE_OPERATORS_FOR_FLAGS(ByteArray::Base64Options)

// CRC-16/X-25 of len bytes (0 for len 0).
uint16_t jchecksum(const char* data, uint64_t len);
// In-place percent coding; `dontEncode` and `alsoEncode` are C strings (null:
// none). A null `ba` is left alone.
void jToPercentEncoding(ByteArray* ba, const char* dontEncode, const char* alsoEncode, char percent = '%');
void jFromPercentEncoding(ByteArray* ba, char percent = '%');
void jNormalizePercentEncoding(ByteArray* ba, const char* exclude);

}  // namespace VKX

VKX_DECLARE_RELOCATABLE_TYPE(VKX::ByteArray)

#endif  // COMMON_TOOLS_BYTE_ARRAY_H_
