// Unicode normalization of VKX::String: NFD, NFC, NFKD and NFKC (UAX #15)
// over the library's Unicode 6.3.0 tables, optionally as of an older version
// of the character data (code points newer than it count as unassigned).
//
// vk_string_normalize works in place and detaches the string only before its
// first write: ASCII text and text that passes the quick check keep their
// block untouched. Reentrant; the tables are constant.
#ifndef COMMON_TEXT_NORMALIZATION_H_
#define COMMON_TEXT_NORMALIZATION_H_

#include "common/text/string.h"
#include "common/text/unicode_char.h"

namespace VKX {

// Normalizes *data from position `from` on; the units before it must need no
// change. version 0 means the current version.
void vk_string_normalize(String* data, String::NormalizationForm mode, UnicodeChar::UnicodeVersion version, ssize from);


}  // namespace VKX

#endif  // COMMON_TEXT_NORMALIZATION_H_
