// Text of a system error number for the library's warnings, in a buffer of
// the caller's (C library only; the String form is vk_error_string in
// common/logging).
//
// -1 means the current errno; 0 gives an empty text. ENOENT, EACCES, EMFILE
// and ENOSPC have the library's own texts; any other code the system's. The
// text is trimmed of white space at both ends. Any thread.
#ifndef COMMON_THREADS_ERROR_TEXT_H_
#define COMMON_THREADS_ERROR_TEXT_H_

#include <cstddef>

namespace VKX {

constexpr size_t kErrorTextSize = 1024;

// Writes the text into `buf` (`size` bytes, terminated) and returns `buf`.
const char* vk_error_text(int code, char* buf, size_t size);

// Holds the text of one code for the length of a statement:
//   VKX_REPORT(nullptr).warning("...: %s", ErrorText(code).c_str());
class ErrorText {
 public:
  explicit ErrorText(int code) { vk_error_text(code, buf_, sizeof(buf_)); }
  const char* c_str() const { return buf_; }

 private:
  char buf_[kErrorTextSize];
};

}  // namespace VKX

#endif  // COMMON_THREADS_ERROR_TEXT_H_
