// The application's logging kit: lines pushed to logger 0 from any thread are
// queued and written by one writer thread to one file per day,
// "<dir>/qz_ui_YYYY-MM-DD.log", each line prefixed with the local time and its
// level. Lines pushed before Start wait in the queue (bounded; the oldest are
// kept, later ones dropped and counted). A day's file is opened without
// following a symbolic link and without waiting (a FIFO there is refused),
// must be a regular file, and is created with mode 0600; a file that cannot
// be opened or written is told once on the native log's warning path
// (standard error), naming it and why, and its lines are dropped.
//
// Threading: every method is thread-safe. Start/Stop pair up; Stop joins the
// writer after it has written what was queued and is safe to call twice.
#ifndef APP_LOG4Z_LOG4Z_H_
#define APP_LOG4Z_LOG4Z_H_

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace VKX {
class FileOutputStream;
}

enum Log4zLevel {
  LOG_LEVEL_DEBUG = 0,
  LOG_LEVEL_INFO = 1,
  LOG_LEVEL_WARN = 2,
  LOG_LEVEL_ERROR = 3,
};

constexpr int LOG4Z_MAIN_LOGGER_ID = 0;

struct Log4zOptions {
  std::string dir;                    // empty: the platform's shared folder
  std::string name = "qz_ui";         // file name prefix
  int min_level = LOG_LEVEL_DEBUG;    // lines below it are dropped
  size_t max_queued = 100000;         // lines waiting for the writer
  std::function<int64_t()> clock_ms;  // wall clock; default: system clock
};

class ILog4zManager {
 public:
  // The process-wide manager with default options (created on first use,
  // lives until exit).
  static ILog4zManager* GetInstance();

  explicit ILog4zManager(Log4zOptions options = Log4zOptions());
  ~ILog4zManager();
  ILog4zManager(const ILog4zManager&) = delete;
  ILog4zManager& operator=(const ILog4zManager&) = delete;

  // Folder and minimum level from the application's settings (empty dir:
  // the shared folder); only while stopped, else false.
  bool Configure(const std::string& dir, int min_level);
  // Starts the writer thread; false when it already runs.
  bool Start();
  // Writes what is queued, then joins the writer. Safe to call twice.
  void Stop();
  // Queues one line (without its newline) for `logger_id` 0; false when
  // dropped (other logger, level below the minimum, queue full).
  bool PushLog(int logger_id, int level, const char* text);
  // Waits until every line queued so far is written (only while started).
  void Flush();
  // The same, waiting at most until `until`: false when lines queued before
  // the call were still not written then.
  bool Flush(std::chrono::steady_clock::time_point until);

  // The file the writer uses for lines stamped `ms`.
  std::string FilePathFor(int64_t ms) const;
  uint64_t dropped() const;

  // Every accepted line is also handed to `sink` on the pushing thread (null
  // removes it). Tests collect lines this way.
  void SetSinkForTesting(std::function<void(int level, const std::string& text)> sink);

 private:
  struct Entry {
    int64_t ms;
    int level;
    std::string text;
  };
  void Run();
  void Write(const Entry& e);

  Log4zOptions options_;  // dir and min_level change only while stopped (Configure)
  std::atomic<int> min_level_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::deque<Entry> queue_;
  uint64_t pushed_ = 0;
  uint64_t done_ = 0;
  uint64_t dropped_ = 0;
  bool running_ = false;
  bool quit_ = false;
  bool writer_alive_ = false;  // from Start until Stop has joined the writer
  std::thread writer_;
  std::function<void(int, const std::string&)> sink_;
  // Writer thread only.
  std::unique_ptr<VKX::FileOutputStream> file_;
  std::string file_path_;    // what file_ writes
  std::string failed_path_;  // the last file that could not be opened, told once
  bool write_failed_ = false;  // a write to file_ failed, told once
};

#endif  // APP_LOG4Z_LOG4Z_H_
