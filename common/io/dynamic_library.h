// VKX::DynamicLibrary: a handle on a loaded shared library (dlopen).
//
// The object owns the handle and closes it when it ends or another library
// is opened. A name without "/" is searched as dlopen searches; loading runs
// the library's initialisers, so open only libraries you trust. Functions
// found stay valid until close(). One thread at a time.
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

  // Closes any library held, then loads name with all symbols resolved now
  // and kept local; false when it cannot be loaded (or name is empty).
  [[nodiscard]] bool open(const String& name);
  void close();
  // The address of the symbol, or null (also when nothing is open).
  void* getFunction(const char* functionName) const;

 private:
  void* libraryHandle_ = nullptr;
};

}  // namespace VKX

#endif  // COMMON_IO_DYNAMIC_LIBRARY_H_
