// Basic types shared by the whole core library.
#ifndef COMMON_GLOBAL_GLOBAL_TYPES_H_
#define COMMON_GLOBAL_GLOBAL_TYPES_H_

#include <cstdint>

namespace VKX {

// Sizes and positions of every value type: signed 64-bit.
using ssize = int64_t;

// Selects the constructors that leave their storage uninitialised.
enum Initialization { NoInit };

}  // namespace VKX

#endif  // COMMON_GLOBAL_GLOBAL_TYPES_H_
