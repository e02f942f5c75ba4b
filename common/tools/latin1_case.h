// Simple case mappings of Latin-1 bytes (internal to common/tools).
//
// Lower case: A-Z and U+00C0..U+00DE except U+00D7 move up by 0x20. Upper
// case: a-z and U+00E0..U+00FE except U+00F7 move down by 0x20. Every other
// byte maps to itself, including U+00DF, U+00B5 and U+00FF whose upper-case
// letters are not single Latin-1 characters.
#ifndef COMMON_TOOLS_LATIN1_CASE_H_
#define COMMON_TOOLS_LATIN1_CASE_H_

namespace VKX {
namespace privt {

inline unsigned char latin1ToLower(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<unsigned char>(c + 0x20);
  return c;
}

inline unsigned char latin1ToUpper(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<unsigned char>(c - 0x20);
  return c;
}

}  // namespace privt
}  // namespace VKX

#endif  // COMMON_TOOLS_LATIN1_CASE_H_
