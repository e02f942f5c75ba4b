// Per-type storage traits of the containers.
//
// A relocatable type may be moved by copying its bytes (no self pointers). A
// relocatable type no larger than a pointer lives directly in a List slot;
// every other type gets a heap object of its own. Value types that hold one
// shared pointer (ByteArray, String) declare themselves relocatable with
// VKX_DECLARE_RELOCATABLE_TYPE after their class.
#ifndef COMMON_TOOLS_TYPE_INFO_H_
#define COMMON_TOOLS_TYPE_INFO_H_

#include <type_traits>

namespace VKX {

template <typename T>
struct TypeInfo {
  static constexpr bool isRelocatable = std::is_trivially_copyable<T>::value;
};

}  // namespace VKX

#define VKX_DECLARE_RELOCATABLE_TYPE(Type)         \
  namespace VKX {                                  \
  template <>                                      \
  struct TypeInfo<Type> {                          \
    static constexpr bool isRelocatable = true;    \
  };                                               \
  }

#endif  // COMMON_TOOLS_TYPE_INFO_H_
