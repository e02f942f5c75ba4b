/*
 * Converts between Vp8PayloadDescriptor and its one to six wire bytes. A negative index means the
 * field is absent, and that alone decides which presence bits and optional bytes are used.
 * WriteDescriptor takes its size from DescriptorLength before storing anything, so the two must
 * agree on every field. ParseDescriptor walks the same order and checks the remaining length
 * before each optional read.
 */
#include "webrtc/modules/rtp_rtcp/wire/vp8_payload_descriptor.h"

namespace webrtc {
namespace vp8 {
namespace {

constexpr uint8_t kX = 0x80, kN = 0x20, kS = 0x10;
constexpr uint8_t kI = 0x80, kL = 0x40, kT = 0x20, kK = 0x10;
constexpr uint8_t kM = 0x80, kY = 0x20;

bool HasExtension(const Vp8PayloadDescriptor& d) {
  return d.picture_id >= 0 || d.tl0_pic_idx >= 0 || d.temporal_idx >= 0 || d.key_idx >= 0;
}

}  // namespace

size_t DescriptorLength(const Vp8PayloadDescriptor& d) {
  // With no optional field the extension byte is dropped as well, leaving just the first byte.
  if (!HasExtension(d)) return 1;
  size_t length = 2;
  if (d.picture_id >= 0) length += d.picture_id > 0x7F ? 2 : 1;
  if (d.tl0_pic_idx >= 0) length += 1;
  // Temporal index and key index share one byte, so it is counted once even when both are present.
  if (d.temporal_idx >= 0 || d.key_idx >= 0) length += 1;
  return length;
}

size_t WriteDescriptor(const Vp8PayloadDescriptor& d, uint8_t* out, size_t capacity) {
  const size_t length = DescriptorLength(d);
  // Values too wide for their bits would spill into neighbouring flags, for example partition 8
  // into bit 3. The picture id needs no check, since an int16_t tops out at the 15-bit limit.
  if (out == nullptr || capacity < length || d.partition_id > 7 || d.tl0_pic_idx > 0xFF || d.temporal_idx > 3 ||
      d.key_idx > 0x1F) {
    return 0;
  }
  size_t pos = 0;
  out[pos++] = static_cast<uint8_t>((HasExtension(d) ? kX : 0) | (d.non_reference ? kN : 0) |
                                    (d.start_of_partition ? kS : 0) | d.partition_id);
  if (!HasExtension(d)) return pos;
  out[pos++] = static_cast<uint8_t>((d.picture_id >= 0 ? kI : 0) | (d.tl0_pic_idx >= 0 ? kL : 0) |
                                    (d.temporal_idx >= 0 ? kT : 0) | (d.key_idx >= 0 ? kK : 0));
  if (d.picture_id > 0x7F) {
    // The high bit marks the two-byte form, high part first: 300 (0x12C) becomes 0x81 0x2C.
    out[pos++] = static_cast<uint8_t>(kM | ((d.picture_id >> 8) & 0x7F));
    out[pos++] = static_cast<uint8_t>(d.picture_id & 0xFF);
  } else if (d.picture_id >= 0) {
    out[pos++] = static_cast<uint8_t>(d.picture_id);
  }
  if (d.tl0_pic_idx >= 0) out[pos++] = static_cast<uint8_t>(d.tl0_pic_idx);
  if (d.temporal_idx >= 0 || d.key_idx >= 0) {
    // Temporal index in the top two bits, sync in 0x20, key index in the low five: 2, sync and 5
    // give 0xA5. The sync flag is dropped when there is no temporal index.
    out[pos++] = static_cast<uint8_t>(((d.temporal_idx >= 0 ? d.temporal_idx : 0) << 6) |
                                      (d.temporal_idx >= 0 && d.layer_sync ? kY : 0) |
                                      (d.key_idx >= 0 ? d.key_idx : 0));
  }
  return pos;
}

bool ParseDescriptor(const uint8_t* data, size_t length, Vp8PayloadDescriptor* out, size_t* header_length) {
  if (data == nullptr || out == nullptr || header_length == nullptr || length < 1) return false;
  *out = Vp8PayloadDescriptor();
  size_t pos = 0;
  const uint8_t first = data[pos++];
  out->non_reference = (first & kN) != 0;
  out->start_of_partition = (first & kS) != 0;
  out->partition_id = first & 0x07;
  if ((first & kX) != 0) {
    // On this and later failures `out` may be partly filled and `header_length` is not set, so
    // callers must not use either.
    if (pos >= length) return false;
    const uint8_t ext = data[pos++];
    if ((ext & kI) != 0) {
      if (pos >= length) return false;
      if ((data[pos] & kM) != 0) {
        if (pos + 2 > length) return false;
        // A small id sent in the two-byte form is accepted; writing it again takes one byte, so a
        // round trip may shorten the descriptor.
        out->picture_id = static_cast<int16_t>(((data[pos] & 0x7F) << 8) | data[pos + 1]);
        pos += 2;
      } else {
        out->picture_id = static_cast<int16_t>(data[pos++] & 0x7F);
      }
    }
    if ((ext & kL) != 0) {
      if (pos >= length) return false;
      out->tl0_pic_idx = data[pos++];
    }
    // The shared byte is present if either flag is set, but only the flagged part is stored; the
    // other field stays absent.
    if ((ext & (kT | kK)) != 0) {
      if (pos >= length) return false;
      const uint8_t tk = data[pos++];
      if ((ext & kT) != 0) {
        out->temporal_idx = static_cast<int8_t>(tk >> 6);
        out->layer_sync = (tk & kY) != 0;
      }
      if ((ext & kK) != 0) out->key_idx = static_cast<int8_t>(tk & 0x1F);
    }
  }
  *header_length = pos;
  return true;
}

}  // namespace vp8
}  // namespace webrtc
