// The head of a signalling frame, shared by the stream parser and the frame
// codec: 10 bytes, the protobuf encoding of kzp::KzpHead with its two fixed32
// fields, that is 0x0D, msg_type (32-bit little-endian), 0x15 and msg_size
// (32-bit little-endian, the length of the body that follows). A frame, head
// and body, fits in kKzpFrameBufferLen bytes. Constants and readers of plain
// bytes; any thread.
#ifndef KZPC_KZPCOMMON_FRAME_HEAD_H_
#define KZPC_KZPCOMMON_FRAME_HEAD_H_

#include <cstdint>

constexpr int kKzpHeadLen = 10;
constexpr int kKzpFrameBufferLen = 65523;

// The message type and the body length a head holds; `head` points at
// kKzpHeadLen bytes.
inline uint32_t KzpHeadField(const unsigned char* head, int offset) {
  const unsigned char* p = head + offset;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint32_t KzpHeadMsgType(const unsigned char* head) { return KzpHeadField(head, 1); }
inline uint32_t KzpHeadBodyLen(const unsigned char* head) { return KzpHeadField(head, 6); }

#endif  // KZPC_KZPCOMMON_FRAME_HEAD_H_
