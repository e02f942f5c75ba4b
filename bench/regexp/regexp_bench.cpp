// Matching native log lines over 1 MiB of log text with VKX::RegularExpression
// (a fresh expression's first nine runs, and the walk once the expression is
// studied and JIT-compiled), beside pcre16 called directly with the JIT and
// beside std::regex over the same text in UTF-8.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "common/text/regular_expression.h"
#include "common/text/regular_expression_match.h"
#include "common/tools/vkpcre16.h"

namespace {

using VKX::RegularExpression;
using VKX::RegularExpressionMatch;
using VKX::String;

const char kPattern[] =
    "^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3})( VEBS|  DBG| INFO| WARN|  ERR)\\[(\\w*) (\\d+):0x([0-9a-f]+)\\] "
    "(.*) \\[([\\w.]+):(\\d+):([^\\]]*)\\]$";

// About 1 MiB of log lines, every seventh one without the pattern's shape.
const std::string& logText() {
  static const std::string text = [] {
    static const char* kLabels[] = {" INFO", "  DBG", " WARN", "  ERR"};
    std::string t;
    char line[256];
    for (int i = 0; t.size() < (1u << 20); ++i) {
      if (i % 7 == 6) {
        snprintf(line, sizeof(line), "    continuation of record %d without a header\n", i);
      } else {
        snprintf(line, sizeof(line),
                 "2026-12-14 19:%02d:%02d:%03d%s[kzpc_rte 31337:0x7f12ab34cd00] encoded frame %d in %d ms, %d bytes "
                 "[openh264_encoder_impl.cpp:%d:Encode]\n",
                 i / 60 % 60, i % 60, i % 1000, kLabels[i % 4], i, i % 17, 1000 + i % 5000, 200 + i % 50);
      }
      t += line;
    }
    return t;
  }();
  return text;
}

const String& logString() {
  static const String s = String::fromLatin1_helper(logText().data(), static_cast<VKX::ssize>(logText().size()));
  return s;
}

// Line starts, for the single-line runs.
const std::vector<int>& lineStarts() {
  static const std::vector<int> starts = [] {
    std::vector<int> v{0};
    const std::string& t = logText();
    for (size_t i = 0; i + 1 < t.size(); ++i) {
      if (t[i] == '\n') v.push_back(static_cast<int>(i + 1));
    }
    return v;
  }();
  return starts;
}

const RegularExpression::PatternOptions kOptions = RegularExpression::MultilineOption;

// The first nine lines, each its own subject.
const std::vector<String>& nineLines() {
  static const std::vector<String> lines = [] {
    std::vector<String> v;
    for (int i = 0; i < 9; ++i) {
      const int start = lineStarts()[i];
      const int end = lineStarts()[i + 1] - 1;
      v.push_back(logString().mid(start, end - start));
    }
    return v;
  }();
  return lines;
}

// A fresh expression: compiled at its first run, then nine line matches, none
// of them studied.
void BM_VkxFirstNineRuns(benchmark::State& state) {
  const String pattern = String::fromLatin1_helper(kPattern);
  for (auto _ : state) {
    const RegularExpression re(pattern, kOptions);
    int found = 0;
    for (const String& line : nineLines()) found += re.match(line).hasMatch();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * 9);
}
BENCHMARK(BM_VkxFirstNineRuns);

// The same nine lines once the expression is studied.
void BM_VkxNineRunsAfterJit(benchmark::State& state) {
  const RegularExpression re(String::fromLatin1_helper(kPattern), kOptions);
  for (int i = 0; i < 10; ++i) re.match(nineLines()[0]);
  for (auto _ : state) {
    int found = 0;
    for (const String& line : nineLines()) found += re.match(line).hasMatch();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * 9);
}
BENCHMARK(BM_VkxNineRunsAfterJit);

// pcre16 directly on the same nine lines (JIT, subject checked as match() does).
void BM_Pcre16DirectNineLines(benchmark::State& state) {
  String pattern = String::fromLatin1_helper(kPattern);
  const char* error = nullptr;
  int errorOffset = 0;
  pcre16* code = vkpcre16_compile2(pattern.utf16(), PCRE_UTF16 | PCRE_MULTILINE, nullptr, &error, &errorOffset, nullptr);
  pcre16_extra* extra = vkpcre16_study(code, PCRE_STUDY_JIT_COMPILE, &error);
  int ovector[30];
  for (auto _ : state) {
    int found = 0;
    for (const String& line : nineLines()) {
      found += vkpcre16_exec(code, extra, line.utf16(), static_cast<int>(line.size()), 0, 0, ovector, 30) > 0;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * 9);
  vkpcre16_free_study(extra);
  vkpcre16_free(code);
}
BENCHMARK(BM_Pcre16DirectNineLines);

// Every match over the 1 MiB, studied and JIT-compiled.
void BM_VkxGlobalAfterJit(benchmark::State& state) {
  const String& subject = logString();
  const RegularExpression re(String::fromLatin1_helper(kPattern), kOptions);
  for (int i = 0; i < 10; ++i) re.match(nineLines()[0]);
  int64_t matches = 0;
  for (auto _ : state) {
    VKX::RegularExpressionMatchIterator it = re.globalMatch(subject);
    while (it.hasNext()) {
      benchmark::DoNotOptimize(it.next().capturedEnd(8));
      ++matches;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(logText().size()));
  state.counters["matches"] = benchmark::Counter(static_cast<double>(matches), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_VkxGlobalAfterJit)->Unit(benchmark::kMillisecond);

// pcre16 directly: compiled, studied with the JIT, one JIT stack, the same
// walk (the subject checked once, at the first run, as the iterator does).
void BM_Pcre16DirectJit(benchmark::State& state) {
  const String& subject = logString();
  String pattern = String::fromLatin1_helper(kPattern);
  const char* error = nullptr;
  int errorOffset = 0;
  pcre16* code = vkpcre16_compile2(pattern.utf16(), PCRE_UTF16 | PCRE_MULTILINE, nullptr, &error, &errorOffset, nullptr);
  pcre16_extra* extra = vkpcre16_study(code, PCRE_STUDY_JIT_COMPILE, &error);
  pcre16_jit_stack* stack = vkpcre16_jit_stack_alloc(32 * 1024, 512 * 1024);
  vkpcre16_assign_jit_stack(extra, nullptr, stack);
  int ovector[30];
  const int length = static_cast<int>(subject.size());
  int64_t matches = 0;
  for (auto _ : state) {
    int offset = 0;
    int check = 0;
    while (offset <= length) {
      const int rc = vkpcre16_exec(code, extra, subject.utf16(), length, offset, check, ovector, 30);
      check = PCRE_NO_UTF16_CHECK;
      if (rc <= 0) break;
      benchmark::DoNotOptimize(ovector[17]);
      ++matches;
      offset = ovector[1] > ovector[0] ? ovector[1] : ovector[1] + 1;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(logText().size()));
  state.counters["matches"] = benchmark::Counter(static_cast<double>(matches), benchmark::Counter::kAvgIterations);
  vkpcre16_jit_stack_free(stack);
  vkpcre16_free_study(extra);
  vkpcre16_free(code);
}
BENCHMARK(BM_Pcre16DirectJit)->Unit(benchmark::kMillisecond);

// std::regex (ECMAScript, multiline) over the same text in UTF-8.
void BM_StdRegex(benchmark::State& state) {
  const std::string& text = logText();
  const std::regex re(kPattern, std::regex::ECMAScript | std::regex::multiline);
  int64_t matches = 0;
  for (auto _ : state) {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
      benchmark::DoNotOptimize((*it)[8].length());
      ++matches;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["matches"] = benchmark::Counter(static_cast<double>(matches), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StdRegex)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
