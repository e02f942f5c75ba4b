// Base64, hexadecimal and percent encoding of byte arrays, and the CRC-16
// checksum. Malformed input is absorbed (skipped or decoded as it stands);
// nothing is reported.
#include <cstdint>
#include <cstring>

#include "common/tools/byte_array.h"

namespace VKX {
namespace {

// The position of a character is its 6-bit value, so the order must not change; fromBase64()
// repeats it through its offsets 26, 52, 62 and 63. The two alphabets differ only in the last two
// places.
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Gives -1 for a byte that is no hex digit: fromHex() skips such a byte, while
// jFromPercentEncoding() uses its raw value.
int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Membership up to the list's zero byte: a zero byte is never found.
bool inList(const char* list, char c) {
  // strchr() also matches the terminator, so without the zero test a zero byte would count as
  // listed.
  if (list == nullptr || c == '\0') return false;
  return strchr(list, c) != nullptr;
}

}  // namespace

// Works through each byte as two nibbles, low one first, which lets a 16-entry table do. A single
// zero byte takes crc from 0xffff to 0xf870, then 0x0f87, and returns the complement 0xf078.
uint16_t jchecksum(const char* data, uint64_t len) {
  static const uint16_t kTable[16] = {0x0000, 0x1081, 0x2102, 0x3183, 0x4204, 0x5285, 0x6306, 0x7387,
                                      0x8408, 0x9489, 0xa50a, 0xb58b, 0xc60c, 0xd68d, 0xe70e, 0xf78f};
  if (data == nullptr || len == 0) return 0;
  uint16_t crc = 0xffff;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  for (uint64_t i = 0; i < len; ++i) {
    unsigned c = p[i];
    crc = static_cast<uint16_t>(kTable[(crc ^ c) & 15] ^ (crc >> 4));
    // crc has already moved down four bits, so its low nibble now lines up with the high nibble of
    // c.
    crc = static_cast<uint16_t>(kTable[(crc ^ (c >> 4)) & 15] ^ (crc >> 4));
  }
  return static_cast<uint16_t>(~crc);
}

ByteArray ByteArray::toBase64() const { return toBase64(Base64Options()); }

ByteArray ByteArray::toBase64(Base64Options options) const {
  const char* alphabet = (options & UrlAlphabet) ? kBase64Url : kBase64;
  const bool pad = !(options & DropPadding);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(constData());
  const ssize n = size();
  // Room for one group more than the full ones, which covers a partial last group; truncate() cuts
  // what stays unused, all four characters when the input is empty.
  ByteArray out((n / 3 + 1) * 4, NoInit);
  char* o = out.data();
  ssize w = 0;
  for (ssize i = 0; i < n; i += 3) {
    ssize left = n - i;
    // Bytes missing from the last group count as zero bits. "A" (0x41) gives group 0x410000, whose
    // first two indexes are both 16, so the text is "QQ==", or "QQ" without padding.
    uint32_t group = static_cast<uint32_t>(in[i]) << 16;
    if (left > 1) group |= static_cast<uint32_t>(in[i + 1]) << 8;
    if (left > 2) group |= in[i + 2];
    o[w++] = alphabet[(group >> 18) & 0x3f];
    o[w++] = alphabet[(group >> 12) & 0x3f];
    if (left > 1) {
      o[w++] = alphabet[(group >> 6) & 0x3f];
    } else if (pad) {
      o[w++] = '=';
    }
    if (left > 2) {
      o[w++] = alphabet[group & 0x3f];
    } else if (pad) {
      o[w++] = '=';
    }
  }
  out.truncate(w);
  return out;
}

ByteArray ByteArray::fromBase64(const ByteArray& text) { return fromBase64(text, Base64Options()); }

ByteArray ByteArray::fromBase64(const ByteArray& text, Base64Options options) {
  const bool url = static_cast<bool>(options & UrlAlphabet);
  // Each accepted character brings 6 bits, so three quarters of the text length is an upper bound,
  // and skipped characters only lower the need.
  ByteArray out((text.size() * 3) / 4, NoInit);
  char* o = out.data();
  ssize w = 0;
  uint32_t buffer = 0;
  int bits = 0;
  for (ssize i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text.constData()[i]);
    int d;
    if (c >= 'A' && c <= 'Z') {
      d = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      d = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      d = c - '0' + 52;
    } else if (c == (url ? '-' : '+')) {
      d = 62;
    } else if (c == (url ? '_' : '/')) {
      d = 63;
    } else {
      // Padding, line breaks and the two special characters of the other alphabet are passed over;
      // decoding does not stop at '='.
      continue;
    }
    // Old bits fall off the top of the unsigned buffer harmlessly, as only the lowest `bits` bits
    // are still pending. For "QQ" the count reaches 12, the byte 0x41 is taken out, and the 4 bits
    // left over are dropped.
    buffer = (buffer << 6) | static_cast<uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      o[w++] = static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  out.truncate(w);
  return out;
}

ByteArray ByteArray::toHex() const {
  static const char kDigits[] = "0123456789abcdef";
  ByteArray out(size() * 2, NoInit);
  char* o = out.data();
  const unsigned char* in = reinterpret_cast<const unsigned char*>(constData());
  for (ssize i = 0; i < size(); ++i) {
    o[2 * i] = kDigits[in[i] >> 4];
    o[2 * i + 1] = kDigits[in[i] & 15];
  }
  return out;
}

// Fills the result from the back, so with an odd number of digits the first one gets a byte of its
// own: "abc" becomes 0a bc.
ByteArray ByteArray::fromHex(const ByteArray& text) {
  ByteArray out((text.size() + 1) / 2, NoInit);
  unsigned char* o = reinterpret_cast<unsigned char*>(out.data()) + out.size();
  bool odd = true;  // the next digit starts a new byte as its low nibble
  for (ssize i = text.size() - 1; i >= 0; --i) {
    int v = hexValue(static_cast<unsigned char>(text.constData()[i]));
    if (v < 0) continue;
    if (odd) {
      *--o = static_cast<unsigned char>(v);
    } else {
      *o = static_cast<unsigned char>(*o | (v << 4));
    }
    odd = !odd;
  }
  // Skipped characters leave unwritten bytes in front of o. "a b c" reserves 3 bytes but fills 2,
  // so one is removed here.
  out.remove(0, o - reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// alsoEncode wins over dontEncode and over the unreserved set. The array stays untouched until the
// first byte that needs encoding; up to then w only counts the kept prefix, which resize() has to
// preserve. For "a b", w is 1 when the array grows to 9, and the result "a%20b" is cut to 5.
void jToPercentEncoding(ByteArray* ba, const char* dontEncode, const char* alsoEncode, char percent) {
  if (ba == nullptr || ba->isEmpty()) return;
  static const char kDigits[] = "0123456789ABCDEF";
  const ByteArray input = *ba;  // reads stay valid while ba is rewritten
  const ssize len = input.size();
  const char* in = input.constData();
  char* out = nullptr;
  ssize w = 0;
  for (ssize i = 0; i < len; ++i) {
    char c = in[i];
    bool keep = (isUnreserved(static_cast<unsigned char>(c)) || inList(dontEncode, c)) && !inList(alsoEncode, c);
    if (keep) {
      if (out) out[w] = c;
      ++w;
      continue;
    }
    if (out == nullptr) {
      ssize worst;
      if (__builtin_mul_overflow(len, 3, &worst)) worst = INT64_MAX;  // reported as exhausted memory
      ba->resize(worst);
      out = ba->data();
    }
    out[w++] = percent;
    out[w++] = kDigits[(static_cast<unsigned char>(c) >> 4) & 15];
    out[w++] = kDigits[static_cast<unsigned char>(c) & 15];
  }
  if (out) ba->truncate(w);
}

// Decodes in place, which works because w never passes i. Decoded bytes are not scanned again, so
// "%2541" becomes "%41".
void jFromPercentEncoding(ByteArray* ba, char percent) {
  if (ba == nullptr || ba->isEmpty()) return;
  char* data = ba->data();
  const ssize len = ba->size();
  ssize w = 0;
  for (ssize i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    // A percent character with fewer than two bytes after it is copied as it stands.
    if (c == static_cast<unsigned char>(percent) && i + 2 < len) {
      // Not a hex digit: the byte counts with its own value.
      unsigned char a = static_cast<unsigned char>(data[++i]);
      unsigned char b = static_cast<unsigned char>(data[++i]);
      int hi = hexValue(a) >= 0 ? hexValue(a) : a;
      int lo = hexValue(b) >= 0 ? hexValue(b) : b;
      // The mask drops what a non-digit adds above the low byte: "%G1" gives 0x471, stored as
      // 0x71.
      data[w++] = static_cast<char>(((hi << 4) | lo) & 0xff);
    } else {
      data[w++] = static_cast<char>(c);
    }
  }
  if (w != len) ba->truncate(w);
}

// Decoding has to come first, or the '%' of existing escapes would be encoded again. "%7e" becomes
// "~" and "%2f" becomes "%2F", unless exclude lists '/', which then stays plain.
void jNormalizePercentEncoding(ByteArray* ba, const char* exclude) {
  jFromPercentEncoding(ba, '%');
  jToPercentEncoding(ba, exclude, nullptr, '%');
}

ByteArray ByteArray::toPercentEncoding(const ByteArray& exclude, const ByteArray& include, char percent) const {
  if (isNull()) return ByteArray();
  if (isEmpty()) return ByteArray("", 0);
  ByteArray include2 = include;
  // An unreserved escape character would otherwise pass through unencoded and be taken for an
  // escape when decoding. With '_' as percent, "a_b" becomes "a_5Fb".
  if (percent != '%' && isUnreserved(static_cast<unsigned char>(percent))) include2.append(percent);
  ByteArray result = *this;
  // The lists are read up to their first zero byte.
  const ByteArray dont = exclude.nulTerminated();
  // Both lists are held in locals so that their pointers stay valid throughout the call.
  const ByteArray also = include2.nulTerminated();
  jToPercentEncoding(&result, dont.constData(), also.constData(), percent);
  return result;
}

ByteArray ByteArray::fromPercentEncoding(const ByteArray& text, char percent) {
  if (text.isNull()) return ByteArray();
  if (text.isEmpty()) return ByteArray("", 0);
  // The copy is what gets decoded; its first write detaches it, so text keeps its bytes.
  ByteArray result = text;
  jFromPercentEncoding(&result, percent);
  return result;
}

}  // namespace VKX
