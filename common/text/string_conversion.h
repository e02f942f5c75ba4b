// Conversions and comparisons of VKX::String: sub-strings, prefix and suffix
// tests, ordering with case options, 8-bit and UTF-16/UCS-4 encodings,
// numbers to and from text, splitting into a StringList and taking sections.
//
// These are members of String (declared in string.h, defined in
// string_conversion.cpp); include this header to use them, as it completes
// the types they return. All are reentrant; results are new values or copies
// sharing the string's block. Number parsers report failure only through the
// optional ok flag with 0.
#ifndef COMMON_TEXT_STRING_CONVERSION_H_
#define COMMON_TEXT_STRING_CONVERSION_H_

#include "common/global/flags.h"
#include "common/text/string.h"
#include "common/text/string_list.h"
#include "common/text/string_ref.h"
#include "common/tools/byte_array.h"
#include "common/tools/vector.h"

#endif  // COMMON_TEXT_STRING_CONVERSION_H_
