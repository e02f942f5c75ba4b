/*
 * Thin wrappers over the C library's environment calls and getpid(); the environment is read
 * afresh on every lookup, with nothing cached here.
 */
#include "common/platform/environment.h"

#include <unistd.h>

#include <cstdlib>

namespace VKX {

ByteArray jgetenv(const char* name) {
  const char* value = getenv(name);
  if (value == nullptr) return ByteArray();
  return ByteArray(value, -1);  // "" gives the shared empty array
}

bool jputenv(const char* name, const ByteArray& value) {
  // setenv() reads up to a zero byte, and value may view raw bytes that lack one.
  const ByteArray terminated = value.nulTerminated();
  return setenv(name, terminated.constData(), 1) == 0;
}

bool junsetenv(const char* name) { return unsetenv(name) == 0; }

bool jEnvironmentVariableIsEmpty(const char* name) {
  const char* value = getenv(name);
  return value == nullptr || *value == '\0';
}

bool jEnvironmentVariableIsSet(const char* name) { return getenv(name) != nullptr; }

int64_t jgetApplicationPid() { return static_cast<int64_t>(getpid()); }

}  // namespace VKX
