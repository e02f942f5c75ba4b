// Daily log file writer of the session runtime: appends lines to one file per
// day ("<dir>/<name>_<YYYYMMDD>_<slot>") with a level filter (0 T, 1 D, 2 I,
// 3 W, 4 E). Writing starts only with log_start; until then log_log formats
// and discards. The day is counted at UTC+8, so it changes at 16:00 UTC.
//
// Process-wide state; lines from several threads are written whole under one
// recursive mutex, which lives as long as the process (log_stop leaves it, so
// closing the file after the stop is safe). Any thread may call any of these.
// log_stop waits for a line being written; once it has returned no line of
// log_log is written, so a close_log_file after it leaves the file closed.
#ifndef KZPC_KZPCOMMON_DAILY_LOG_H_
#define KZPC_KZPCOMMON_DAILY_LOG_H_

#include <time.h>

#include <sstream>

int log_start(int process_slot, int loglevel, const char* dir, const char* name);
// Stops writing; the file stays open until close_log_file.
int log_stop();
int log_log(int level, const char* where, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
int write_log(int level, const char* text);
int open_log_file();
int close_log_file();
// Writes the text to "./error.log", replacing what it held.
int record_log_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Name of the open file ("" when none).
const char* log_current_file_name();
// Replaces the wall clock the writer names and rolls its files by (null: the
// system clock).
void log_set_time_source_ForTesting(time_t (*now)());

// One stream-style line: collects insertions and hands them to log_log when
// destroyed. The text is passed as is (a '%' in it is not a directive).
class LogStream {
 public:
  LogStream(int level, const char* function, int line) : level_(level), function_(function), line_(line) {}
  ~LogStream();
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;
  std::ostream& stream() { return text_; }

 private:
  int level_;
  const char* function_;
  int line_;
  std::ostringstream text_;
};

enum { LS_VERBOSE = 1, LS_WARNING = 3, LS_ERROR = 4 };
#define KZP_LOG(level) LogStream(LS_##level, __FUNCTION__, __LINE__).stream()

#endif  // KZPC_KZPCOMMON_DAILY_LOG_H_
