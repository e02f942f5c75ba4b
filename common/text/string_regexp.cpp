// String's members that take a regular expression.
#include <climits>

#include "common/report/report.h"
#include "common/text/regular_expression.h"
#include "common/text/regular_expression_match.h"
#include "common/text/regular_expression_p.h"
#include "common/text/string.h"
#include "common/text/string_list.h"
#include "common/tools/vector.h"

// The path is a fixed text and not __FILE__: the warning tests compare the reported file name with
// exactly this string.
#define VK_STRING_REPORT() ::VKX::Report("../../common/tools/string", __LINE__, __PRETTY_FUNCTION__)

namespace VKX {

namespace {

// An offset PCRE can take; out of range gives one doMatch refuses.
int toOffset(ssize from) {
  // Clamped before the cast, because narrowing alone could turn a huge offset into a valid small
  // one: 4294967301 would become 5.
  if (from > INT_MAX) return INT_MAX;
  if (from < INT_MIN) return INT_MIN;
  return static_cast<int>(from);
}

// One field together with the separator in front of it. The field's own text starts at start +
// sepLength and has length - sepLength units: "a,b" gives {0, 1, 0} and {1, 2, 1}.
struct Chunk {
  ssize start;      // of the separator that opens it (0 for the first chunk)
  ssize length;     // separator included
  ssize sepLength;  // length of that separator
};

// A reference such as \2 in the replacement text: position and length cover the backslash and its
// digits, so \12 read as group 12 has length 3.
struct BackReference {
  ssize position;
  ssize length;
  int group;
};

}  // namespace

ssize String::indexOf(const RegularExpression& re, ssize from) const {
  if (!re.isValid()) {
    VK_STRING_REPORT().warning("String::indexOf: invalid RegularExpression object");
    return -1;
  }
  if (from > INT_MAX) return -1;
  const RegularExpressionMatch m = re.match(*this, toOffset(from));
  return m.hasMatch() ? m.capturedStart() : -1;
}

// Walks the global matches forward and keeps the last one that starts at or before from. The walk
// does not look inside a match: for \d+ in "a1b22c3" the starts are 1, 3 and 6, so from 4 gives 3.
ssize String::lastIndexOf(const RegularExpression& re, ssize from) const {
  if (!re.isValid()) {
    VK_STRING_REPORT().warning("String::lastIndexOf: invalid RegularExpression object");
    return -1;
  }
  // -1 becomes the last unit, so an empty match at the very end is found only when from is size()
  // itself.
  if (from < 0) from += size();
  ssize last = -1;
  RegularExpressionMatchIterator it = re.globalMatch(*this);
  while (it.hasNext()) {
    const RegularExpressionMatch m = it.next();
    const ssize start = m.capturedStart();
    if (start > from) break;
    last = start;
  }
  return last;
}

bool String::contains(const RegularExpression& re) const {
  if (!re.isValid()) {
    VK_STRING_REPORT().warning("String::contains: invalid RegularExpression object");
    return false;
  }
  return re.match(*this).hasMatch();
}

bool String::contains(const RegularExpression& re, RegularExpressionMatch* match) const {
  if (!re.isValid()) {
    VK_STRING_REPORT().warning("String::contains: invalid RegularExpresssion object");
    return false;
  }
  const RegularExpressionMatch m = re.match(*this);
  // Written on success only; after a failed search the caller's object keeps its old value.
  if (m.hasMatch() && match != nullptr) *match = m;
  return m.hasMatch();
}

ssize String::count(const RegularExpression& re) const {
  if (!re.isValid()) {
    VK_STRING_REPORT().warning("String::count: invalid RegularExpression object");
    return 0;
  }
  ssize n = 0;
  ssize index = -1;
  ssize from = 0;
  const ssize len = size();
  const UnicodeChar* units = unicode();
  // Ends once a match has started on the last unit. An empty string never enters the loop, so "a*"
  // counts 0 there, and an empty pattern counts 3 in "abc", not 4.
  while (index < len - 1) {
    const RegularExpressionMatch m = re.match(*this, toOffset(from));
    // A \K in a lookbehind can put a match's start before the offset it was
    // tried from; trying on from that start would find it again for ever.
    if (!m.hasMatch() || m.capturedStart() < from) break;
    index = m.capturedStart();
    ++n;
    // The next try starts on the next character: one unit on, or two past a
    // surrogate pair (a try inside the pair finds nothing).
    const bool pair = index < len - 1 && units[index].isHighSurrogate() && units[index + 1].isLowSurrogate();
    // Goes on from the start of the match and not from its end, so overlapping matches count: "aa"
    // is found 3 times in "aaaa".
    from = index + (pair ? 2 : 1);
  }
  return n;
}

String String::section(const RegularExpression& re, ssize start, ssize end, SectionFlags flags) const {
  if (!re.isValid()) {
    VK_STRING_REPORT().warning("String::section: invalid RegularExpression object");
    return String();
  }
  // A copy, so that adding the case option leaves the caller's expression as it was.
  RegularExpression sep(re);
  if (flags.testFlag(SectionCaseInsensitiveSeps)) {
    sep.setPatternOptions(sep.patternOptions() | RegularExpression::CaseInsensitiveOption);
  }

  Vector<Chunk> chunks;
  ssize chunkStart = 0;
  ssize sepLength = 0;
  RegularExpressionMatchIterator it = sep.globalMatch(*this);
  while (it.hasNext()) {
    const RegularExpressionMatch m = it.next();
    const ssize matchStart = m.capturedStart();
    chunks.append(Chunk{chunkStart, matchStart - chunkStart, sepLength});
    chunkStart = matchStart;
    sepLength = m.capturedLength();
  }
  // The text after the last separator is a chunk even when empty, so there is at least one chunk
  // and -1 always names the last.
  chunks.append(Chunk{chunkStart, size() - chunkStart, sepLength});

  const ssize n = chunks.size();
  if (start < 0) start += n;
  if (end < 0) end += n;
  String result;
  ssize x = 0;
  ssize first = start;
  ssize last = end;
  for (ssize i = 0; i < n && x <= end; ++i) {
    const Chunk& c = chunks.at(i);
    if (x >= start) {
      // The first field goes in without the separator before it, later ones with theirs: fields 1
      // to 2 of "a,b,,c" give "b" and then ",".
      if (x == start) {
        first = i;
        result.append(mid(c.start + c.sepLength, c.length - c.sepLength));
      } else {
        result.append(mid(c.start, c.length));
      }
      if (x == end) last = i;
    }
    // Under SectionSkipEmpty an empty chunk does not advance x, so the next chunk has the same
    // number. In "a,b,,c" the empty chunk and "c" are both number 2, and first and last end up on
    // "c".
    const bool onlySeparator = c.length == c.sepLength;
    if (!onlySeparator || !flags.testFlag(SectionSkipEmpty)) ++x;
  }
  if (flags.testFlag(SectionIncludeLeadingSep) && first >= 0 && first < n) {
    const Chunk& c = chunks.at(first);
    result.insert(0, mid(c.start, c.sepLength));
  }
  // The separator behind a field belongs to the chunk after it, so there is none to add behind the
  // last chunk.
  if (flags.testFlag(SectionIncludeTrailingSep) && last >= -1 && last + 1 < n) {
    const Chunk& c = chunks.at(last + 1);
    result.append(mid(c.start, c.sepLength));
  }
  return result;
}

String& String::replace(const RegularExpression& re, const String& after) {
  if (!re.isValid()) {
    VK_STRING_REPORT().warning("String::replace: invalid RegularExpression object");
    return *this;
  }
  const String copy = *this;
  RegularExpressionMatchIterator it = re.globalMatch(copy);
  if (!it.hasNext()) return *this;

  const int groups = re.captureCount();
  Vector<BackReference> refs;
  const ssize alen = after.size();
  for (ssize i = 0; i < alen - 1; ++i) {
    if (after.at(i) != UnicodeChar('\\')) continue;
    int d = after.at(i + 1).digitValue();
    if (d < 1 || d > groups) continue;
    BackReference r{i, 2, d};
    if (i + 2 < alen) {
      const int e = after.at(i + 2).digitValue();
      // Two digits are taken together only if that group exists: with one group \12 is group 1
      // followed by the text "2", with twelve it is group 12.
      if (e != -1 && 10 * d + e <= groups) r = BackReference{i, 3, 10 * d + e};
    }
    refs.append(r);
    i += r.length - 1;
  }

  String result;
  ssize kept = 0;  // end of the previous match
  while (it.hasNext()) {
    const RegularExpressionMatch m = it.next();
    result.append(copy.mid(kept, m.capturedStart() - kept));
    ssize pos = 0;
    for (ssize k = 0; k < refs.size(); ++k) {
      const BackReference& r = refs.at(k);
      result.append(after.mid(pos, r.position - pos));
      result.append(m.captured(r.group));
      pos = r.position + r.length;
    }
    result.append(after.mid(pos));
    kept = m.capturedEnd();
  }
  result.append(copy.mid(kept));
  // A string whose whole text was replaced by nothing ends up empty, not null.
  if (result.isNull()) result = String(0, UnicodeChar(' '));
  *this = result;
  return *this;
}

StringList String::split(const RegularExpression& re, SplitBehavior behavior) const {
  StringList list;
  if (!re.isValid()) {
    VK_STRING_REPORT().warning("String::split: invalid RegularExpression object");
    return list;
  }
  ssize start = 0;
  RegularExpressionMatchIterator it = re.globalMatch(*this);
  while (it.hasNext()) {
    const RegularExpressionMatch m = it.next();
    const ssize end = m.capturedStart();
    // Two separators side by side, or one at the start, give an empty part here; one at the end
    // gives it after the loop. "1a2" split at digits has the parts "", "a" and "".
    if (end != start || behavior == KeepEmptyParts) list.append(mid(start, end - start));
    start = m.capturedEnd();
  }
  if (start != size() || behavior == KeepEmptyParts) list.append(mid(start));
  return list;
}

}  // namespace VKX
