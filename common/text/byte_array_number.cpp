// Number conversions of ByteArray over the library's number text.
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/text/string.h"
#include "common/text/text_converter.h"
#include "common/tools/byte_array.h"

namespace VKX {
namespace {

// Compares in the wide type before casting, so an out-of-range value gives 0 and false instead of
// a wrapped number: 40000 as short exceeds 32767. T and Wide must agree in signedness; a negative
// minimum cast to an unsigned Wide would become a huge lower bound.
template <typename T, typename Wide>
T narrowed(Wide value, bool parsed, bool* ok) {
  const bool fits = parsed && value >= static_cast<Wide>(std::numeric_limits<T>::min()) &&
                    value <= static_cast<Wide>(std::numeric_limits<T>::max());
  if (ok) *ok = fits;
  return fits ? static_cast<T>(value) : T(0);
}

}  // namespace

long long ByteArray::toLongLong(bool* ok, int base) const {
  // The converter is given no length, so the bytes must end in a zero byte.
  return TextConverter::bytearrayToLongLong(nulTerminated().constData(), base, ok);
}

unsigned long long ByteArray::toULongLong(bool* ok, int base) const {
  return TextConverter::bytearrayToUnsLongLong(nulTerminated().constData(), base, ok);
}

long ByteArray::toLong(bool* ok, int base) const { return static_cast<long>(toLongLong(ok, base)); }

unsigned long ByteArray::toULong(bool* ok, int base) const { return static_cast<unsigned long>(toULongLong(ok, base)); }

int ByteArray::toInt(bool* ok, int base) const {
  // A local flag, because ok may be null and narrowed needs the parse result; narrowed then
  // reports parsing and range together.
  bool parsed = false;
  long long v = toLongLong(&parsed, base);
  return narrowed<int>(v, parsed, ok);
}

unsigned ByteArray::toUInt(bool* ok, int base) const {
  bool parsed = false;
  unsigned long long v = toULongLong(&parsed, base);
  return narrowed<unsigned>(v, parsed, ok);
}

short ByteArray::toShort(bool* ok, int base) const {
  bool parsed = false;
  long long v = toLongLong(&parsed, base);
  return narrowed<short>(v, parsed, ok);
}

unsigned short ByteArray::toUShort(bool* ok, int base) const {
  bool parsed = false;
  unsigned long long v = toULongLong(&parsed, base);
  return narrowed<unsigned short>(v, parsed, ok);
}

double ByteArray::toDouble(bool* ok) const {
  return TextConverter::bytearrayToDouble(nulTerminated().constData(), ok);
}

float ByteArray::toFloat(bool* ok) const {
  bool parsed = false;
  double d = toDouble(&parsed);
  // The limit is the largest finite float. A finite value beyond it, such as 1e39, gives 0 and
  // false; infinity and NaN skip this test and are converted as they are.
  if (std::isfinite(d) && std::fabs(d) > 3.4028234663852886e38) {
    if (ok) *ok = false;
    return 0.0f;
  }
  if (ok) *ok = parsed;
  return static_cast<float>(d);
}

ByteArray& ByteArray::setNum(double n, char format, int precision) {
  unsigned flags = 0;
  // An upper-case letter selects the same form as its lower-case one plus the UpperCase flag: 'E'
  // becomes 'e'.
  if (format >= 'A' && format <= 'Z') {
    format = static_cast<char>(format - 'A' + 'a');
    flags |= TextConverter::UpperCase;
  }
  // Stays in force for letters other than e and g.
  TextConverter::DoubleForm form = TextConverter::FormDecimal;
  if (format == 'e') form = TextConverter::FormExponent;
  if (format == 'g') form = TextConverter::FormSignificant;
  const String text = TextConverter::doubleToString(__zero_ch_, __plus_ch_, __minus_ch_, __exponential_ch_,
                                                    __group_ch_, __decimal_ch_, n, precision, form, -1, flags);
  // One byte per UTF-16 unit, so the sizes match and the loop below fills each byte.
  ByteArray out(text.size(), NoInit);
  char* o = out.data();
  const unsigned short* units = reinterpret_cast<const unsigned short*>(text.unicode());
  // Units up to 0xff become the byte of that value; larger ones have no single byte and turn into
  // '?'.
  for (ssize i = 0; i < text.size(); ++i) o[i] = units[i] > 0xff ? '?' : static_cast<char>(units[i]);
  *this = out;
  return *this;
}

// setNum returns a reference to the temporary; returning by value copies it before the temporary
// is destroyed.
ByteArray ByteArray::number(double n, char format, int precision) { return ByteArray().setNum(n, format, precision); }

}  // namespace VKX
