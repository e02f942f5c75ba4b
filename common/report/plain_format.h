// The plain printf conversions, formatted without the C library's stream
// machinery: the log's printf forms spend most of their time in vsnprintf
// otherwise.
//
// vk_plain_vsnprintf takes what vsnprintf takes and gives what it gives
// under the C locale (the length of the whole text, at most size - 1 bytes
// and a terminator written), for formats made only of: "%%"; the conversions
// d i u o x X with the flags - + blank # 0, a width and a precision (digits
// or "*") and the lengths hh h l ll j z t; c and s with "-" and a width
// (s also with a precision; a null string is not taken); p with "-" and a
// width. For any other format (floating point, positional arguments, %n,
// wide characters, unusual flag combinations) it returns
// kPlainFormatUnsupported (what it wrote of `out` is then unfinished), and
// the caller formats again with vsnprintf from a fresh copy of the
// arguments. Reentrant; no locale is consulted.
#ifndef COMMON_REPORT_PLAIN_FORMAT_H_
#define COMMON_REPORT_PLAIN_FORMAT_H_

#include <cstdarg>
#include <cstddef>

namespace VKX {
namespace privt {

constexpr int kPlainFormatUnsupported = -2;

int vk_plain_vsnprintf(char* out, size_t size, const char* fmt, va_list args);

}  // namespace privt
}  // namespace VKX

#endif  // COMMON_REPORT_PLAIN_FORMAT_H_
