// The lowest reporting layer of the core library (C library only): message
// types, the context of a message, the process-wide threshold, one handler
// hook and the fatal path.
//
// Code below the logging front end (assertions, byte arrays, string
// formatting, locks) reports through here:
//
//   VKX_REPORT(nullptr).warning("ByteArray::setNum: invalid base %d", base);
//
// The text is formatted with vsnprintf (numbers as in the C locale,
// whatever the process's locale) into a stack buffer (the heap only for
// texts longer than it) and handed, as UTF-8, to the installed handler on the
// calling thread. The logging front end installs itself as that handler at
// start-up, so reports become ordinary log lines; without it a report is one
// plain line on standard error. Messages below the threshold cost one
// comparison. Fatal reports end the process after the handler returns.
// Threshold and handler are atomics: any thread may report or change them.
#ifndef COMMON_REPORT_REPORT_H_
#define COMMON_REPORT_REPORT_H_

#include <cstdarg>
#include <cstddef>

namespace VKX {

enum VkLoggingMessageType {
  VkVerboseMsg = 0,
  VkDebugMsg = 1,
  VkInfoMsg = 2,
  VkWarningMsg = 3,
  VkErrorMsg = 4,
  VkCriticalMsg = 5,
  VkFatalMsg = 6,
};

// The five-character labels of the message types; getLoggingMsgTypename
// gives one of them (szUnknown for any value outside 0..6).
extern const char szVerbose[];
extern const char szDebug[];
extern const char szInfo[];
extern const char szWarning[];
extern const char szError[];
extern const char szCrit[];
extern const char szFatl[];
extern const char szUnknown[];
const char* getLoggingMsgTypename(int type);

struct MessageLogContext {
  int version = 1;
  int line = 0;
  const char* file = nullptr;      // may be null
  const char* function = nullptr;  // may be null
  const char* category = nullptr;  // may be null
  void copy(const MessageLogContext& other) {
    line = other.line;
    file = other.file;
    function = other.function;
    category = other.category;
  }
};

// The lowest enabled type, maxEnabledLoggingMsgType (1 at start: verbose is
// dropped).
int vk_report_threshold();
// Negative gives 1 and above 5 gives 5, so critical and fatal always pass.
void vk_set_report_threshold(int type);
inline bool vk_report_enabled(int type) { return type >= vk_report_threshold(); }

// Receives one message: `size` bytes of UTF-8 text (never null), which may
// hold zero bytes of their own, with a zero byte after them; no threshold test.
using VkReportHandler = void (*)(int type, const MessageLogContext& context, const char* text, size_t size);
// Installs handler (null: the plain standard-error line) and returns the
// previous one (null when none was installed).
VkReportHandler vk_set_report_handler(VkReportHandler handler);
// Hands one finished text to the installed handler (no threshold test): a C
// string (null: the empty text), or `size` bytes with a zero byte after them.
void vk_report_write(int type, const MessageLogContext& context, const char* text);
void vk_report_write(int type, const MessageLogContext& context, const char* text, size_t size);

// Writes size bytes to standard error and flushes it. A reader that has
// gone away (a closed pipe) makes the write fail quietly: the process is not
// ended by SIGPIPE. errno is kept.
void vk_write_stderr(const char* data, size_t size);

// Ends the process (abort). The arguments are not used.
[[noreturn]] void vk_message_fatal(int type, const MessageLogContext& context, const char* text);

// One report from where it stands; printf forms as in MessageLogger.
class Report {
 public:
  Report() = default;
  Report(const char* file, int line, const char* function, const char* category = nullptr) {
    context_.line = line;
    context_.file = file;
    context_.function = function;
    context_.category = category;
  }

  void debug(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  void info(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  void warning(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  void error(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  [[noreturn]] void fatal(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  // The threshold test is the caller's.
  void write(int type, const char* fmt, va_list args) const;

  const MessageLogContext& context() const { return context_; }

 private:
  MessageLogContext context_;
};

}  // namespace VKX

#define VKX_REPORT(category) ::VKX::Report(__FILE__, __LINE__, __PRETTY_FUNCTION__, category)

#endif  // COMMON_REPORT_REPORT_H_
