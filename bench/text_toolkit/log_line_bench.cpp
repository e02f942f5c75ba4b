// Assembling one native log line as the logging front end does: the message
// text by vsprintf, the numbers as text, then prefix + text + suffix through
// the string builder. Peer: the same line with snprintf into std::string.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/text/string_builder.h"
#include "common/text/string_conversion.h"
#include "common/text/string_format.h"
#include "testing/alloc_counter/alloc_counter.h"

namespace {

using VKX::String;

// The attribute lets the compiler check the arguments against the format, which is parameter 1
// with its values starting at 2. It sits on a separate declaration because GCC does not accept it
// in this place on a definition.
String formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
String formatted(const char* format, ...) {
  String s;
  va_list ap;
  va_start(ap, format);
  s.vsprintf(format, ap);
  va_end(ap);
  return s;
}

// Builds the whole line from its parts, for example the time, then " INFO[kzpc_rte
// 31337:0x7f12ab34cd00] encoded frame 1 in 7 ms, 18342 bytes, qp 28, layer base", then the source
// position in brackets and a newline.
String logLine(const String& time, int frame, int ms, int bytes) {
  const String text = formatted("encoded frame %d in %d ms, %d bytes, qp %d, layer %s", frame, ms, bytes, 28, "base");
  const String pid = VKX::String::number(31337LL, 10);
  const String tid = VKX::String::number(0x7f12ab34cd00ULL, 16);
  const String line = VKX::String::number(214LL, 10);
  const char* label = " INFO";
  const char* category = "kzpc_rte";
  const String file = VKX::String::fromLatin1_helper("openh264_encoder_impl.cpp");
  const String function = VKX::String::fromLatin1_helper("int Openh264EncoderImpl::Encode()");
  // The chain has to begin with a String, because two plain char pointers cannot be added.
  const String prefix = time + label + "[" + category + " " + pid + ":0x" + tid + "] ";
  // Created on the first call and reused, so their cost is spread over all iterations in
  // allocs/line.
  static const String open = VKX::String::fromLatin1_helper(" [");
  static const String close = VKX::String::fromLatin1_helper("]\n");
  const String suffix = open + file + VKX::UnicodeChar(':') + line + VKX::UnicodeChar(':') + function + close;
  return prefix + text + suffix;
}

void BM_LogLine_VKX(benchmark::State& state) {
  const String time = VKX::String::fromLatin1_helper("2026-12-14 14:30:05:123");
  int frame = 0;
  // Started after the time text is built, so that one-time string is not counted.
  testing_alloc::Start();
  for (auto _ : state) {
    String line = logLine(time, ++frame, 7, 18342);
    benchmark::DoNotOptimize(line.data_ptr());
  }
  state.counters["allocs/line"] =
      static_cast<double>(testing_alloc::Stop()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LogLine_VKX);

void BM_LogLine_StdSnprintf(benchmark::State& state) {
  int frame = 0;
  testing_alloc::Start();
  for (auto _ : state) {
    // The message and the two bracketed pieces are formatted into stack buffers; line is the
    // object here that takes heap memory as it grows.
    char text[1024];
    snprintf(text, sizeof(text), "encoded frame %d in %d ms, %d bytes, qp %d, layer %s", ++frame, 7, 18342, 28,
             "base");
    std::string line = "2026-12-14 14:30:05:123";
    char buf[128];
    snprintf(buf, sizeof(buf), " INFO[%s %d:0x%llx] ", "kzpc_rte", 31337, 0x7f12ab34cd00ULL);
    line += buf;
    line += text;
    // The piece is 67 characters long, well within buf; snprintf would cut off a text longer than
    // 127.
    snprintf(buf, sizeof(buf), " [%s:%d:%s]\n", "openh264_encoder_impl.cpp", 214, "int Openh264EncoderImpl::Encode()");
    line += buf;
    benchmark::DoNotOptimize(line.data());
  }
  state.counters["allocs/line"] =
      static_cast<double>(testing_alloc::Stop()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LogLine_StdSnprintf);

}  // namespace
