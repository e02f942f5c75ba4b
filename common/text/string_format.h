// Formatting of VKX::String: printf-style (vsprintf over the C library's
// vsnprintf, decoded as UTF-8; numbers as the C locale writes them, whatever
// locale the process runs under) and numbered-escape substitution ("%1",
// "%L2": the 'L' numbers grouped with the library's ',' and '.').
//
// The String members sprintf, vsprintf, arg and multiArg are declared in
// string.h and defined in string_format.cpp, with the escape scanner below.
// Formats handed to vsprintf are always constant; outside text goes in as an
// argument. Everything here is
// reentrant; vsprintf uses a heap buffer of its own per call.
#ifndef COMMON_TEXT_STRING_FORMAT_H_
#define COMMON_TEXT_STRING_FORMAT_H_

#include <cstdarg>

#include "common/text/string.h"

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
// `d` must be findArgEscapes(s): data that does not fit s (another pattern's,
// counts or lengths outside s) gives s unchanged. A result too long for any
// string ends the process as exhausted memory does.
String replaceArgEscapes(const String& s, const ArgEscapeData& d, ssize fieldWidth, const String& arg,
                         const String& localeArg, UnicodeChar fillChar);

}  // namespace VKX

#endif  // COMMON_TEXT_STRING_FORMAT_H_
