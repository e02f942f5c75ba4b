// Transforms of VKX::String that derive a changed copy: white-space and text
// trimming, simplification, justification, case mapping, filling, chopping,
// repetition, HTML escaping, two script questions and wildcard matching.
//
// String members kept as free functions privt::String_<member> (the string
// first) until they join the class. When nothing changes, the result shares
// the string's block. White space is UnicodeChar::isSpace, unit by unit.
// Reentrant: only fill and chop change the string they are given.
#ifndef COMMON_TEXT_STRING_TRANSFORM_H_
#define COMMON_TEXT_STRING_TRANSFORM_H_

#include "common/tools/string.h"

namespace VKX {

// '*' matches any run of units, '?' one unit; no escapes, '[' is plain.
class WildCardMatcher {
 public:
  // Both texts end at a zero unit.
  static bool matches(const UnicodeChar* wildcard, const UnicodeChar* test, CaseSensitivity cs);
  static bool characterMatches(UnicodeChar wc, UnicodeChar tc, CaseSensitivity cs);
};

namespace privt {

String String_trimStart(const String& s);
String String_trimEnd(const String& s);
String String_trimmed(const String& s);
// text is a sequence removed as a whole, every leading (trailing) copy.
String String_trimCharactersAtStart(const String& s, const String& text);
String String_trimCharactersAtEnd(const String& s, const String& text);
String String_simplified(const String& s);
String String_leftJustified(const String& s, ssize width, UnicodeChar fill = UnicodeChar(' '), bool truncate = false);
String String_rightJustified(const String& s, ssize width, UnicodeChar fill = UnicodeChar(' '),
                             bool truncate = false);
String String_toLower(const String& s);
String String_toUpper(const String& s);
String String_toCaseFolded(const String& s);
String& String_fill(String* s, UnicodeChar ch, ssize size = -1);
void String_chop(String* s, ssize n);
String String_repeated(const String& s, ssize times);
String String_toHtmlEscaped(const String& s);
bool String_isSimpleText(const String& s);
bool String_isRightToLeft(const String& s);
bool String_matchesWildcard(const String& s, const String& wildcard, CaseSensitivity cs = CaseSensitive);

}  // namespace privt
}  // namespace VKX

#endif  // COMMON_TEXT_STRING_TRANSFORM_H_
