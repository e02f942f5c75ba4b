// Byte search and C-string comparison helpers under VKX::ByteArray.
//
// ByteArrayMatcher is a reusable Boyer-Moore matcher with a 256-entry skip
// table (no allocation). Built from a pointer it does not copy the pattern:
// the caller keeps those bytes alive and unchanged while it is used. Built
// from a ByteArray it shares the array. findByteArray picks the matcher for
// long haystacks and needles and a rolling hash otherwise; both confirm every
// match byte by byte. Pure functions; any thread.
#ifndef COMMON_TOOLS_BYTE_ARRAY_MATCHER_H_
#define COMMON_TOOLS_BYTE_ARRAY_MATCHER_H_

#include <cstdint>

#include "common/global/global_types.h"
#include "common/tools/byte_array.h"

namespace VKX {

class ByteArrayMatcher {
 public:
  ByteArrayMatcher();
  // A negative length gives a matcher that matches nothing.
  ByteArrayMatcher(const char* pattern, ssize length);
  explicit ByteArrayMatcher(const ByteArray& pattern);

  void setPattern(const ByteArray& pattern);
  ByteArray pattern() const {
    if (!pattern_.isNull()) return pattern_;
    return length_ < 0 ? ByteArray() : ByteArray(data_, length_);
  }

  // First match at or after `from` (negative counts as 0), or -1.
  ssize indexIn(const ByteArray& haystack, ssize from = 0) const;
  ssize indexIn(const char* haystack, ssize length, ssize from = 0) const;

  const unsigned char* skipTableForTesting() const { return skipTable_; }

 private:
  void buildTable();

  ByteArray pattern_;
  unsigned char skipTable_[256];
  const char* data_;
  ssize length_;
};

// First match of the needle at or after `from` (negative counts from the end,
// then from 0), or -1; -1 too for a negative length.
ssize findByteArray(const char* haystack, ssize haystackLength, ssize from, const char* needle,
                    ssize needleLength);
// Same answers as findByteArray, forcing one path (for tests and benchmarks).
ssize findByteArrayWithMatcherForTesting(const char* haystack, ssize haystackLength, ssize from,
                                         const char* needle, ssize needleLength);
ssize findByteArrayWithHashForTesting(const char* haystack, ssize haystackLength, ssize from,
                                      const char* needle, ssize needleLength);
// Last match starting at or before `from` (negative: the last possible start),
// or -1; -1 too for a negative length.
ssize lastIndexOfHelper(const char* haystack, ssize haystackLength, const char* needle, ssize needleLength,
                        ssize from);

// Orderings: negative, zero or positive as a sorts before, equal to or after b.
int jstrcmp(const ByteArray& a, const char* b);
int jstrcmp(const ByteArray& a, const ByteArray& b);
// Case-insensitive over Latin-1 lower-case mappings; a null pointer sorts first.
int jstricmp(const char* a, const char* b);
int jstrnicmp(const char* a, const char* b, uint64_t len);

}  // namespace VKX

#endif  // COMMON_TOOLS_BYTE_ARRAY_MATCHER_H_
