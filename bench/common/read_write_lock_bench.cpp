// VKX::ReadWriteLock read path against std::shared_mutex: every thread takes
// and releases a read lock on one shared lock (1 and 8 readers).
#include <shared_mutex>

#include "benchmark/benchmark.h"
#include "common/threads/read_write_lock.h"

namespace {

VKX::ReadWriteLock vkxLock;
std::shared_mutex stdLock;

void BM_VkxReadWriteLockRead(benchmark::State& state) {
  for (auto _ : state) {
    vkxLock.lockForRead();
    vkxLock.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VkxReadWriteLockRead)->Threads(1)->Threads(8)->UseRealTime();

void BM_StdSharedMutexRead(benchmark::State& state) {
  for (auto _ : state) {
    stdLock.lock_shared();
    stdLock.unlock_shared();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdSharedMutexRead)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
