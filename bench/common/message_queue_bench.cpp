// Post-to-handle latency of a VKX::Thread's message queue against a
// std::condition_variable queue with one consumer thread.
//
// Each poster keeps one message in flight: it stamps the time, posts, and
// waits (yielding) until the consumer has handled it. Arg 1 is the idle
// queue, arg 8 eight posters at once. The counters p50_us and p99_us are the
// percentiles over every message of the run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "benchmark/benchmark.h"
#include "common/workers/thread.h"

namespace {

constexpr int kMessagesPerPoster = 200;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Per-poster stamp and handled flag; latencies are written by the consumer
// only.
struct Board {
  explicit Board(int posters) : stamps(static_cast<size_t>(posters)), handled(static_cast<size_t>(posters)) {}
  std::vector<std::atomic<int64_t>> stamps;
  std::vector<std::atomic<int>> handled;
  std::vector<int64_t> latencies;

  void onHandled(int poster) {
    latencies.push_back(NowNs() - stamps[static_cast<size_t>(poster)].load(std::memory_order_acquire));
    handled[static_cast<size_t>(poster)].fetch_add(1, std::memory_order_release);
  }
};

template <typename Post>
void RunPosters(Board* board, int posters, Post post) {
  std::vector<std::thread> threads;
  for (int p = 0; p < posters; ++p) {
    threads.emplace_back([board, p, post] {
      for (int i = 0; i < kMessagesPerPoster; ++i) {
        board->stamps[static_cast<size_t>(p)].store(NowNs(), std::memory_order_release);
        post(p);
        while (board->handled[static_cast<size_t>(p)].load(std::memory_order_acquire) <= i) std::this_thread::yield();
      }
    });
  }
  for (std::thread& t : threads) t.join();
}

void Report(benchmark::State& state, std::vector<int64_t>* all) {
  if (all->empty()) return;
  std::sort(all->begin(), all->end());
  state.counters["p50_us"] = static_cast<double>((*all)[all->size() / 2]) / 1000.0;
  state.counters["p99_us"] = static_cast<double>((*all)[all->size() * 99 / 100]) / 1000.0;
}

class BoardHandler : public VKX::MessageHandler {
 public:
  void onMessage(VKX::Message* msg) override { board->onHandled(static_cast<int>(msg->id)); }
  Board* board = nullptr;
};

void BM_VkxQueuePostToHandle(benchmark::State& state) {
  const int posters = static_cast<int>(state.range(0));
  VKX::Thread consumer;
  consumer.start();
  BoardHandler handler;
  std::vector<int64_t> all;
  for (auto _ : state) {
    Board board(posters);
    handler.board = &board;
    RunPosters(&board, posters, [&consumer, &handler](int p) { consumer.post(&handler, static_cast<uint32_t>(p)); });
    all.insert(all.end(), board.latencies.begin(), board.latencies.end());
  }
  consumer.exit(0);
  consumer.wait();
  Report(state, &all);
  state.SetItemsProcessed(state.iterations() * posters * kMessagesPerPoster);
}
BENCHMARK(BM_VkxQueuePostToHandle)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The peer: a deque under a std::mutex, one consumer on a condition variable.
class StdQueue {
 public:
  explicit StdQueue(Board** board) : board_(board), consumer_([this] { loop(); }) {}
  ~StdQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cond_.notify_one();
    consumer_.join();
  }
  void post(int poster) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(poster);
    }
    cond_.notify_one();
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cond_.wait(lock, [this] { return stop_ || !items_.empty(); });
      if (items_.empty()) return;
      const int poster = items_.front();
      items_.pop_front();
      lock.unlock();
      (*board_)->onHandled(poster);
      lock.lock();
    }
  }

  Board** board_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<int> items_;
  bool stop_ = false;
  std::thread consumer_;
};

void BM_StdCondvarQueuePostToHandle(benchmark::State& state) {
  const int posters = static_cast<int>(state.range(0));
  Board* current = nullptr;
  StdQueue queue(&current);
  std::vector<int64_t> all;
  for (auto _ : state) {
    Board board(posters);
    current = &board;
    RunPosters(&board, posters, [&queue](int p) { queue.post(p); });
    all.insert(all.end(), board.latencies.begin(), board.latencies.end());
  }
  Report(state, &all);
  state.SetItemsProcessed(state.iterations() * posters * kMessagesPerPoster);
}
BENCHMARK(BM_StdCondvarQueuePostToHandle)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
