#include "common/io/name_bytes.h"

#include <string.h>

#include "common/text/string_conversion.h"

namespace VKX {
namespace privt {
namespace {

using uchar = unsigned char;

constexpr unsigned short kEscapeBase = 0xDC00;

bool IsEscape(unsigned short u) { return u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF; }

// The length of the well-formed UTF-8 sequence at p (p < end) and its code
// point, or 0 when the lead byte does not begin one.
int WellFormedAt(const uchar* p, const uchar* end, unsigned int* value) {
  const unsigned int b = *p;
  int need;
  unsigned int min;
  unsigned int v;
  if (b < 0x80) {
    *value = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    need = 2, min = 0x80, v = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3, min = 0x800, v = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4, min = 0x10000, v = b & 0x07;
  } else {
    return 0;
  }
  if (end - p < need) return 0;
  for (int i = 1; i < need; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (p[i] & 0x3F);
  }
  if (v < min || v > 0x10FFFF || UnicodeChar::isSurrogate(v)) return 0;
  *value = v;
  return need;
}

}  // namespace

String nameFromBytes(const char* bytes, ssize n) {
  if (bytes == nullptr) return String();
  if (n < 0) n = static_cast<ssize>(strlen(bytes));
  String result(n, NoInit);  // never more units than bytes
  unsigned short* out = reinterpret_cast<unsigned short*>(result.data());
  unsigned short* const begin = out;
  const uchar* p = reinterpret_cast<const uchar*>(bytes);
  const uchar* const end = p + n;
  while (p < end) {
    unsigned int v;
    const int used = WellFormedAt(p, end, &v);
    if (used == 0) {
      *out++ = static_cast<unsigned short>(kEscapeBase + *p++);
    } else if (v >= 0x10000) {
      *out++ = UnicodeChar::highSurrogate(v);
      *out++ = UnicodeChar::lowSurrogate(v);
      p += used;
    } else {
      *out++ = static_cast<unsigned short>(v);
      p += used;
    }
  }
  result.resize(out - begin);
  return result;
}

ByteArray nameToBytes(const String& name) {
  const unsigned short* u = reinterpret_cast<const unsigned short*>(name.unicode());
  const ssize n = name.size();
  ssize i = 0;
  while (i < n && !UnicodeChar::isSurrogate(u[i])) ++i;
  if (i == n) return name.toUtf8();  // the common case: no pair, no escape
  ByteArray result(3 * n, NoInit);
  char* const begin = result.data();
  char* out = begin;
  auto encode = [&](const unsigned short* units, ssize count) {
    const ByteArray b = String(reinterpret_cast<const UnicodeChar*>(units), count).toUtf8();
    memcpy(out, b.constData(), static_cast<size_t>(b.size()));
    out += b.size();
  };
  ssize runStart = 0;
  for (i = 0; i < n; ++i) {
    if (UnicodeChar::isHighSurrogate(u[i]) && i + 1 < n && UnicodeChar::isLowSurrogate(u[i + 1])) {
      ++i;  // a pair stays in the run
    } else if (IsEscape(u[i])) {
      encode(u + runStart, i - runStart);
      *out++ = static_cast<char>(u[i] - kEscapeBase);
      runStart = i + 1;
    }
  }
  encode(u + runStart, n - runStart);
  result.resize(out - begin);
  return result;
}

}  // namespace privt
}  // namespace VKX
