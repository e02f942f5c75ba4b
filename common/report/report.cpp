/*
 * Carries a report from its printf-style call to one process-wide handler, or to a plain line on
 * standard error when none is installed. The Report forms test the threshold, format the arguments
 * and pass the text to vk_report_write, which picks the handler and calls it on the same thread.
 * The fatal form skips the threshold test and aborts once the handler has returned. The shared
 * state is two atomics, the threshold and the handler pointer.
 */
#include "common/report/report.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/report/formatted_text.h"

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

// Indexed by message type, so the order must follow VkLoggingMessageType from 0 to 6.
const char* const kTypeNames[] = {szVerbose, szDebug, szInfo, szWarning, szError, szCrit, szFatl};

// Without a logging front end: label, blank, text, line feed.
void PlainHandler(int type, const MessageLogContext&, const char* text, size_t textSize) {
  const char* label = getLoggingMsgTypename(type);
  const size_t labelSize = strlen(label);
  char stack[1024];
  // With a five-byte label, texts up to 1017 bytes fit the stack (5 + 1017 + 2 = 1024). The line
  // is built whole so that it goes out in a single write call; if malloc fails it is dropped.
  char* line = labelSize + textSize + 2 <= sizeof(stack) ? stack : static_cast<char*>(malloc(labelSize + textSize + 2));
  if (line == nullptr) return;
  memcpy(line, label, labelSize);
  line[labelSize] = ' ';
  memcpy(line + labelSize + 1, text, textSize);
  line[labelSize + 1 + textSize] = '\n';
  vk_write_stderr(line, labelSize + textSize + 2);
  if (line != stack) free(line);
}

}  // namespace

const char* getLoggingMsgTypename(int type) {
  if (type < 0 || type > 6) return szUnknown;
  return kTypeNames[type];
}

// Relaxed order is enough: the threshold is a lone number and publishes no other data.
int vk_report_threshold() { return maxEnabledLoggingMsgType.load(std::memory_order_relaxed); }

void vk_set_report_threshold(int type) {
  if (type < 0) type = 1;
  if (type > 5) type = 5;
  maxEnabledLoggingMsgType.store(type, std::memory_order_relaxed);
}

// Pairs with the acquire load in vk_report_write: what the installing thread wrote before this
// call is visible to a thread that then runs the handler.
VkReportHandler vk_set_report_handler(VkReportHandler h) { return handler.exchange(h, std::memory_order_acq_rel); }

void vk_report_write(int type, const MessageLogContext& context, const char* text) {
  if (text == nullptr) text = "";
  vk_report_write(type, context, text, strlen(text));
}

void vk_report_write(int type, const MessageLogContext& context, const char* text, size_t size) {
  // Loaded once, so a handler removed by another thread between the null test and the call cannot
  // lead to a null call.
  VkReportHandler h = handler.load(std::memory_order_acquire);
  if (text == nullptr) {
    text = "";
    size = 0;
  }
  (h != nullptr ? h : &PlainHandler)(type, context, text, size);
}

void vk_message_fatal(int, const MessageLogContext&, const char*) { abort(); }

void vk_write_stderr(const char* data, size_t size) {
  const int savedErrno = errno;
  // SIGPIPE blocked on this thread for the write: a reader that went away
  // makes the write fail with EPIPE instead of ending the process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t old;
  // True only if this call added the block. If the caller already had SIGPIPE blocked, its mask
  // and its pending signal are left alone.
  const bool masked = pthread_sigmask(SIG_BLOCK, &pipe, &old) == 0 && !sigismember(&old, SIGPIPE);
  bool pendingBefore = false;
  if (masked) {
    sigset_t pending;
    // A SIGPIPE that was pending beforehand is not from this write and must not be taken below.
    pendingBefore = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
  }
  // Cleared so that an EPIPE left from earlier is not mistaken for a failure of this write.
  errno = 0;
  fwrite(data, 1, size, stderr);
  fflush(stderr);
  const bool brokenPipe = errno == EPIPE;
  // The stream's error indicator would otherwise stay set after a failed write.
  clearerr(stderr);
  if (masked) {
    if (brokenPipe && !pendingBefore) {
      // Take the signal this write raised before the old mask returns.
      const timespec zero = {0, 0};
      // The zero timeout makes this return at once when no signal is pending; only an interruption
      // repeats it.
      while (sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  errno = savedErrno;
}

void Report::write(int type, const char* fmt, va_list args) const {
  // The text lives until write returns, so a handler must copy what it wants to keep.
  const FormattedText text(fmt, args);
  vk_report_write(type, context_, text.data(), text.size());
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
