/*
 * Supplies the out-of-line half of string building: widening 8-bit pieces into a buffer the caller
 * has sized, and the two String steps that bracket an append, reserve first and set the length
 * last.
 */
#include "common/text/string_builder.h"

#include <algorithm>

#include "common/text/text_codec.h"

namespace VKX {
// The shared text rules (privt, string_ref.h) these String members stand on.
using namespace privt;  // NOLINT(build/namespaces)

void AbstractConcatenable::convertFromAscii(const char* text, ssize length, UnicodeChar*& out) {
  if (text == nullptr) return;
  const char* p = text;
  if (length < 0) {
    while (*p != 0 && static_cast<signed char>(*p) > 0) *out++ = UnicodeChar(*p++);
    if (*p == 0) return;
    // Makes length the full byte count, so that length - (p - text) below is just the undecoded
    // tail.
    length = static_cast<ssize>((p - text) + strlen(p));
  } else {
    const char* const end = text + length;
    while (p < end && static_cast<signed char>(*p) >= 0) *out++ = UnicodeChar(*p++);
    if (p == end) return;
  }
  // The rest, from the first byte with its high bit set, is UTF-8.
  const String rest = Utf8::convertToUnicode(p, length - (p - text));
  if (rest.size() > 0) memcpy(out, rest.unicode(), static_cast<size_t>(rest.size()) * sizeof(UnicodeChar));
  out += rest.size();
}

void AbstractConcatenable::appendLatin1To(const char* text, int length, UnicodeChar* out) {
  if (length > 0) vk_from_latin1(reinterpret_cast<unsigned short*>(out), text, static_cast<size_t>(length));
}

void String::reserveForAppend(ssize total) {
  String* s = this;
  ArrayData* d = s->data_ptr();
  // The block also holds a terminator, so total equal to alloc is already too small: total 5 needs
  // 6 units.
  if (d->needsDetach() || total >= static_cast<ssize>(d->alloc)) {
    s->reallocData(std::max(total, s->size()) + 1, false);
  }
  s->data_ptr()->keepCapacity = 1;
}

void String::setWrittenLength(ssize length) {
  String* s = this; s->resize(length); }

}  // namespace VKX
