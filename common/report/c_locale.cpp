#include "common/report/c_locale.h"

namespace VKX {

locale_t vk_c_locale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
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
