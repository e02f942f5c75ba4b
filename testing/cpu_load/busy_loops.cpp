/*
 * Starts threads that spin on a shared stop flag; the destructor raises the flag before joining,
 * since a join without it would never return.
 */
#include "testing/cpu_load/busy_loops.h"

#include <algorithm>

namespace testing_cpu {

BusyLoops::BusyLoops(int count) {
  if (count <= 0) count = 2 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int i = 0; i < count; ++i) {
    threads_.emplace_back([this] {
      volatile unsigned spin = 0;
      while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
    });
  }
}

BusyLoops::~BusyLoops() {
  stop_ = true;
  for (std::thread& t : threads_) t.join();
}

}  // namespace testing_cpu
