// Normalization of arbitrary UTF-16 (lone surrogates included) must neither
// crash nor disagree with itself: each form is stable under itself, and, as
// of the current version, NFC equals the composition of NFD. (As of an older
// version it need not: a letter of that version may decompose into a mark
// that only came later, which then cannot compose.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/text/normalization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using VKX::String;
  const String s(reinterpret_cast<const VKX::UnicodeChar*>(data), static_cast<VKX::ssize>(size / 2));
  const VKX::UnicodeChar::UnicodeVersion version =
      size % 2 ? static_cast<VKX::UnicodeChar::UnicodeVersion>(data[size - 1] % 16) : VKX::UnicodeChar::Unicode_Unassigned;
  for (int form = 0; form < 4; ++form) {
    const auto mode = static_cast<VKX::String::NormalizationForm>(form);
    const String once = s.normalized(mode, version);
    if (!(once.normalized(mode, version) == once)) abort();
  }
  if (version != VKX::UnicodeChar::Unicode_Unassigned) return 0;
  const String nfd = s.normalized(VKX::String::NormalizationForm_D, version);
  if (!(nfd.normalized(VKX::String::NormalizationForm_C, version) ==
        s.normalized(VKX::String::NormalizationForm_C, version))) {
    abort();
  }
  return 0;
}
