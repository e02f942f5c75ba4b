// VKX::TraceApender: writes the native log to one file and keeps it below a
// size limit by moving it to numbered backups (name1.ext .. name5.ext beside
// it, the oldest dropped) and starting it again.
//
// One process-wide instance serves MessageLogger::setLog2file (logWriter());
// tests make their own. Any thread may call print(): a write and the rotation
// it may trigger happen under one mutex, taken alone; the echo to standard
// error happens before and outside it (and never ends the process when its
// reader has gone). A rotation renames, so other threads wait for a few
// metadata operations only; the thread that rotated then closes the old file
// outside the lock, without syncing it (no data moved). The log is opened for appending, without
// following symbolic links, and must be a regular file; so must a backup to
// be moved up.
#ifndef COMMON_LOGGING_LOG_FILE_WRITER_H_
#define COMMON_LOGGING_LOG_FILE_WRITER_H_

#include <atomic>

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

 private:
  // Under mutex_: the stream of the file that became backup 1 (the caller
  // closes and deletes it outside the lock), or null when nothing rotated.
  FileOutputStream* rotateLocked();
  File backup(int n) const;

  Mutex mutex_;
  File file_;
  FileOutputStream* stream_ = nullptr;  // owned
  long long maxSize_ = -1;
  std::atomic<bool> echoToStderr_{false};
};

// The process-wide writer; null after it was destroyed at exit.
TraceApender* logWriter();

}  // namespace VKX

#endif  // COMMON_LOGGING_LOG_FILE_WRITER_H_
