// Names as the system holds them: byte strings, UTF-8 by convention but not
// by rule. A name read from disk (a folder entry, a link's text, the working
// or home folder) is decoded so that it encodes back to the very same bytes:
// every byte that does not belong to a well-formed UTF-8 sequence (no
// overlong form, no encoded surrogate, nothing above U+10FFFF, no truncated
// sequence) becomes the unpaired low surrogate U+DC00 + byte (U+DC80 to
// U+DCFF), and the path encoder turns such a unit back into its byte.
// Well-formed UTF-8 decodes to the same text as String::fromUtf8_helper,
// except that a leading U+FEFF stays part of the name.
//
// No well-formed text holds an unpaired surrogate, so no text a caller
// writes collides with an escaped byte. A caller's text that does hold an
// unpaired U+DC80..U+DCFF names that one byte; any other unpaired surrogate
// becomes "?" as in String::toUtf8. Plain functions on values; any thread.
#ifndef COMMON_IO_NAME_BYTES_H_
#define COMMON_IO_NAME_BYTES_H_

#include "common/text/string.h"
#include "common/tools/byte_array.h"

namespace VKX {
namespace privt {

// The name of `n` bytes (n < 0: up to the zero byte); null bytes give the
// null string.
String nameFromBytes(const char* bytes, ssize n = -1);
inline String nameFromBytes(const ByteArray& bytes) { return nameFromBytes(bytes.constData(), bytes.size()); }

// The bytes a name or path stands for: UTF-8, escaped bytes put back.
ByteArray nameToBytes(const String& name);

}  // namespace privt
}  // namespace VKX

#endif  // COMMON_IO_NAME_BYTES_H_
