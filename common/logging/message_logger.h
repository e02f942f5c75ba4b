// Logging front end of the core library.
//
// A call site builds a MessageLogger on its stack with where it stands (file,
// line, function signature, category) and calls one member at once:
//
//   VKX_LOGGER("kzpc_session").info("connected to %s", ip);
//
// Messages below the process-wide threshold (1 at start: verbose is dropped)
// cost one comparison. Critical and fatal messages end the process after the
// line is written. Any thread may log; lines go to standard error in one write.
//
// This is the printf half of the front end. The stream forms (VKX::Debug), the
// message handlers on VKX::String and the rotating log file build on the string
// library and join this header when it exists; the entry points here keep their
// signatures.
#ifndef COMMON_LOGGING_MESSAGE_LOGGER_H_
#define COMMON_LOGGING_MESSAGE_LOGGER_H_

#include <cstdarg>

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

// Five-character label of a message type (" UNKN" for unknown values).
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

  static bool isEnabled(int type);
  static void setMaxEnabled(int type);

  const MessageLogContext& context() const { return context_; }

 private:
  MessageLogContext context_;
};

// Ends the process (abort). The arguments are not used.
[[noreturn]] void vk_message_fatal(int type, const MessageLogContext& context, const char* text);

namespace privt {
// Formats and writes one line for a message that passed the threshold.
void vk_log_write(int type, const MessageLogContext& context, const char* text);
}  // namespace privt

}  // namespace VKX

#define VKX_LOGGER(category) ::VKX::MessageLogger(__FILE__, __LINE__, __PRETTY_FUNCTION__, category)

#endif  // COMMON_LOGGING_MESSAGE_LOGGER_H_
