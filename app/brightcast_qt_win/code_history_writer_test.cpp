// The history's writer thread on its own: a hand-off returns at once
// whatever the write under way waits for, the codes handed last replace
// those not taken up yet, and the writer's end waits for what was handed.
#include "app/brightcast_qt_win/code_history_writer.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// A write that waits until the test lets it go (or a minute has passed),
// and records what it was given and on which thread.
class HeldWrites {
 public:
  std::function<void(const QStringList&)> Write() {
    return [this](const QStringList& codes) {
      std::unique_lock<std::mutex> lock(mutex_);
      calls_.push_back(codes);
      on_caller_thread_ = on_caller_thread_ || pthread_equal(pthread_self(), caller_);
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::minutes(1), [this] { return released_; });
    };
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool WaitCalls(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return calls_.size() >= n; });
  }
  std::vector<QStringList> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  bool released() {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_;
  }
  bool onCallerThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return on_caller_thread_;
  }

 private:
  const pthread_t caller_ = pthread_self();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<QStringList> calls_;
  bool released_ = false;
  bool on_caller_thread_ = false;
};

TEST(CodeHistoryWriterTest, HandOffsReturnAtOnceAndTheLastOneIsWritten) {
  HeldWrites writes;
  std::unique_ptr<CodeHistoryWriter> writer(new CodeHistoryWriter(writes.Write()));
  writer->Keep({"AAAAA"});
  ASSERT_TRUE(writes.WaitCalls(1));
  // The first write waits; these return, and only the last counts.
  writer->Keep({"AAAAA", "BBBBB"});
  writer->Keep({"AAAAA", "BBBBB", "CCCCC"});
  EXPECT_FALSE(writes.released());
  writes.Release();
  writer.reset();
  const std::vector<QStringList> want = {{"AAAAA"}, {"AAAAA", "BBBBB", "CCCCC"}};
  EXPECT_EQ(want, writes.Calls());
  EXPECT_FALSE(writes.onCallerThread());
}

// Nothing handed: nothing written, and the end does not wait.
TEST(CodeHistoryWriterTest, NothingHandedNothingWritten) {
  HeldWrites writes;
  { CodeHistoryWriter writer(writes.Write()); }
  EXPECT_TRUE(writes.Calls().empty());
}

}  // namespace
