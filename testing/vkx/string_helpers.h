// Test-only helpers for the core library's strings: build them from UTF-16
// literals (u), read them back (std16), and print them readably in test
// failures (PrintTo, found by GoogleTest through VKX). UTF-8 forms are in
// utf8_strings.h (apart, as VKX::Utf8 is also the codec's namespace).
#ifndef TESTING_VKX_STRING_HELPERS_H_
#define TESTING_VKX_STRING_HELPERS_H_

#include <cstdio>
#include <ostream>
#include <string>

#include "common/text/string.h"

namespace VKX {

inline String u(const char16_t* s) { return String(reinterpret_cast<const UnicodeChar*>(s), -1); }
inline std::u16string std16(const String& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.unicode()), static_cast<size_t>(s.size()));
}
// Readable form for test failures: ASCII as is, other units as \uXXXX.
inline void PrintTo(const String& s, std::ostream* os) {
  *os << '"';
  for (ssize i = 0; i < s.size(); ++i) {
    const unsigned short c = s.at(i).ucs;
    if (c >= 0x20 && c < 0x7F) {
      *os << static_cast<char>(c);
    } else {
      char buf[8];
      snprintf(buf, sizeof(buf), "\\u%04X", c);
      *os << buf;
    }
  }
  *os << '"';
}

}  // namespace VKX

#endif  // TESTING_VKX_STRING_HELPERS_H_
