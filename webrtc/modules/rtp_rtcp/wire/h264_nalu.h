// NAL-unit helpers over Annex-B byte streams. A start code is 00 00 01; a
// four-byte start code 00 00 00 01 is therefore found one byte in.
// Pure functions; every read stays inside [data, data + length).
#ifndef WEBRTC_MODULES_RTP_RTCP_WIRE_H264_NALU_H_
#define WEBRTC_MODULES_RTP_RTCP_WIRE_H264_NALU_H_

#include <cstddef>
#include <cstdint>

namespace webrtc {
namespace ModuleRTPUtility {

// Header byte of the first NAL unit that is not an access unit delimiter;
// 0 for null, length below 5, no start code or only delimiters.
uint8_t GetH264NaluPayload(const uint8_t* data, size_t length);
// Same, skipping delimiters (9) and SEI (6).
uint8_t GetH264FrameNaluPayload(const uint8_t* data, size_t length);
// Whether the buffer holds a start code anywhere (false for null or < 5).
bool LeadingStartCodePrefix(const uint8_t* data, size_t length);
// First byte after the first start code, with the NAL length up to one byte
// before the next 00 00 01 (or to the end). No start code: the whole buffer.
// Null or length <= 4: null and 0.
const uint8_t* ExtractNaluPayload(const uint8_t* data, size_t length, size_t* out_length);

}  // namespace ModuleRTPUtility
}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_WIRE_H264_NALU_H_
