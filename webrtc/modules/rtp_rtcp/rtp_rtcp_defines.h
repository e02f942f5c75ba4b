// Types and observer interfaces of the RTP/RTCP module. Observers are called
// on the thread that delivered the RTCP (the UDP receive thread) without any
// of the module's locks held; each must outlive the module it is given to.
#ifndef WEBRTC_MODULES_RTP_RTCP_RTP_RTCP_DEFINES_H_
#define WEBRTC_MODULES_RTP_RTCP_RTP_RTCP_DEFINES_H_

#include <vector>

#include "webrtc/common_types.h"
#include "webrtc/modules/rtp_rtcp/wire/rtcp_packet.h"
#include "webrtc/typedefs.h"

namespace webrtc {

enum { kIpPacketSize = 1500, kRtpMaxPacketSize = 1500 };

enum RtpVideoCodecTypes {
  kRtpVideoGeneric = 0,
  kRtpVideoFec = 10,
  kRtpVideoVp8 = 11,
  kRtpVideoH264 = 12,
};

enum StorageType { kDontStore = 0, kDontRetransmit = 1, kAllowRetransmission = 2 };

// Bits of the selective-retransmission setting.
enum RetransmissionMode : uint8_t {
  kRetransmitOff = 0x0,
  kRetransmitFECPackets = 0x1,
  kRetransmitBaseLayer = 0x2,
  kRetransmitHigherLayers = 0x4,
  kRetransmitAllPackets = 0xFF,
};

struct RTPVideoHeader {
  uint16_t width = 0;
  uint16_t height = 0;
  bool isFirstPacket = false;
  RtpVideoCodecTypes codec = kRtpVideoGeneric;
};

// Fragment offsets of an encoded picture (kept for the interface; the H.264
// modes cut by size and by start codes instead).
struct RTPFragmentationHeader {
  std::vector<uint32_t> fragmentationOffset;
  std::vector<uint32_t> fragmentationLength;
};

struct FecProtectionParams {
  int fec_rate = 0;  // protection factor, 0..255 of 256
  bool use_uep_protection = false;
  int max_fec_frames = 1;
};

// Payload record of the sender's and the receiver's registries.
struct Payload {
  char name[32] = {};
  RtpVideoCodecTypes videoCodecType = kRtpVideoGeneric;
  uint32_t maxRate = 0;
  bool audio = false;
};

class RtcpIntraFrameObserver {
 public:
  virtual void OnReceivedIntraFrameRequest(uint32_t ssrc) = 0;

 protected:
  virtual ~RtcpIntraFrameObserver() = default;
};

class RtcpBandwidthObserver {
 public:
  virtual void OnReceivedEstimatedBitrate(uint32_t bitrate_bps) = 0;
  // Report blocks about our SSRC, the round-trip time (ms) and now (ms).
  virtual void OnReceivedRtcpReceiverReport(const std::vector<RTCPReportBlock>& blocks,
                                            uint16_t rtt_ms, int64_t now_ms) = 0;

 protected:
  virtual ~RtcpBandwidthObserver() = default;
};

// Every received APP packet.
class RtcpFeedback {
 public:
  virtual void OnApplicationDataReceived(int32_t id, uint8_t sub_type, uint32_t name,
                                         uint16_t length, const uint8_t* data) = 0;

 protected:
  virtual ~RtcpFeedback() = default;
};

// Case-insensitive comparison of the literal's leading characters.
bool PayloadNameStartsWith(const char* name, const char* literal);

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_RTP_RTCP_DEFINES_H_
