// Environment variables and the process id. Names and values are C strings.
// Any thread; the C library's environment is not guarded against concurrent
// changes by other code.
#ifndef COMMON_PLATFORM_ENVIRONMENT_H_
#define COMMON_PLATFORM_ENVIRONMENT_H_

#include <cstdint>

#include "common/tools/byte_array.h"

namespace VKX {

// Null when not set, the shared empty array when set to "", else a copy.
ByteArray jgetenv(const char* name);
bool jputenv(const char* name, const ByteArray& value);
bool junsetenv(const char* name);
// Not set, or set to "".
bool jEnvironmentVariableIsEmpty(const char* name);
// Set, also when empty.
bool jEnvironmentVariableIsSet(const char* name);
int64_t jgetApplicationPid();

}  // namespace VKX

#endif  // COMMON_PLATFORM_ENVIRONMENT_H_
