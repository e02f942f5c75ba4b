/*
 * Formats in at most two passes: the first fills the stack buffer and yields the full length, the
 * second runs only when that text did not fit.
 */
#include "common/report/formatted_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/report/c_locale.h"
#include "common/report/plain_format.h"

namespace VKX {
namespace {

// vsnprintf with the C locale's numbers; the plain conversions without it.
int Format(char* out, size_t size, const char* fmt, va_list args) {
  const int n = privt::vk_plain_vsnprintf(out, size, fmt, args);
  if (n != privt::kPlainFormatUnsupported) return n;
  const CLocaleScope numbers;
  return vsnprintf(out, size, fmt, args);
}

}  // namespace

FormattedText::FormattedText(const char* fmt, va_list args) {
  stack_[0] = '\0';
  if (fmt == nullptr) return;
  va_list again;
  // The first pass uses args up, so the second needs a copy taken beforehand.
  va_copy(again, args);
  const int n = Format(stack_, sizeof(stack_), fmt, args);
  if (n < 0) {
    stack_[0] = '\0';
    ok_ = false;
  } else if (static_cast<size_t>(n) < sizeof(stack_)) {
    // n leaves out the terminator: 1023 still fits the 1024 bytes, while 1024 needs a heap block
    // of 1025.
    size_ = static_cast<size_t>(n);
  } else {
    heap_ = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
    if (heap_ != nullptr && Format(heap_, static_cast<size_t>(n) + 1, fmt, again) == n) {
      text_ = heap_;
      size_ = static_cast<size_t>(n);
    } else {
      // text_ still points at stack_, which keeps the first pass's leading 1023 bytes.
      size_ = sizeof(stack_) - 1;
      ok_ = false;
    }
  }
  va_end(again);
}

FormattedText::~FormattedText() { free(heap_); }

}  // namespace VKX
