/*
 * Brings a string into a Unicode normalization form, rewriting only the tail that needs it.
 * vk_string_normalize skips leading ASCII, puts back old mappings for early Unicode versions, and
 * returns if a quick check finds the rest already in the form. Otherwise the tail is decomposed
 * into marks with combining classes, reordered by class, composed for forms C and KC, and written
 * back once. Composition relies on the sorted order, so these steps cannot be swapped.
 */
#include "common/text/normalization.h"

#include <emmintrin.h>

#include <algorithm>
#include <vector>

#include "common/text/string_p.h"
#include "common/unicode/unicode_tables.h"

namespace VKX {
// The shared text rules (privt, string_ref.h) these String members stand on.
using namespace privt;  // NOLINT(build/namespaces)

namespace {

constexpr unsigned int SBase = 0xAC00, LBase = 0x1100, VBase = 0x1161, TBase = 0x11A7;
constexpr unsigned int LCount = 19, VCount = 21, TCount = 28, NCount = VCount * TCount, SCount = LCount * NCount;

// A code point with its combining class as of the requested version.
struct Mark {
  unsigned int cp;
  int cls;
};
// Growable array of marks; push is cheap enough to stay inline.
class Marks {
 public:
  // Sets the room, not the count: v_.size() is the capacity and n_ the number of marks in use.
  void reserve(size_t n) { v_.resize(n); }
  void push_back(Mark m) {
    if (n_ == v_.size()) v_.resize(2 * n_ + 16);
    v_[n_++] = m;
  }
  size_t size() const { return n_; }
  void resize(size_t n) { n_ = n; }
  Mark* data() { return v_.data(); }
  Mark& operator[](size_t i) { return v_[i]; }
  Mark* begin() { return v_.data(); }
  Mark* end() { return v_.data() + n_; }

 private:
  std::vector<Mark> v_;
  size_t n_ = 0;
};

unsigned short* unitsOf(String* s) { return reinterpret_cast<unsigned short*>(s->data()); }

bool isNewer(const UnicodeTables::Properties* p, int version) { return static_cast<int>(p->unicodeVersion) > version; }

// Index of the first unit at or after i that is not ASCII, or end.
ssize skipAscii(const unsigned short* p, ssize i, ssize end) {
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= end; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // A lane is zero after masking just when its unit is below 0x80. Each lane gives two mask
    // bits, so a first non-ASCII unit in lane 3 has its lowest clear bit at 6, and 6 >> 1 = 3.
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero));
    if (mask != 0xFFFF) return i + (__builtin_ctz(~mask & 0xFFFF) >> 1);
  }
  while (i < end && p[i] < 0x80) ++i;
  return i;
}

// Code point at p[i] (a pair counts once); *len receives its unit count.
unsigned int codePointAt(const unsigned short* p, ssize i, ssize end, int* len) {
  const unsigned short u = p[i];
  if (UnicodeChar::isHighSurrogate(u) && i + 1 < end && UnicodeChar::isLowSurrogate(p[i + 1])) {
    *len = 2;
    return UnicodeChar::surrogateToUcs4(u, p[i + 1]);
  }
  *len = 1;
  return u;
}

// For each row whose version is later than the requested one, puts the row's old mapping in place
// of the code point, so that the later steps work from the old mapping.
void replaceCorrections(String* s, int version, ssize from) {
  for (const UnicodeTables::NormalizationCorrection& row : UnicodeTables::uc_normalization_corrections) {
    if (row.version <= version) continue;
    unsigned short needle[2];
    unsigned short replacement[2];
    int nlen = 0;
    int rlen = 0;
    auto encode = [](unsigned int cp, unsigned short* out, int* n) {
      if (UnicodeChar::requiresSurrogates(cp)) {
        out[0] = UnicodeChar::highSurrogate(cp);
        out[1] = UnicodeChar::lowSurrogate(cp);
        *n = 2;
      } else {
        out[0] = static_cast<unsigned short>(cp);
        *n = 1;
      }
    };
    encode(row.ucs4, needle, &nlen);
    encode(row.oldMapping, replacement, &rlen);
    for (ssize i = from; i + nlen <= s->size(); ++i) {
      const unsigned short* p = readUnits(*s);
      if (p[i] != needle[0] || (nlen == 2 && p[i + 1] != needle[1])) continue;
      s->replace(i, nlen, reinterpret_cast<const UnicodeChar*>(replacement), rlen);
      // Steps past the replacement, so it is not matched again against the same row.
      i += rlen - 1;
    }
  }
}

// Full recursive decomposition of cp, appended to out. Code points newer
// than the version stay as they are, with class 0.
void decompose(unsigned int cp, bool canonicalOnly, int version, Marks* out) {
  const UnicodeTables::Properties* props = UnicodeTables::properties(cp);
  if (isNewer(props, version)) {
    out->push_back({cp, 0});
    return;
  }
  // Hangul syllables are split by arithmetic. U+AC01 has index 1 and gives U+1100, U+1161 and
  // U+11A8; U+AC00 has trailing index 0, which means no trailing consonant, and gives two marks.
  if (cp >= SBase && cp < SBase + SCount) {
    const unsigned int sIndex = cp - SBase;
    out->push_back({LBase + sIndex / NCount, 0});
    out->push_back({VBase + (sIndex % NCount) / TCount, 0});
    if (sIndex % TCount != 0) out->push_back({TBase + sIndex % TCount, 0});
    return;
  }
  const unsigned short* entry = UnicodeTables::decompositionEntry(cp);
  // The low byte of the first unit holds the kind and the high byte the length in units. In the
  // canonical forms an entry of another kind leaves the code point whole.
  if (entry == nullptr || (canonicalOnly && (entry[0] & 0xFF) != UnicodeChar::Canonical)) {
    out->push_back({cp, props->combiningClass});
    return;
  }
  const int length = entry[0] >> 8;
  const unsigned short* units = entry + 1;
  for (int i = 0; i < length;) {
    int n;
    const unsigned int c = codePointAt(units, i, length, &n);
    decompose(c, canonicalOnly, version, out);
    i += n;
  }
}

// Stable reordering of every run of non-starters by combining class.
void canonicalOrder(Marks* marks) {
  const size_t n = marks->size();
  size_t i = 0;
  while (i < n) {
    if ((*marks)[i].cls == 0) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < n && (*marks)[j].cls != 0) ++j;
    if (j - i > 1) {
      // Marks of equal class must keep their order, which an unstable sort could change. Classes
      // 230, 220 become 220, 230.
      std::stable_sort(marks->begin() + i, marks->begin() + j,
                       [](const Mark& a, const Mark& b) { return a.cls < b.cls; });
    }
    i = j;
  }
}

// Canonical composite of (first, second), or 0.
unsigned int composite(unsigned int first, unsigned int second) {
  // A leading consonant and a vowel make a syllable that can still take a trailing consonant:
  // U+1100 and U+1161 give U+AC00, and adding U+11A8 gives U+AC01.
  if (first >= LBase && first < LBase + LCount && second >= VBase && second < VBase + VCount) {
    return SBase + ((first - LBase) * VCount + (second - VBase)) * TCount;
  }
  if (first >= SBase && first < SBase + SCount && (first - SBase) % TCount == 0 && second > TBase &&
      second < TBase + TCount) {
    return first + (second - TBase);
  }
  const unsigned short* list = UnicodeTables::ligatureList(second);
  if (list == nullptr) return 0;
  const unsigned short count = list[0];
  const unsigned short* items = list + 1;
  // The binary search needs rows sorted by first character. Their width follows from first: two
  // units when it fits in one unit, otherwise four, a surrogate pair for each side.
  if (!UnicodeChar::requiresSurrogates(first)) {
    const unsigned short key = static_cast<unsigned short>(first);
    ssize lo = 0, hi = count;
    while (lo < hi) {
      const ssize mid = (lo + hi) / 2;
      if (items[2 * mid] < key) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo < count && items[2 * lo] == key ? items[2 * lo + 1] : 0;
  }
  ssize lo = 0, hi = count;
  while (lo < hi) {
    const ssize mid = (lo + hi) / 2;
    const unsigned int f = UnicodeChar::surrogateToUcs4(items[4 * mid], items[4 * mid + 1]);
    if (f < first) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < count && UnicodeChar::surrogateToUcs4(items[4 * lo], items[4 * lo + 1]) == first) {
    return UnicodeChar::surrogateToUcs4(items[4 * lo + 2], items[4 * lo + 3]);
  }
  return 0;
}

// Canonical composition in place: a composed mark is dropped and the walk
// goes on with the code point that moves into its place.
void compose(Marks* marks, int version) {
  ssize starter = -1;
  unsigned int starterCp = 0;
  // Write position right after the starter. While w equals it, nothing was kept between the
  // starter and the current mark, so the two may combine whatever the class.
  ssize next = -1;
  int lastClass = 255;
  ssize w = 0;
  const ssize n = static_cast<ssize>(marks->size());
  Mark* m = marks->data();
  for (ssize r = 0; r < n; ++r) {
    const Mark cur = m[r];
    // A code point newer than the version takes part in no composition and ends the reach of the
    // current starter.
    if (cur.cp >= 0x80 && isNewer(UnicodeTables::properties(cur.cp), version)) {
      starter = -1;
      next = -1;
      lastClass = 255;
      m[w++] = cur;
      continue;
    }
    // No canonical pair has a second character below U+0300 (the tables' first).
    if (starter >= 0 && cur.cp >= 0x300 && (w == next || cur.cls > lastClass)) {
      const unsigned int comp = composite(starterCp, cur.cp);
      if (comp != 0) {
        m[starter].cp = comp;
        starterCp = comp;
        continue;
      }
    }
    if (cur.cls == 0) {
      starter = w;
      starterCp = cur.cp;
      next = w + 1;
    }
    lastClass = cur.cls;
    m[w++] = cur;
  }
  marks->resize(static_cast<size_t>(w));
}

}  // namespace

void vk_string_normalize(String* data, String::NormalizationForm mode, UnicodeChar::UnicodeVersion version, ssize from) {
  // ASCII exit.
  {
    const ssize i = skipAscii(readUnits(*data), std::max<ssize>(from, 0), data->size());
    if (i == data->size()) return;
    // Steps back one unit, because the last ASCII character may combine with the mark after it, as
    // e does with U+0301.
    if (i > from) from = i - 1;
  }

  const int v = version == UnicodeChar::Unicode_Unassigned ? UnicodeChar::currentUnicodeVersion() : version;
  if (v < UnicodeChar::Unicode_4_1) replaceCorrections(data, v, from);

  // Quick check: the string may already be in the form.
  {
    const unsigned short* p = readUnits(*data);
    ssize end = data->size();
    while (end > 0 && UnicodeChar::isHighSurrogate(p[end - 1])) --end;
    int prevClass = 0;
    // Last position seen with class 0. If the check fails, work restarts there, since that
    // character can still combine with what follows.
    ssize lastStable = from;
    ssize i = from;
    while (i < end) {
      const unsigned short u = p[i];
      if (u < 0x80) {
        i = skipAscii(p, i, end);
        prevClass = 0;
        lastStable = i - 1;
        continue;
      }
      if (UnicodeChar::isHighSurrogate(u) && !(i + 1 < end && UnicodeChar::isLowSurrogate(p[i + 1]))) {
        prevClass = 0;
        lastStable = i;
        ++i;
        continue;
      }
      int len;
      const unsigned int cp = codePointAt(p, i, end, &len);
      const UnicodeTables::Properties* props = UnicodeTables::properties(cp);
      const int cls = props->combiningClass;
      // Each form has two bits in nfQuickCheck, so a mode of 2 reads bits 4 and 5. A value other
      // than 0, or a nonzero class below the previous one, ends the check.
      if ((cls != 0 && cls < prevClass) || ((props->nfQuickCheck >> (2 * mode)) & 3) != 0) break;
      prevClass = cls;
      if (cls == 0) lastStable = i;
      i += len;
    }
    if (i >= end) return;
    from = lastStable;
  }

  // Decompose the tail, reorder it, compose it, then write it back once.
  const unsigned short* p = readUnits(*data);
  const ssize n = data->size();
  const bool canonicalOnly = mode == String::NormalizationForm_D || mode == String::NormalizationForm_C;
  Marks marks;
  marks.reserve(static_cast<size_t>(n - from) + 8);
  for (ssize i = from; i < n;) {
    if (p[i] < 0x80) {
      marks.push_back({p[i], 0});
      ++i;
      continue;
    }
    int len;
    const unsigned int cp = codePointAt(p, i, n, &len);
    if (len == 1 && UnicodeChar::isSurrogate(cp)) {
      marks.push_back({cp, 0});  // a lone surrogate is carried through
    } else {
      decompose(cp, canonicalOnly, v, &marks);
    }
    i += len;
  }
  canonicalOrder(&marks);
  if (mode == String::NormalizationForm_C || mode == String::NormalizationForm_KC) compose(&marks, v);

  std::vector<unsigned short> units;
  units.reserve(marks.size() * 2);
  for (const Mark& m : marks) {
    if (UnicodeChar::requiresSurrogates(m.cp)) {
      units.push_back(UnicodeChar::highSurrogate(m.cp));
      units.push_back(UnicodeChar::lowSurrogate(m.cp));
    } else {
      units.push_back(static_cast<unsigned short>(m.cp));
    }
  }
  const ssize tail = n - from;
  // The quick check can stop at text that turns out unchanged; the string is then neither resized
  // nor written.
  if (static_cast<ssize>(units.size()) == tail && std::equal(units.begin(), units.end(), p + from)) return;
  // resize() may move the text, so p must not be used from here on.
  data->resize(from + static_cast<ssize>(units.size()));
  std::copy(units.begin(), units.end(), unitsOf(data) + from);
}

// An empty or pure ASCII string leaves at the first exit, so the copy comes back unchanged.
String String::normalized(String::NormalizationForm mode, UnicodeChar::UnicodeVersion version) const {
  const String& s = *this;
  String copy = s;
  vk_string_normalize(&copy, mode, version, 0);
  return copy;
}

}  // namespace VKX
