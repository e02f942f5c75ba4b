// Fixed-width integer types and a few compiler helpers shared by the media
// engine. Include this instead of <cstdint> where the engine's own headers
// expect it; it has no state.
#ifndef WEBRTC_TYPEDEFS_H_
#define WEBRTC_TYPEDEFS_H_

#include <cstddef>
#include <cstdint>

#define WEBRTC_LINUX 1
#define WEBRTC_POSIX 1

#ifndef DISALLOW_COPY_AND_ASSIGN
#define DISALLOW_COPY_AND_ASSIGN(TypeName) \
  TypeName(const TypeName&) = delete;      \
  TypeName& operator=(const TypeName&) = delete
#endif

#define WEBRTC_ALIGN_64 alignas(64)

#endif  // WEBRTC_TYPEDEFS_H_
