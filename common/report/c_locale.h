// Number text that does not follow the user's locale.
//
// A process may run under any LC_NUMERIC (a Qt application takes it from the
// user's environment), while the library writes and reads numbers with the C
// locale's characters only. vk_c_locale() is one process-wide C locale
// object for the *_l functions; a CLocaleScope makes the calling thread's
// printf and strtod family behave as under that locale until it ends (the
// thread's own locale, not the process's, so other threads are untouched).
// Its multibyte encoding is UTF-8, so %ls and %lc write any text as UTF-8
// whatever the user's locale.
#ifndef COMMON_REPORT_C_LOCALE_H_
#define COMMON_REPORT_C_LOCALE_H_

#include <locale.h>

namespace VKX {

// "C.UTF-8" (C numbers, UTF-8 for wide characters), or "C" where the system
// lacks it. Created while the program starts (or on an earlier first use),
// never freed; (locale_t)0 only when the C library could not make even "C"
// (out of memory).
locale_t vk_c_locale();

// Switches the calling thread to vk_c_locale() for the scope's life.
class CLocaleScope {
 public:
  CLocaleScope();
  ~CLocaleScope();
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_;
};

}  // namespace VKX

#endif  // COMMON_REPORT_C_LOCALE_H_
