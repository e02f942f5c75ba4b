// VKX::Hash against std::unordered_map: inserting n keys into an empty table
// and looking each up once, for int keys and for string keys.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/text/hash.h"
#include "common/text/string_builder.h"
#include "common/text/string_conversion.h"

namespace {

using VKX::String;

// Distinct pseudo-random keys: neither table's hash gets a key pattern that
// happens to suit it (an arithmetic sequence spreads perfectly under the
// identity hash of std::hash<int>).
std::vector<int> intKeys(int64_t n) {
  // The fixed seed makes the int benchmarks of both tables work on the same keys in the same order
  // for a given n.
  std::mt19937 random(12345);
  std::unordered_set<int> seen;
  std::vector<int> keys;
  while (static_cast<int64_t>(keys.size()) < n) {
    const int k = static_cast<int>(random());
    // A number drawn before is dropped and the loop draws again, since it runs until keys, not the
    // draws, reaches n. The result has exactly n distinct keys, so the final table size is n as
    // well.
    if (seen.insert(k).second) keys.push_back(k);
  }
  return keys;
}

void BM_HashInsert_Int_VKX(benchmark::State& state) {
  const std::vector<int> keys = intKeys(state.range(0));
  for (auto _ : state) {
    // The table is created and destroyed inside the loop, so growing from empty and freeing the
    // entries are part of the measured time.
    VKX::Hash<int, int> h;
    for (int k : keys) h.insert(k, k);
    benchmark::DoNotOptimize(h.size());
  }
  // One item is one key, so the reported rate is inserts per second and can be compared between
  // table sizes.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashInsert_Int_VKX)->Arg(1000)->Arg(100000);

void BM_HashInsert_Int_Std(benchmark::State& state) {
  const std::vector<int> keys = intKeys(state.range(0));
  for (auto _ : state) {
    std::unordered_map<int, int> h;
    for (int k : keys) h.emplace(k, k);
    benchmark::DoNotOptimize(h.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashInsert_Int_Std)->Arg(1000)->Arg(100000);

void BM_HashLookup_Int_VKX(benchmark::State& state) {
  const std::vector<int> keys = intKeys(state.range(0));
  // Filled before the loop, so just the lookups are timed.
  VKX::Hash<int, int> h;
  for (int k : keys) h.insert(k, k);
  for (auto _ : state) {
    // The sum uses each result; without it the compiler could drop lookups whose value nobody
    // reads.
    long sum = 0;
    for (int k : keys) sum += h.value(k);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashLookup_Int_VKX)->Arg(1000)->Arg(100000);

void BM_HashLookup_Int_Std(benchmark::State& state) {
  const std::vector<int> keys = intKeys(state.range(0));
  std::unordered_map<int, int> h;
  for (int k : keys) h.emplace(k, k);
  for (auto _ : state) {
    long sum = 0;
    // The iterator is dereferenced without a check, which holds because the same keys were
    // inserted above.
    for (int k : keys) sum += h.find(k)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashLookup_Int_Std)->Arg(1000)->Arg(100000);

// Keys share a prefix of 19 characters and differ only in the number, so comparing two of them has
// to get past the common part first. Multiples of 7919 keep them distinct: 0, 7919, 15838 and so
// on.
std::vector<String> stringKeys(int64_t n) {
  std::vector<String> keys;
  for (int64_t i = 0; i < n; ++i) {
    keys.push_back(VKX::String::fromLatin1_helper("/Users/Shared/file_") +
                   VKX::String::number(static_cast<long long>(i * 7919), 10));
  }
  return keys;
}

// Copies the same UTF-16 units with their length, so both tables hash and compare equal text.
std::u16string toStd(const String& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

void BM_HashInsert_String_VKX(benchmark::State& state) {
  const std::vector<String> keys = stringKeys(state.range(0));
  for (auto _ : state) {
    VKX::Hash<String, int> h;
    for (const String& k : keys) h.insert(k, 1);
    benchmark::DoNotOptimize(h.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashInsert_String_VKX)->Arg(1000)->Arg(100000);

void BM_HashInsert_String_Std(benchmark::State& state) {
  std::vector<std::u16string> keys;
  // The conversion is done ahead of the loop and stays out of the measurement.
  for (const String& k : stringKeys(state.range(0))) keys.push_back(toStd(k));
  for (auto _ : state) {
    std::unordered_map<std::u16string, int> h;
    // The map stores its own copy of the key. With at least 20 units a key is too long for the
    // string's inline buffer, so the copy costs a heap allocation of its own.
    for (const std::u16string& k : keys) h.emplace(k, 1);
    benchmark::DoNotOptimize(h.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashInsert_String_Std)->Arg(1000)->Arg(100000);

void BM_HashLookup_String_VKX(benchmark::State& state) {
  const std::vector<String> keys = stringKeys(state.range(0));
  VKX::Hash<String, int> h;
  for (const String& k : keys) h.insert(k, 1);
  for (auto _ : state) {
    long sum = 0;
    // The stored values are all 1, so the sum equals the number of keys found, 1000 for the
    // smaller run.
    for (const String& k : keys) sum += h.value(k);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashLookup_String_VKX)->Arg(1000)->Arg(100000);

void BM_HashLookup_String_Std(benchmark::State& state) {
  std::vector<std::u16string> keys;
  for (const String& k : stringKeys(state.range(0))) keys.push_back(toStd(k));
  std::unordered_map<std::u16string, int> h;
  for (const std::u16string& k : keys) h.emplace(k, 1);
  for (auto _ : state) {
    long sum = 0;
    for (const std::u16string& k : keys) sum += h.find(k)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashLookup_String_Std)->Arg(1000)->Arg(100000);

}  // namespace
