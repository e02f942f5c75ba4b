/*
 * Turns an error number into trimmed text in the caller's buffer. A short table of fixed texts is
 * searched first, and the system is asked only when it has no match. The chosen text is then
 * trimmed at both ends, cut to fit and terminated.
 */
#include "common/threads/error_text.h"

#include <errno.h>
#include <string.h>

namespace VKX {

namespace {

struct OwnText {
  int code;
  const char* text;
};

constexpr OwnText kOwnTexts[] = {
    {ENOENT, "No such file or directory"},
    {EACCES, "Permission denied"},
    {EMFILE, "Too many open files"},
    {ENOSPC, "No space left on device"},
};

// The white space of the library's trimming that can occur in ASCII and
// UTF-8 system texts: tab to carriage return, blank, and U+0085/U+00A0.
size_t LeadingSpace(const char* s, size_t n) {
  size_t i = 0;
  for (;;) {
    // Blanks count one byte; U+0085 and U+00A0 count as a pair led by 0xC2.
    if (i < n && ((s[i] >= '\t' && s[i] <= '\r') || s[i] == ' ')) {
      ++i;
    } else if (i + 1 < n && static_cast<unsigned char>(s[i]) == 0xC2 &&
               (static_cast<unsigned char>(s[i + 1]) == 0x85 || static_cast<unsigned char>(s[i + 1]) == 0xA0)) {
      i += 2;
    } else {
      return i;
    }
  }
}

size_t TrailingSpace(const char* s, size_t n) {
  size_t i = 0;
  for (;;) {
    // Index n - 1 - i is the last byte not yet counted: "ab \n" gives 2. A final 0xA0 needs 0xC2
    // before it, as it also ends other characters.
    if (i < n && ((s[n - 1 - i] >= '\t' && s[n - 1 - i] <= '\r') || s[n - 1 - i] == ' ')) {
      ++i;
    } else if (i + 1 < n && static_cast<unsigned char>(s[n - 2 - i]) == 0xC2 &&
               (static_cast<unsigned char>(s[n - 1 - i]) == 0x85 ||
                static_cast<unsigned char>(s[n - 1 - i]) == 0xA0)) {
      i += 2;
    } else {
      return i;
    }
  }
}

// GNU strerror_r returns the text (maybe a static one); XSI fills the buffer.
[[maybe_unused]] const char* SystemText(int result, char* buf) { return result == 0 ? buf : "Unknown error"; }
[[maybe_unused]] const char* SystemText(const char* text, char*) { return text; }

}  // namespace

const char* vk_error_text(int code, char* buf, size_t size) {
  // With no room even for the terminator, size - 1 below would wrap round.
  if (size == 0) return buf;
  buf[0] = '\0';
  if (code == -1) code = errno;
  if (code == 0) return buf;
  const char* text = nullptr;
  for (const OwnText& own : kOwnTexts) {
    if (own.code == code) text = own.text;
  }
  char system[kErrorTextSize];
  system[0] = '\0';
  // The return type of strerror_r, int or char*, selects the SystemText overload.
  if (text == nullptr) text = SystemText(strerror_r(code, system, sizeof(system)), system);
  size_t n = strlen(text);
  const size_t lead = LeadingSpace(text, n);
  text += lead;
  n -= lead;
  n -= TrailingSpace(text, n);
  if (n >= size) n = size - 1;
  memmove(buf, text, n);
  buf[n] = '\0';
  return buf;
}

}  // namespace VKX
