// Types and observer interfaces of the RTP/RTCP module. Observers are called
// on the thread that delivered the RTCP (the UDP receive thread) without any
// of the module's locks held; each must outlive the module it is given to.
#ifndef WEBRTC_MODULES_RTP_RTCP_RTP_RTCP_DEFINES_H_
#define WEBRTC_MODULES_RTP_RTCP_RTP_RTCP_DEFINES_H_

#include <vector>

#include "webrtc/common_types.h"
#include "webrtc/modules/interface/module_common_types.h"
#include "webrtc/modules/rtp_rtcp/wire/rtcp_packet.h"
#include "webrtc/typedefs.h"

namespace webrtc {

enum { kIpPacketSize = 1500, kRtpMaxPacketSize = 1500 };

enum StorageType { kDontStore = 0, kDontRetransmit = 1, kAllowRetransmission = 2 };

// Bits of the selective-retransmission setting.
enum RetransmissionMode : uint8_t {
  kRetransmitOff = 0x0,
  kRetransmitFECPackets = 0x1,
  kRetransmitBaseLayer = 0x2,
  kRetransmitHigherLayers = 0x4,
  kRetransmitAllPackets = 0xFF,
};

// Payload record of the sender's and the receiver's registries.
struct Payload {
  char name[32] = {};
  RtpVideoCodecTypes videoCodecType = kRtpVideoGeneric;
  uint32_t maxRate = 0;
  bool audio = false;
};

// Key-frame and reference feedback from the box (PLI/FIR, SLI, RPSI), and
// the module's own SSRC change.
class RtcpIntraFrameObserver {
 public:
  virtual void OnReceivedIntraFrameRequest(uint32_t ssrc) = 0;
  virtual void OnReceivedSLI(uint32_t ssrc, uint8_t picture_id) = 0;
  virtual void OnReceivedRPSI(uint32_t ssrc, uint64_t picture_id) = 0;
  virtual void OnLocalSsrcChanged(uint32_t old_ssrc, uint32_t new_ssrc) = 0;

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
