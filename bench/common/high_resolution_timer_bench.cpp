// Period jitter of VKX::HighResolutionTimer at 1 ms and 10 ms: the lateness
// of each callback against its ideal time (start + k periods) on the
// monotonic clock. Counters p50_us and p99_us over every tick of the run.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "benchmark/benchmark.h"
#include "common/threads/semaphore.h"
#include "common/workers/high_resolution_timer.h"

namespace {

int64_t NowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

class JitterTimer : public VKX::HighResolutionTimer {
 public:
  JitterTimer(int periodMs, int ticks) : periodNs_(periodMs * 1000000LL), ticks_(ticks) { stamps_.reserve(ticks); }
  ~JitterTimer() override { stopTimer(); }
  void timerCallback() override {
    if (static_cast<int>(stamps_.size()) < ticks_) {
      stamps_.push_back(NowNs());
      if (static_cast<int>(stamps_.size()) == ticks_) done.release();
    }
  }
  // Lateness of tick k against start + (k + 1) periods.
  std::vector<int64_t> lateness(int64_t start) const {
    std::vector<int64_t> late;
    for (size_t k = 0; k < stamps_.size(); ++k) late.push_back(stamps_[k] - (start + (k + 1) * periodNs_));
    return late;
  }
  VKX::Semaphore done;

 private:
  int64_t periodNs_;
  int ticks_;
  std::vector<int64_t> stamps_;
};

void BM_HighResolutionTimerJitter(benchmark::State& state) {
  const int period = static_cast<int>(state.range(0));
  const int ticks = period == 1 ? 1000 : 200;
  std::vector<int64_t> all;
  for (auto _ : state) {
    JitterTimer timer(period, ticks);
    const int64_t start = NowNs();
    timer.startTimer(period);
    timer.done.acquire();
    timer.stopTimer();
    const std::vector<int64_t> late = timer.lateness(start);
    all.insert(all.end(), late.begin(), late.end());
  }
  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    state.counters["p50_us"] = static_cast<double>(all[all.size() / 2]) / 1000.0;
    state.counters["p99_us"] = static_cast<double>(all[all.size() * 99 / 100]) / 1000.0;
  }
}
BENCHMARK(BM_HighResolutionTimerJitter)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
