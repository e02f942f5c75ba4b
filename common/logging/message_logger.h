// Logging front end of the core library.
//
// A call site builds a MessageLogger on its stack with where it stands (file,
// line, function signature, category) and calls one member at once:
//
//   VKX_LOGGER("kzpc_session").info("connected to %s", ip);
//   VKX_LOGGER("kzpc_rte").warning() << "frames dropped:" << n;  // debug.h
//
// Messages below the process-wide threshold (1 at start: verbose is dropped)
// cost one comparison. The text goes to the installed handler on the calling
// thread: by default one line on standard error; after setLog2file, the
// rotating log file (log_file_writer.h). Critical and fatal messages end the
// process after the handler returns. Threshold and handler are atomics; any
// thread may log or change them. Formats are constant; outside text goes in as
// an argument.
//
// Message types, contexts and the threshold are those of the reporting layer
// (common/report/report.h); this front end installs itself as its handler at
// start-up (connectReports), so reports of the layers below become log lines.
// The stream forms need "common/logging/debug.h".
#ifndef COMMON_LOGGING_MESSAGE_LOGGER_H_
#define COMMON_LOGGING_MESSAGE_LOGGER_H_

#include <cstdarg>
#include <cstdint>

#include "common/report/report.h"

namespace VKX {

class String;
class Debug;

// Builds the line from the text and writes it somewhere; runs on the
// logging thread.
using VkLogMessageHandler = void (*)(VkLoggingMessageType type, const MessageLogContext& context, const String& text);

class MessageLogger {
 public:
  MessageLogger() = default;
  MessageLogger(const char* file, int line, const char* function, const char* category = nullptr) {
    context_.line = line;
    context_.file = file;
    context_.function = function;
    context_.category = category;
  }

  void verbose(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  void debug(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  void debug_x(const char* fmt, va_list args) const;
  void info(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  void warning(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  void error(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  [[noreturn]] void critical(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  [[noreturn]] void fatal(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));

  // Stream forms: the message is handed on when the last copy of the Debug
  // ends (critical then ends the process).
  Debug verbose() const;
  Debug debug() const;
  Debug info() const;
  Debug warning() const;
  Debug error() const;
  Debug critical() const;
  void noDebug() const {}

  // Whether a message of `type` from this logger's place would be written
  // now: enabled, and not left out by the repeat limit of the library's
  // handlers (another handler takes every line). Counts nothing; a caller
  // uses it to skip building a costly text, and still hands the message on
  // (a short one will do) so that the limit counts it.
  bool admits(int type) const;

  static bool isEnabled(int type);
  // Clamped to 1..5 (negative gives 1), so critical and fatal always pass.
  static void setMaxEnabled(int type);
  // Opens the rotating log file (UTF-8 path; "//Users//Shared//" names the
  // per-user shared folder) and sends every later line to it.
  static void setLog2file(const char* path, long long maxSize, bool echoToStderr);

  const MessageLogContext& context() const { return context_; }

 private:
  MessageLogContext context_;
};

// Installs handler (null: the default comes back at the next message) and
// returns the previous one (the default when none was installed).
VkLogMessageHandler installMessageHandler(VkLogMessageHandler handler);
// The exit of stream-form messages and bridges: threshold test, handler,
// and the end of the process for types of 5 and above.
void messageOutput(VkLoggingMessageType type, const MessageLogContext& context, const String& text);
// The complete line of one message, line feed included.
String messageFormatString(VkLoggingMessageType type, const MessageLogContext& context, const String& text);
// " [file:line:function]\n", or "\n" without a file.
String logAppendContexFileInfo(const MessageLogContext& context);
// Reduces a compiler signature to the qualified function name.
String cleanupFuncinfo(const char* signature);
void defaultMessageHandler(VkLoggingMessageType type, const MessageLogContext& context, const String& text);
void trace2fileMessageHandler(VkLoggingMessageType type, const MessageLogContext& context, const String& text);

// Error messages (type 4) ending in " (<system error text>)"; code -1 is errno.
void errnoWarning(int code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void errnoWarning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text of a system error number (common/threads/error_text.h): -1 the
// current errno, 0 the null string.
String vk_error_string(int code);

// Makes this front end the handler of the reporting layer. The library
// start-up calls it; linking this front end calls it too, before main.
void connectReports();

namespace privt {
// Hands one UTF-8 text to the handler (no threshold test, no abort).
void vk_log_write(int type, const MessageLogContext& context, const char* text);
// Tests step the clock of the repeat limit (milliseconds; null: the
// monotonic clock again) and make its summary timer look at it again.
void setLogClockForTesting(int64_t (*now)());
void wakeRepeatSummariesForTesting();
}  // namespace privt

}  // namespace VKX

// Debug messages from code without a context of its own.
extern "C" void jdebug_vkx(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#define VKX_LOGGER(category) ::VKX::MessageLogger(__FILE__, __LINE__, __PRETTY_FUNCTION__, category)

#endif  // COMMON_LOGGING_MESSAGE_LOGGER_H_
