/*
 * Formats printf-style log calls into tagged lines and hands them to the log manager's queue. The
 * logging and test entry points both go through Compose, so tests see the layout that is logged.
 */
#include "app/log4z/app_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

const size_t kLineBuffer = 2048;

const char* BaseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Appends to buf (size kLineBuffer) at *used, truncating at the buffer's end.
void Append(char* buf, size_t* used, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Append(char* buf, size_t* used, const char* format, ...) {
  if (*used >= kLineBuffer - 1) return;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buf + *used, kLineBuffer - *used, format, args);
  va_end(args);
  if (n < 0) return;
  *used += static_cast<size_t>(n);
  if (*used > kLineBuffer - 1) *used = kLineBuffer - 1;
}

void Compose(char* buf, const char* file, int line, const char* format, va_list args) {
  size_t used = 0;
  Append(buf, &used, "[pc_ui] ");
  int n = vsnprintf(buf + used, kLineBuffer - used, format, args);
  if (n > 0) used += static_cast<size_t>(n);
  // vsnprintf returns the length it wanted, not what it stored. A 5,000-character message gives 8
  // + 5,000 = 5,008, cut here to 2,047; the Append below then adds nothing, so an overlong line
  // loses its file and line number.
  if (used > kLineBuffer - 1) used = kLineBuffer - 1;
  Append(buf, &used, " ( %s ) : %d", BaseName(file), line);
  buf[used] = '\0';
}

void ComposeV(char* buf, const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Compose(buf, file, line, format, args);
  va_end(args);
}

}  // namespace

void AppLogLine(int level, const char* file, int line, const char* format, ...) {
  // The next call on this thread reuses the buffer; PushLog has by then copied the text into its
  // queue entry.
  thread_local char buf[kLineBuffer];
  va_list args;
  va_start(args, format);
  Compose(buf, file, line, format, args);
  va_end(args);
  ILog4zManager::GetInstance()->PushLog(LOG4Z_MAIN_LOGGER_ID, level, buf);
}

std::string AppLogComposeForTesting(const char* file, int line, const char* message) {
  char buf[kLineBuffer];
  ComposeV(buf, file, line, "%s", message);
  return buf;
}
