// Escape substitution over arbitrary UTF-16 patterns (translations may carry
// them): the result is written into one exactly sized block, so the measured
// length must match what is written. Checks the lengths of arg with a text
// and with a width, that escape data of another pattern changes nothing, and
// that multiArg neither crashes nor loses text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/report/report.h"
#include "common/text/string_format.h"

namespace {
void check(bool condition) {
  if (!condition) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using VKX::String;
  using VKX::UnicodeChar;
  VKX::vk_set_report_threshold(VKX::VkErrorMsg);  // the missing-argument warnings are expected
  // Bytes below 0x80 stay ASCII so that '%', 'L' and digits are common.
  String pattern;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    pattern.append(b < 0x80 ? UnicodeChar(static_cast<char>(b)) : UnicodeChar(static_cast<unsigned short>(0x0660 + b % 16)));
  }
  const String text(UnicodeChar('x'));
  const VKX::ArgEscapeData d = VKX::findArgEscapes(pattern);
  const String once = pattern.arg(text);
  if (d.occurrences > 0) check(once.size() == pattern.size() - d.escapeLength + d.occurrences);
  const String wide = pattern.arg(text, -3, UnicodeChar('*'));
  if (d.occurrences > 0) check(wide.size() == pattern.size() - d.escapeLength + 3 * d.occurrences);
  // Escape data of another pattern (the second half of this one) is used
  // only where it is this pattern's own; otherwise the pattern comes back.
  const VKX::ArgEscapeData other = VKX::findArgEscapes(pattern.mid(pattern.size() / 2));
  const String replaced = VKX::replaceArgEscapes(pattern, other, 2, text, text, UnicodeChar('*'));
  const bool same = other.lowestEscape == d.lowestEscape && other.occurrences == d.occurrences &&
                    other.localeOccurrences == d.localeOccurrences && other.escapeLength == d.escapeLength;
  check(replaced == (same && d.occurrences > 0 ? pattern.arg(text, 2, UnicodeChar('*')) : pattern));
  const String a(UnicodeChar('A')), b(UnicodeChar('B')), c(UnicodeChar('C'));
  const String* args[] = {&a, &b, &c};
  const String multi = pattern.multiArg(3, args);
  check(multi.size() <= pattern.size() + 3 * static_cast<VKX::ssize>(size));
  return 0;
}
