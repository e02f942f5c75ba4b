// The history's writer thread on its own: a hand-off returns at once
// whatever the write under way waits for, the codes handed last replace
// those not taken up yet, the writer's end waits for what was handed, and
// so does the end of a process that does not wait for the writer.
#include "app/brightcast_qt_win/code_history_writer.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "app/brightcast_qt_win/code_history.h"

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

// A process ending without waiting for the writer (the quit's last step,
// FinishCodeHistoryWrites) while the writer's thread is between two writes:
// the first write has ended, the thread has not taken up the codes handed
// over since (here it is held where it logs after a write). The newer code
// is written before the process would end, and nothing is cut.
TEST(CodeHistoryWriterTest, AnEndingProcessKeepsACodeHandedOverBetweenTwoWrites) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("h.log");
  std::mutex mutex;
  std::condition_variable changed;
  bool first_written = false;
  bool released = false;
  std::unique_ptr<CodeHistoryWriter> writer(new CodeHistoryWriter([&](const QStringList& codes) {
    QString error;
    EXPECT_TRUE(WriteCodeHistory(path, codes, &error)) << error.toStdString();
    std::unique_lock<std::mutex> lock(mutex);
    if (first_written) return;
    first_written = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::minutes(1), [&] { return released; });
  }));
  writer->Keep({"AAAAA"});
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::minutes(1), [&] { return first_written; }));
  }
  writer->Keep({"AAAAA", "BBBBB"});

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::future<QByteArray> at_the_end = std::async(std::launch::async, [&] {
    FinishCodeHistoryWrites(until);
    // What the process's end would leave.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
  });
  // The writer goes on once the end has returned, or after 2 s: an end that
  // waits for the newer code then sees it written.
  at_the_end.wait_for(std::chrono::seconds(2));
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  EXPECT_EQ(QByteArray("AAAAA\nBBBBB"), at_the_end.get());
  EXPECT_LT(std::chrono::steady_clock::now(), until);
  writer.reset();
}

}  // namespace
