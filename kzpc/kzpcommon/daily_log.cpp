#include "kzpc/kzpcommon/daily_log.h"

#include <errno.h>
#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kzpc/kzpcommon/os_mutex.h"
#include "kzpc/kzpcommon/time_utils.h"

namespace {

char g_log_path[260];
FILE* g_cur_log_file = nullptr;
char g_cur_log_file_name[260];
// Read by every line without the lock; written under it.
std::atomic<bool> g_log_start{false};
std::atomic<signed char> g_loglevel{1};
int g_process_slot = -1;
const char c_level[] = {'T', 'D', 'I', 'W', 'E'};
int g_pid = 0;
// Guards the file, its name and day, the path and the slot. Made recursive
// once, by its first user, and never destroyed: lines, close_log_file and a
// later log_start may all come after log_stop.
pthread_mutex_t g_log_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t g_log_mutex_once = PTHREAD_ONCE_INIT;
void InitLogMutex() { os_mutex_init(&g_log_mutex); }
void LockLog() {
  pthread_once(&g_log_mutex_once, &InitLogMutex);
  os_mutex_lock(&g_log_mutex);
}
void UnlockLog() { os_mutex_unlock(&g_log_mutex); }
long last_day = -1;
time_t (*g_now)() = nullptr;

time_t Now() { return g_now ? g_now() : time(nullptr); }

void CloseLocked() {
  if (g_cur_log_file != nullptr) {
    fclose(g_cur_log_file);
    g_cur_log_file = nullptr;
  }
  g_cur_log_file_name[0] = '\0';
}

}  // namespace

int record_log_error(const char* fmt, ...) {
  char text[2048];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  FILE* f = fopen("./error.log", "wt+");
  if (f == nullptr) return 0;
  fputs(text, f);
  fclose(f);
  return 0;
}

namespace {

int OpenLocked() {
  time_t now = Now();
  long day = static_cast<long>((now + 28800) / 86400);
  if (day == last_day && g_cur_log_file != nullptr) return 0;
  last_day = day;
  CloseLocked();
  struct tm tm;
  time_t_to_struct_tm(&now, &tm);
  char date[16];
  strftime(date, sizeof(date), "%Y%m%d", &tm);
  char name[sizeof(g_log_path) + 32];
  snprintf(name, sizeof(name), "%s_%s_%02d", g_log_path, date, g_process_slot);
  g_cur_log_file = fopen(name, "ab+");
  if (g_cur_log_file != nullptr) {
    size_t n = strnlen(name, sizeof(g_cur_log_file_name) - 1);
    memcpy(g_cur_log_file_name, name, n);
    g_cur_log_file_name[n] = '\0';
    return 0;
  }
  int err = errno;
  record_log_error("%s:%d openfile:[%s] error:[%d]\r\n", "open_log_file", 120, name, err);
  g_cur_log_file_name[0] = '\0';
  return err;
}

// write_log, and for log_log (whileStarted) only while the writer runs: the
// flag is read again under the lock that log_stop clears it under, so a
// line racing the stop is written whole before the stop returns, or dropped.
int WriteLine(int level, const char* text, bool whileStarted) {
  const signed char lowest = g_loglevel.load(std::memory_order_relaxed);
  if (lowest < 0 || level > 4 || level < lowest) return 0;
  char stamp[32];
  get_cur_time_str(stamp, sizeof(stamp));
  char line[2048];
  snprintf(line, sizeof(line), "%s %d %c %s\n", stamp, g_pid, c_level[level < 0 ? 0 : level], text);
  LockLog();
  int result = 0;
  if (!whileStarted || g_log_start.load(std::memory_order_relaxed)) {
    result = OpenLocked();
    if (result == 0 && g_cur_log_file != nullptr) {
      if (fputs(line, g_cur_log_file) < 0 || fflush(g_cur_log_file) != 0) {
        result = errno;
        CloseLocked();
        last_day = -1;
      }
    }
  }
  UnlockLog();
  return result;
}

}  // namespace

int open_log_file() {
  LockLog();
  const int result = OpenLocked();
  UnlockLog();
  return result;
}

int close_log_file() {
  LockLog();
  CloseLocked();
  UnlockLog();
  return 0;
}

int log_start(int process_slot, int loglevel, const char* dir, const char* name) {
  LockLog();
  g_loglevel.store(static_cast<signed char>(loglevel), std::memory_order_relaxed);
  g_process_slot = process_slot;
  snprintf(g_log_path, sizeof(g_log_path), "%s/%s", dir ? dir : "", name ? name : "");
  CloseLocked();
  last_day = -1;
  int err = OpenLocked();
  if (err != 0) record_log_error("call open_log_file: error[%d]\r\n", err);
  g_log_start.store(true, std::memory_order_release);
  UnlockLog();
  return err;
}

int log_stop() {
  // Under the lock: a line being written finishes first, and no line of
  // log_log is written once this returns. The file stays open.
  LockLog();
  g_log_start.store(false, std::memory_order_relaxed);
  UnlockLog();
  return 0;
}

int write_log(int level, const char* text) { return WriteLine(level, text, false); }

int log_log(int level, const char* where, int line, const char* fmt, ...) {
  char text[2048];
  int n = snprintf(text, sizeof(text), "[%s:%-4d]", where ? where : "", line);
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) < sizeof(text)) {
    va_list args;
    va_start(args, fmt);
    vsnprintf(text + n, sizeof(text) - static_cast<size_t>(n), fmt, args);
    va_end(args);
  }
  if (!g_log_start.load(std::memory_order_acquire)) return 0;
  return WriteLine(level, text, true);
}

const char* log_current_file_name() { return g_cur_log_file_name; }

void log_set_time_source_ForTesting(time_t (*now)()) { g_now = now; }

LogStream::~LogStream() {
  std::string text = text_.str();
  log_log(level_, function_, line_, "%s", text.c_str());
}
