// VKX::Mutex against std::mutex: uncontended lock/unlock and contended
// throughput (every thread increments one shared counter under the lock).
#include <mutex>
#include <thread>

#include "benchmark/benchmark.h"
#include "common/threads/mutex.h"

namespace {

// glibc skips atomic instructions in pthread mutexes while a process has a
// single thread; start one first so both locks are measured as a threaded
// program uses them.
const bool kMultiThreaded = [] {
  std::thread([] {}).join();
  return true;
}();

void BM_VkxMutexUncontended(benchmark::State& state) {
  VKX::Mutex m;
  for (auto _ : state) {
    m.lock();
    m.unlock();
  }
}
BENCHMARK(BM_VkxMutexUncontended);

void BM_VkxRecursiveMutexUncontended(benchmark::State& state) {
  VKX::Mutex m(VKX::Mutex::Reentrant);
  for (auto _ : state) {
    m.lock();
    m.unlock();
  }
}
BENCHMARK(BM_VkxRecursiveMutexUncontended);

void BM_StdMutexUncontended(benchmark::State& state) {
  std::mutex m;
  for (auto _ : state) {
    m.lock();
    m.unlock();
  }
}
BENCHMARK(BM_StdMutexUncontended);

VKX::Mutex vkxShared;
std::mutex stdShared;
long vkxCounter = 0;
long stdCounter = 0;

void BM_VkxMutexContended(benchmark::State& state) {
  for (auto _ : state) {
    vkxShared.lock();
    ++vkxCounter;
    vkxShared.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VkxMutexContended)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void BM_StdMutexContended(benchmark::State& state) {
  for (auto _ : state) {
    stdShared.lock();
    ++stdCounter;
    stdShared.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdMutexContended)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
