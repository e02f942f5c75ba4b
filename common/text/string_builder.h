// VKX::StringBuilder: `a + b + c` over strings and 8-bit texts builds a lazy
// expression; turning it into a String (or appending it with +=) measures all
// pieces, allocates once at the exact size and writes each piece in order.
//
// A builder holds references to its pieces and lives only within the full
// expression that creates it: never keep one in a variable (`auto`). Pieces:
// String, UnicodeChar, NUL-terminated UTF-16 (`const UnicodeChar*`),
// Latin1String, Latin1Char and char (one unit per byte, Latin-1), string
// literals and `const char*` (ASCII copied, anything else decoded as UTF-8;
// a null pointer is empty). At least one piece of each `+` is a String, a
// Latin1String or a builder. Reentrant; no shared state.
#ifndef COMMON_TEXT_STRING_BUILDER_H_
#define COMMON_TEXT_STRING_BUILDER_H_

#include <cstring>
#include <type_traits>

#include "common/text/string.h"

namespace VKX {

// One Latin-1 character as a builder piece.
struct Latin1Char {
  constexpr explicit Latin1Char(char c) noexcept : ch(c) {}
  char ch;
};

struct AbstractConcatenable {
  // length -1: up to the NUL (a null text writes nothing). Bytes below 0x80
  // are copied; from the first byte at or above 0x80 the rest is UTF-8.
  static void convertFromAscii(const char* text, ssize length, UnicodeChar*& out);
  // Widens `length` Latin-1 bytes, 16 at a time.
  static void appendLatin1To(const char* text, int length, UnicodeChar* out);
};

template <typename T>
struct Concatenable;

template <typename A, typename B>
class StringBuilder;

namespace privt {
template <typename T>
struct IsStringPiece : std::false_type {};
template <>
struct IsStringPiece<String> : std::true_type {};
template <>
struct IsStringPiece<Latin1String> : std::true_type {};
template <typename A, typename B>
struct IsStringPiece<StringBuilder<A, B>> : std::true_type {};

}  // namespace privt

template <>
struct Concatenable<String> {
  static constexpr bool ExactSize = true;
  static ssize size(const String& s) { return s.size(); }
  static void appendTo(const String& s, UnicodeChar*& out) {
    if (s.size() > 0) memcpy(out, s.unicode(), static_cast<size_t>(s.size()) * sizeof(UnicodeChar));
    out += s.size();
  }
};

template <>
struct Concatenable<Latin1String> {
  static constexpr bool ExactSize = true;
  static ssize size(const Latin1String& s) { return s.data ? s.size : 0; }
  static void appendTo(const Latin1String& s, UnicodeChar*& out) {
    if (s.data == nullptr) return;
    AbstractConcatenable::appendLatin1To(s.data, static_cast<int>(s.size), out);
    out += s.size;
  }
};

template <>
struct Concatenable<Latin1Char> {
  static constexpr bool ExactSize = true;
  static ssize size(Latin1Char) { return 1; }
  static void appendTo(Latin1Char c, UnicodeChar*& out) { *out++ = UnicodeChar(c.ch); }
};

template <>
struct Concatenable<char> {
  static constexpr bool ExactSize = true;
  static ssize size(char) { return 1; }
  static void appendTo(char c, UnicodeChar*& out) { *out++ = UnicodeChar(c); }
};

template <>
struct Concatenable<UnicodeChar> {
  static constexpr bool ExactSize = true;
  static ssize size(UnicodeChar) { return 1; }
  static void appendTo(UnicodeChar c, UnicodeChar*& out) { *out++ = c; }
};

template <>
struct Concatenable<const UnicodeChar*> {
  static constexpr bool ExactSize = true;
  static ssize size(const UnicodeChar* p) {
    ssize n = 0;
    if (p)
      while (p[n].ucs != 0) ++n;
    return n;
  }
  static void appendTo(const UnicodeChar* p, UnicodeChar*& out) {
    if (p)
      while (p->ucs != 0) *out++ = *p++;
  }
};
template <>
struct Concatenable<UnicodeChar*> : Concatenable<const UnicodeChar*> {};

template <int N>
struct Concatenable<char[N]> {
  static constexpr bool ExactSize = false;
  static ssize size(const char (&)[N]) { return N - 1; }
  static void appendTo(const char (&s)[N], UnicodeChar*& out) {
    AbstractConcatenable::convertFromAscii(s, N - 1, out);
  }
};
template <int N>
struct Concatenable<const char[N]> : Concatenable<char[N]> {};

template <>
struct Concatenable<const char*> {
  static constexpr bool ExactSize = false;
  static ssize size(const char* s) { return s ? static_cast<ssize>(strlen(s)) : 0; }
  static void appendTo(const char* s, UnicodeChar*& out) { AbstractConcatenable::convertFromAscii(s, -1, out); }
};
template <>
struct Concatenable<char*> : Concatenable<const char*> {};

template <typename A, typename B>
class StringBuilder {
 public:
  StringBuilder(const A& a_, const B& b_) : a(a_), b(b_) {}
  StringBuilder(const StringBuilder&) = default;
  StringBuilder& operator=(const StringBuilder&) = delete;

  template <typename T>
  T convertTo() const {
    const ssize len = Concatenable<StringBuilder>::size(*this);
    T s(len, NoInit);
    UnicodeChar* const start = s.data();
    UnicodeChar* out = start;
    Concatenable<StringBuilder>::appendTo(*this, out);
    if (!Concatenable<StringBuilder>::ExactSize && out - start != len) s.resize(out - start);
    return s;
  }
  operator String() const { return convertTo<String>(); }  // NOLINT: implicit by design

  const A& a;
  const B& b;
};

template <typename A, typename B>
struct Concatenable<StringBuilder<A, B>> {
  static constexpr bool ExactSize = Concatenable<A>::ExactSize && Concatenable<B>::ExactSize;
  static ssize size(const StringBuilder<A, B>& p) { return Concatenable<A>::size(p.a) + Concatenable<B>::size(p.b); }
  static void appendTo(const StringBuilder<A, B>& p, UnicodeChar*& out) {
    Concatenable<A>::appendTo(p.a, out);
    Concatenable<B>::appendTo(p.b, out);
  }
};

namespace privt {
template <typename T>
using PieceOf = std::remove_cv_t<std::remove_reference_t<T>>;
template <typename A, typename B>
using EnableBuilder =
    std::enable_if_t<IsStringPiece<PieceOf<A>>::value || IsStringPiece<PieceOf<B>>::value, int>;
}  // namespace privt

template <typename A, typename B, privt::EnableBuilder<A, B> = 0>
StringBuilder<A, B> operator+(const A& a, const B& b) {
  return StringBuilder<A, B>(a, b);
}

template <typename A, typename B>
String& operator+=(String& s, const StringBuilder<A, B>& b) {
  using C = Concatenable<StringBuilder<A, B>>;
  const ssize old = s.size();
  s.reserveForAppend(old + C::size(b));
  UnicodeChar* const start = s.data();
  UnicodeChar* out = start + old;
  C::appendTo(b, out);
  s.setWrittenLength(out - start);
  return s;
}

}  // namespace VKX

#endif  // COMMON_TEXT_STRING_BUILDER_H_
