// VKX::DynamicLibrary: the library's handle for loadable code, which this
// system never loads. open reports failure and loads nothing (no library
// initialiser runs), getFunction finds nothing. One thread at a time.
#ifndef COMMON_IO_DYNAMIC_LIBRARY_H_
#define COMMON_IO_DYNAMIC_LIBRARY_H_

#include "common/text/string.h"

namespace VKX {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary() { close(); }
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Drops any handle held and returns false, whatever the name.
  [[nodiscard]] bool open(const String& name);
  void close();
  // Always null.
  void* getFunction(const char* functionName) const;

 private:
  void* libraryHandle_ = nullptr;
};

}  // namespace VKX

#endif  // COMMON_IO_DYNAMIC_LIBRARY_H_
