#include "common/io/dynamic_library.h"

namespace VKX {

bool DynamicLibrary::open(const String&) {
  close();
  return false;
}

void DynamicLibrary::close() { libraryHandle_ = nullptr; }

void* DynamicLibrary::getFunction(const char*) const { return nullptr; }

}  // namespace VKX
