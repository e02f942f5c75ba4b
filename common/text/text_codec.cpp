#include "common/text/text_codec.h"

#include <emmintrin.h>

#include <cstring>

#include "common/text/utf8_sequence.h"

namespace VKX {

namespace {

using State = TextConverter::ConverterState;
using uchar = unsigned char;

constexpr unsigned short kReplacement = UnicodeChar::ReplacementCharacter;

unsigned short* unitsOf(String& s) { return reinterpret_cast<unsigned short*>(s.data()); }
uchar* bytesOf(ByteArray& b) { return reinterpret_cast<uchar*>(b.data()); }

// ---- UTF-8 encoding ----

// Encodes [src, end) into dst; a surrogate ending the input is left to the
// caller when carry is not null (*carry = 1 then). Returns the end of output.
uchar* utf8Encode(const unsigned short* src, const unsigned short* end, uchar* dst, uchar replacement,
                  int* invalid, int* carry) {
  while (src < end) {
    const unsigned int u = *src;
    if (u < 0x80) {
      // ASCII runs go unit by unit (mixed European text has short ones);
      // a run that reaches 16 units continues sixteen at a time.
      const unsigned short* runEnd = end - src > 16 ? src + 16 : end;
      do {
        *dst++ = static_cast<uchar>(*src++);
      } while (src < runEnd && *src < 0x80);
      if (src != runEnd || end - src < 16 || *src >= 0x80) continue;
      // Sixteen units at a time while all are ASCII, then the leading ASCII
      // units of a mixed chunk (the output has room for 16 bytes).
      const __m128i highMask = _mm_set1_epi16(static_cast<short>(0xFF80));
      do {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8));
        const __m128i isAscii = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(lo, highMask), _mm_setzero_si128()),
                                                _mm_cmpeq_epi16(_mm_and_si128(hi, highMask), _mm_setzero_si128()));
        const unsigned ascii = static_cast<unsigned>(_mm_movemask_epi8(isAscii));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(lo, hi));
        if (ascii != 0xFFFF) {
          const int n = __builtin_ctz(~ascii);
          src += n;
          dst += n;
          break;
        }
        src += 16;
        dst += 16;
      } while (end - src >= 16);
      continue;
    }
    ++src;
    if (u < 0x800) {
      *dst++ = static_cast<uchar>(0xC0 | (u >> 6));
      *dst++ = static_cast<uchar>(0x80 | (u & 0x3F));
    } else if (!UnicodeChar::isSurrogate(u)) {
      *dst++ = static_cast<uchar>(0xE0 | (u >> 12));
      *dst++ = static_cast<uchar>(0x80 | ((u >> 6) & 0x3F));
      *dst++ = static_cast<uchar>(0x80 | (u & 0x3F));
    } else if (src == end && carry != nullptr) {
      *carry = 1;
      --src;
      break;
    } else if (UnicodeChar::isHighSurrogate(u) && src < end && UnicodeChar::isLowSurrogate(*src)) {
      const unsigned int cp = UnicodeChar::surrogateToUcs4(static_cast<unsigned short>(u), *src++);
      *dst++ = static_cast<uchar>(0xF0 | (cp >> 18));
      *dst++ = static_cast<uchar>(0x80 | ((cp >> 12) & 0x3F));
      *dst++ = static_cast<uchar>(0x80 | ((cp >> 6) & 0x3F));
      *dst++ = static_cast<uchar>(0x80 | (cp & 0x3F));
    } else {
      *dst++ = replacement;
      ++*invalid;
    }
  }
  return dst;
}

// Exact length of the UTF-8 that utf8Encode writes without a carry.
ssize utf8Length(const unsigned short* src, const unsigned short* end) {
  ssize n = 0;
  // Eight units at a time while they hold no surrogate: three bytes each,
  // one less from below U+0800 and one less again for ASCII. The lanes count
  // down in 16 bits and are summed every 8,192 steps, before they can wrap.
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(1);
  __m128i lanes = zero;
  int steps = 0;
  auto flush = [&]() {
    const __m128i sums = _mm_madd_epi16(lanes, ones);  // four 32-bit sums (negative)
    alignas(16) int32_t part[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(part), sums);
    n += static_cast<ssize>(part[0]) + part[1] + part[2] + part[3];
    lanes = zero;
    steps = 0;
  };
  while (end - src >= 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i top5 = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(top5, _mm_set1_epi16(static_cast<short>(0xD800)))) != 0) break;
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), zero);
    const __m128i below800 = _mm_cmpeq_epi16(top5, zero);
    lanes = _mm_add_epi16(lanes, _mm_add_epi16(ascii, below800));
    n += 24;
    src += 8;
    if (++steps == 8192) flush();
  }
  flush();
  while (src < end) {
    const unsigned int u = *src++;
    if (u < 0x80) {
      n += 1;
    } else if (u < 0x800) {
      n += 2;
    } else if (!UnicodeChar::isSurrogate(u)) {
      n += 3;
    } else if (UnicodeChar::isHighSurrogate(u) && src < end && UnicodeChar::isLowSurrogate(*src)) {
      ++src;
      n += 4;
    } else {
      n += 1;  // the replacement byte
    }
  }
  return n;
}

// Above this many units the worst-case buffer (3 bytes a unit) would come
// from fresh pages of its own on every call; the exact size is counted first.
constexpr ssize kExactSizeFrom = 16384;

// ---- UTF-8 decoding ----

using Decoded = privt::Utf8Decoded;
using privt::utf8DecodeOne;

inline unsigned short* putCodePoint(unsigned short* out, unsigned int v) {
  if (v >= 0x10000) {
    *out++ = UnicodeChar::highSurrogate(v);
    *out++ = UnicodeChar::lowSurrogate(v);
  } else {
    *out++ = static_cast<unsigned short>(v);
  }
  return out;
}

// Copies the ASCII bytes at p, sixteen at a time, and returns their number.
// Writes up to 16 units beyond the returned count: the output never has fewer
// free units than the input has bytes left.
inline ssize copyAscii(const uchar* p, const uchar* end, unsigned short* out) {
  ssize n = 0;
  while (end - p - n >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_unpacklo_epi8(chunk, _mm_setzero_si128()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n + 8), _mm_unpackhi_epi8(chunk, _mm_setzero_si128()));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(chunk));
    if (mask != 0) return n + __builtin_ctz(mask);
    n += 16;
  }
  return n;
}

// Two-byte sequence at p (C2..DF followed by a continuation byte)?
inline bool twoByteAt(const uchar* p, const uchar* end) {
  return end - p >= 2 && p[0] >= 0xC2 && p[0] <= 0xDF && (p[1] & 0xC0) == 0x80;
}

// Valid three-byte sequence at p (no overlong form, no surrogate): its value, else 0.
inline unsigned int threeByteAt(const uchar* p, const uchar* end) {
  if (end - p < 3 || (p[0] & 0xF0) != 0xE0 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
  const unsigned int v = (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
  return v >= 0x800 && !UnicodeChar::isSurrogate(v) ? v : 0;
}

// Decodes the common forms at p (ASCII, a two-byte sequence, a valid
// three-byte one) into out and advances both; false where p starts anything
// else, which the caller decodes in full.
inline bool decodeCommonAt(const uchar*& p, const uchar* end, unsigned short*& out) {
  if (*p < 0x80) {
    const ssize ascii = copyAscii(p, end, out);
    if (ascii == 0) {
      *out++ = *p++;
    } else {
      p += ascii, out += ascii;
    }
    return true;
  }
  if (twoByteAt(p, end)) {
    *out++ = static_cast<unsigned short>((p[0] & 0x1F) << 6 | (p[1] & 0x3F));
    p += 2;
    return true;
  }
  if (const unsigned int v3 = threeByteAt(p, end)) {
    *out++ = static_cast<unsigned short>(v3);
    p += 3;
    return true;
  }
  return false;
}

// ---- byte order helpers ----

inline bool bigEndian(DataEndianness e) { return e == BigEndianness; }

inline void put16(uchar* d, unsigned short u, bool big) {
  if (big) {
    d[0] = static_cast<uchar>(u >> 8), d[1] = static_cast<uchar>(u);
  } else {
    d[0] = static_cast<uchar>(u), d[1] = static_cast<uchar>(u >> 8);
  }
}

inline void put32(uchar* d, unsigned int u, bool big) {
  for (int i = 0; i < 4; ++i) d[big ? 3 - i : i] = static_cast<uchar>(u >> (8 * i));
}

inline unsigned short get16(uchar b0, uchar b1, bool big) {
  return static_cast<unsigned short>(big ? (b0 << 8 | b1) : (b1 << 8 | b0));
}

inline unsigned int get32(const uchar* t, bool big) {
  return big ? (static_cast<unsigned>(t[0]) << 24 | t[1] << 16 | t[2] << 8 | t[3])
             : (static_cast<unsigned>(t[3]) << 24 | t[2] << 16 | t[1] << 8 | t[0]);
}

// The UTF-16 and UTF-32 encoders write a byte-order mark until the state
// says the header is done.
inline bool writesMark(const State* state) {
  return !state || !(state->flags & State::HeaderDone);
}

inline void finishEncode(State* state) {
  if (!state) return;
  state->remainingCount = 0;
  state->flags |= State::HeaderDone;
}

// The byte order a UTF-16 or UTF-32 decode starts with: the caller's, else
// the one the state detected; detection over once the header is done falls
// back to little-endian. Sets `*headerDone` from the state.
inline DataEndianness startEndianness(const State* state, DataEndianness endian,
                                      bool* headerDone) {
  if (endian == DetectEndianness && state) endian = static_cast<DataEndianness>(state->stateData[0]);
  *headerDone = state && (state->flags & State::HeaderDone);
  if (*headerDone && endian == DetectEndianness) endian = LittleEndianness;
  return endian;
}

}  // namespace

namespace Utf8 {

ByteArray convertFromUnicode(const UnicodeChar* uc, ssize len) {
  if (len < 0) len = 0;
  const unsigned short* src = reinterpret_cast<const unsigned short*>(uc);
  ByteArray result(len >= kExactSizeFrom ? utf8Length(src, src + len) : 3 * len, NoInit);
  uchar* begin = bytesOf(result);
  int invalid = 0;
  uchar* end = utf8Encode(src, src + len, begin, '?', &invalid, nullptr);
  result.resize(end - begin);
  return result;
}

ByteArray convertFromUnicode(const UnicodeChar* uc, ssize len, State* state) {
  if (len < 0) len = 0;
  const uchar replacement = (state && (state->flags & State::InvalidToNull)) ? 0 : '?';
  const ssize room = state == nullptr && len >= kExactSizeFrom
                         ? utf8Length(reinterpret_cast<const unsigned short*>(uc),
                                      reinterpret_cast<const unsigned short*>(uc) + len)
                         : 3 * len + 3 + (state && state->remainingCount ? 4 : 0);
  ByteArray result(room, NoInit);
  uchar* begin = bytesOf(result);
  uchar* cursor = begin;
  int invalid = 0;
  const unsigned short* src = reinterpret_cast<const unsigned short*>(uc);
  const unsigned short* end = src + len;
  int carry = 0;
  if (state && !(state->flags & State::HeaderDone)) {
    *cursor++ = 0xEF, *cursor++ = 0xBB, *cursor++ = 0xBF;
  }
  if (state && state->remainingCount) {
    const unsigned short pending = static_cast<unsigned short>(state->stateData[0]);
    if (src == end) {
      carry = 1;  // nothing to pair it with yet
    } else if (UnicodeChar::isHighSurrogate(pending) && UnicodeChar::isLowSurrogate(*src)) {
      const unsigned short pair[2] = {pending, *src++};
      cursor = utf8Encode(pair, pair + 2, cursor, replacement, &invalid, nullptr);
    } else {
      *cursor++ = replacement;
      ++invalid;
    }
  }
  if (src < end) {
    cursor = utf8Encode(src, end, cursor, replacement, &invalid, state ? &carry : nullptr);
  }
  if (state) {
    if (carry && src < end) state->stateData[0] = end[-1];
    state->invalidCount += invalid;
    state->flags |= State::HeaderDone;
    state->remainingCount = carry;
  }
  result.resize(cursor - begin);
  return result;
}

String convertToUnicode(const char* chars, ssize len) {
  if (len < 0) len = 0;
  String result(len, NoInit);
  unsigned short* out = unitsOf(result);
  unsigned short* const begin = out;
  const uchar* p = reinterpret_cast<const uchar*>(chars);
  const uchar* end = p + len;
  if (len >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) p += 3;
  while (p < end) {
    if (decodeCommonAt(p, end, out)) continue;
    unsigned int v;
    int used;
    switch (utf8DecodeOne(p, end, &v, &used)) {
      case Decoded::Ok:
        out = putCodePoint(out, v);
        p += used;
        break;
      case Decoded::Invalid:
        *out++ = kReplacement;
        ++p;
        break;
      case Decoded::Incomplete:
        while (p < end) *out++ = kReplacement, ++p;
        break;
    }
  }
  result.resize(out - begin);
  return result;
}

String convertToUnicode(const char* chars, ssize len, State* state) {
  if (len < 0) len = 0;
  const unsigned short replacement = (state && (state->flags & State::InvalidToNull)) ? 0 : kReplacement;
  bool headerDone = state && (state->flags & State::HeaderDone);
  int invalid = 0;
  int kept = 0;
  const uchar* p = reinterpret_cast<const uchar*>(chars);
  const uchar* end = p + len;

  String result(len + 1, NoInit);
  unsigned short* out = unitsOf(result);
  unsigned short* const begin = out;
  auto emit = [&](unsigned int v) {
    if (!headerDone) {
      headerDone = true;
      if (v == UnicodeChar::ByteOrderMark) return;
    }
    out = putCodePoint(out, v);
  };

  if (state && state->remainingCount) {
    const int carried = state->remainingCount;
    if (len == 0) {
      // Flush: the carried sequence can no longer complete.
      *out++ = replacement;
      ++invalid;
    } else {
      uchar buf[4];
      for (int i = 0; i < carried; ++i) buf[i] = static_cast<uchar>(state->stateData[0] >> (8 * i));
      const int taken = static_cast<int>(len < 4 - carried ? len : 4 - carried);
      memcpy(buf + carried, p, static_cast<size_t>(taken));
      unsigned int v;
      int used;
      switch (utf8DecodeOne(buf, buf + carried + taken, &v, &used)) {
        case Decoded::Ok:
          emit(v);
          p += used - carried;
          break;
        case Decoded::Invalid:
          *out++ = replacement;
          ++invalid;
          break;
        case Decoded::Incomplete: {
          // Still a valid beginning: keep it all and return the null string.
          uint32_t data = 0;
          for (int i = 0; i < carried + taken; ++i) data |= static_cast<uint32_t>(buf[i]) << (8 * i);
          state->stateData[0] = data;
          state->remainingCount = carried + taken;
          return String();
        }
      }
    }
  }

  while (p < end) {
    // Until the header is done, the first character goes through emit().
    if (headerDone && decodeCommonAt(p, end, out)) continue;
    unsigned int v;
    int used;
    switch (utf8DecodeOne(p, end, &v, &used)) {
      case Decoded::Ok:
        emit(v);
        p += used;
        break;
      case Decoded::Invalid:
        *out++ = replacement;
        ++invalid;
        ++p;
        break;
      case Decoded::Incomplete:
        if (state) {
          uint32_t data = 0;
          kept = static_cast<int>(end - p);
          for (int i = 0; i < kept; ++i) data |= static_cast<uint32_t>(p[i]) << (8 * i);
          state->stateData[0] = data;
        } else {
          while (p < end) *out++ = replacement, ++invalid, ++p;
        }
        p = end;
        break;
    }
  }

  if (state) {
    state->invalidCount += invalid;
    if (headerDone) state->flags |= State::HeaderDone;
    state->remainingCount = kept;
  }
  result.resize(out - begin);
  return result;
}

}  // namespace Utf8

namespace Utf16 {

ByteArray convertFromUnicode(const UnicodeChar* uc, ssize len, State* state, DataEndianness endian) {
  if (len < 0) len = 0;
  const bool big = bigEndian(endian);
  const bool writeMark = writesMark(state);
  ByteArray result(2 * len + (writeMark ? 2 : 0), NoInit);
  uchar* d = bytesOf(result);
  if (writeMark) {
    put16(d, UnicodeChar::ByteOrderMark, big);
    d += 2;
  }
  if (!big) {
    // The machine order is little-endian; empty input may be a null pointer.
    if (len > 0) memcpy(d, uc, static_cast<size_t>(len) * 2);
  } else {
    for (ssize i = 0; i < len; ++i) put16(d + 2 * i, uc[i].ucs, true);
  }
  finishEncode(state);
  return result;
}

String convertToUnicode(const char* chars, ssize len, State* state, DataEndianness endian) {
  if (len < 0) len = 0;
  bool headerDone = false;
  endian = startEndianness(state, endian, &headerDone);

  String result(len, NoInit);
  unsigned short* out = unitsOf(result);
  unsigned short* const begin = out;
  const uchar* p = reinterpret_cast<const uchar*>(chars);
  const uchar* end = p + len;
  bool havePending = state && state->remainingCount == 1;
  uchar pending = havePending ? static_cast<uchar>(state->stateData[1]) : 0;

  while (end - p + (havePending ? 1 : 0) >= 2) {
    uchar b0, b1;
    if (havePending) {
      b0 = pending, b1 = *p++;
      havePending = false;
    } else {
      b0 = p[0], b1 = p[1];
      p += 2;
    }
    if (!headerDone) {
      headerDone = true;
      if (endian == DetectEndianness) {
        if (b0 == 0xFF && b1 == 0xFE) {
          endian = LittleEndianness;
          continue;
        }
        if (b0 == 0xFE && b1 == 0xFF) {
          endian = BigEndianness;
          continue;
        }
        endian = LittleEndianness;
      } else {
        if (get16(b0, b1, bigEndian(endian)) == UnicodeChar::ByteOrderMark) continue;
      }
    }
    *out++ = get16(b0, b1, bigEndian(endian));
  }
  if (state) {
    if (headerDone) state->flags |= State::HeaderDone;
    state->stateData[0] = endian;
    if (havePending || p < end) {
      // The odd byte of this chunk, or the carried one when no byte came to
      // pair with it (an empty chunk).
      state->remainingCount = 1;
      state->stateData[1] = havePending ? pending : *p;
    } else {
      state->remainingCount = 0;
      state->stateData[1] = 0;
    }
  }
  result.resize(out - begin);
  return result;
}

}  // namespace Utf16

namespace Utf32 {

ByteArray convertFromUnicode(const UnicodeChar* uc, ssize len, State* state, DataEndianness endian) {
  if (len < 0) len = 0;
  const bool big = bigEndian(endian);
  const bool writeMark = writesMark(state);
  ByteArray result(4 * len + (writeMark ? 4 : 0), NoInit);
  uchar* const begin = bytesOf(result);
  uchar* d = begin;
  if (writeMark) {
    put32(d, UnicodeChar::ByteOrderMark, big);
    d += 4;
  }
  const unsigned short* src = reinterpret_cast<const unsigned short*>(uc);
  const unsigned short* end = src + len;
  while (src < end) {
    unsigned int u = *src++;
    if (UnicodeChar::isHighSurrogate(u) && src < end && UnicodeChar::isLowSurrogate(*src)) {
      u = UnicodeChar::surrogateToUcs4(static_cast<unsigned short>(u), *src++);
    } else if (UnicodeChar::isSurrogate(u)) {
      u = kReplacement;
    }
    put32(d, u, big);
    d += 4;
  }
  finishEncode(state);
  result.resize(d - begin);
  return result;
}

String convertToUnicode(const char* chars, ssize len, State* state, DataEndianness endian) {
  if (len < 0) len = 0;
  bool headerDone = false;
  endian = startEndianness(state, endian, &headerDone);

  uchar tuple[4];
  int num = 0;
  if (state) {
    num = state->remainingCount;
    for (int i = 0; i < num; ++i) tuple[i] = static_cast<uchar>(state->stateData[1] >> (8 * i));
  }
  String result((len + num) / 4 * 2, NoInit);
  unsigned short* out = unitsOf(result);
  unsigned short* const begin = out;
  const uchar* p = reinterpret_cast<const uchar*>(chars);
  const uchar* end = p + len;
  while (p < end) {
    tuple[num++] = *p++;
    if (num < 4) continue;
    num = 0;
    if (!headerDone) {
      headerDone = true;
      if (endian == DetectEndianness) {
        if (tuple[0] == 0xFF && tuple[1] == 0xFE && tuple[2] == 0 && tuple[3] == 0) {
          endian = LittleEndianness;
          continue;
        }
        if (tuple[0] == 0 && tuple[1] == 0 && tuple[2] == 0xFE && tuple[3] == 0xFF) {
          endian = BigEndianness;
          continue;
        }
        endian = LittleEndianness;
      } else {
        if (get32(tuple, bigEndian(endian)) == UnicodeChar::ByteOrderMark) continue;
      }
    }
    unsigned int v = get32(tuple, bigEndian(endian));
    // Values that no UTF-16 text can hold would become broken surrogates.
    if (v > UnicodeChar::kLastValidCodePoint || UnicodeChar::isSurrogate(v)) v = kReplacement;
    out = putCodePoint(out, v);
  }
  if (state) {
    if (headerDone) state->flags |= State::HeaderDone;
    state->stateData[0] = endian;
    state->remainingCount = num;
    uint32_t data = 0;
    for (int i = 0; i < num; ++i) data |= static_cast<uint32_t>(tuple[i]) << (8 * i);
    state->stateData[1] = data;
  }
  result.resize(out - begin);
  return result;
}

}  // namespace Utf32

ByteArray String::toLatin1() const {
  if (isNull()) return ByteArray();
  const ssize n = size();
  ByteArray result(n, NoInit);
  uchar* dst = bytesOf(result);
  const unsigned short* src = reinterpret_cast<const unsigned short*>(unicode());
  ssize i = 0;
  const __m128i highMask = _mm_set1_epi16(static_cast<short>(0xFF00));
  const __m128i question = _mm_set1_epi16('?');
  auto clamp = [&](__m128i v) {
    const __m128i fits = _mm_cmpeq_epi16(_mm_and_si128(v, highMask), _mm_setzero_si128());
    return _mm_or_si128(_mm_and_si128(fits, v), _mm_andnot_si128(fits, question));
  };
  for (; i + 16 <= n; i += 16) {
    const __m128i a = clamp(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    const __m128i b = clamp(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(a, b));
  }
  for (; i < n; ++i) dst[i] = src[i] > 0xFF ? '?' : static_cast<uchar>(src[i]);
  return result;
}

}  // namespace VKX
