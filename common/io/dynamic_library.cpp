#include "common/io/dynamic_library.h"

#include <dlfcn.h>

#include "common/io/name_bytes.h"

namespace VKX {

bool DynamicLibrary::open(const String& name) {
  close();
  if (name.isEmpty()) return false;
  ByteArray path = privt::nameToBytes(name);
  libraryHandle_ = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
  return libraryHandle_ != nullptr;
}

void DynamicLibrary::close() {
  if (libraryHandle_ != nullptr) dlclose(libraryHandle_);
  libraryHandle_ = nullptr;
}

void* DynamicLibrary::getFunction(const char* functionName) const {
  if (libraryHandle_ == nullptr || functionName == nullptr) return nullptr;
  return dlsym(libraryHandle_, functionName);
}

}  // namespace VKX
