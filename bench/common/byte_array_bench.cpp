// ByteArray append amortisation and byte search against the standard peers.
#include <string.h>

#include <random>
#include <string>

#include "benchmark/benchmark.h"
#include "common/tools/byte_array.h"
#include "common/tools/byte_array_matcher.h"

namespace {

// Measures how VKX::ByteArray grows under repeated appends and how fast its search code finds a
// needle, each beside a standard counterpart run on the same input. The append loops start from an
// empty container in every iteration and reserve nothing, so the cost of growing is part of the
// time. The search loops build their text once, before timing starts, and then repeat the same
// lookup. Rates are reported as items or bytes per second, so runs of different sizes can be
// compared.
void BM_ByteArrayAppendByte(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    VKX::ByteArray b;
    for (int64_t i = 0; i < n; ++i) b.append('x');
    benchmark::DoNotOptimize(b.constData());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
// With amortised growth the rate per item should stay roughly level from 1,024 to 1,048,576
// appends; copying the whole array on every append would make it drop steeply.
BENCHMARK(BM_ByteArrayAppendByte)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);

void BM_StdStringAppendByte(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    std::string s;
    for (int64_t i = 0; i < n; ++i) s.push_back('x');
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_StdStringAppendByte)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);

const char kChunk[] = "0123456789abcdef";

void BM_ByteArrayAppendChunk(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    VKX::ByteArray b;
    // The length is given explicitly because kChunk also holds a terminating null, which makes it
    // 17 bytes. At 65,536 appends the array reaches 1 MiB.
    for (int64_t i = 0; i < n; ++i) b.append(kChunk, 16);
    benchmark::DoNotOptimize(b.constData());
  }
  state.SetBytesProcessed(state.iterations() * n * 16);
}
BENCHMARK(BM_ByteArrayAppendChunk)->Arg(1 << 10)->Arg(1 << 16);

void BM_StdStringAppendChunk(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    std::string s;
    for (int64_t i = 0; i < n; ++i) s.append(kChunk, 16);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(state.iterations() * n * 16);
}
BENCHMARK(BM_StdStringAppendChunk)->Arg(1 << 10)->Arg(1 << 16);

// Random lower-case text with the needle (also random) at the very end.
struct SearchCase {
  std::string haystack;
  std::string needle;
  // The seed depends only on the sizes, so the competing searches get identical text for the same
  // arguments: 1,024 and 8 give seed 134,152. The haystack must be at least as long as the needle,
  // or it ends up longer than asked for.
  SearchCase(int64_t haystackSize, int64_t needleSize, int alphabet) {
    std::mt19937 rng(static_cast<unsigned>(haystackSize * 131 + needleSize));
    // An alphabet of 4 gives a to d, which makes partial matches far more common than 26 letters
    // do. Above 26 the result would leave the lower-case range.
    auto letter = [&] { return static_cast<char>('a' + rng() % static_cast<unsigned>(alphabet)); };
    for (int64_t i = 0; i < needleSize; ++i) needle.push_back(letter());
    for (int64_t i = 0; i < haystackSize - needleSize; ++i) haystack.push_back(letter());
    haystack += needle;
  }
};

// Args: haystack size, needle size, alphabet size.
void SearchArgs(benchmark::internal::Benchmark* b) {
  // Gives 2 x 3 x 2 = 12 combinations, and the largest needle, 64, still fits the smallest
  // haystack.
  for (int64_t h : {1024, 65536}) {
    for (int64_t n : {8, 16, 64}) {
      for (int64_t a : {4, 26}) b->Args({h, n, a});
    }
  }
}

void BM_FindByteArray(benchmark::State& state) {
  SearchCase c(state.range(0), state.range(1), static_cast<int>(state.range(2)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(VKX::findByteArray(c.haystack.data(), static_cast<VKX::ssize>(c.haystack.size()), 0,
                                                c.needle.data(), static_cast<VKX::ssize>(c.needle.size())));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindByteArray)->Apply(SearchArgs);

void BM_ByteArrayMatcherPrebuilt(benchmark::State& state) {
  SearchCase c(state.range(0), state.range(1), static_cast<int>(state.range(2)));
  // Built outside the timed loop, so its construction is not counted.
  VKX::ByteArrayMatcher matcher(c.needle.data(), static_cast<VKX::ssize>(c.needle.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(matcher.indexIn(c.haystack.data(), static_cast<VKX::ssize>(c.haystack.size())));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ByteArrayMatcherPrebuilt)->Apply(SearchArgs);

void BM_Memmem(benchmark::State& state) {
  SearchCase c(state.range(0), state.range(1), static_cast<int>(state.range(2)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(memmem(c.haystack.data(), c.haystack.size(), c.needle.data(), c.needle.size()));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Memmem)->Apply(SearchArgs);

}  // namespace
