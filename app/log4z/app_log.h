// The application's log lines: "[pc_ui] " + message + " ( " + source file +
// " ) : " + line, composed in a per-thread buffer of 2,048 bytes (so at most
// 2,047 characters) and pushed to logger 0 of ILog4zManager::GetInstance().
// Safe from any thread.
#ifndef APP_LOG4Z_APP_LOG_H_
#define APP_LOG4Z_APP_LOG_H_

#include <string>

#include "app/log4z/log4z.h"

void AppLogLine(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The text AppLogLine pushes, for tests.
std::string AppLogComposeForTesting(const char* file, int line, const char* message);

#define APP_LOG_DEBUG(...) AppLogLine(LOG_LEVEL_DEBUG, __FILE__, __LINE__, __VA_ARGS__)
#define APP_LOG_WARN(...) AppLogLine(LOG_LEVEL_WARN, __FILE__, __LINE__, __VA_ARGS__)

#endif  // APP_LOG4Z_APP_LOG_H_
