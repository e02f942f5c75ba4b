// RED (RFC 2198): encapsulation of a packet with a primary block only, a
// bounded parser that walks redundant block headers to the primary block, and
// the whole payload's blocks both ways (the audio jitter buffer plays the
// redundant ones when their primary was lost).
#ifndef WEBRTC_MODULES_RTP_RTCP_WIRE_RED_H_
#define WEBRTC_MODULES_RTP_RTCP_WIRE_RED_H_

#include <cstddef>
#include <cstdint>

namespace webrtc {
namespace red {

// Copies the RTP packet (`header_length` header bytes, then the payload) to
// `out` as a RED packet: payload type replaced by `red_payload_type`, one
// block header carrying the original type, then the payload. Returns bytes
// written, 0 when `capacity` is too small.
size_t Encapsulate(const uint8_t* packet, size_t header_length, size_t payload_length,
                   uint8_t red_payload_type, uint8_t* out, size_t capacity);

// Parses a RED payload; on success gives the primary block's payload type
// and its offset within `payload`. False when a block header or length does
// not fit.
[[nodiscard]] bool ParsePrimary(const uint8_t* payload, size_t length, uint8_t* payload_type,
                                size_t* offset);

// One block of a RED payload. `data` points into the payload it came from.
struct Block {
  uint8_t payload_type = 0;       // 7 bits
  uint16_t timestamp_offset = 0;  // 14 bits, before the packet's timestamp; 0 for the primary
  const uint8_t* data = nullptr;
  size_t length = 0;              // 10 bits for a redundant block
};

// Every block of a RED payload, the redundant ones in header order and the
// primary last: the block count, or 0 when a header or length does not fit
// or there are more than `max_blocks`.
[[nodiscard]] size_t ParseBlocks(const uint8_t* payload, size_t length, Block* blocks, size_t max_blocks);

// Writes `count` blocks, the last one the primary (its offset is not
// written): bytes written, or 0 when `capacity` is too small or a field does
// not fit its width.
size_t WriteBlocks(const Block* blocks, size_t count, uint8_t* out, size_t capacity);

}  // namespace red
}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_WIRE_RED_H_
