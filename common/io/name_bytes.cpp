#include "common/io/name_bytes.h"

#include <string.h>

#include "common/text/string_conversion.h"
#include "common/text/utf8_sequence.h"

namespace VKX {
namespace privt {
namespace {

using uchar = unsigned char;

constexpr unsigned short kEscapeBase = 0xDC00;

bool IsEscape(unsigned short u) { return u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF; }

// The length of the well-formed UTF-8 sequence at p (p < end) and its code
// point, or 0 when none begins there (a sequence cut off by the end too).
int WellFormedAt(const uchar* p, const uchar* end, unsigned int* value) {
  int used;
  return utf8DecodeOne(p, end, value, &used) == Utf8Decoded::Ok ? used : 0;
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
