// Test-only: threads that spin until destroyed, for tests that starve the
// client of processor time. Each runs flat out at normal priority in the
// calling process.
#ifndef TESTING_CPU_LOAD_BUSY_LOOPS_H_
#define TESTING_CPU_LOAD_BUSY_LOOPS_H_

#include <atomic>
#include <thread>
#include <vector>

namespace testing_cpu {

class BusyLoops {
 public:
  // `count` threads; 0 gives two for every processor of the machine.
  explicit BusyLoops(int count = 0);
  ~BusyLoops();
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

  int count() const { return static_cast<int>(threads_.size()); }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace testing_cpu

#endif  // TESTING_CPU_LOAD_BUSY_LOOPS_H_
