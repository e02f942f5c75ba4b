#include "common/report/report.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/report/c_locale.h"

namespace VKX {

const char szVerbose[] = " VEBS";
const char szDebug[] = "  DBG";
const char szInfo[] = " INFO";
const char szWarning[] = " WARN";
const char szError[] = "  ERR";
const char szCrit[] = " CRIT";
const char szFatl[] = " FATL";
const char szUnknown[] = " UNKN";

namespace {

// Messages whose type is below it are dropped.
std::atomic<int> maxEnabledLoggingMsgType{1};
std::atomic<VkReportHandler> handler{nullptr};

const char* const kTypeNames[] = {szVerbose, szDebug, szInfo, szWarning, szError, szCrit, szFatl};

// Without a logging front end: label, blank, text, line feed.
void PlainHandler(int type, const MessageLogContext&, const char* text) {
  fprintf(stderr, "%s %s\n", getLoggingMsgTypename(type), text);
  fflush(stderr);
}

}  // namespace

const char* getLoggingMsgTypename(int type) {
  if (type < 0 || type > 6) return szUnknown;
  return kTypeNames[type];
}

int vk_report_threshold() { return maxEnabledLoggingMsgType.load(std::memory_order_relaxed); }

void vk_set_report_threshold(int type) {
  if (type < 0) type = 1;
  if (type > 5) type = 5;
  maxEnabledLoggingMsgType.store(type, std::memory_order_relaxed);
}

VkReportHandler vk_set_report_handler(VkReportHandler h) { return handler.exchange(h, std::memory_order_acq_rel); }

void vk_report_write(int type, const MessageLogContext& context, const char* text) {
  VkReportHandler h = handler.load(std::memory_order_acquire);
  (h != nullptr ? h : &PlainHandler)(type, context, text != nullptr ? text : "");
}

void vk_message_fatal(int, const MessageLogContext&, const char*) { abort(); }

void Report::write(int type, const char* fmt, va_list args) const {
  char stack[1024];
  char* text = stack;
  char* heap = nullptr;
  const CLocaleScope numbers;  // numbers as the C locale writes them
  va_list again;
  va_copy(again, args);
  const int n = fmt != nullptr ? vsnprintf(stack, sizeof(stack), fmt, args) : 0;
  if (n < 0) {
    stack[0] = '\0';
  } else if (static_cast<size_t>(n) >= sizeof(stack)) {
    heap = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
    if (heap != nullptr) {
      vsnprintf(heap, static_cast<size_t>(n) + 1, fmt, again);
      text = heap;
    }
  } else if (fmt == nullptr) {
    stack[0] = '\0';
  }
  va_end(again);
  vk_report_write(type, context_, text);
  free(heap);
}

#define VKX_REPORT_FORM(name, type)                  \
  void Report::name(const char* fmt, ...) const {    \
    if (!vk_report_enabled(type)) return;            \
    va_list args;                                    \
    va_start(args, fmt);                             \
    write(type, fmt, args);                          \
    va_end(args);                                    \
  }

VKX_REPORT_FORM(debug, VkDebugMsg)
VKX_REPORT_FORM(info, VkInfoMsg)
VKX_REPORT_FORM(warning, VkWarningMsg)
VKX_REPORT_FORM(error, VkErrorMsg)
#undef VKX_REPORT_FORM

void Report::fatal(const char* fmt, ...) const {
  va_list args;
  va_start(args, fmt);
  write(VkFatalMsg, fmt, args);
  va_end(args);
  vk_message_fatal(VkFatalMsg, context_, nullptr);
}

}  // namespace VKX
