// The code history kept on a thread of its own: the window hands over the
// codes the history file must hold and goes on at once, while the thread
// waits for the history folder's lock and the disk (WriteCodeHistory).
//
// Keep() hands the codes over; a hand-off the thread has not taken up yet is
// replaced by the next one, which holds its codes and more. The thread runs
// `write` with the codes taken, one call at a time. The destructor waits for
// the call under way and the one handed over after it, then joins: each
// call is bounded by the lock's wait and the disk. A process that ends
// without destroying it leaves the write under way, and the one handed over
// after it, to FinishCodeHistoryWrites (code_history.h).
//
// Made and destroyed on one thread (the window's); Keep() from any thread
// while it lives. `write` runs on the writer's own thread and must not call
// back into it.
#ifndef APP_BRIGHTCAST_QT_WIN_CODE_HISTORY_WRITER_H_
#define APP_BRIGHTCAST_QT_WIN_CODE_HISTORY_WRITER_H_

#include <QStringList>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class CodeHistoryWriter {
 public:
  explicit CodeHistoryWriter(std::function<void(const QStringList& codes)> write);
  ~CodeHistoryWriter();
  CodeHistoryWriter(const CodeHistoryWriter&) = delete;
  CodeHistoryWriter& operator=(const CodeHistoryWriter&) = delete;

  // Returns at once.
  void Keep(const QStringList& codes);

 private:
  void Run();

  const std::function<void(const QStringList&)> write_;
  std::mutex mutex_;  // guards the three below
  std::condition_variable wake_;
  QStringList handed_;
  bool pending_ = false;  // handed_ not taken up yet
  bool ending_ = false;
  std::thread thread_;
};

#endif  // APP_BRIGHTCAST_QT_WIN_CODE_HISTORY_WRITER_H_
