// RED (RFC 2198) encapsulation with a primary block only, and a bounded
// parser that walks redundant block headers to the primary block.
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

}  // namespace red
}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_WIRE_RED_H_
