/*
 * Checks the plain formatter by running it and the C library's vsnprintf on the same format and
 * arguments, then comparing return value and text. Plain and Libc do one run each and give an
 * Output; the macro and Both pair them up. Fixed formats cover typical log lines, small buffers
 * and the formats that must be refused, while nested loops build combinations of flags, width,
 * precision and length. In the integer loops a refused format is skipped and the accepted ones are
 * counted, so a formatter that refused too much would fail as well.
 */
#include "common/report/plain_format.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace VKX {
namespace {

struct Output {
  int result;
  std::string text;
  bool operator==(const Output& o) const { return result == o.result && text == o.text; }
};

// GoogleTest finds this by argument-dependent lookup and uses it to show an Output in a failure
// message.
void PrintTo(const Output& o, std::ostream* os) { *os << o.result << " \"" << o.text << "\""; }

Output Plain(size_t size, const char* fmt, ...) {
  // One byte more than the formatter is told about; the '~' at index size must survive the call.
  std::vector<char> buffer(size + 1, '~');
  va_list args;
  va_start(args, fmt);
  const int n = privt::vk_plain_vsnprintf(buffer.data(), size, fmt, args);
  va_end(args);
  EXPECT_EQ('~', buffer[size]) << "wrote past the room";
  // A refused format may leave the room written in part, unterminated.
  if (n == privt::kPlainFormatUnsupported || size == 0) return {n, std::string()};
  // Reads up to the first zero byte, so text after a "%c" of 0 is not compared; the returned
  // length still is.
  return {n, std::string(buffer.data())};
}

Output Libc(size_t size, const char* fmt, ...) {
  std::vector<char> buffer(size + 1, '~');
  va_list args;
  va_start(args, fmt);
  const int n = vsnprintf(buffer.data(), size, fmt, args);
  va_end(args);
  return {n, size > 0 ? std::string(buffer.data()) : std::string()};
}

// Both formatters on `fmt` with `stars` int arguments of `star` (for a "*"
// width or precision) in front of `value`: {plain, C library}.
template <typename V>
std::pair<Output, Output> Both(const std::string& fmt, int stars, int star, V value) {
  // The stars go in front of the value because a "*" width or precision takes its argument before
  // the conversion does. When both are stars they share one number.
  if (stars == 2) return {Plain(128, fmt.c_str(), star, star, value), Libc(128, fmt.c_str(), star, star, value)};
  if (stars == 1) return {Plain(128, fmt.c_str(), star, value), Libc(128, fmt.c_str(), star, value)};
  return {Plain(128, fmt.c_str(), value), Libc(128, fmt.c_str(), value)};
}

// Both formatters on the same arguments; the plain one must take the format.
#define EXPECT_SAME_AS_LIBC(fmt, ...)                                        \
  do {                                                                       \
    SCOPED_TRACE(fmt);                                                       \
    const Output plain = Plain(256, fmt, __VA_ARGS__);                       \
    EXPECT_NE(privt::kPlainFormatUnsupported, plain.result);                 \
    EXPECT_EQ(Libc(256, fmt, __VA_ARGS__), plain);                           \
  } while (0)

TEST(PlainFormatTest, LogLikeFormatsAreTakenAndMatchTheCLibrary) {
  int dummy = 0;
  EXPECT_SAME_AS_LIBC("send kzp_msg type: %s(%d), =>%s", "heartbeat", 7, "seq: 1");
  EXPECT_SAME_AS_LIBC("%s:%d %u %ld %lld %zu %jd %td", "f", -1, 4000000000u, -5L, LLONG_MIN, SIZE_MAX,
                      INTMAX_MIN, static_cast<ptrdiff_t>(-3));
  // Zero with precision 0 prints no digit, but "%+.0d" keeps its sign and "%#.0o" still gives "0".
  EXPECT_SAME_AS_LIBC("%x %X %#x %#X %o %#o %#.0o %.0x|%.0d|%+.0d", 255u, 255u, 255u, 0u, 8u, 8u, 0u, 0u, 0, 0);
  EXPECT_SAME_AS_LIBC("[%5d|%-5d|%05d|%+d|% d|%+ d|%.3d|%8.3d|%-8.3d|%08.3d]", 42, 42, -42, 42, 42, 42, -7, 7, 7, 7);
  // A width of -6 left-aligns in 6, and a precision of -4 counts as none.
  EXPECT_SAME_AS_LIBC("[%*d|%-*d|%*d|%.*d|%.*d|%*.*x]", 6, 1, 6, 1, -6, 1, 4, 1, -4, 1, 8, 3, 10u);
  EXPECT_SAME_AS_LIBC("[%c|%3c|%-3c|%s|%8s|%-8s|%.2s|%8.2s|%.0s|%.10s]", 'a', 'b', 'c', "str", "str", "str", "str",
                      "str", "str", "str");
  EXPECT_SAME_AS_LIBC("[%p|%20p|%-20p|%p]", static_cast<void*>(&dummy), static_cast<void*>(&dummy),
                      static_cast<void*>(&dummy), static_cast<void*>(nullptr));
  // The narrow lengths cut the value: 300 prints as 44 with hhd, 70000 as 4464 with hd.
  EXPECT_SAME_AS_LIBC("[%hhd|%hhu|%hd|%hu|%hhx|%lx|%llo]", 300, 300, 70000, 70000, -1, ULONG_MAX, ULLONG_MAX);
  EXPECT_SAME_AS_LIBC("100%% %s%%", "done");
  EXPECT_SAME_AS_LIBC("%s", "");
  // The macro needs at least one argument after the format, hence the "%s" with an empty string.
  EXPECT_SAME_AS_LIBC("no conversions at all%s", "");
}

TEST(PlainFormatTest, RoomIsRespectedAsVsnprintfDoes) {
  // The full text has 11 bytes, "abcdef" and then 12 in width 5. Sizes 5 to 7 put the cut around
  // the end of "abcdef", 0 writes nothing, and 40 holds it all.
  for (size_t size : {0u, 1u, 2u, 5u, 6u, 7u, 40u}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(Libc(size, "ab%sef%5d", "cd", 12), Plain(size, "ab%sef%5d", "cd", 12));
  }
  EXPECT_EQ(3, Plain(16, "a%cb", 0).result);  // a zero byte of its own counts
}

TEST(PlainFormatTest, OtherFormatsAreLeftToTheCLibrary) {
  // Each of these is refused before an argument is read, so the 1, 2 and &n passed below need not
  // fit the format.
  const char* kFormats[] = {
      "%f", "%.2e", "%g", "%a", "%Lf", "%n", "%m", "%ls", "%lc", "%C", "%S", "%1$d", "%*1$d", "%.*1$d", "%'d",
      "%Id", "%#d", "%+u", "% x", "%#c", "%05s", "%-05c", "%.3c", "%.3p", "%+p", "%qd", "%Zd", "%hs", "%",
      "%5",  "%y",  "%2000000d", "%.2000000d",
  };
  for (const char* fmt : kFormats) {
    SCOPED_TRACE(fmt);
    int n = 0;
    EXPECT_EQ(privt::kPlainFormatUnsupported, Plain(64, fmt, 1, 2, &n).result);
  }
  // These two are refused only once the argument has been read: a null string, and a width whose
  // negation does not fit an int.
  EXPECT_EQ(privt::kPlainFormatUnsupported, Plain(64, "%s", static_cast<const char*>(nullptr)).result);
  EXPECT_EQ(privt::kPlainFormatUnsupported, Plain(64, "%*d", INT_MIN, 1).result);
}

// Every combination of flags, width, precision and length the plain
// formatter takes, with edge values, against the C library.
TEST(PlainFormatTest, IntegerConversionsMatchTheCLibraryAcrossCombinations) {
  const char* kFlags[] = {"", "-", "+", " ", "#", "0", "-0", "+0", " 0", "#0", "-#", "+ ", "-+ #0"};
  const char* kWidths[] = {"", "1", "5", "12", "*"};
  const char* kPrecisions[] = {"", ".", ".0", ".1", ".4", ".15", ".*"};
  const char* kLengths[] = {"", "hh", "h", "l", "ll", "j", "z", "t"};
  const char kConversions[] = {'d', 'i', 'u', 'o', 'x', 'X'};
  const long long kValues[] = {0, 1, -1, 7, 8, 255, -128, 65535, INT_MIN, INT_MAX, LLONG_MIN, LLONG_MAX};
  const int kStars[] = {-9, 0, 3, 20};
  // Counts comparisons that really took place; without it the test would pass if each format were
  // refused.
  int taken = 0;
  for (const char* flags : kFlags) {
    for (const char* width : kWidths) {
      for (const char* precision : kPrecisions) {
        for (const char* length : kLengths) {
          for (char conversion : kConversions) {
            // The angle brackets make blanks at either end of the conversion visible in a failure
            // message.
            const std::string fmt = std::string("<%") + flags + width + precision + length + conversion + ">";
            // The first letter decides: "ll" counts through its 'l', while "", "h" and "hh" take
            // an int.
            const bool wide = length[0] == 'l' || length[0] == 'j' || length[0] == 'z' || length[0] == 't';
            for (long long value : kValues) {
              for (int star : kStars) {
                const int stars = (width[0] == '*') + (std::string(precision) == ".*");
                // Without a "*" the star value is not used, so one round is enough.
                if (stars == 0 && star != kStars[0]) continue;
                // Arguments as the length says: int-sized or 64-bit.
                const std::pair<Output, Output> out =
                    wide ? Both(fmt, stars, star, value) : Both(fmt, stars, star, static_cast<int>(value));
                const Output& plain = out.first;
                const Output& libc = out.second;
                if (plain.result == privt::kPlainFormatUnsupported) continue;
                ++taken;
                ASSERT_EQ(libc, plain) << fmt << " value " << value << " star " << star;
              }
            }
          }
        }
      }
    }
  }
  // Most combinations are plain ones ("#" with d and u, and "+" or blank
  // with the unsigned ones, are not).
  EXPECT_GT(taken, 50000);
}

TEST(PlainFormatTest, StringAndCharacterConversionsMatchTheCLibrary) {
  const char* kSpecs[] = {"", "-", "1", "3", "10", "-10", "*", "-*"};
  const char* kPrecisions[] = {"", ".", ".0", ".2", ".20", ".*"};
  // One text has bytes above 0x7f: width and precision count bytes, not characters.
  const char* kTexts[] = {"", "a", "abc", "\xc3\xa4\xe4\xb8\xad", "a longer text than any width"};
  for (const char* spec : kSpecs) {
    for (const char* precision : kPrecisions) {
      const bool starWidth = std::string(spec).find('*') != std::string::npos;
      const bool starPrecision = std::string(precision) == ".*";
      for (const char* text : kTexts) {
        for (int star : {-5, 0, 2, 12}) {
          const std::string fmt = std::string("<%") + spec + precision + "s>";
          const std::pair<Output, Output> out = Both(fmt, starWidth + starPrecision, star, text);
          const Output& plain = out.first;
          const Output& libc = out.second;
          // Unlike in the integer test, a refusal fails here: each of these combinations belongs
          // to the supported subset.
          ASSERT_NE(privt::kPlainFormatUnsupported, plain.result) << fmt;
          ASSERT_EQ(libc, plain) << fmt << " text " << text << " star " << star;
        }
      }
      if (precision[0] != '\0') continue;  // a precision makes %c a C library case
      const std::string fmt = std::string("<%") + spec + "c>";
      // %c keeps the low eight bits, so 300 comes out as byte 44; 0 puts a zero byte into the
      // text.
      for (int c : {static_cast<int>('x'), 0, 0xe4, 300}) {
        const std::pair<Output, Output> out = Both(fmt, starWidth, 4, c);
        ASSERT_EQ(out.second, out.first) << fmt << " character " << c;
      }
    }
  }
}

}  // namespace
}  // namespace VKX
