// VKX::FormattedText: one printf-style text, formatted with the C locale's
// number characters (whatever the process's locale) into a buffer on the
// caller's stack, and on the heap only when it is longer than that.
//
// The text lives as long as the object; it is UTF-8 as the arguments give it,
// zero-terminated, and may hold zero bytes of its own (a "%c" of 0). Belongs
// to the thread that made it.
#ifndef COMMON_REPORT_FORMATTED_TEXT_H_
#define COMMON_REPORT_FORMATTED_TEXT_H_

#include <cstdarg>
#include <cstddef>

namespace VKX {

class FormattedText {
 public:
  // fmt may be null (the empty text). `args` is used up.
  FormattedText(const char* fmt, va_list args);
  ~FormattedText();
  FormattedText(const FormattedText&) = delete;
  FormattedText& operator=(const FormattedText&) = delete;

  // False when the formatter failed (the text is then empty) or the room for
  // a long text could not be had (the text is then its first bytes only).
  bool ok() const { return ok_; }
  const char* data() const { return text_; }
  size_t size() const { return size_; }

 private:
  char stack_[1024];
  char* heap_ = nullptr;
  const char* text_ = stack_;
  size_t size_ = 0;
  bool ok_ = true;
};

}  // namespace VKX

#endif  // COMMON_REPORT_FORMATTED_TEXT_H_
