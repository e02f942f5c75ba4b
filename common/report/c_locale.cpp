#include "common/report/c_locale.h"

namespace VKX {

namespace {

// "C.UTF-8" where the system has it: the C locale's numbers and, for %ls and
// %lc, UTF-8 as the multibyte encoding (plain "C" cannot encode non-ASCII
// text, so such a conversion fails).
locale_t MakeCLocale() {
  const locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 != static_cast<locale_t>(nullptr)) return utf8;
  return newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
}

// Made while the program starts, before anything may point LOCPATH (where
// the C library looks for locales) elsewhere.
[[maybe_unused]] const locale_t madeAtStartUp = vk_c_locale();

}  // namespace

locale_t vk_c_locale() {
  static const locale_t c = MakeCLocale();
  return c;
}

CLocaleScope::CLocaleScope() : previous_(static_cast<locale_t>(nullptr)) {
  const locale_t c = vk_c_locale();
  if (c != static_cast<locale_t>(nullptr)) previous_ = uselocale(c);
}

CLocaleScope::~CLocaleScope() {
  if (previous_ != static_cast<locale_t>(nullptr)) uselocale(previous_);
}

}  // namespace VKX
