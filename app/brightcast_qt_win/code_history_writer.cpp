#include "app/brightcast_qt_win/code_history_writer.h"

#include <pthread.h>

#include "app/brightcast_qt_win/code_history.h"

CodeHistoryWriter::CodeHistoryWriter(std::function<void(const QStringList& codes)> write)
    : write_(std::move(write)), thread_([this] { Run(); }) {
  pthread_setname_np(thread_.native_handle(), "CodeHistory");
}

CodeHistoryWriter::~CodeHistoryWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void CodeHistoryWriter::Keep(const QStringList& codes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handed_ = codes;
    // A process that ends before the write has ended gives it its time
    // (FinishCodeHistoryWrites) from now on, between two writes too.
    if (!pending_) CodeHistoryWriteHandedOver();
    pending_ = true;
  }
  wake_.notify_one();
}

void CodeHistoryWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return pending_ || ending_; });
    if (!pending_) return;  // ending, with nothing left to write
    const QStringList codes = handed_;
    handed_.clear();
    pending_ = false;
    lock.unlock();
    write_(codes);
    CodeHistoryHandedWriteEnded();
    lock.lock();
  }
}
