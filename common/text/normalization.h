// Unicode normalization of VKX::String: NFD, NFC, NFKD and NFKC (UAX #15)
// over the library's Unicode 6.3.0 tables, optionally as of an older version
// of the character data (code points newer than it count as unassigned).
//
// vk_string_normalize works in place and detaches the string only before its
// first write: ASCII text and text that passes the quick check keep their
// block untouched. Reentrant; the tables are constant.
#ifndef COMMON_TEXT_NORMALIZATION_H_
#define COMMON_TEXT_NORMALIZATION_H_

#include "common/tools/string.h"
#include "common/tools/unicode_char.h"

namespace VKX {

// String::NormalizationForm.
enum NormalizationForm {
  NormalizationForm_D = 0,   // canonical decomposition
  NormalizationForm_C = 1,   // canonical decomposition, then composition
  NormalizationForm_KD = 2,  // compatibility decomposition
  NormalizationForm_KC = 3,  // compatibility decomposition, then composition
};

// Normalizes *data from position `from` on; the units before it must need no
// change. version 0 means the current version.
void vk_string_normalize(String* data, NormalizationForm mode, UnicodeChar::UnicodeVersion version, ssize from);

namespace privt {
// String::normalized: a normalized copy (sharing the block when unchanged).
String String_normalized(const String& s, NormalizationForm mode,
                         UnicodeChar::UnicodeVersion version = UnicodeChar::Unicode_Unassigned);
}  // namespace privt

}  // namespace VKX

#endif  // COMMON_TEXT_NORMALIZATION_H_
