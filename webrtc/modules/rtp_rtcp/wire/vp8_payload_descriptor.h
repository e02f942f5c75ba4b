// The VP8 RTP payload descriptor (RFC 7741 section 4.2): the first byte
// (X, N, S, partition index), then when present the extension byte with the
// picture id (7 or 15 bits), TL0PICIDX, temporal layer with layer sync, and
// key index. No threads, no state.
#ifndef WEBRTC_MODULES_RTP_RTCP_WIRE_VP8_PAYLOAD_DESCRIPTOR_H_
#define WEBRTC_MODULES_RTP_RTCP_WIRE_VP8_PAYLOAD_DESCRIPTOR_H_

#include <cstddef>
#include <cstdint>

namespace webrtc {

struct Vp8PayloadDescriptor {
  bool non_reference = false;
  bool start_of_partition = false;
  uint8_t partition_id = 0;  // 0..7
  int16_t picture_id = -1;   // -1: absent; 0..127 takes one byte, up to 32767 two
  int16_t tl0_pic_idx = -1;  // -1: absent, else 0..255
  int8_t temporal_idx = -1;  // -1: absent, else 0..3
  bool layer_sync = false;   // with a temporal index only
  int8_t key_idx = -1;       // -1: absent, else 0..31
};

namespace vp8 {

constexpr size_t kMaxDescriptorLength = 6;

// Bytes the descriptor takes.
size_t DescriptorLength(const Vp8PayloadDescriptor& descriptor);
// Writes it; the bytes written, or 0 when `capacity` is too small or a
// field is out of range.
size_t WriteDescriptor(const Vp8PayloadDescriptor& descriptor, uint8_t* out, size_t capacity);
// False when `length` ends inside the descriptor; `header_length` is the
// number of descriptor bytes (the VP8 payload follows).
[[nodiscard]] bool ParseDescriptor(const uint8_t* data, size_t length, Vp8PayloadDescriptor* out,
                                   size_t* header_length);

}  // namespace vp8
}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_WIRE_VP8_PAYLOAD_DESCRIPTOR_H_
