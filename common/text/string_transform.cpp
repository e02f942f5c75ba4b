#include "common/text/string_transform.h"

#include <sys/sysinfo.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/text/string_conversion.h"
#include "common/text/string_p.h"
#include "common/text/string_ref.h"
#include "common/unicode/unicode_tables.h"

namespace VKX {
// The shared text rules (privt, string_ref.h) these String members stand on.
using namespace privt;  // NOLINT(build/namespaces)

namespace {

using UnicodeTables::Properties;

String emptyString() { return String(0, UnicodeChar(' ')); }

bool isSpace(unsigned short u) { return UnicodeChar::isSpace(static_cast<unsigned int>(u)); }

unsigned short* unitsOf(String& s) { return reinterpret_cast<unsigned short*>(s.data()); }

// Whether memory and swap together could hold `bytes` at all (what the
// kernel's overcommit heuristic refuses outright); small sizes are not asked.
bool machineCouldHold(uint64_t bytes) {
  if (bytes < (uint64_t{1} << 24)) return true;
  struct sysinfo info;
  if (sysinfo(&info) != 0) return true;  // unknown: the allocation decides
  const unsigned __int128 total = static_cast<unsigned __int128>(info.totalram + info.totalswap) * info.mem_unit;
  return bytes <= total;
}

enum class CaseField { Lower, Upper, Fold };

void caseOf(const Properties* p, CaseField field, int* diff, bool* special) {
  switch (field) {
    case CaseField::Lower:
      *diff = p->lowerCaseDiff;
      *special = p->lowerCaseSpecial;
      break;
    case CaseField::Upper:
      *diff = p->upperCaseDiff;
      *special = p->upperCaseSpecial;
      break;
    case CaseField::Fold:
      *diff = p->caseFoldDiff;
      *special = p->caseFoldSpecial;
      break;
  }
}

String convertCase(const String& s, CaseField field) {
  const unsigned short* p = readUnits(s);
  ssize end = s.size();
  while (end > 0 && UnicodeChar::isHighSurrogate(p[end - 1])) --end;  // set aside

  // The first code point that changes.
  ssize i = 0;
  for (; i < end; ++i) {
    unsigned int c = p[i];
    if (UnicodeChar::isHighSurrogate(c) && i + 1 < end && UnicodeChar::isLowSurrogate(p[i + 1])) {
      c = UnicodeChar::surrogateToUcs4(p[i], p[i + 1]);
    }
    int diff;
    bool special;
    caseOf(UnicodeTables::properties(c), field, &diff, &special);
    if (diff != 0 || special) break;
    if (c > 0xFFFF) ++i;
  }
  if (i >= end) return s;

  String result(s.size(), NoInit);
  unsigned short* out = unitsOf(result);
  memcpy(out, p, static_cast<size_t>(i) * sizeof(unsigned short));
  ssize o = i;
  for (; i < end; ++i) {
    const unsigned short u = p[i];
    if (UnicodeChar::isHighSurrogate(u) && i + 1 < end && UnicodeChar::isLowSurrogate(p[i + 1])) {
      const unsigned int c = UnicodeChar::surrogateToUcs4(u, p[i + 1]);
      int diff;
      bool special;
      caseOf(UnicodeTables::properties(c), field, &diff, &special);
      out[o++] = u;
      out[o++] = static_cast<unsigned short>(p[i + 1] + (special ? 0 : diff));
      ++i;
      continue;
    }
    int diff;
    bool special;
    caseOf(UnicodeTables::properties(u), field, &diff, &special);
    if (!special) {
      out[o++] = static_cast<unsigned short>(u + diff);
      continue;
    }
    const unsigned short* entry = UnicodeTables::specialCaseMap + diff;
    const ssize length = entry[0];
    if (field == CaseField::Fold || length == 1) {
      out[o++] = entry[1];
      continue;
    }
    // A longer mapping grows the result.
    result.resize(result.size() + length - 1);
    out = unitsOf(result);
    for (ssize k = 0; k < length; ++k) out[o++] = entry[1 + k];
  }
  for (ssize k = end; k < s.size(); ++k) out[o++] = p[k];
  return result;
}

String copyOf(const unsigned short* p, ssize n) {
  if (n == 0) return emptyString();
  return String(reinterpret_cast<const UnicodeChar*>(p), n);
}

}  // namespace

bool WildCardMatcher::characterMatches(UnicodeChar wc, UnicodeChar tc, CaseSensitivity cs) {
  if (wc == tc || (wc.ucs == '?' && tc.ucs != 0)) return true;
  if (cs == CaseSensitive) return false;
  return privt::foldCase(wc.ucs) == privt::foldCase(tc.ucs);
}

namespace {

// The recursive '*' rule, with one memo per '*': a '*' that failed from test
// position p also fails from every later position (it tries a subset of the
// same continuations), so each '*' remembers the earliest position that
// failed. This keeps patterns such as "*a*a*a*a*b" from taking exponential
// time without changing any answer.
class WildcardRun {
 public:
  WildcardRun(const UnicodeChar* wildcard, const UnicodeChar* test, CaseSensitivity cs, ssize* failedFrom)
      : w_(wildcard), t_(test), cs_(cs), failedFrom_(failedFrom) {}

  bool match(ssize wi, ssize ti) const {
    for (;;) {
      const UnicodeChar wc = w_[wi];
      if (wc.ucs == '*') {
        if (w_[wi + 1].ucs == 0) return true;
        if (t_[ti].ucs == 0) return false;
        if (failedFrom_ && ti >= failedFrom_[wi]) return false;
        const ssize start = ti;
        do {
          if (match(wi + 1, ti)) return true;
          ++ti;
        } while (t_[ti].ucs != 0);
        if (failedFrom_ && start < failedFrom_[wi]) failedFrom_[wi] = start;
        return false;
      }
      if (!WildCardMatcher::characterMatches(wc, t_[ti], cs_)) return false;
      if (wc.ucs == 0) return true;
      ++wi;
      ++ti;
    }
  }

 private:
  const UnicodeChar* w_;
  const UnicodeChar* t_;
  CaseSensitivity cs_;
  ssize* failedFrom_;
};

}  // namespace

bool WildCardMatcher::matches(const UnicodeChar* wildcard, const UnicodeChar* test, CaseSensitivity cs) {
  ssize length = 0;
  int stars = 0;
  while (wildcard[length].ucs != 0) stars += wildcard[length++].ucs == '*';
  if (stars < 2) return WildcardRun(wildcard, test, cs, nullptr).match(0, 0);
  std::vector<ssize> failedFrom(static_cast<size_t>(length), INT64_MAX);
  return WildcardRun(wildcard, test, cs, failedFrom.data()).match(0, 0);
}

String String::trimStart() const {
  const String& s = *this;
  const unsigned short* p = readUnits(s);
  const ssize n = s.size();
  if (n == 0 || !isSpace(p[0])) return s;
  ssize i = 0;
  while (i < n && isSpace(p[i])) ++i;
  return copyOf(p + i, n - i);
}

String String::trimEnd() const {
  const String& s = *this;
  const unsigned short* p = readUnits(s);
  ssize n = s.size();
  if (n == 0 || !isSpace(p[n - 1])) return s;
  while (n > 0 && isSpace(p[n - 1])) --n;
  return copyOf(p, n);
}

String String::trimmed() const {
  const String& s = *this;
  const unsigned short* p = readUnits(s);
  const ssize n = s.size();
  if (n == 0 || (!isSpace(p[0]) && !isSpace(p[n - 1]))) return s;
  ssize begin = 0;
  ssize end = n;
  while (begin < end && isSpace(p[begin])) ++begin;
  while (end > begin && isSpace(p[end - 1])) --end;
  return copyOf(p + begin, end - begin);
}

String String::trimCharactersAtStart(const String& text) const {
  const String& s = *this;
  StringRef view(&s);
  if (!text.isEmpty()) {
    while (view.startsWith(text)) view = StringRef(&s, view.position() + text.size(), view.size() - text.size());
  }
  return view.toString();
}

String String::trimCharactersAtEnd(const String& text) const {
  const String& s = *this;
  StringRef view(&s);
  if (!text.isEmpty()) {
    while (view.endsWith(text)) view = StringRef(&s, view.position(), view.size() - text.size());
  }
  return view.toString();
}

String String::simplified() const {
  const String& s = *this;
  const unsigned short* p = readUnits(s);
  const ssize n = s.size();
  if (n == 0) return s;
  ssize begin = 0;
  while (begin < n && isSpace(p[begin])) ++begin;
  if (begin == n) return emptyString();
  ssize end = n;
  while (isSpace(p[end - 1])) --end;
  // The first white unit that is not a lone U+0020.
  ssize bad = begin;
  for (; bad < end; ++bad) {
    if (!isSpace(p[bad])) continue;
    if (p[bad] != ' ' || isSpace(p[bad + 1])) break;
  }
  if (bad == end) return s.mid(begin, end - begin);
  String result(end - begin, NoInit);
  unsigned short* out = unitsOf(result);
  ssize o = bad - begin;
  memcpy(out, p + begin, static_cast<size_t>(o) * sizeof(unsigned short));
  for (ssize i = bad; i < end;) {
    if (isSpace(p[i])) {
      out[o++] = ' ';
      while (i < end && isSpace(p[i])) ++i;
    } else {
      out[o++] = p[i++];
    }
  }
  result.resize(o);
  return result;
}

String String::leftJustified(ssize width, UnicodeChar fill, bool truncate) const {
  const String& s = *this;
  const ssize len = s.size();
  if (len < width) {
    String result(width, NoInit);
    unsigned short* out = unitsOf(result);
    memcpy(out, s.unicode(), static_cast<size_t>(len) * sizeof(unsigned short));
    for (ssize i = len; i < width; ++i) out[i] = fill.ucs;
    return result;
  }
  return truncate ? s.left(width) : s;
}

String String::rightJustified(ssize width, UnicodeChar fill, bool truncate) const {
  const String& s = *this;
  const ssize len = s.size();
  if (len < width) {
    String result(width, NoInit);
    unsigned short* out = unitsOf(result);
    const ssize pad = width - len;
    for (ssize i = 0; i < pad; ++i) out[i] = fill.ucs;
    memcpy(out + pad, s.unicode(), static_cast<size_t>(len) * sizeof(unsigned short));
    return result;
  }
  return truncate ? s.left(width) : s;
}

String String::toLower() const {
  const String& s = *this; return convertCase(s, CaseField::Lower); }
String String::toUpper() const {
  const String& s = *this; return convertCase(s, CaseField::Upper); }
String String::toCaseFolded() const {
  const String& s = *this; return convertCase(s, CaseField::Fold); }

String&String::fill(UnicodeChar ch, ssize size) {
  String* s = this;
  s->resize(size < 0 ? s->size() : size);
  if (s->size() > 0) {
    unsigned short* p = unitsOf(*s);
    for (ssize i = 0; i < s->size(); ++i) p[i] = ch.ucs;
  }
  return *s;
}

void String::chop(ssize n) {
  String* s = this;
  if (n > 0) s->resize(s->size() - n);
}

String String::repeated(ssize times) const {
  const String& s = *this;
  const ssize len = s.size();
  if (len == 0) return s;
  if (times == 1) return s;
  if (times <= 0) return String();
  if (times > (INT64_MAX / 2 - 1) / len) return String();  // the product cannot be had
  const ssize total = times * len;
  // Room the machine cannot give, or the heap refuses, is the null string
  // here rather than the fatal out-of-memory report of other operations.
  if (!machineCouldHold(static_cast<uint64_t>(total + 1) * sizeof(unsigned short))) return String();
  ArrayData* block = ArrayData::allocate(sizeof(unsigned short), alignof(ArrayData), static_cast<size_t>(total) + 1,
                                         ArrayData::KeepCapacity);
  if (block == nullptr) return String();
  String result(block);
  unsigned short* out = unitsOf(result);
  memcpy(out, s.unicode(), static_cast<size_t>(len) * sizeof(unsigned short));
  ssize filled = len;
  while (filled <= total / 2) {
    memcpy(out + filled, out, static_cast<size_t>(filled) * sizeof(unsigned short));
    filled *= 2;
  }
  memcpy(out + filled, out, static_cast<size_t>(total - filled) * sizeof(unsigned short));
  result.resize(total);
  return result;
}

String String::toHtmlEscaped() const {
  const String& s = *this;
  const ssize len = s.size();
  String result;
  result.reallocData(static_cast<ssize>(std::nearbyint(1.1 * static_cast<double>(len))) + 1, false);
  result.data_ptr()->keepCapacity = 1;
  const unsigned short* p = readUnits(s);
  for (ssize i = 0; i < len; ++i) {
    switch (p[i]) {
      case '<':
        result.append(Latin1String("&lt;"));
        break;
      case '>':
        result.append(Latin1String("&gt;"));
        break;
      case '&':
        result.append(Latin1String("&amp;"));
        break;
      case '"':
        result.append(Latin1String("&quot;"));
        break;
      default:
        result.append(UnicodeChar(p[i]));
        break;
    }
  }
  // Squeeze: exactly length + 1 units, no reserved mark.
  ArrayData* d = result.data_ptr();
  if (static_cast<ssize>(d->alloc) > result.size() + 1 || d->isShared()) {
    d->keepCapacity = 0;
    result.reallocData(result.size() + 1, false);
  }
  result.data_ptr()->keepCapacity = 0;
  return result;
}

bool String::isSimpleText() const {
  const String& s = *this;
  const unsigned short* p = readUnits(s);
  for (ssize i = 0; i < s.size(); ++i) {
    const unsigned short u = p[i];
    if ((u >= 0x0590 && u < 0x1100) || u > 0xFB0F) return false;
  }
  return true;
}

bool String::isRightToLeft() const {
  const String& s = *this;
  const unsigned short* p = readUnits(s);
  const ssize n = s.size();
  for (ssize i = 0; i < n; ++i) {
    unsigned int c = p[i];
    if (UnicodeChar::isHighSurrogate(c) && i + 1 < n && UnicodeChar::isLowSurrogate(p[i + 1])) {
      c = UnicodeChar::surrogateToUcs4(p[i], p[i + 1]);
      ++i;
    }
    switch (UnicodeChar::direction(c)) {
      case UnicodeChar::Dir_L:
        return false;
      case UnicodeChar::Dir_R:
      case UnicodeChar::Dir_AL:
        return true;
      default:
        break;
    }
  }
  return false;
}

bool String::matchesWildcard(const String& wildcard, CaseSensitivity cs) const {
  // The matcher reads both texts up to their zero unit, which the caller's
  // units behind a raw string need not have: it reads terminated copies
  // (utf16() of a copy of our own copies only a raw one and leaves the
  // strings read unchanged).
  String w(wildcard), t(*this);
  return WildCardMatcher::matches(reinterpret_cast<const UnicodeChar*>(w.utf16()),
                                  reinterpret_cast<const UnicodeChar*>(t.utf16()), cs);
}

}  // namespace VKX
