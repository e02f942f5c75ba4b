// Big-endian reads and writes on raw buffers. Callers check bounds.
#ifndef WEBRTC_MODULES_RTP_RTCP_WIRE_BYTE_IO_H_
#define WEBRTC_MODULES_RTP_RTCP_WIRE_BYTE_IO_H_

#include <cstdint>

namespace webrtc {

// The byte at the lowest address is the most significant: 12 34 reads as 0x1234.
inline uint16_t ReadBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t ReadBE24(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}
inline uint32_t ReadBE32(const uint8_t* p) {
  // Widened before the shift, as a byte of 0x80 or more would otherwise reach the sign bit of int.
  return (static_cast<uint32_t>(p[0]) << 24) | ReadBE24(p + 1);
}
inline void WriteBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
// Drops the top 8 bits of `v`: 0x12345678 is stored as 34 56 78, which WriteBE32 relies on.
inline void WriteBE24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
inline void WriteBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  WriteBE24(p + 1, v);
}

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_WIRE_BYTE_IO_H_
