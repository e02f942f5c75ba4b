// Test-only: core-library strings from and to UTF-8 std::string, for tests
// that compare with plain literals. Not for tests that use the UTF-8 codec
// (VKX::Utf8 is its namespace there).
#ifndef TESTING_VKX_UTF8_STRINGS_H_
#define TESTING_VKX_UTF8_STRINGS_H_

#include <string>

#include "common/text/string.h"
#include "common/text/string_conversion.h"

namespace VKX {

inline String S(const std::string& s) { return String::fromUtf8_helper(s.data(), static_cast<ssize>(s.size())); }
inline std::string Utf8(const String& s) {
  const ByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

}  // namespace VKX

#endif  // TESTING_VKX_UTF8_STRINGS_H_
