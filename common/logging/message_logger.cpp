#include "common/logging/message_logger.h"

#include <pthread.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace VKX {
namespace {

std::atomic<int> maxEnabledLoggingMsgType{1};

const char* const kLabels[] = {" VEBS", "  DBG", " INFO", " WARN", "  ERR", " CRIT", " FATL"};

std::string FormatV(const char* fmt, va_list args) {
  if (fmt == nullptr) return std::string();
  char stack[512];
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(stack, sizeof(stack), fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof(stack)) return std::string(stack, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  va_copy(copy, args);
  vsnprintf(&out[0], out.size(), fmt, copy);
  va_end(copy);
  out.resize(static_cast<size_t>(n));
  return out;
}

const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/') base = p + 1;
  }
  return base;
}

}  // namespace

const char* getLoggingMsgTypename(int type) {
  if (type < 0 || type > 6) return " UNKN";
  return kLabels[type];
}

namespace privt {

void vk_log_write(int type, const MessageLogContext& context, const char* text) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &tm);
  char head[160];
  snprintf(head, sizeof(head), "%04d-%02d-%02d %02d:%02d:%02d:%03d%s[%s %d:0x%llx] ", tm.tm_year + 1900,
           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(tv.tv_usec / 1000),
           getLoggingMsgTypename(type), context.category ? context.category : "", static_cast<int>(getpid()),
           static_cast<unsigned long long>(pthread_self()));
  std::string line(head);
  line += text ? text : "";
  if (context.file != nullptr) {
    line += " [";
    line += BaseName(context.file);
    line += ":";
    line += std::to_string(context.line);
    line += ":";
    line += context.function ? context.function : "Unknown";
    line += "]";
  }
  line += "\n";
  fputs(line.c_str(), stderr);
  fflush(stderr);
}

}  // namespace privt

void vk_message_fatal(int, const MessageLogContext&, const char*) { abort(); }

bool MessageLogger::isEnabled(int type) { return type >= maxEnabledLoggingMsgType.load(std::memory_order_relaxed); }

void MessageLogger::setMaxEnabled(int type) {
  if (type < 0) type = 1;
  if (type > 5) type = 5;
  maxEnabledLoggingMsgType.store(type, std::memory_order_relaxed);
}

#define VKX_PRINTF_FORM(name, type)                                      \
  void MessageLogger::name(const char* fmt, ...) const {                 \
    if (!isEnabled(type)) return;                                        \
    va_list args;                                                        \
    va_start(args, fmt);                                                 \
    std::string text = FormatV(fmt, args);                               \
    va_end(args);                                                        \
    privt::vk_log_write(type, context_, text.c_str());                   \
  }

VKX_PRINTF_FORM(verbose, VkVerboseMsg)
VKX_PRINTF_FORM(debug, VkDebugMsg)
VKX_PRINTF_FORM(info, VkInfoMsg)
VKX_PRINTF_FORM(warning, VkWarningMsg)
VKX_PRINTF_FORM(error, VkErrorMsg)
#undef VKX_PRINTF_FORM

void MessageLogger::debug_x(const char* fmt, va_list args) const {
  if (!isEnabled(VkDebugMsg)) return;
  std::string text = FormatV(fmt, args);
  privt::vk_log_write(VkDebugMsg, context_, text.c_str());
}

void MessageLogger::critical(const char* fmt, ...) const {
  va_list args;
  va_start(args, fmt);
  std::string text = FormatV(fmt, args);
  va_end(args);
  privt::vk_log_write(VkCriticalMsg, context_, text.c_str());
  vk_message_fatal(VkCriticalMsg, context_, text.c_str());
}

void MessageLogger::fatal(const char* fmt, ...) const {
  va_list args;
  va_start(args, fmt);
  std::string text = FormatV(fmt, args);
  va_end(args);
  privt::vk_log_write(VkFatalMsg, context_, text.c_str());
  vk_message_fatal(VkFatalMsg, context_, text.c_str());
}

}  // namespace VKX
