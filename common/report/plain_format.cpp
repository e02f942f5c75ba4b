/*
 * Walks a printf format once, left to right, copying literal runs and turning each conversion's
 * argument into bytes in a Sink. The Sink goes on counting after the room is used up, so the
 * length returned at the end is that of the whole text. A conversion outside the supported subset
 * leaves the main loop at once, with the result still kPlainFormatUnsupported. Parsing fixes the
 * order in which arguments are taken: a "*" width first, then a "*" precision, then the value.
 */
#include "common/report/plain_format.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace VKX {
namespace privt {
namespace {

// The text so far: bytes beyond the room are counted, not written.
class Sink {
 public:
  // One byte of size is held back for the terminator. With size 0 the room is 0 too, so out is not
  // written and may be null.
  Sink(char* out, size_t size) : out_(out), room_(size > 0 ? size - 1 : 0) {}

  void put(const char* p, size_t n) {
    if (n == 0) return;
    // length_ may already be past room_; the test keeps the unsigned room_ - length_ from
    // wrapping. With size 6 the room is 5: after 4 bytes, a put of 3 copies 1 and raises length_
    // to 7.
    if (length_ < room_) memcpy(out_ + length_, p, n < room_ - length_ ? n : room_ - length_);
    length_ += n;
  }
  // Copies the format's text up to its next '%' or its end (short runs:
  // a plain scan costs less than a call to strchrnul), and returns where it
  // stopped.
  const char* putUntilPercent(const char* p) {
    const char* end = p;
    while (*end != '%' && *end != '\0') ++end;
    put(p, static_cast<size_t>(end - p));
    return end;
  }
  void fill(char c, size_t n) {
    if (n == 0) return;
    if (length_ < room_) memset(out_ + length_, c, n < room_ - length_ ? n : room_ - length_);
    length_ += n;
  }
  // Terminates what was written; the whole length, or -1 past INT_MAX.
  int finish(size_t size) {
    if (size > 0) out_[length_ < room_ ? length_ : room_] = '\0';
    return length_ > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(length_);
  }

 private:
  char* const out_;
  const size_t room_;
  size_t length_ = 0;
};

enum Flag : unsigned { kMinus = 1, kPlus = 2, kBlank = 4, kHash = 8, kZero = 16 };
enum class Length { None, Char, Short, Long, LongLong, Max, Size, Ptrdiff };

// A width or precision written as digits; false past a million (the C
// library's own limits then decide) or before a "$" (positional arguments).
bool ReadNumber(const char** p, int* value) {
  // v is at most 1000000 before each step, so v * 10 + 9 fits an int. No digits at all give 0,
  // which is how "%.d" gets precision 0. On the too-large return *value is left as it was.
  int v = 0;
  while (**p >= '0' && **p <= '9') {
    v = v * 10 + (**p - '0');
    if (v > 1000000) return false;
    ++*p;
  }
  *value = v;
  return **p != '$';
}

void PutPadded(Sink* sink, const char* text, size_t size, int width, unsigned flags) {
  // Size 3 in width 8 gives 5 blanks; the unsigned subtraction runs only when width exceeds size.
  const size_t pad = width > 0 && static_cast<size_t>(width) > size ? static_cast<size_t>(width) - size : 0;
  if (!(flags & kMinus)) sink->fill(' ', pad);
  sink->put(text, size);
  if (flags & kMinus) sink->fill(' ', pad);
}

void PutInteger(Sink* sink, uintmax_t magnitude, bool negative, char conversion, unsigned flags, int width,
                int precision) {
  // Filled from the back. A 64-bit value needs 22 digits in octal, the longest form; the zeros of
  // a precision go straight to the sink, so a large precision takes no room here.
  char digits[72];
  char* end = digits + sizeof(digits);
  char* d = end;
  if (conversion == 'o') {
    for (uintmax_t v = magnitude; v != 0; v >>= 3) *--d = static_cast<char>('0' + (v & 7));
  } else if (conversion == 'x' || conversion == 'X') {
    const char* alphabet = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    for (uintmax_t v = magnitude; v != 0; v >>= 4) *--d = alphabet[v & 15];
  } else {
    for (uintmax_t v = magnitude; v != 0; v /= 10) *--d = static_cast<char>('0' + v % 10);
  }
  // The loops above make no digit for 0. It prints as "0" unless the precision is 0: "%.0d" of 0
  // is empty.
  if (magnitude == 0 && precision != 0) *--d = '0';
  if (flags == 0 && width == 0 && precision < 0) {  // the common bare "%d"
    if (negative) *--d = '-';
    sink->put(d, static_cast<size_t>(end - d));
    return;
  }
  size_t count = static_cast<size_t>(end - d);
  size_t zeros = precision > 0 && static_cast<size_t>(precision) > count ? static_cast<size_t>(precision) - count : 0;
  // "#o" makes the first digit a zero.
  if ((flags & kHash) && conversion == 'o' && zeros == 0 && (count == 0 || *d != '0')) zeros = 1;
  // Two bytes are enough because the caller passes no sign for x and X and refuses "#" for d, so a
  // sign and "0x" cannot meet.
  char head[2];
  size_t headSize = 0;
  if (negative) {
    head[headSize++] = '-';
  } else if (flags & kPlus) {
    head[headSize++] = '+';
  } else if (flags & kBlank) {
    head[headSize++] = ' ';
  }
  if ((flags & kHash) && (conversion == 'x' || conversion == 'X') && magnitude != 0) {
    head[headSize++] = '0';
    head[headSize++] = conversion;
  }
  // "%05d" of -42: head 1, count 2, total 3, pad 2, written "-0042" because the padding zeros
  // follow the sign. "%08.3d" of 7 has 2 precision zeros and total 3; its precision turns the
  // padding into 5 blanks before "007".
  const size_t total = headSize + zeros + count;
  const size_t pad = width > 0 && static_cast<size_t>(width) > total ? static_cast<size_t>(width) - total : 0;
  // Zero padding only without a precision and without "-".
  const bool zeroPad = (flags & kZero) && !(flags & kMinus) && precision < 0;
  if (!(flags & kMinus) && !zeroPad) sink->fill(' ', pad);
  sink->put(head, headSize);
  if (zeroPad) sink->fill('0', pad);
  sink->fill('0', zeros);
  sink->put(d, count);
  if (flags & kMinus) sink->fill(' ', pad);
}

// Arguments narrower than int arrive promoted, so they are read as int and cut back: 300 with hh
// becomes 44. The list comes by pointer so that the caller's ap moves on to the next argument.
intmax_t SignedArgument(Length length, va_list* args) {
  switch (length) {
    case Length::Char: return static_cast<signed char>(va_arg(*args, int));
    case Length::Short: return static_cast<short>(va_arg(*args, int));
    case Length::Long: return va_arg(*args, long);
    case Length::LongLong: return va_arg(*args, long long);
    case Length::Max: return va_arg(*args, intmax_t);
    case Length::Size: return static_cast<intmax_t>(va_arg(*args, size_t));
    case Length::Ptrdiff: return va_arg(*args, ptrdiff_t);
    case Length::None: break;
  }
  return va_arg(*args, int);
}

// Narrowing drops the high bits here: 70000 with h gives 4464, and -1 with hh gives 255.
uintmax_t UnsignedArgument(Length length, va_list* args) {
  switch (length) {
    case Length::Char: return static_cast<unsigned char>(va_arg(*args, unsigned));
    case Length::Short: return static_cast<unsigned short>(va_arg(*args, unsigned));
    case Length::Long: return va_arg(*args, unsigned long);
    case Length::LongLong: return va_arg(*args, unsigned long long);
    case Length::Max: return va_arg(*args, uintmax_t);
    case Length::Size: return va_arg(*args, size_t);
    case Length::Ptrdiff: return static_cast<uintmax_t>(va_arg(*args, ptrdiff_t));
    case Length::None: break;
  }
  return va_arg(*args, unsigned);
}

}  // namespace

int vk_plain_vsnprintf(char* out, size_t size, const char* fmt, va_list args) {
  va_list ap;
  // The copy leaves the caller's list where it was. It also has the true va_list type: a parameter
  // may be adjusted to a pointer, and &args would then not be a va_list*.
  va_copy(ap, args);
  Sink sink(out, size);
  // Stands until the format's terminator is reached; a refusal below only has to break out of the
  // outer loop, and va_end still runs.
  int result = kPlainFormatUnsupported;
  const char* p = fmt;
  for (;;) {
    const char* percent = sink.putUntilPercent(p);
    if (*percent == '\0') {
      result = sink.finish(size);
      break;
    }
    p = percent + 1;
    if (*p == '%') {
      sink.put("%", 1);
      ++p;
      continue;
    }
    unsigned flags = 0;
    // Flags may come in any order and repeat; the break ends only this scan, not the outer loop.
    for (;; ++p) {
      if (*p == '-') {
        flags |= kMinus;
      } else if (*p == '+') {
        flags |= kPlus;
      } else if (*p == ' ') {
        flags |= kBlank;
      } else if (*p == '#') {
        flags |= kHash;
      } else if (*p == '0') {
        flags |= kZero;
      } else {
        break;
      }
    }
    int width = 0;
    if (*p == '*') {
      ++p;
      if (*p >= '0' && *p <= '9') break;  // "*n$"
      width = va_arg(ap, int);
      // These limits also make the negation below fit an int. A width of -6 means left-aligned in
      // 6.
      if (width == INT_MIN || width > 1000000 || width < -1000000) break;
      if (width < 0) {
        flags |= kMinus;
        width = -width;
      }
    } else if (!ReadNumber(&p, &width)) {
      break;
    }
    // -1 stands for no precision, which differs from 0: it permits zero padding, and a value of 0
    // still prints a digit.
    int precision = -1;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        if (*p >= '0' && *p <= '9') break;
        precision = va_arg(ap, int);
        if (precision > 1000000) break;
        if (precision < 0) precision = -1;
      } else if (!ReadNumber(&p, &precision)) {
        break;
      }
    }
    Length length = Length::None;
    // hh and ll are tested before the single letters; otherwise their second letter would be taken
    // for the conversion.
    if (p[0] == 'h' && p[1] == 'h') {
      length = Length::Char;
      p += 2;
    } else if (p[0] == 'l' && p[1] == 'l') {
      length = Length::LongLong;
      p += 2;
    } else if (*p == 'h' || *p == 'l' || *p == 'j' || *p == 'z' || *p == 't') {
      length = *p == 'h'   ? Length::Short
               : *p == 'l' ? Length::Long
               : *p == 'j' ? Length::Max
               : *p == 'z' ? Length::Size
                           : Length::Ptrdiff;
      ++p;
    }
    // At the end of the format this takes the zero byte and steps past it; the last branch then
    // leaves the loop before p is read again.
    const char conversion = *p++;
    if (conversion == 'd' || conversion == 'i') {
      // In this if chain break leaves the outer loop; inside a switch it would not.
      if (flags & kHash) break;
      const intmax_t v = SignedArgument(length, &ap);
      // Negated in unsigned arithmetic because -INTMAX_MIN does not fit intmax_t; with 64 bits the
      // magnitude is 2^63.
      const uintmax_t magnitude = v < 0 ? static_cast<uintmax_t>(0) - static_cast<uintmax_t>(v) : static_cast<uintmax_t>(v);
      PutInteger(&sink, magnitude, v < 0, 'd', flags, width, precision);
    } else if (conversion == 'u' || conversion == 'o' || conversion == 'x' || conversion == 'X') {
      if ((flags & (kPlus | kBlank)) || ((flags & kHash) && conversion == 'u')) break;
      PutInteger(&sink, UnsignedArgument(length, &ap), false, conversion, flags, width, precision);
    } else if (conversion == 'c' || conversion == 's' || conversion == 'p') {
      if ((flags & ~static_cast<unsigned>(kMinus)) || length != Length::None) break;
      if (conversion == 'c') {
        if (precision >= 0) break;
        const char c = static_cast<char>(static_cast<unsigned char>(va_arg(ap, int)));
        PutPadded(&sink, &c, 1, width, flags);
      } else if (conversion == 's') {
        const char* s = va_arg(ap, const char*);
        if (s == nullptr) break;
        // strnlen reads at most precision bytes, so an array without a terminator works if it
        // holds that many.
        const size_t n = precision >= 0 ? strnlen(s, static_cast<size_t>(precision)) : strlen(s);
        PutPadded(&sink, s, n, width, flags);
      } else {
        if (precision >= 0) break;
        const void* v = va_arg(ap, const void*);
        // glibc's spelling of a null pointer; the digit loop below would produce no digits for it.
        if (v == nullptr) {
          PutPadded(&sink, "(nil)", 5, width, flags);
        } else {
          char text[2 + 2 * sizeof(void*)];
          char* end = text + sizeof(text);
          char* d = end;
          for (uintptr_t u = reinterpret_cast<uintptr_t>(v); u != 0; u >>= 4) *--d = "0123456789abcdef"[u & 15];
          *--d = 'x';
          *--d = '0';
          PutPadded(&sink, d, static_cast<size_t>(end - d), width, flags);
        }
      }
    } else {
      break;  // floating point, %n, %m, wide characters, the end of the format...
    }
  }
  va_end(ap);
  return result;
}

}  // namespace privt
}  // namespace VKX
