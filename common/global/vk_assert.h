// Fatal reports of the core library: failed assertions and exhausted memory.
//
// Each writes one fatal message through the reporting layer (and so through
// the logging front end once that is installed) and ends the process; none
// returns. The caller's file and line travel in the text; the
// message context names this file. Any thread may call them.
#ifndef COMMON_GLOBAL_VK_ASSERT_H_
#define COMMON_GLOBAL_VK_ASSERT_H_

#include "common/report/report.h"

namespace VKX {

[[noreturn]] inline void asserte(const char* assertion, const char* file, int line) {
  Report(__FILE__, __LINE__, __PRETTY_FUNCTION__, nullptr)
      .fatal("ASSERT: \"%s\" in file %s, line %d", assertion, file, line);
}

[[noreturn]] inline void asserte_x(const char* where, const char* what, const char* file, int line) {
  Report(__FILE__, __LINE__, __PRETTY_FUNCTION__, nullptr)
      .fatal("ASSERT failure in %s: \"%s\", file %s, line %d", where, what, file, line);
}

// The out-of-memory report.
[[noreturn]] inline void checkPointer(const char* file, int line) {
  Report(__FILE__, __LINE__, __PRETTY_FUNCTION__, nullptr).fatal("In file %s, line %d: Out of memory", file, line);
}

}  // namespace VKX

// Ends the process with the out-of-memory report when `ptr` is null.
#define VK_CHECK_PTR(ptr)                                        \
  do {                                                           \
    if ((ptr) == nullptr) ::VKX::checkPointer(__FILE__, __LINE__); \
  } while (false)

// Programmer errors: checked in every build, fatal when broken.
#define VK_ASSERT(cond)                                          \
  do {                                                           \
    if (!(cond)) ::VKX::asserte(#cond, __FILE__, __LINE__);       \
  } while (false)

#define VK_ASSERT_X(cond, where, what)                                      \
  do {                                                                      \
    if (!(cond)) ::VKX::asserte_x(where, what, __FILE__, __LINE__);          \
  } while (false)

#endif  // COMMON_GLOBAL_VK_ASSERT_H_
