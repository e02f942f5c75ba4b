// RTP fixed header, CSRCs and the one-byte header extension (RFC 3550, 5285),
// including the video-frame-property element.
//
// Pure wire code: no threads, no locks, no clocks. Every parser checks each
// length against the bytes it was given and rejects what does not fit.
#ifndef WEBRTC_MODULES_RTP_RTCP_WIRE_RTP_HEADER_H_
#define WEBRTC_MODULES_RTP_RTCP_WIRE_RTP_HEADER_H_

#include <cstddef>
#include <cstdint>
#include <map>

namespace webrtc {

enum { kRtpHeaderSize = 12, kRtpMaxCsrcs = 15, kRtpOneByteProfile = 0xBEDE };

// RTP order: b is newer than a when (b - a) mod 65536 lies in 1..32767.
inline bool IsNewerSequenceNumber(uint16_t b, uint16_t a) {
  uint16_t d = static_cast<uint16_t>(b - a);
  return d != 0 && d < 0x8000;
}
// Distance of a behind b, as a signed 16-bit number.
inline int SequenceNumberDistance(uint16_t b, uint16_t a) {
  return static_cast<int16_t>(static_cast<uint16_t>(b - a));
}

enum RTPExtensionType {
  kRtpExtensionNone = 0,
  kRtpExtensionTransmissionTimeOffset = 1,
  kRtpExtensionAudioLevel = 2,
  kRtpExtensionAbsoluteSendTime = 3,
  kRtpExtensionVideoFrameProperty = 4,
};

// Id (1..14) -> extension type, walked in increasing id order.
class RtpHeaderExtensionMap {
 public:
  // -1 for an id outside 1..14 or an id bound to another type; 0 otherwise.
  int Register(RTPExtensionType type, uint8_t id);
  int Deregister(RTPExtensionType type);
  bool GetType(uint8_t id, RTPExtensionType* type) const;
  bool GetId(RTPExtensionType type, uint8_t* id) const;
  bool IsRegistered(RTPExtensionType type) const;
  size_t Size() const { return map_.size(); }
  // Bytes of the whole block (0xBEDE word + elements), 0 when nothing is written.
  size_t TotalLengthInBytes() const;
  const std::map<uint8_t, RTPExtensionType>& entries() const { return map_; }
  static size_t ElementLength(RTPExtensionType type);

 private:
  std::map<uint8_t, RTPExtensionType> map_;
};

// The 24-bit frame-property value. False with *value untouched for a 2-bit
// value above 3 or an aspect ratio other than 16:9, 4:3 and 11:9.
bool EncodeVideoFramePropertyExt(uint32_t* value, int width, int height, bool is_key,
                                 bool first_packet, uint32_t flag_value);
// -1 for null data or fewer than 3 bytes; else merges the low 23 bits, 3.
int DecodeVideoFramePropertyExt(uint32_t* value, const uint8_t* data, int length);

enum : uint32_t {
  kFramePropertyValid = 1u << 22,
  kFramePropertyFirstPacket = 1u << 21,
  kFramePropertyKeyFrame = 1u << 15,
};

struct RTPHeaderExtension {
  bool hasTransmissionTimeOffset = false;
  int32_t transmissionTimeOffset = 0;
  bool hasAbsoluteSendTime = false;
  uint32_t absoluteSendTime = 0;
  bool hasVideoFrameProperty = false;
  uint32_t videoFrameProperty = 0;  // 24 bits
};

struct RTPHeader {
  bool markerBit = false;
  uint8_t payloadType = 0;
  uint16_t sequenceNumber = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t numCSRCs = 0;
  uint32_t arrOfCSRCs[kRtpMaxCsrcs] = {};
  uint8_t paddingLength = 0;
  uint16_t headerLength = 0;  // fixed header + CSRCs + extension block
  RTPHeaderExtension extension;
};

// Values the block writer puts into each registered element.
struct RtpExtensionValues {
  int32_t transmission_time_offset = 0;
  uint32_t absolute_send_time = 0;
  uint32_t video_frame_property = 0;
};

namespace ModuleRTPUtility {

// Writes the 12-byte fixed header and the CSRCs; returns bytes written
// (0 when `capacity` is too small). The X bit is set later by the block writer.
size_t WriteRtpFixedHeader(uint8_t* data, size_t capacity, bool marker, uint8_t payload_type,
                           uint16_t sequence_number, uint32_t timestamp, uint32_t ssrc,
                           const uint32_t* csrcs, uint8_t num_csrcs);
// Writes the one-byte extension block at `data` and sets the X bit in
// `packet`; returns bytes written, 0 when nothing is registered (or no room).
size_t WriteExtensionBlock(uint8_t* packet, uint8_t* data, size_t capacity,
                           const RtpHeaderExtensionMap& map, const RtpExtensionValues& values);

class RTPHeaderParser {
 public:
  RTPHeaderParser(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  // False when the datagram is not a well-formed RTP packet.
  bool Parse(RTPHeader* header, const RtpHeaderExtensionMap* map = nullptr) const;
  // True when the second byte holds an RTCP packet type (192..223 incl. 200..204).
  bool IsRtcp() const;
  static void ParseOneByteExtensionHeader(RTPHeader& header, const RtpHeaderExtensionMap* map,
                                          const uint8_t* end, const uint8_t* data);

 private:
  const uint8_t* data_;
  size_t length_;
};

}  // namespace ModuleRTPUtility
}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_WIRE_RTP_HEADER_H_
