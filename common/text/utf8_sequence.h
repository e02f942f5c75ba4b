// One UTF-8 sequence at a time, strictly: the decoders of text (text_codec)
// and of names read from disk (common/io) share this step. Pure functions,
// no state; callable from any thread.
#ifndef COMMON_TEXT_UTF8_SEQUENCE_H_
#define COMMON_TEXT_UTF8_SEQUENCE_H_

#include "common/text/unicode_char.h"

namespace VKX {
namespace privt {

enum class Utf8Decoded { Ok, Invalid, Incomplete };

// Decodes one sequence at p (p < end). On Ok *used bytes were consumed and
// *value holds the code point; Invalid: the lead byte does not begin a
// well-formed sequence (overlong, surrogate, above U+10FFFF or a bad
// continuation byte); Incomplete: the input ends inside a sequence that is
// valid so far.
inline Utf8Decoded utf8DecodeOne(const unsigned char* p, const unsigned char* end, unsigned int* value, int* used) {
  const unsigned int b = *p;
  int need;
  unsigned int min;
  unsigned int v;
  if (b < 0x80) {
    *value = b;
    *used = 1;
    return Utf8Decoded::Ok;
  } else if (b >= 0xC2 && b <= 0xDF) {
    need = 2, min = 0x80, v = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3, min = 0x800, v = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4, min = 0x10000, v = b & 0x07;
  } else {
    return Utf8Decoded::Invalid;
  }
  const auto available = end - p;
  const int present = available < need ? static_cast<int>(available) : need;
  for (int i = 1; i < present; ++i) {
    if ((p[i] & 0xC0) != 0x80) return Utf8Decoded::Invalid;
    v = (v << 6) | (p[i] & 0x3F);
  }
  if (present < need) return Utf8Decoded::Incomplete;
  if (v < min || v > 0x10FFFF || UnicodeChar::isSurrogate(v)) return Utf8Decoded::Invalid;
  *value = v;
  *used = need;
  return Utf8Decoded::Ok;
}

}  // namespace privt
}  // namespace VKX

#endif  // COMMON_TEXT_UTF8_SEQUENCE_H_
