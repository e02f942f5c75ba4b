// Collects the native log lines of the whole process while it lives: it
// installs itself as the core logger's handler and puts the previous handler
// back when destroyed. One LogLines at a time; lines may come from any thread.
#ifndef TESTING_LOG_LINES_LOG_LINES_H_
#define TESTING_LOG_LINES_LOG_LINES_H_

#include <string>
#include <vector>

#include "common/logging/message_logger.h"

namespace testing_log {

class LogLines {
 public:
  LogLines();
  ~LogLines();
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  // Lines holding `fragment`; with `type` not -1, only those of that type
  // (VKX::VkLoggingMessageType: 3 warning, 4 error, ...).
  int Count(const std::string& fragment, int type = -1) const;
  std::vector<std::string> Lines() const;

 private:
  VKX::VkLogMessageHandler previous_;
};

}  // namespace testing_log

#endif  // TESTING_LOG_LINES_LOG_LINES_H_
