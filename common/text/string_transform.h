// Transforms of VKX::String that derive a changed copy: white-space and text
// trimming, simplification, justification, case mapping, filling, chopping,
// repetition, HTML escaping, two script questions and wildcard matching.
//
// The String members are declared in string.h and defined in
// string_transform.cpp, with the wildcard matcher below. When nothing changes, the result shares
// the string's block. White space is UnicodeChar::isSpace, unit by unit.
// Reentrant: only fill and chop change the string they are given.
#ifndef COMMON_TEXT_STRING_TRANSFORM_H_
#define COMMON_TEXT_STRING_TRANSFORM_H_

#include "common/text/string.h"

namespace VKX {

// '*' matches any run of units, '?' one unit; no escapes, '[' is plain.
class WildCardMatcher {
 public:
  // Both texts end at a zero unit.
  static bool matches(const UnicodeChar* wildcard, const UnicodeChar* test, CaseSensitivity cs);
  static bool characterMatches(UnicodeChar wc, UnicodeChar tc, CaseSensitivity cs);
};

}  // namespace VKX

#endif  // COMMON_TEXT_STRING_TRANSFORM_H_
