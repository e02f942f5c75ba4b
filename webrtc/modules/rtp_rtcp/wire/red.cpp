#include "webrtc/modules/rtp_rtcp/wire/red.h"

#include <cstring>

namespace webrtc {
namespace red {

size_t Encapsulate(const uint8_t* packet, size_t header_length, size_t payload_length,
                   uint8_t red_payload_type, uint8_t* out, size_t capacity) {
  const size_t total = header_length + 1 + payload_length;
  if (header_length < 2 || capacity < total) return 0;
  std::memcpy(out, packet, header_length);
  out[1] = static_cast<uint8_t>((packet[1] & 0x80) | (red_payload_type & 0x7F));
  out[header_length] = packet[1] & 0x7F;
  std::memcpy(out + header_length + 1, packet + header_length, payload_length);
  return total;
}

bool ParsePrimary(const uint8_t* payload, size_t length, uint8_t* payload_type,
                  size_t* offset) {
  size_t pos = 0;
  size_t redundant = 0;
  while (pos < length && (payload[pos] & 0x80)) {
    if (length - pos < 4) return false;
    redundant += ((payload[pos + 2] & 0x03) << 8) | payload[pos + 3];
    pos += 4;
  }
  if (pos >= length) return false;
  *payload_type = payload[pos] & 0x7F;
  pos += 1 + redundant;
  if (pos > length) return false;
  *offset = pos;
  return true;
}

}  // namespace red
}  // namespace webrtc
