// Text benchmarks of the core library beside their peers:
//   UTF-8 <-> UTF-16 in MB/s (of UTF-8 bytes): VKX codecs, ICU, iconv;
//   integer and double to text: TextConverter vs snprintf;
//   String::indexOf vs std::u16string::find.
// The VKX codecs allocate their result each call (as String/ByteArray users
// see them); ICU and iconv write into a buffer prepared once.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/text/string.h"
#include "common/text/text_codec.h"
#include "common/text/text_converter.h"

namespace {

using VKX::ssize;

// The values index the phrase and cache arrays in sampleUtf8() and are the first codec benchmark
// argument, so they must keep this order.
enum Sample { kAscii = 0, kEuropean = 1, kCjk = 2 };

// UTF-8 text of each kind, about 1 KiB (a long log line) or 64 KiB.
const std::string& sampleUtf8(int kind, int64_t kib) {
  // Each text is built on first use and kept for the rest of the run, so the peers read the same
  // bytes. A kind has two slots and sizes above 1 KiB share the second: with 16 and 64 both
  // registered, the later one would get the text built for the earlier.
  static std::string samples[3][2];
  const size_t size = static_cast<size_t>(kib) * 1024;
  std::string& s = samples[kind][size > 1024];
  if (!s.empty()) return s;
  // Whole phrases are appended until the size is reached, so no multi-byte sequence is cut at the
  // end. The ASCII phrase has 74 bytes, so its 1 KiB sample is 14 phrases, 1036 bytes.
  const char* phrase[] = {
      "The quick brown fox jumps over the lazy dog; projection started at 12:00. ",
      "D\xC3\xA9j\xC3\xA0 vu, \xC3\xBC" "ber gr\xC3\xB6\xC3\x9F" "e Stra\xC3\x9F" "en, ma\xC3\xB1" "ana se\xC3\xB1" "or, "
      "l'\xC3\xA9t\xC3\xA9 \xC3\xA0 Z\xC3\xBCrich. ",
      "\xE6\x8A\x95\xE5\xB1\x8F\xE5\xB7\xB2\xE5\xBC\x80\xE5\xA7\x8B\xEF\xBC\x8C\xE8\xAF\xB7\xE5\x9C\xA8"
      "\xE7\x94\xB5\xE8\xA7\x86\xE4\xB8\x8A\xE6\x9F\xA5\xE7\x9C\x8B\xE3\x80\x82\xE6\x97\xA5\xE6\x9C\xAC"
      "\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x80\x82"};
  while (s.size() < size) s += phrase[kind];
  return s;
}

// Decodes the UTF-8 sample once with the VKX codec and caches it in the same two-slot scheme; a
// null string marks a slot not yet filled.
const VKX::String& sampleUtf16(int kind, int64_t kib) {
  static VKX::String samples[3][2];
  VKX::String& u = samples[kind][kib > 1];
  if (u.isNull()) {
    const std::string& s = sampleUtf8(kind, kib);
    u = VKX::Utf8::convertToUnicode(s.data(), static_cast<ssize>(s.size()));
  }
  return u;
}

void BM_Utf8ToUtf16_Vkx(benchmark::State& state) {
  const std::string& in = sampleUtf8(static_cast<int>(state.range(0)), state.range(1));
  for (auto _ : state) {
    VKX::String s = VKX::Utf8::convertToUnicode(in.data(), static_cast<ssize>(in.size()));
    benchmark::DoNotOptimize(s.utf16());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Utf8ToUtf16_Icu(benchmark::State& state) {
  const std::string& in = sampleUtf8(static_cast<int>(state.range(0)), state.range(1));
  // A UTF-8 byte yields at most one UTF-16 unit; the extra unit leaves room for ICU's terminating
  // NUL.
  std::vector<UChar> out(in.size() + 1);
  for (auto _ : state) {
    int32_t length = 0;
    // Reset on each pass, since ICU functions return at once when handed a failure code.
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, in.data(), static_cast<int32_t>(in.size()),
                  &err);
    benchmark::DoNotOptimize(length);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Utf8ToUtf16_Iconv(benchmark::State& state) {
  const std::string& in = sampleUtf8(static_cast<int>(state.range(0)), state.range(1));
  std::vector<char> out(in.size() * 2 + 2);
  // Naming the byte order keeps a byte order mark out of the output. Neither encoding has shift
  // states, so one descriptor serves all passes without a reset.
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  for (auto _ : state) {
    // iconv advances both pointers and lowers both counts, so all four are set anew; otherwise the
    // second pass would find no input left.
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    benchmark::DoNotOptimize(dstLeft);
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Utf16ToUtf8_Vkx(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const VKX::String& in = sampleUtf16(kind, state.range(1));
  for (auto _ : state) {
    VKX::ByteArray b = VKX::Utf8::convertFromUnicode(in.unicode(), in.size());
    benchmark::DoNotOptimize(b.constData());
  }
  // The rate uses the UTF-8 length, here that of the output, so both directions report in the same
  // unit.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sampleUtf8(kind, state.range(1)).size()));
}

void BM_Utf16ToUtf8_Icu(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const VKX::String& in = sampleUtf16(kind, state.range(1));
  // A lone UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its
  // two units, so three per unit is enough for any text.
  std::vector<char> out(static_cast<size_t>(in.size()) * 3 + 1);
  for (auto _ : state) {
    int32_t length = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, reinterpret_cast<const UChar*>(in.utf16()),
                static_cast<int32_t>(in.size()), &err);
    benchmark::DoNotOptimize(length);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sampleUtf8(kind, state.range(1)).size()));
}

void BM_Utf16ToUtf8_Iconv(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const VKX::String& in = sampleUtf16(kind, state.range(1));
  std::vector<char> out(static_cast<size_t>(in.size()) * 3 + 1);
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  for (auto _ : state) {
    // iconv works on bytes: the units are viewed as they lie in memory, which matches UTF-16LE on
    // a little-endian machine, and their count is doubled for the byte length.
    char* src = reinterpret_cast<char*>(const_cast<unsigned short*>(in.utf16()));
    size_t srcLeft = static_cast<size_t>(in.size()) * 2;
    char* dst = out.data();
    size_t dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    benchmark::DoNotOptimize(dstLeft);
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sampleUtf8(kind, state.range(1)).size()));
}

// Six runs per benchmark: range(0) is the kind of text and range(1) its size in KiB.
#define CODEC_ARGS ->ArgsProduct({{kAscii, kEuropean, kCjk}, {1, 64}})
BENCHMARK(BM_Utf8ToUtf16_Vkx) CODEC_ARGS;
BENCHMARK(BM_Utf8ToUtf16_Icu) CODEC_ARGS;
BENCHMARK(BM_Utf8ToUtf16_Iconv) CODEC_ARGS;
BENCHMARK(BM_Utf16ToUtf8_Vkx) CODEC_ARGS;
BENCHMARK(BM_Utf16ToUtf8_Icu) CODEC_ARGS;
BENCHMARK(BM_Utf16ToUtf8_Iconv) CODEC_ARGS;

// ---- number text ----

std::vector<int64_t> integers() {
  std::mt19937_64 rng(1);
  std::vector<int64_t> v(1024);
  // The shift of 0 to 59 bits keeps the sign and varies the length of the numbers: a shift of 59
  // leaves just -16 to 15. The fixed seed gives both peers the same values.
  for (auto& x : v) x = static_cast<int64_t>(rng()) >> (rng() % 60);
  return v;
}

std::vector<double> doubles() {
  std::mt19937_64 rng(2);
  std::uniform_real_distribution<double> dist(-1e6, 1e6);
  std::vector<double> v(1024);
  for (auto& x : v) x = dist(rng);
  return v;
}

void BM_IntegerToText_Vkx(benchmark::State& state) {
  const std::vector<int64_t> v = integers();
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index within the 1024 prepared values, so it must change together with
    // the vector size, which has to stay a power of two.
    VKX::String s = VKX::TextConverter::longLongToString(VKX::__zero_ch_, VKX::__group_ch_, VKX::__plus_ch_,
                                                         VKX::__minus_ch_, v[i++ & 1023], -1, 10, -1, 0);
    benchmark::DoNotOptimize(s.utf16());
  }
}

void BM_IntegerToText_Snprintf(benchmark::State& state) {
  const std::vector<int64_t> v = integers();
  size_t i = 0;
  char buf[32];
  for (auto _ : state) {
    int n = snprintf(buf, sizeof(buf), "%lld", static_cast<long long>(v[i++ & 1023]));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
  }
}

void BM_DoubleToText_Vkx(benchmark::State& state) {
  const std::vector<double> v = doubles();
  // The argument is cast straight to the enum, so its values 0, 1 and 2 must stay in step with %e,
  // %f and %g in the snprintf peer for both to do the same work.
  const auto form = static_cast<VKX::TextConverter::DoubleForm>(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    VKX::String s = VKX::TextConverter::doubleToString(VKX::__zero_ch_, VKX::__plus_ch_, VKX::__minus_ch_,
                                                       VKX::__exponential_ch_, VKX::__group_ch_, VKX::__decimal_ch_,
                                                       v[i++ & 1023], 6, form, -1, 0);
    benchmark::DoNotOptimize(s.utf16());
  }
}

void BM_DoubleToText_Snprintf(benchmark::State& state) {
  const std::vector<double> v = doubles();
  const char* format = state.range(0) == 0 ? "%.6e" : state.range(0) == 1 ? "%.6f" : "%.6g";
  size_t i = 0;
  char buf[64];
  for (auto _ : state) {
    int n = snprintf(buf, sizeof(buf), format, v[i++ & 1023]);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
  }
}

BENCHMARK(BM_IntegerToText_Vkx);
BENCHMARK(BM_IntegerToText_Snprintf);
BENCHMARK(BM_DoubleToText_Vkx)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_DoubleToText_Snprintf)->Arg(0)->Arg(1)->Arg(2);

// ---- search ----

// 16 KiB of log-like text with the needle only at the end.
std::u16string haystack(size_t needleLength) {
  // The limit counts UTF-16 units, not bytes. The line has 67 units, so 245 copies give 16415
  // units before the needle is added.
  std::u16string text;
  const std::u16string line = u"2026-12-14 14:00:00:000  INFO[kzpc_session 42:0x7f] heartbeat tick\n";
  while (text.size() < 16 * 1024) text += line;
  std::u16string needle(needleLength, u'x');
  // The units run from 0x3041 to 0x305A and repeat after 26, so a needle of 64 contains its own
  // start again. The log lines are ASCII, so a match is possible only at the end.
  for (size_t i = 0; i < needleLength; ++i) needle[i] = static_cast<char16_t>(0x3041 + i % 26);  // not in the log text
  return text + needle;
}

void BM_IndexOf_Vkx(benchmark::State& state) {
  const size_t m = static_cast<size_t>(state.range(0));
  const std::u16string text = haystack(m);
  const VKX::String s(reinterpret_cast<const VKX::UnicodeChar*>(text.data()), static_cast<ssize>(text.size()));
  const VKX::String needle(s.unicode() + s.size() - m, static_cast<ssize>(m));
  for (auto _ : state) benchmark::DoNotOptimize(s.indexOf(needle));
  // Two bytes per unit. The match lies at the very end, so the full text is counted as scanned.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

void BM_IndexOf_StdFind(benchmark::State& state) {
  const size_t m = static_cast<size_t>(state.range(0));
  const std::u16string text = haystack(m);
  const std::u16string needle = text.substr(text.size() - m);
  for (auto _ : state) benchmark::DoNotOptimize(text.find(needle));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

BENCHMARK(BM_IndexOf_Vkx)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(BM_IndexOf_StdFind)->Arg(1)->Arg(4)->Arg(16)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
