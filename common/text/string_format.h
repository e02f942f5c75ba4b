// Formatting of VKX::String: printf-style (vsprintf over the C library's
// vsnprintf, decoded as UTF-8) and numbered-escape substitution ("%1", "%L2").
//
// These are the String members sprintf, vsprintf, arg and multiArg, kept as
// free functions taking the string first until they join the class
// (`String_arg(s, ...)` is `s.arg(...)`). Formats handed to vsprintf are
// always constant; outside text goes in as an argument. Everything here is
// reentrant; vsprintf uses a heap buffer of its own per call.
#ifndef COMMON_TEXT_STRING_FORMAT_H_
#define COMMON_TEXT_STRING_FORMAT_H_

#include <cstdarg>

#include "common/tools/string.h"

namespace VKX {

// Result of scanning a pattern for its lowest-numbered escape.
struct ArgEscapeData {
  ssize lowestEscape = 2147483647;  // none found
  ssize occurrences = 0;            // escapes with that number
  ssize localeOccurrences = 0;      // of those, the 'L'-marked ones
  ssize escapeLength = 0;           // their total length in units
};

ArgEscapeData findArgEscapes(const String& s);
// Builds the result in one allocation: `arg` replaces plain escapes,
// `localeArg` 'L'-marked ones; |fieldWidth| pads (right-aligned when > 0).
String replaceArgEscapes(const String& s, const ArgEscapeData& d, ssize fieldWidth, const String& arg,
                         const String& localeArg, UnicodeChar fillChar);

namespace privt {

// String::addThousandsGroupToNumberOptions: '%L' numbers are grouped while set.
extern bool String_addThousandsGroupToNumberOptions;

String& String_sprintf(String* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
String& String_vsprintf(String* s, const char* format, va_list ap);

String String_arg(const String& s, const String& a, ssize fieldWidth = 0, UnicodeChar fillChar = UnicodeChar(' '));
String String_arg(const String& s, long long a, ssize fieldWidth = 0, int base = 10,
                  UnicodeChar fillChar = UnicodeChar(' '));
String String_arg(const String& s, unsigned long long a, ssize fieldWidth = 0, int base = 10,
                  UnicodeChar fillChar = UnicodeChar(' '));
String String_arg(const String& s, UnicodeChar a, ssize fieldWidth = 0, UnicodeChar fillChar = UnicodeChar(' '));
String String_arg(const String& s, char a, ssize fieldWidth = 0, UnicodeChar fillChar = UnicodeChar(' '));
String String_arg(const String& s, double a, ssize fieldWidth = 0, char format = 'g', int precision = -1,
                  UnicodeChar fillChar = UnicodeChar(' '));
// Replaces the escapes with count texts at once, lowest number first.
String String_multiArg(const String& s, ssize count, const String** args);

}  // namespace privt
}  // namespace VKX

#endif  // COMMON_TEXT_STRING_FORMAT_H_
