// Search members of VKX::String over the matchers of string_matcher.cpp.
#include <algorithm>

#include "common/text/string.h"
#include "common/text/string_matcher.h"
#include "common/text/string_p.h"

namespace VKX {

namespace {

// A negative from counts back from the end, and the result is the last match starting at or before
// from, or -1. An empty needle is also found at from == size, one past the last unit.
ssize lastIndexOfUnits(const String& s, const UnicodeChar* needle, ssize m, ssize from, CaseSensitivity cs) {
  // This must run before from is adjusted, since the character overload adds the size itself. With
  // size 3 and from -4, adding it twice would turn a rejected -1 into index 2.
  if (m == 1) return s.lastIndexOf(needle[0], from, cs);
  const ssize size = s.size();
  if (from < 0) from += size;
  if (m == 0 && from == size) return size;
  if (size - m < 0 || from < 0 || from >= size) return -1;
  // The start is capped where the needle still fits: size 5, m 2 and from 4 begin at 3.
  return lastIndexOfHelper(privt::readUnits(s), std::min(from, size - m),
                           reinterpret_cast<const unsigned short*>(needle), m, cs);
}

}  // namespace

ssize String::indexOf(const String& s, ssize from, CaseSensitivity cs) const {
  return findString(unicode(), size(), from, s.unicode(), s.size(), cs);
}

ssize String::indexOf(Latin1String s, ssize from, CaseSensitivity cs) const {
  privt::WidenedLatin1 needle(s);
  return findString(unicode(), size(), from, needle.data(), needle.size(), cs);
}

ssize String::indexOf(UnicodeChar ch, ssize from, CaseSensitivity cs) const {
  return findChar(unicode(), size(), ch, from, cs);
}

ssize String::lastIndexOf(const String& s, ssize from, CaseSensitivity cs) const {
  return lastIndexOfUnits(*this, s.unicode(), s.size(), from, cs);
}

ssize String::lastIndexOf(Latin1String s, ssize from, CaseSensitivity cs) const {
  privt::WidenedLatin1 needle(s);
  return lastIndexOfUnits(*this, needle.data(), needle.size(), from, cs);
}

ssize String::lastIndexOf(UnicodeChar ch, ssize from, CaseSensitivity cs) const {
  const ssize n = size();
  if (from < 0) from += n;
  // An empty string returns here for whatever from, so no unit is read below.
  if (from < 0 || from >= n) return -1;
  const unsigned short* u = privt::readUnits(*this);
  if (cs == CaseSensitive) {
    for (ssize i = from; i >= 0; --i) {
      if (u[i] == ch.ucs) return i;
    }
    return -1;
  }
  const unsigned short folded = privt::foldCase(ch.ucs);
  for (ssize i = from; i >= 0; --i) {
    if (privt::foldCase(u[i]) == folded) return i;
  }
  return -1;
}

// Each search resumes one unit after the last hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
ssize String::count(const String& s, CaseSensitivity cs) const {
  const String needle(s);
  const ssize m = needle.size();
  ssize num = 0;
  ssize i = -1;
  // A matcher is built once and reused only from 501 units of text and 6 of needle.
  if (size() > 500 && m > 5) {
    const StringMatcher matcher(needle, cs);
    while ((i = matcher.indexIn(*this, i + 1)) != -1) ++num;
  } else {
    while ((i = findString(unicode(), size(), i + 1, needle.unicode(), m, cs)) != -1) ++num;
  }
  return num;
}

ssize String::count(UnicodeChar ch, CaseSensitivity cs) const {
  const unsigned short* u = privt::readUnits(*this);
  const ssize n = size();
  ssize num = 0;
  if (cs == CaseSensitive) {
    for (ssize i = 0; i < n; ++i) num += u[i] == ch.ucs;
  } else {
    const unsigned short folded = privt::foldCase(ch.ucs);
    for (ssize i = 0; i < n; ++i) num += privt::foldCase(u[i]) == folded;
  }
  return num;
}

}  // namespace VKX
