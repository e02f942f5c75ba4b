// The cursor packet sent to each box on UDP port 37519: seven signed 32-bit
// little-endian fields, then, when `new_shape` is 1, the zlib stream of the
// cursor picture (R, G, B, A pixels, rows top to bottom). No state; any thread.
#ifndef KZPC_VIRTUAL_CAMERA_CURSOR_PACKET_H_
#define KZPC_VIRTUAL_CAMERA_CURSOR_PACKET_H_

#include <cstddef>
#include <cstdint>
#include <vector>

struct CursorPacketHeader {
  int32_t new_shape = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t cursor_width = 0;
  int32_t cursor_height = 0;
  int32_t screen_width = 0;
  int32_t screen_height = 0;
};

constexpr size_t kCursorPacketHeaderSize = 28;
// Largest cursor picture and largest compressed picture: 48 x 48 x 4 bytes.
constexpr size_t kCursorImageMaxBytes = 9216;

// Header bytes followed by `picture` (may be empty).
std::vector<uint8_t> BuildCursorPacket(const CursorPacketHeader& header, const uint8_t* picture, size_t picture_len);

// Reads a packet's header; false when it is shorter than the header.
bool ParseCursorPacketHeader(const uint8_t* data, size_t len, CursorPacketHeader* header);

// Copies width x height pixels swapping bytes 0 and 2 (B, G, R, A <-> R, G, B,
// A); rows are width x 4 bytes apart. -1 for a null pointer, 0 otherwise.
int bgra2rgba(uint8_t* dst, const uint8_t* src, int width, int height);

#endif  // KZPC_VIRTUAL_CAMERA_CURSOR_PACKET_H_
