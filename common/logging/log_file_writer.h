// VKX::TraceApender: writes the native log to one file and keeps it below a
// size limit by moving it to numbered backups (name1.ext .. name5.ext beside
// it, the oldest dropped) and starting it again.
//
// One process-wide instance serves MessageLogger::setLog2file (logWriter());
// tests make their own. The process-wide one is never deleted, since any
// thread may log while the process exits: at exit logWriter() starts
// returning null and closeAtExit() closes its file, after which lines that
// still reach it go only to the echo (when on). Any thread may call print(). A line that stays within
// the limit counts its bytes with atomics and is written without a lock: the
// file is opened for appending, so each line is one write(2) of its own at
// the end, and no thread waits for another's system call. The line that
// crosses the limit takes the mutex (taken alone), holds the file for itself
// while the writes in flight end, goes last into the old file and rotates
// it, so the next line starts the new file. The echo to standard error
// happens first and outside all this (and never ends the process when its
// reader has gone). A rotation that cannot move the log aside (its folder
// takes no rename, or a folder holds backup 1's name) leaves it in place and
// writes "delete log failed!" to standard error, the same safe way; the next
// line tries again. A rotation renames, so other threads wait for a few
// metadata operations only; the thread that rotated then closes the old file
// outside the lock, without syncing it (no data moved). The log is opened
// without following symbolic links or waiting for a FIFO, must be a regular
// file and is created with mode 0600 (under the umask); so must a backup to
// be moved up be a regular file. A log that cannot be opened is told as a
// warning naming it and why; one that cannot be opened again after a
// rotation, or whose write fails (once per file opened), on standard error,
// since a line through the logger would come back here.
#ifndef COMMON_LOGGING_LOG_FILE_WRITER_H_
#define COMMON_LOGGING_LOG_FILE_WRITER_H_

#include <atomic>
#include <string>

#include "common/io/file.h"
#include "common/io/file_stream.h"
#include "common/text/string.h"
#include "common/threads/mutex.h"

namespace VKX {

class TraceApender {
 public:
  TraceApender() = default;
  ~TraceApender();
  TraceApender(const TraceApender&) = delete;
  TraceApender& operator=(const TraceApender&) = delete;

  // UTF-8 path; a path under "//Users//Shared//" lands in the per-user shared
  // folder. While a file is open nothing changes and the result says whether
  // path names it. maxSize < 0 never rotates.
  bool open(const char* path, long long maxSize, bool echoToStderr);
  // One line, given in two pieces that are joined.
  void print(const String& head, const String& rest);
  // One line already encoded as UTF-8.
  void printUtf8(const char* line, size_t size);
  bool hasStream();
  File fileForTesting();
  // Waits for the writes in flight, then syncs and closes the file (outside
  // the lock); later lines find no file and open() no longer opens one.
  // Also run by the destructor.
  void closeAtExit();

 private:
  // Writes the line without the lock when it stays within the limit and no
  // thread holds the file; false when it did not.
  bool printShared(const char* line, size_t size);
  // A line that may cross the limit (or found the file held): called with
  // mutex_ held, which it releases; holds the file for this thread.
  void printExclusiveLocked(const char* line, size_t size);
  // Failed tries of the lock before a line waits for it.
  static constexpr int kLockPolls = 1000;
  // Under mutex_: the stream of the file that became backup 1 (or of a log
  // removed from under the writer, which starts again without moving the
  // backups), or null when nothing rotated; *dropped is a descriptor on the
  // discarded oldest backup or -1. The caller closes both outside the lock.
  // *stuck is set when the log could not be moved aside and stays in place;
  // *reopenFailure gets why no new log could be opened (for the caller to
  // say outside the lock).
  FileOutputStream* rotateLocked(int* dropped, bool* stuck, std::string* reopenFailure);
  // Under mutex_: opens the log's name again in place of stream_ and
  // returns the stream it replaced; *failure gets why, when it cannot.
  FileOutputStream* reopenLocked(std::string* failure);
  // Under mutex_ with exclusive_ set: until no line is being written
  // outside the lock.
  void waitForWritesLocked();
  File backup(int n) const;
  // Says on standard error, once per file opened, that a write failed;
  // never under mutex_, as the echo.
  void tellWriteFailure(int error);
  void tellStderr(const char* what, const char* why) const;

  Mutex mutex_;  // guards file_, closed_ and the replacement of stream_
  File file_;
  // file_ as UTF-8; set with it before a stream is published, read by the
  // writes that do not take the lock.
  std::string path_;
  std::atomic<bool> writeFailureTold_{false};
  bool closed_ = false;  // closeAtExit() ran
  // Owned; replaced or deleted only under mutex_ while exclusive_ holds off
  // the writes that do not take it.
  std::atomic<FileOutputStream*> stream_{nullptr};
  std::atomic<long long> maxSize_{-1};
  // Bytes in the file by this writer's count; a write that failed takes its
  // bytes back.
  std::atomic<long long> size_{0};
  std::atomic<int> writesInFlight_{0};  // lines between their count and the end of their write
  std::atomic<bool> exclusive_{false};  // set under mutex_ while a thread holds the file for itself
  std::atomic<bool> echoToStderr_{false};
};

// The process-wide writer; null once its file was closed at exit (a pointer
// fetched earlier stays valid).
TraceApender* logWriter();

}  // namespace VKX

#endif  // COMMON_LOGGING_LOG_FILE_WRITER_H_
