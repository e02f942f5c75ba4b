// Text codecs between the UTF-16 of VKX::String and byte encodings: UTF-8
// (also the library's local 8-bit encoding), UTF-16 and UTF-32 in either byte
// order. String::toLatin1 lives beside them (text_codec.cpp).
//
// A caller may feed one stream in pieces through a TextConverter::ConverterState
// (one state per stream and direction, created all zero): it carries an
// incomplete sequence, whether the byte-order mark has been handled, and the
// number of replacements. A null state converts one complete text. No codec
// fails: invalid input becomes U+FFFD (decoders) or '?' (encoders). Results are
// allocated once at their worst-case size and cut to what was written. Any
// thread may call them.
#ifndef COMMON_TEXT_TEXT_CODEC_H_
#define COMMON_TEXT_TEXT_CODEC_H_

#include "common/text/string.h"
#include "common/text/text_converter.h"
#include "common/tools/byte_array.h"

namespace VKX {

namespace Utf8 {
// No byte-order mark; unpaired surrogates become '?'.
ByteArray convertFromUnicode(const UnicodeChar* uc, ssize len);
// With a state whose HeaderDone is clear, EF BB BF first; a surrogate ending
// the input is carried to the next call.
ByteArray convertFromUnicode(const UnicodeChar* uc, ssize len, TextConverter::ConverterState* state);
// A leading EF BB BF is skipped.
String convertToUnicode(const char* chars, ssize len);
// Carries an incomplete tail in the state (the null string when the call
// only extended a carried sequence).
String convertToUnicode(const char* chars, ssize len, TextConverter::ConverterState* state);
}  // namespace Utf8

namespace Utf16 {
ByteArray convertFromUnicode(const UnicodeChar* uc, ssize len, TextConverter::ConverterState* state,
                             DataEndianness endian = DetectEndianness);
String convertToUnicode(const char* chars, ssize len, TextConverter::ConverterState* state,
                        DataEndianness endian = DetectEndianness);
}  // namespace Utf16

namespace Utf32 {
ByteArray convertFromUnicode(const UnicodeChar* uc, ssize len, TextConverter::ConverterState* state,
                             DataEndianness endian = DetectEndianness);
// Values above U+10FFFF and surrogate values become U+FFFD.
String convertToUnicode(const char* chars, ssize len, TextConverter::ConverterState* state,
                        DataEndianness endian = DetectEndianness);
}  // namespace Utf32

}  // namespace VKX

#endif  // COMMON_TEXT_TEXT_CODEC_H_
