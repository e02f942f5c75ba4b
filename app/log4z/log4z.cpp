/*
 * Carries log lines from the pushing threads to daily files through one queue and one writer
 * thread. PushLog stamps a line and queues it under the mutex; Run swaps the whole queue out and
 * writes it with the mutex released, so a slow disk does not block pushers. pushed_ and done_
 * count lines accepted and lines dealt with, and Flush compares them to learn when its lines are
 * through.
 */
#include "app/log4z/log4z.h"

#include <time.h>

#include <chrono>
#include <cstdio>

#include "common/io/file_stream.h"
#include "common/io/name_bytes.h"
#include "common/logging/message_logger.h"
#include "common/platform/shared_dir.h"

namespace {

int64_t SystemClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct tm LocalTime(int64_t ms) {
  time_t secs = static_cast<time_t>(ms / 1000);
  struct tm t = {};
  localtime_r(&secs, &t);
  return t;
}

const char* LevelLabel(int level) {
  switch (level) {
    case LOG_LEVEL_DEBUG:
      return "DEBUG";
    case LOG_LEVEL_INFO:
      return "INFO";
    case LOG_LEVEL_WARN:
      return "WARN";
    // A level outside the enum is labelled ERROR too.
    default:
      return "ERROR";
  }
}

std::string Why(const VKX::FileOutputStream& file) {
  const VKX::ByteArray text = file.getStatus().getErrorMessage().toUtf8();
  return std::string(text.constData(), static_cast<size_t>(text.size()));
}

}  // namespace

ILog4zManager* ILog4zManager::GetInstance() {
  static ILog4zManager* instance = new ILog4zManager();  // lives until exit: other threads may still log
  return instance;
}

// min_level_ reads options_, since the parameter has been moved from by then; this needs options_
// declared before min_level_ in the class.
ILog4zManager::ILog4zManager(Log4zOptions options)
    : options_(std::move(options)), min_level_(options_.min_level) {}

bool ILog4zManager::Configure(const std::string& dir, int min_level) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_ || writer_alive_) return false;  // the writer reads the folder
  options_.dir = dir;
  options_.min_level = min_level;
  min_level_ = min_level;
  return true;
}

ILog4zManager::~ILog4zManager() { Stop(); }

bool ILog4zManager::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_ || writer_alive_) return false;
  running_ = true;
  writer_alive_ = true;
  quit_ = false;
  writer_ = std::thread(&ILog4zManager::Run, this);
  return true;
}

void ILog4zManager::Stop() {
  std::thread writer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    quit_ = true;
    running_ = false;
    // Taken into a local so that join runs without the mutex: Run needs it to fetch the last
    // batch, and joining under it would deadlock.
    writer.swap(writer_);
  }
  wake_.notify_all();
  writer.join();
  std::lock_guard<std::mutex> lock(mutex_);
  writer_alive_ = false;
}

bool ILog4zManager::PushLog(int logger_id, int level, const char* text) {
  if (logger_id != LOG4Z_MAIN_LOGGER_ID || level < min_level_.load() || text == nullptr) return false;
  // Read before the lock, so threads can queue entries slightly out of time order; around midnight
  // Write may then switch back to the earlier day's file.
  int64_t ms = options_.clock_ms ? options_.clock_ms() : SystemClockMs();
  std::function<void(int, const std::string&)> sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.size() >= options_.max_queued) {
      // Counts only lines refused by a full queue, not those turned away above.
      ++dropped_;
      return false;
    }
    queue_.push_back(Entry{ms, level, text});
    ++pushed_;
    sink = sink_;
  }
  wake_.notify_one();
  if (sink) sink(level, text);  // outside the lock: the sink may log again
  return true;
}

void ILog4zManager::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Fixed on entry, so lines pushed during the wait do not prolong it.
  uint64_t target = pushed_;
  written_.wait(lock, [&] { return done_ >= target || !running_; });
}

bool ILog4zManager::Flush(std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t target = pushed_;
  written_.wait_until(lock, until, [&] { return done_ >= target || !running_; });
  // Tests the count again because a stopped writer also ends the wait, and that alone does not
  // mean the lines were written.
  return done_ >= target;
}

void ILog4zManager::SetSinkForTesting(std::function<void(int, const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = std::move(sink);
}

uint64_t ILog4zManager::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

std::string ILog4zManager::FilePathFor(int64_t ms) const {
  std::string dir = options_.dir.empty() ? VKX::vk_shared_dir() : options_.dir;
  if (dir.empty()) return "";
  struct tm t = LocalTime(ms);
  char name[64];
  // tm_year counts from 1900 and tm_mon from 0: 126, 2 and 1 give "_2026-03-01.log".
  snprintf(name, sizeof(name), "_%04d-%02d-%02d.log", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return dir + "/" + options_.name + name;
}

void ILog4zManager::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
    std::deque<Entry> batch;
    // Empties the queue at once, so lines being written no longer count towards max_queued.
    batch.swap(queue_);
    bool quit = quit_;
    lock.unlock();
    for (const Entry& e : batch) Write(e);
    lock.lock();
    // Includes lines Write had to drop; otherwise Flush would wait for ever on a file that cannot
    // be opened.
    done_ += batch.size();
    written_.notify_all();
    // Lines pushed while the last batch was being written get another round before the writer
    // ends.
    if (quit && queue_.empty()) break;
  }
  lock.unlock();
  if (file_) file_->closeWithoutSync();
  file_.reset();
  file_path_.clear();
  written_.notify_all();
}

void ILog4zManager::Write(const Entry& e) {
  std::string path = FilePathFor(e.ms);
  if (path.empty()) return;  // no folder: told where the folder is looked up
  if (path != file_path_) {  // a new day, the first line, or a file not opened yet
    if (file_) file_->closeWithoutSync();
    file_.reset();
    file_path_.clear();
    // Never through a link, never waiting for a FIFO's reader, and new
    // files private to the user. The path's bytes are kept as they are.
    std::unique_ptr<VKX::FileOutputStream> out(
        new VKX::FileOutputStream(VKX::File(VKX::privt::nameFromBytes(path.c_str())), 0, true, true, 0600));
    if (!out->isOpen()) {
      // file_path_ stays empty after a failure, so the next line tries the open again;
      // failed_path_ only holds back a repeated warning.
      if (path != failed_path_) {
        failed_path_ = path;
        VKX_LOGGER(nullptr).warning("application log %s not opened: %s", path.c_str(), Why(*out).c_str());
      }
      return;
    }
    failed_path_.clear();
    write_failed_ = false;
    file_ = std::move(out);
    file_path_ = path;
  }
  struct tm t = LocalTime(e.ms);
  char head[64];
  int n = snprintf(head, sizeof(head), "%04d-%02d-%02d %02d:%02d:%02d.%03d %s ", t.tm_year + 1900, t.tm_mon + 1,
                   t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(e.ms % 1000), LevelLabel(e.level));
  // n is the full length, as nothing is cut: 23 characters of time, a space, up to 5 of level and
  // a space make 30 of 64 bytes.
  std::string line(head, static_cast<size_t>(n));
  line += e.text;
  line += '\n';
  // After a failed write later lines are still tried; only the warning is held back until another
  // file is opened.
  if (!file_->write(line.data(), line.size()) && !write_failed_) {
    write_failed_ = true;
    VKX_LOGGER(nullptr).warning("application log %s not written: %s", path.c_str(), Why(*file_).c_str());
  }
}
