/*
 * Writes and reads the RTP fixed header, its CSRC list and the one-byte header extension block.
 * RtpHeaderExtensionMap links ids to extension types and drives both directions: the writer walks
 * it to emit elements, and the parser looks up each id it meets. A sender calls
 * WriteRtpFixedHeader first and WriteExtensionBlock second, because the second sets a bit in the
 * first byte that the first one assigns. A receiver calls Parse, which checks the sizes, skips the
 * extension block by its declared length and reports where the payload starts.
 */
#include "webrtc/modules/rtp_rtcp/wire/rtp_header.h"

#include "common/logging/message_logger.h"
#include "webrtc/modules/rtp_rtcp/wire/byte_io.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {

// The written size is one header byte plus three data bytes. A result of 0 means the writer emits
// nothing for the type, as with audio level. Keep this in step with the switch in
// WriteExtensionBlock, whose capacity check rests on these sizes.
size_t RtpHeaderExtensionMap::ElementLength(RTPExtensionType type) {
  switch (type) {
    case kRtpExtensionTransmissionTimeOffset:
    case kRtpExtensionAbsoluteSendTime:
    case kRtpExtensionVideoFrameProperty:
      return 4;
    default:
      return 0;
  }
}

int RtpHeaderExtensionMap::Register(RTPExtensionType type, uint8_t id) {
  // In the one-byte format id 0 marks padding and 15 is reserved, so neither can name an element.
  if (id < 1 || id > 14) return -1;
  auto it = map_.find(id);
  // Repeating the same binding succeeds without change. An id held by another type is refused
  // rather than rebound, so the caller must deregister that type first.
  if (it != map_.end()) return it->second == type ? 0 : -1;
  map_[id] = type;
  return 0;
}

int RtpHeaderExtensionMap::Deregister(RTPExtensionType type) {
  for (auto it = map_.begin(); it != map_.end(); ++it) {
    if (it->second == type) {
      // Erasing invalidates the iterator, so the loop has to end here.
      map_.erase(it);
      return 0;
    }
  }
  return -1;
}

bool RtpHeaderExtensionMap::GetType(uint8_t id, RTPExtensionType* type) const {
  auto it = map_.find(id);
  if (it == map_.end()) return false;
  *type = it->second;
  return true;
}

bool RtpHeaderExtensionMap::GetId(RTPExtensionType type, uint8_t* id) const {
  // A search by value in increasing id order, so the lowest matching id is returned.
  for (const auto& e : map_) {
    if (e.second == type) {
      *id = e.first;
      return true;
    }
  }
  return false;
}

bool RtpHeaderExtensionMap::IsRegistered(RTPExtensionType type) const {
  uint8_t id;
  return GetId(type, &id);
}

size_t RtpHeaderExtensionMap::TotalLengthInBytes() const {
  size_t n = 0;
  for (const auto& e : map_) n += ElementLength(e.second);
  // The extra 4 bytes are the profile and the word count. Elements are 4 bytes each, so the sum is
  // already word aligned: two written elements give 12.
  return n == 0 ? 0 : 4 + n;
}

// Packs the value from the low end: width in 16-pixel units (bits 0-7), ratio width term (8-12),
// flag_value (13-14), key frame (15), ratio height term (16-19), first packet (21) and valid (22).
// A 1920x1080 key frame, first packet, flag 1, has 120 units (0x78) and becomes 0x69B078.
bool EncodeVideoFramePropertyExt(uint32_t* value, int width, int height, bool is_key,
                                 bool first_packet, uint32_t flag_value) {
  if (flag_value > 3) return false;
  uint32_t w_term, h_term;
  const int32_t w = width, h = height;
  // Cross-multiplying compares the ratios exactly without division. 1920 * 9 equals 1080 * 16,
  // while 1366x768 gives 12294 against 12288 and matches none of the ratios.
  if (w * 9 == h * 16) {
    w_term = 16;
    h_term = 9;
  } else if (w * 3 == h * 4) {
    w_term = 4;
    h_term = 3;
  } else if (w * 9 == h * 11) {
    w_term = 11;
    h_term = 9;
  } else {
    return false;
  }
  // Rounds up to whole units, then clamps to the 8 bits available: 8000 pixels are 500 units and
  // are stored as 255.
  int units = (width + 15) / 16;
  if (units < 0) units = 0;
  if (units > 255) units = 255;
  *value = static_cast<uint32_t>(units) | w_term << 8 | flag_value << 13 |
           (is_key ? uint32_t{kFramePropertyKeyFrame} : 0u) | h_term << 16 |
           (first_packet ? uint32_t{kFramePropertyFirstPacket} : 0u) | kFramePropertyValid;
  return true;
}

int DecodeVideoFramePropertyExt(uint32_t* value, const uint8_t* data, int length) {
  if (data == nullptr || length < 3) return -1;
  // Bit 23 on the wire is dropped. The caller's own bit 23 and everything above it survive the
  // merge.
  uint32_t low = ReadBE24(data) & 0x7FFFFF;
  *value = (*value & ~0x7FFFFFu) | low;
  return 3;
}

namespace ModuleRTPUtility {

size_t WriteRtpFixedHeader(uint8_t* data, size_t capacity, bool marker, uint8_t payload_type,
                           uint16_t sequence_number, uint32_t timestamp, uint32_t ssrc,
                           const uint32_t* csrcs, uint8_t num_csrcs) {
  // The count field has four bits; a larger count would spill into the X bit.
  if (num_csrcs > kRtpMaxCsrcs) return 0;
  const size_t len = kRtpHeaderSize + 4u * num_csrcs;
  if (capacity < len) return 0;
  // Assigns the whole byte, version 2 plus the CSRC count, which clears any X bit set earlier.
  data[0] = static_cast<uint8_t>(0x80 | num_csrcs);
  data[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payload_type & 0x7F));
  WriteBE16(data + 2, sequence_number);
  WriteBE32(data + 4, timestamp);
  WriteBE32(data + 8, ssrc);
  for (uint8_t i = 0; i < num_csrcs; ++i) WriteBE32(data + 12 + 4 * i, csrcs[i]);
  return len;
}

size_t WriteExtensionBlock(uint8_t* packet, uint8_t* data, size_t capacity,
                           const RtpHeaderExtensionMap& map, const RtpExtensionValues& values) {
  const size_t total = map.TotalLengthInBytes();
  if (total == 0 || capacity < total) return 0;
  // Elements go in first, behind a gap of 4 bytes for the block header, which is filled in once
  // their total length is known.
  size_t pos = 4;
  for (const auto& e : map.entries()) {
    uint32_t v;
    switch (e.second) {
      case kRtpExtensionTransmissionTimeOffset:
        // Keeps the low 24 bits of the two's complement value, so -2 is written as 0xFFFFFE and
        // the parser extends the sign again.
        v = static_cast<uint32_t>(values.transmission_time_offset) & 0xFFFFFF;
        break;
      case kRtpExtensionAbsoluteSendTime:
        v = values.absolute_send_time & 0xFFFFFF;
        break;
      case kRtpExtensionVideoFrameProperty:
        v = values.video_frame_property & 0xFFFFFF;
        break;
      default:
        continue;
    }
    // The low four bits hold the number of data bytes minus one, so 2 stands for three bytes.
    data[pos] = static_cast<uint8_t>(e.first << 4 | 2);
    WriteBE24(data + pos + 1, v);
    pos += 4;
  }
  WriteBE16(data, kRtpOneByteProfile);
  WriteBE16(data + 2, static_cast<uint16_t>((pos - 4) / 4));
  // Reached only when a block was written, so a packet without one keeps the X bit clear.
  packet[0] |= 0x10;
  return pos;
}

// Tests the whole second byte, marker bit included. An RTP packet with the marker set and payload
// type 64 to 95 falls in the same range, so those types cannot be told from RTCP here.
bool RTPHeaderParser::IsRtcp() const {
  if (length_ < 2) return false;
  const uint8_t pt = data_[1];
  return pt >= 192 && pt <= 223;
}

bool RTPHeaderParser::Parse(RTPHeader* header, const RtpHeaderExtensionMap* map) const {
  if (data_ == nullptr || length_ < kRtpHeaderSize) return false;
  const uint8_t* p = data_;
  if ((p[0] >> 6) != 2) return false;
  const bool padding = p[0] & 0x20;
  const bool extension = p[0] & 0x10;
  const uint8_t cc = p[0] & 0x0F;
  size_t pos = kRtpHeaderSize + 4u * cc;
  if (pos > length_) return false;

  // Fields are gathered in a local copy, so a packet rejected further down leaves the caller's
  // header untouched.
  RTPHeader h;
  h.markerBit = p[1] & 0x80;
  h.payloadType = p[1] & 0x7F;
  h.sequenceNumber = ReadBE16(p + 2);
  h.timestamp = ReadBE32(p + 4);
  h.ssrc = ReadBE32(p + 8);
  h.numCSRCs = cc;
  for (uint8_t i = 0; i < cc; ++i) h.arrOfCSRCs[i] = ReadBE32(p + 12 + 4 * i);

  if (extension) {
    if (pos + 4 > length_) return false;
    const uint16_t profile = ReadBE16(p + pos);
    const size_t ext_len = 4u * ReadBE16(p + pos + 2);
    if (pos + 4 + ext_len > length_) return false;
    // A block with another profile, or one read without a map, is not decoded, but its length
    // still counts towards the payload offset.
    if (profile == kRtpOneByteProfile && map != nullptr) {
      ParseOneByteExtensionHeader(h, map, p + pos + 4 + ext_len, p + pos + 4);
    }
    pos += 4 + ext_len;
  }
  if (padding) {
    const uint8_t pad = p[length_ - 1];
    // The last byte counts itself, so 0 is invalid. Padding may fill everything after the header,
    // leaving an empty payload, but may not reach into the header.
    if (pad == 0 || pos + pad > length_) return false;
    h.paddingLength = pad;
  }
  h.headerLength = static_cast<uint16_t>(pos);
  *header = h;
  return true;
}

// Walks the elements between data and end. Any early return keeps the elements decoded so far, and
// Parse still accepts the packet, so callers must test the has... flags.
void RTPHeaderParser::ParseOneByteExtensionHeader(RTPHeader& header,
                                                  const RtpHeaderExtensionMap* map,
                                                  const uint8_t* end, const uint8_t* data) {
  if (map == nullptr) return;
  while (data < end) {
    const uint8_t id = *data >> 4;
    const uint8_t len = *data & 0x0F;
    if (id == 15) {
      VKX_LOGGER("kzpc_rte").error("Ext id: 15 encountered, parsing terminated.");
      return;
    }
    if (id == 0) {  // padding byte
      ++data;
      continue;
    }
    RTPExtensionType type;
    // An id missing from the map ends the walk instead of being stepped over, so later elements
    // are not seen.
    if (!map->GetType(id, &type)) {
      VKX_LOGGER("kzpc_rte").warning("Failed to find extension id: %d", id);
      return;
    }
    // Element = one header byte + len + 1 data bytes; all must lie inside.
    if (end - data < 2 + len) return;
    const uint8_t* body = data + 1;
    switch (type) {
      case kRtpExtensionTransmissionTimeOffset: {
        if (len != 2) {
          VKX_LOGGER("kzpc_rte").warning("Incorrect transmission time offset len: %d", len);
          return;
        }
        int32_t v = static_cast<int32_t>(ReadBE24(body));
        // Extends the 24-bit sign to 32 bits: 0xFFFFFE becomes 0xFFFFFFFE, which is -2.
        if (v & 0x800000) v |= static_cast<int32_t>(0xFF000000u);
        header.extension.transmissionTimeOffset = v;
        header.extension.hasTransmissionTimeOffset = true;
        break;
      }
      case kRtpExtensionAbsoluteSendTime:
        if (len != 2) {
          VKX_LOGGER("kzpc_rte").warning("Incorrect absolute send time len: %d", len);
          return;
        }
        header.extension.absoluteSendTime = ReadBE24(body);
        header.extension.hasAbsoluteSendTime = true;
        break;
      case kRtpExtensionVideoFrameProperty:
        if (len != 2) {
          VKX_LOGGER("kzpc_rte").warning("Incorrect video frame property len: %d", len);
          return;
        }
        DecodeVideoFramePropertyExt(&header.extension.videoFrameProperty, body, 3);
        header.extension.hasVideoFrameProperty = true;
        break;
      // Accepted at any length without storing anything; the walk goes on to the next element.
      case kRtpExtensionAudioLevel:
        break;
      default:
        WEBRTC_TRACE(kTraceStream, kTraceRtpRtcp, -1, "Extension type not implemented.");
        return;
    }
    // Moves past the header byte and its len + 1 data bytes; the size check above keeps this from
    // passing end.
    data += 2 + len;
  }
}

}  // namespace ModuleRTPUtility
}  // namespace webrtc
