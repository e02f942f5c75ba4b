// Internal helpers of the string implementation files.
#ifndef COMMON_TEXT_STRING_P_H_
#define COMMON_TEXT_STRING_P_H_

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/global/vk_assert.h"
#include "common/text/string.h"

namespace VKX {
namespace privt {

// The units of s for code that only reads it, raw strings included: never
// utf16(), which replaces a raw string's header (a write, and a race with
// every other reader of the same String).
inline const unsigned short* readUnits(const String& s) noexcept {
  return reinterpret_cast<const unsigned short*>(s.unicode());
}

// Units widened from Latin-1 into 256 units on the stack, or the heap when longer.
class WidenedLatin1 {
 public:
  explicit WidenedLatin1(Latin1String s) : size_(s.data ? s.size : 0) {
    if (size_ > static_cast<ssize>(sizeof(stack_) / sizeof(unsigned short))) {
      heap_ = static_cast<unsigned short*>(malloc(static_cast<size_t>(size_) * sizeof(unsigned short)));
      VK_CHECK_PTR(heap_);
    }
    if (size_ > 0) vk_from_latin1(units(), s.data, static_cast<size_t>(size_));
  }
  ~WidenedLatin1() { free(heap_); }
  WidenedLatin1(const WidenedLatin1&) = delete;
  WidenedLatin1& operator=(const WidenedLatin1&) = delete;
  const UnicodeChar* data() const { return reinterpret_cast<const UnicodeChar*>(heap_ ? heap_ : stack_); }
  ssize size() const { return size_; }

 private:
  unsigned short* units() { return heap_ ? heap_ : stack_; }
  ssize size_;
  unsigned short stack_[256];
  unsigned short* heap_ = nullptr;
};

// a - b as the int of a comparison: exact where it fits, else the nearest
// int of its sign (lengths are 64-bit).
inline int lengthDifference(ssize a, ssize b) {
  const ssize diff = a - b;
  if (diff > 0x7FFFFFFF) return 0x7FFFFFFF;
  if (diff < -0x7FFFFFFF) return -0x7FFFFFFF;
  return static_cast<int>(diff);
}

// Heap copy of units that may live inside the string being edited.
class UnitCopy {
 public:
  UnitCopy(const UnicodeChar* s, ssize n)
      : copy_(static_cast<UnicodeChar*>(malloc(static_cast<size_t>(std::max<ssize>(n, 1)) * sizeof(unsigned short)))) {
    VK_CHECK_PTR(copy_);
    if (n > 0) memcpy(copy_, s, static_cast<size_t>(n) * sizeof(unsigned short));
  }
  ~UnitCopy() { free(copy_); }
  UnitCopy(const UnitCopy&) = delete;
  UnitCopy& operator=(const UnitCopy&) = delete;
  const UnicodeChar* data() const { return copy_; }

 private:
  UnicodeChar* copy_;
};

}  // namespace privt
}  // namespace VKX

#endif  // COMMON_TEXT_STRING_P_H_
