// Test-only: the machine load that the media engine's CPU rule reads, fixed
// by the test instead of taken from whatever else the machine runs. The rule
// samples /proc/stat (webrtc/system_wrappers/cpu_sampler.h); a FixedCpuLoad
// moves the calling thread into a private mount namespace and binds a file of
// its own over /proc/stat there. The file is the machine's /proc/stat as it
// was, its first line ("cpu ", the sum over all processors) replaced: while
// the busy share is 0 nothing in it moves, which the sampler reads as an idle
// machine; a share above 0 advances the busy and idle times in that ratio
// every 20 ms on a thread of its own.
//
// The namespace holds for the calling thread and for the threads and
// processes it starts afterwards (the client, the engine's threads, a
// simulated box, the application started as a child); threads that were
// already running keep the machine's file. Make it first, on the test's own
// thread. Needs root (a mount namespace); ok() is false otherwise, and the
// rule then reads the machine's own load. Destruction removes the binding
// for good.
#ifndef TESTING_CPU_LOAD_FIXED_CPU_LOAD_H_
#define TESTING_CPU_LOAD_FIXED_CPU_LOAD_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "testing/temp_dir/temp_dir.h"

namespace testing_cpu {

class FixedCpuLoad {
 public:
  // `busy_share` from 0 (idle) to 1 (every processor busy all the time).
  explicit FixedCpuLoad(double busy_share = 0.0);
  ~FixedCpuLoad();
  FixedCpuLoad(const FixedCpuLoad&) = delete;
  FixedCpuLoad& operator=(const FixedCpuLoad&) = delete;

  // True when /proc/stat is this object's file for the calling thread.
  bool ok() const { return ok_; }
  // The share the file reports from now on.
  void SetBusyShare(double busy_share);

 private:
  void Bind();
  bool Write();

  testing_temp::TempDir dir_{"cpu_load."};
  int fd_ = -1;
  bool mounted_ = false;
  bool ok_ = false;
  std::string rest_;  // the machine's lines after the first
  // Hundredths of a share, read by the writer.
  std::atomic<int> busy_percent_{0};
  uint64_t busy_ticks_ = 1000000;
  uint64_t idle_ticks_ = 1000000;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

}  // namespace testing_cpu

#endif  // TESTING_CPU_LOAD_FIXED_CPU_LOAD_H_
