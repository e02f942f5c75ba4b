// Compiling any pattern and matching it over any UTF-16 subject (lone
// surrogates included) must not crash, must keep every offset inside the
// subject, and every walk of matches must end. The first byte chooses the
// options and match type; the second the pattern length. Bytes map onto an
// alphabet rich in pattern syntax (or, with the top bit of the first byte,
// are read as raw units), so most inputs compile.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/text/regular_expression.h"
#include "common/text/regular_expression_match.h"
#include "common/text/string_list.h"

namespace {

using VKX::RegularExpression;
using VKX::RegularExpressionMatch;
using VKX::ssize;
using VKX::String;
using VKX::UnicodeChar;

const char16_t kAlphabet[] = u"ab()|*+?[]^$.\\{}0129-,:=!<>PKdwsbAzZxR\r\n\u00E9\u0130\xD83D\xDE00 #\0";
constexpr size_t kAlphabetSize = sizeof(kAlphabet) / sizeof(kAlphabet[0]);

String unitsOf(const uint8_t* data, size_t n, bool raw) {
  String s;
  if (raw) {
    for (size_t i = 0; i + 1 < n; i += 2) s.append(UnicodeChar(static_cast<unsigned short>(data[i] | data[i + 1] << 8)));
  } else {
    for (size_t i = 0; i < n; ++i) s.append(UnicodeChar(static_cast<unsigned short>(kAlphabet[data[i] % kAlphabetSize])));
  }
  return s;
}

void checkMatch(const RegularExpressionMatch& m, ssize size) {
  if (!m.isValid()) return;
  for (int i = 0; i <= m.lastCapturedIndex(); ++i) {
    const int start = m.capturedStart(i);
    const int end = m.capturedEnd(i);
    if (start < -1 || start > size || end < -1 || end > size) abort();
    if ((start == -1) != (end == -1)) abort();
    m.captured(i);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const bool raw = mode & 0x80;
  const size_t patternBytes = std::min<size_t>(data[1] % 48 * (raw ? 2 : 1), size - 2);
  const String pattern = unitsOf(data + 2, patternBytes, raw);
  // Short subjects keep PCRE's backtracking within the fuzz budget.
  const size_t subjectBytes = std::min<size_t>(size - 2 - patternBytes, raw ? 192 : 96);
  const String subject = unitsOf(data + 2 + patternBytes, subjectBytes, raw);

  const RegularExpression re(pattern, RegularExpression::PatternOptions::fromInt(mode & 0x7F));
  const auto type = static_cast<RegularExpression::MatchType>((mode >> 5) & 3);
  if (!re.isValid()) {
    if (re.patternErrorOffset() < 0 || re.captureCount() != -1) abort();
    return 0;
  }
  re.namedCaptureGroups();
  checkMatch(re.match(subject, mode % 5 - 2, type), subject.size());

  // Every walk ends: at most one result per unit, one per gap and the last.
  VKX::RegularExpressionMatchIterator it = re.globalMatch(subject, 0, type);
  ssize steps = 0;
  while (it.hasNext()) {
    checkMatch(it.next(), subject.size());
    if (++steps > 2 * subject.size() + 2) abort();
  }

  // The string members built on the expression.
  String copy = subject;
  copy.replace(re, String::fromLatin1_helper("<\\1>"));
  subject.split(re);
  subject.count(re);
  subject.section(re, 1, 2, VKX::SectionIncludeLeadingSep);
  subject.lastIndexOf(re);

  // An escaped subject matches itself (when it is UTF-16 a pattern can hold).
  const RegularExpression literal(RegularExpression::escape(subject));
  if (literal.isValid()) {
    const RegularExpressionMatch m = literal.match(subject);
    if (!m.hasMatch() || m.capturedStart() != 0 || m.capturedLength() != subject.size()) abort();
  }
  return 0;
}
