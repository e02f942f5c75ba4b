/*
 * Finds single units and substrings in UTF-16 text, forwards and backwards, with or without case.
 * findString picks the method: one unit goes to findChar, long texts with longer needles to a
 * skip-table search, the rest to a rolling hash. StringMatcher keeps a pattern with its skip table
 * so that repeated searches save the setup. A table is valid only for the pattern and case
 * sensitivity it was built with, so each change of either rebuilds it.
 */
#include "common/text/string_matcher.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace VKX {

namespace {

// Unit at p as searches compare it: folded when insensitive, a low surrogate
// folded together with the high surrogate before it (within [start, ...)).
inline unsigned short unitAt(const unsigned short* p, const unsigned short* start, CaseSensitivity cs) {
  return cs == CaseSensitive ? *p : privt::foldCase(p, start);
}

const unsigned short* units(const UnicodeChar* p) { return reinterpret_cast<const unsigned short*>(p); }

// Settles what equal hashes only suggest. Folding looks back as far as textStart and not just to
// the window's first unit, so a low surrogate there is still folded with the high one before it.
bool equalWindow(const unsigned short* text, const unsigned short* textStart, const unsigned short* needle,
                 ssize m, CaseSensitivity cs) {
  if (cs == CaseSensitive) {
    return ucstrncmp(reinterpret_cast<const UnicodeChar*>(text), reinterpret_cast<const UnicodeChar*>(needle), m) == 0;
  }
  for (ssize i = 0; i < m; ++i) {
    if (privt::foldCase(text + i, textStart) != privt::foldCase(needle + i, needle)) return false;
  }
  return true;
}

}  // namespace

// Stores for each low byte how far its last occurrence lies from the pattern's end. For "abcab" b
// gets 0, a gets 1, c gets 2 and all other bytes get 5. Going from left to right lets later,
// smaller distances overwrite earlier ones, so units that share a low byte get the shorter and
// therefore correct skip.
void sm_build_table(const unsigned short* pattern, ssize m, unsigned char* table, CaseSensitivity cs) noexcept {
  // An entry is one byte, so for patterns over 255 units just the last 255 are entered and no skip
  // exceeds 255.
  const ssize l = std::min<ssize>(m, 255);
  memset(table, static_cast<int>(l), 256);
  const unsigned short* tail = pattern + (m - l);
  for (ssize i = 0; i < l; ++i) {
    table[unitAt(tail + i, pattern, cs) & 0xFF] = static_cast<unsigned char>(l - 1 - i);
  }
}

namespace {

template <CaseSensitivity cs>
ssize smFind(const unsigned short* text, ssize l, ssize from, const unsigned short* pattern, ssize m,
             const unsigned char* skipTable) {
  if (m == 0) return from <= l ? from : -1;
  // cur is the text position under the pattern's last unit. Searching "abc" in "xxabc" starts at
  // 2, where 'a' allows a skip of 2; at 4 the 'c' gives 0, the backward compare matches three
  // units, and 4 - 2 = 2 is returned.
  ssize cur = from + m - 1;
  while (cur < l) {
    ssize skip = skipTable[unitAt(text + cur, text, cs) & 0xFF];
    // Zero says only that the low byte equals that of the pattern's last unit, so the units
    // themselves are compared from the end.
    if (skip == 0) {
      ssize k = 0;
      while (k < m && unitAt(text + cur - k, text, cs) == unitAt(pattern + m - 1 - k, pattern, cs)) ++k;
      if (k == m) return cur - (m - 1);
      // k units matched before the mismatch. If the mismatching unit's low byte does not occur in
      // the pattern, the window can move past it by m - k; otherwise it moves by one. For m over
      // 255 no entry can equal m, so the step is 1.
      skip = skipTable[unitAt(text + cur - k, text, cs) & 0xFF] == m ? m - k : 1;
    }
    if (cur + skip >= l) return -1;
    cur += skip;
  }
  return -1;
}

// Rolling hash: sum of unit * 2^(m-1-i), wrapping in 32 bits (m >= 2).
template <CaseSensitivity cs>
ssize hashFind(const unsigned short* text, ssize l, ssize from, const unsigned short* needle, ssize m) {
  // Needs from + m <= l, because the first window is read without a check. Both hashes use the
  // same weights, so equal texts give equal hashes, but not the other way round.
  uint32_t hashNeedle = 0;
  uint32_t hashWindow = 0;
  for (ssize i = 0; i < m; ++i) {
    hashNeedle = (hashNeedle << 1) + unitAt(needle + i, needle, cs);
    hashWindow = (hashWindow << 1) + unitAt(text + from + i, text, cs);
  }
  // Moving the window by one: drop the leaving unit (weight 2^(m-1), gone
  // from the 32 bits once m > 32), double, add the entering unit. Written as
  // 2h + delta so that the loop-carried work is one shift-and-add.
  const uint32_t twiceTopWeight = m < 32 ? (2u << (m - 1)) : 0;
  const ssize last = l - m;
  for (ssize p = from;; ++p) {
    if (hashWindow == hashNeedle && equalWindow(text + p, text, needle, m, cs)) return p;
    // Has to come before the update, which reads the unit just behind the window; at the last
    // position that would lie outside the text.
    if (p == last) return -1;
    // For m = 2 and units 1, 2, 3 the first hash is 1 * 2 + 2 = 4 and twiceTopWeight is 4. Then
    // delta is 3 - 1 * 4 = -1 and 2 * 4 - 1 = 7, which equals 2 * 2 + 3. Wrapping of the unsigned
    // values does no harm.
    const uint32_t delta = unitAt(text + p + m, text, cs) - static_cast<uint32_t>(unitAt(text + p, text, cs)) * twiceTopWeight;
    hashWindow = (hashWindow << 1) + delta;
  }
}

// Reversed weights: sum of unit * 2^i over the window.
template <CaseSensitivity cs>
ssize hashFindLast(const unsigned short* text, ssize from, const unsigned short* needle, ssize m) {
  // Building from the far end gives the window's first unit weight 1, so a step to the left can
  // add the entering unit directly.
  uint32_t hashNeedle = 0;
  uint32_t hashHaystack = 0;
  for (ssize i = m - 1; i >= 0; --i) {
    hashNeedle = (hashNeedle << 1) + unitAt(needle + i, needle, cs);
    hashHaystack = (hashHaystack << 1) + unitAt(text + from + i, text, cs);
  }
  const uint32_t topWeight = m <= 32 ? (1u << (m - 1)) : 0;
  for (ssize p = from;; --p) {
    if (hashHaystack == hashNeedle && equalWindow(text + p, text, needle, m, cs)) return p;
    if (p == 0) return -1;
    // For units 5, 1, 2 with m = 2 the window at 1 has the hash 1 + 2 * 2 = 5. Dropping the 2
    // leaves 1, and doubling and adding 5 gives 7 = 5 + 2 * 1. The drop has to come before the
    // doubling, while the leaving unit still has weight 2^(m-1).
    hashHaystack -= static_cast<uint32_t>(unitAt(text + p + m - 1, text, cs)) * topWeight;
    hashHaystack = (hashHaystack << 1) + unitAt(text + p - 1, text, cs);
  }
}

}  // namespace

// skipTable must come from sm_build_table with the same pattern, m and cs; another table could
// skip over matches.
ssize sm_find(const unsigned short* text, ssize l, ssize from, const unsigned short* pattern, ssize m,
              const unsigned char* skipTable, CaseSensitivity cs) noexcept {
  return cs == CaseSensitive ? smFind<CaseSensitive>(text, l, from, pattern, m, skipTable)
                             : smFind<CaseInsensitive>(text, l, from, pattern, m, skipTable);
}

ssize findChar(const UnicodeChar* str, ssize l, UnicodeChar ch, ssize from, CaseSensitivity cs) noexcept {
  // A start before the beginning is raised to 0, unlike in findString, which gives -1 for it.
  if (from < 0) from = std::max<ssize>(0, from + l);
  if (from >= l) return -1;
  const unsigned short* text = units(str);
  if (cs == CaseSensitive) {
    const unsigned short c = ch.ucs;
    ssize i = from;
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(c));
    // Compares eight units per step. The loop condition keeps each load inside the text, and the
    // loop after it takes the remaining units, up to seven.
    for (; i + 8 <= l; i += 8) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(chunk, wanted));
      // movemask yields two bits per unit: a match in unit 3 sets bits 6 and 7, the lowest set bit
      // is 6, and 6 / 2 = 3.
      if (mask != 0) return i + __builtin_ctz(static_cast<unsigned>(mask)) / 2;
    }
    for (; i < l; ++i) {
      if (text[i] == c) return i;
    }
    return -1;
  }
  const unsigned short c = privt::foldCase(ch.ucs);
  for (ssize i = from; i < l; ++i) {
    // Folds each unit by itself, so surrogate pairs are not combined here.
    if (privt::foldCase(text[i]) == c) return i;
  }
  return -1;
}

ssize findString(const UnicodeChar* str, ssize l, ssize from, const UnicodeChar* needleChars, ssize m,
                 CaseSensitivity cs) noexcept {
  if (from < 0) from += l;
  // Guarantees a full first window for the hash search. An empty needle passes even with from == l
  // and is found there.
  if (from < 0 || from + m > l) return -1;
  if (m == 0) return from;
  if (l == 0) return -1;
  if (m == 1) return findChar(str, l, needleChars[0], from, cs);
  const unsigned short* text = units(str);
  const unsigned short* needle = units(needleChars);
  // The table costs 256 entries to fill plus a pass over the needle, which pays off when the text
  // is long and the needle allows wide skips.
  if (l > 500 && m > 5) {
    unsigned char table[256];
    sm_build_table(needle, m, table, cs);
    return sm_find(text, l, std::max<ssize>(from, 0), needle, m, table, cs);
  }
  return cs == CaseSensitive ? hashFind<CaseSensitive>(text, l, from, needle, m)
                             : hashFind<CaseInsensitive>(text, l, from, needle, m);
}

// from is the last start position to try, going down to 0. No text length is passed, so the caller
// must ensure that from is not negative and that from + m units exist.
ssize lastIndexOfHelper(const unsigned short* text, ssize from, const unsigned short* needle, ssize m,
                        CaseSensitivity cs) noexcept {
  if (m == 0) return from;
  return cs == CaseSensitive ? hashFindLast<CaseSensitive>(text, from, needle, m)
                             : hashFindLast<CaseInsensitive>(text, from, needle, m);
}

StringMatcher::StringMatcher() noexcept : caseSensitivity_(CaseSensitive) { memset(data_, 0, sizeof(data_)); }

StringMatcher::StringMatcher(const String& pattern, CaseSensitivity cs)
    : patternString_(pattern), caseSensitivity_(cs) {
  memset(data_, 0, sizeof(data_));
  p_.patternData = units(patternString_.unicode());
  p_.patternLength = patternString_.size();
  updateSkipTable();
}

// Keeps just the pointer, with patternString_ left empty, so the units at uc must stay alive and
// unchanged as long as the matcher or a copy of it is used.
StringMatcher::StringMatcher(const UnicodeChar* uc, ssize len, CaseSensitivity cs) : caseSensitivity_(cs) {
  memset(data_, 0, sizeof(data_));
  p_.patternData = units(uc);
  p_.patternLength = len;
  updateSkipTable();
}

StringMatcher::StringMatcher(const StringMatcher& other)
    : patternString_(other.patternString_), caseSensitivity_(other.caseSensitivity_) {
  // Takes over the pattern pointer, length and finished table as they are, so no rebuild is
  // needed.
  memcpy(data_, other.data_, sizeof(data_));
}

StringMatcher& StringMatcher::operator=(const StringMatcher& other) {
  if (this != &other) {
    patternString_ = other.patternString_;
    caseSensitivity_ = other.caseSensitivity_;
    memcpy(data_, other.data_, sizeof(data_));
  }
  return *this;
}

void StringMatcher::setPattern(const String& pattern) {
  patternString_ = pattern;
  // The pointer must be fetched again after the assignment, since the old one refers to the
  // previous string's units.
  p_.patternData = units(patternString_.unicode());
  p_.patternLength = patternString_.size();
  updateSkipTable();
}

String StringMatcher::pattern() const {
  // Empty for a matcher made from raw units, whose pattern is then built from the stored pointer
  // and length.
  if (!patternString_.isEmpty()) return patternString_;
  return String(reinterpret_cast<const UnicodeChar*>(p_.patternData), p_.patternLength);
}

void StringMatcher::setCaseSensitivity(CaseSensitivity cs) {
  if (cs == caseSensitivity_) return;
  caseSensitivity_ = cs;
  // Entries are placed by folded units when case is ignored, so a table for the other mode would
  // give wrong skips.
  updateSkipTable();
}

// A negative from means the start of the text here and does not count from the end. An empty
// pattern is found at from as long as that is within the text or at its end.
ssize StringMatcher::indexIn(const String& str, ssize from) const {
  return sm_find(units(str.unicode()), str.size(), std::max<ssize>(from, 0), p_.patternData, p_.patternLength,
                 p_.skipTable, caseSensitivity_);
}

ssize StringMatcher::indexIn(const UnicodeChar* str, ssize length, ssize from) const {
  return sm_find(units(str), length, std::max<ssize>(from, 0), p_.patternData, p_.patternLength, p_.skipTable,
                 caseSensitivity_);
}

void StringMatcher::updateSkipTable() {
  sm_build_table(p_.patternData, p_.patternLength, p_.skipTable, caseSensitivity_);
}

}  // namespace VKX
