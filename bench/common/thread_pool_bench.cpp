// Throughput of VKX::ThreadPool for 100,000 empty tasks on 8 workers against
// a plain pool of 8 std::threads over one mutex-and-condition-variable queue.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "benchmark/benchmark.h"
#include "common/workers/thread_pool.h"

namespace {

// Each iteration queues the whole batch from the benchmark thread and then waits for the pool to
// drain, so the measured time covers allocating, queueing and running the tasks. Both pools are
// built before the timed loop and reused by its iterations. A task only bumps a counter local to
// the iteration, so waitForDone must not return while a task could still touch it.
constexpr int kTasks = 100000;
constexpr int kWorkers = 8;

class EmptyTask : public VKX::Runnable {
 public:
  explicit EmptyTask(std::atomic<int>* done) : done_(done) {}
  void run() override { done_->fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<int>* done_;
};

void BM_VkxThreadPoolEmptyTasks(benchmark::State& state) {
  VKX::ThreadPool pool;
  pool.setMaxThreadCount(kWorkers);
  for (auto _ : state) {
    std::atomic<int> done{0};
    for (int i = 0; i < kTasks; ++i) pool.start(new EmptyTask(&done));
    pool.waitForDone();
    benchmark::DoNotOptimize(done.load());
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_VkxThreadPoolEmptyTasks)->UseRealTime()->Unit(benchmark::kMillisecond);

// The peer: heap-allocated tasks, one shared queue, workers that wait on a
// condition variable.
class PlainPool {
 public:
  PlainPool() {
    for (int i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { loop(); });
  }
  ~PlainPool() {
    {
      // Setting stop_ under the mutex keeps a worker from testing the old value and then going to
      // sleep after notify_all has passed.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  void start(std::function<void()>* task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(task);
      // Counted under the same lock as the push; otherwise a worker could finish the task first
      // and take pending_ from 0 to -1.
      ++pending_;
    }
    work_.notify_one();
  }
  void waitForDone() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      // The wait ended with nothing queued, so stop_ is set; tasks queued before destruction still
      // run first.
      if (queue_.empty()) return;
      std::function<void()>* task = queue_.front();
      queue_.pop_front();
      // Running the task unlocked lets other workers dequeue meanwhile.
      lock.unlock();
      (*task)();
      delete task;
      lock.lock();
      if (--pending_ == 0) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::deque<std::function<void()>*> queue_;
  // Tasks queued or still running, so an empty queue alone does not end waitForDone.
  int pending_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

void BM_PlainThreadPoolEmptyTasks(benchmark::State& state) {
  PlainPool pool;
  for (auto _ : state) {
    std::atomic<int> done{0};
    for (int i = 0; i < kTasks; ++i) pool.start(new std::function<void()>([&done] { done.fetch_add(1, std::memory_order_relaxed); }));
    pool.waitForDone();
    benchmark::DoNotOptimize(done.load());
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_PlainThreadPoolEmptyTasks)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
