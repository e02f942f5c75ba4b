/*
 * Searches bytes forwards with a skip table or a rolling hash, searches backwards with a mirrored
 * hash, and orders byte strings. ByteArrayMatcher builds its table when the pattern is set and
 * reuses it for every search, whereas findWith builds one on the stack for a single call. The
 * public find functions all go through findWith, which settles start and lengths before either
 * search runs. The hashes are computed modulo 2^32, so unsigned wrap-around is part of the method.
 */
#include "common/tools/byte_array_matcher.h"

#include <cstring>

#include "common/tools/latin1_case.h"

namespace VKX {
namespace {

// Each entry is the distance from a byte's last occurrence to the end of the pattern, or k for a
// byte that does not occur. For "abcab", k is 5 and the table holds a=1, b=0, c=2 and 5 for the
// rest. Later positions overwrite earlier ones, so the shortest distance stays. A negative length
// reads no pattern bytes.
void buildSkipTable(const unsigned char* pattern, ssize length, unsigned char* table) {
  if (length < 0) length = 0;
  // k from the low 32 bits of the length, capped at 255.
  uint32_t k = static_cast<uint32_t>(length) < 255 ? static_cast<uint32_t>(length) : 255;
  memset(table, static_cast<int>(k), 256);
  // Only the last k bytes are entered, because an entry holds at most 255. A byte that occurs only
  // further forward keeps 255, which is no more than its real distance, so no match is jumped
  // over.
  const unsigned char* p = pattern + length - k;
  for (uint32_t i = 0; i < k; ++i) table[p[i]] = static_cast<unsigned char>(k - 1 - i);
}

ssize boyerMooreSearch(const unsigned char* h, ssize n, ssize from, const unsigned char* p, ssize m,
                       const unsigned char* skip) {
  if (from < 0) from = 0;
  if (m < 0) return -1;  // a pattern of negative length matches nothing
  if (m == 0) return from > n ? -1 : from;
  // Compares with n - m instead of adding m to from, which could overflow for a start near
  // INT64_MAX.
  if (n < m || from > n - m) return -1;
  const unsigned char* last = p + m - 1;
  // c is the haystack index under the pattern's last byte; the window is compared backwards from
  // there.
  ssize c = from + m - 1;
  while (c < n) {
    ssize s = skip[h[c]];
    if (s == 0) {
      ssize j = 0;
      while (j < m && last[-j] == h[c - j]) ++j;
      if (j == m) return c - m + 1;
      // After j matching bytes, a byte with skip m does not occur in the pattern, so the window
      // can move wholly past it. With "abcd" over "aXcdabcd", c and d match, X does not occur, and
      // the shift is 4 - 2 = 2. Otherwise the window moves by one, since the entry may point to an
      // occurrence already passed.
      s = (skip[h[c - j]] == m) ? m - j : 1;
    }
    if (c > n - s) break;
    c += s;
  }
  return -1;
}

// Needs m >= 1 and from + m <= n, which findWith ensures. The hash weighs the bytes by falling
// powers of two: "abc" gives 97*4 + 98*2 + 99 = 683. Rolling on to "bcd" gives (683 - 97*4)*2 +
// 100 = 690.
ssize hashSearch(const char* haystack, ssize n, ssize from, const char* needle, ssize m) {
  // Weight of the byte that leaves the window. For m above 32 that byte has already been shifted
  // out of the 32-bit hash, so there is nothing to subtract.
  const uint32_t top = m - 1 < 32 ? (uint32_t{1} << (m - 1)) : 0;
  uint32_t hashNeedle = 0;
  uint32_t hashHaystack = 0;
  for (ssize i = 0; i < m; ++i) {
    hashNeedle = (hashNeedle << 1) + static_cast<uint32_t>(static_cast<signed char>(needle[i]));
    hashHaystack = (hashHaystack << 1) + static_cast<uint32_t>(static_cast<signed char>(haystack[from + i]));
  }
  const ssize end = n - m;
  for (ssize s = from;; ++s) {
    // Equal hashes prove nothing by themselves: "ac" and "ba" both give 293.
    if (hashHaystack == hashNeedle && haystack[s] == needle[0] && memcmp(haystack + s, needle, m) == 0) return s;
    // Must come before the roll, which reads haystack[s + m]; at the last window that index is n.
    if (s == end) return -1;
    if (top) hashHaystack -= top * static_cast<uint32_t>(static_cast<signed char>(haystack[s]));
    hashHaystack = (hashHaystack << 1) + static_cast<uint32_t>(static_cast<signed char>(haystack[s + m]));
  }
}

enum class Path { Auto, Matcher, Hash };

ssize findWith(Path path, const char* haystack, ssize n, ssize from, const char* needle, ssize m) {
  if (n < 0 || m < 0) return -1;
  if (from < 0) {
    from += n;
    if (from < 0) from = 0;
  }
  // Both values are non-negative here, so their sum fits in 64 unsigned bits and cannot wrap.
  if (static_cast<uint64_t>(from) + static_cast<uint64_t>(m) > static_cast<uint64_t>(n)) return -1;
  if (m == 0) return from;
  if (n == 0) return -1;
  // Limited to Auto so that a forced path runs its own search even for a one-byte needle.
  if (m == 1 && path == Path::Auto) {
    const void* hit = memchr(haystack + from, static_cast<unsigned char>(needle[0]), static_cast<size_t>(n - from));
    return hit ? static_cast<const char*>(hit) - haystack : -1;
  }
  if (path == Path::Matcher || (path == Path::Auto && n > 500 && m > 5)) {
    unsigned char skip[256];
    buildSkipTable(reinterpret_cast<const unsigned char*>(needle), m, skip);
    return boyerMooreSearch(reinterpret_cast<const unsigned char*>(haystack), n, from,
                            reinterpret_cast<const unsigned char*>(needle), m, skip);
  }
  return hashSearch(haystack, n, from, needle, m);
}

}  // namespace

ByteArrayMatcher::ByteArrayMatcher() : skipTable_(), data_(nullptr), length_(0) {}

ByteArrayMatcher::ByteArrayMatcher(const char* pattern, ssize length) : data_(pattern), length_(length) {
  buildTable();
}

// data_ points into pattern_, not into the argument. This relies on pattern_ being declared first
// in the class and so initialised first.
ByteArrayMatcher::ByteArrayMatcher(const ByteArray& pattern)
    : pattern_(pattern), data_(pattern_.constData()), length_(pattern_.size()) {
  buildTable();
}

void ByteArrayMatcher::setPattern(const ByteArray& pattern) {
  pattern_ = pattern;
  data_ = pattern_.constData();
  length_ = pattern_.size();
  buildTable();
}

void ByteArrayMatcher::buildTable() {
  buildSkipTable(reinterpret_cast<const unsigned char*>(data_), length_, skipTable_);
}

ssize ByteArrayMatcher::indexIn(const ByteArray& haystack, ssize from) const {
  return indexIn(haystack.constData(), haystack.size(), from);
}

ssize ByteArrayMatcher::indexIn(const char* haystack, ssize length, ssize from) const {
  return boyerMooreSearch(reinterpret_cast<const unsigned char*>(haystack), length, from,
                          reinterpret_cast<const unsigned char*>(data_), length_, skipTable_);
}

ssize findByteArray(const char* haystack, ssize haystackLength, ssize from, const char* needle,
                    ssize needleLength) {
  return findWith(Path::Auto, haystack, haystackLength, from, needle, needleLength);
}

ssize findByteArrayWithMatcherForTesting(const char* haystack, ssize haystackLength, ssize from,
                                         const char* needle, ssize needleLength) {
  return findWith(Path::Matcher, haystack, haystackLength, from, needle, needleLength);
}

ssize findByteArrayWithHashForTesting(const char* haystack, ssize haystackLength, ssize from,
                                      const char* needle, ssize needleLength) {
  return findWith(Path::Hash, haystack, haystackLength, from, needle, needleLength);
}

// Here the first byte of the window has weight 1 and the last has weight 2^(m-1), so a step to the
// left subtracts h[m - 1], doubles the rest and adds the new first byte.
ssize lastIndexOfHelper(const char* haystack, ssize n, const char* needle, ssize m, ssize from) {
  if (n < 0 || m < 0) return -1;
  const ssize delta = n - m;
  if (from < 0) from = delta;
  if (from < 0 || from > n) return -1;
  if (from > delta) from = delta;
  if (from < 0) return -1;  // the needle is longer than the haystack
  if (m == 0) return from;

  const uint32_t top = m - 1 < 32 ? (uint32_t{1} << (m - 1)) : 0;
  const char* end = haystack;
  const char* h = haystack + from;
  uint32_t hashNeedle = 0;
  uint32_t hashHaystack = 0;
  for (ssize j = m - 1; j >= 0; --j) {
    hashNeedle = (hashNeedle << 1) + static_cast<uint32_t>(static_cast<signed char>(needle[j]));
    hashHaystack = (hashHaystack << 1) + static_cast<uint32_t>(static_cast<signed char>(h[j]));
  }
  for (;;) {
    if (hashHaystack == hashNeedle && memcmp(h, needle, static_cast<size_t>(m)) == 0) return h - haystack;
    // Checked before --h, so that h does not move in front of the haystack.
    if (h == end) return -1;
    if (top) hashHaystack -= top * static_cast<uint32_t>(static_cast<signed char>(h[m - 1]));
    --h;
    hashHaystack = (hashHaystack << 1) + static_cast<uint32_t>(static_cast<signed char>(*h));
  }
}

// The array may hold zero bytes while b ends at its first one, so "a\0b" sorts after "a". A null b
// equals an empty array.
int jstrcmp(const ByteArray& a, const char* b) {
  if (b == nullptr) return a.isEmpty() ? 0 : 1;
  const unsigned char* pa = reinterpret_cast<const unsigned char*>(a.constData());
  const unsigned char* pb = reinterpret_cast<const unsigned char*>(b);
  for (ssize i = 0; i < a.size(); ++i, ++pb) {
    if (*pb == 0) return 1;
    if (pa[i] != *pb) return static_cast<int>(pa[i]) - static_cast<int>(*pb);
  }
  return *pb == 0 ? 0 : -1;
}

int jstrcmp(const ByteArray& a, const ByteArray& b) {
  ssize common = a.size() < b.size() ? a.size() : b.size();
  if (common > 0) {
    int r = memcmp(a.constData(), b.constData(), static_cast<size_t>(common));
    if (r != 0) return r;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int jstricmp(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a ? 1 : (b ? -1 : 0);
  const unsigned char* pa = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* pb = reinterpret_cast<const unsigned char*>(b);
  for (;; ++pa, ++pb) {
    // The difference is taken before the end test, so a string that ends early has already
    // returned.
    int diff = privt::latin1ToLower(*pa) - privt::latin1ToLower(*pb);
    if (diff != 0) return diff;
    if (*pa == 0) return 0;
  }
}

int jstrnicmp(const char* a, const char* b, uint64_t len) {
  // Runs before len is looked at: a null and a non-null pointer differ even when len is 0.
  if (a == nullptr || b == nullptr) return a ? 1 : (b ? -1 : 0);
  const unsigned char* pa = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* pb = reinterpret_cast<const unsigned char*>(b);
  for (; len > 0; --len, ++pa, ++pb) {
    int diff = privt::latin1ToLower(*pa) - privt::latin1ToLower(*pb);
    if (diff != 0) return diff;
    if (*pa == 0) return 0;
  }
  return 0;
}

}  // namespace VKX
