// Receiver side of payload registration: the payload record a receiving
// RTP module keeps for a registered name (VP8, I420, ULPFEC, H264,
// OPENH264, anything else generic). Pure function; any thread.
#ifndef WEBRTC_MODULES_RTP_RTCP_RTP_PAYLOAD_REGISTRY_H_
#define WEBRTC_MODULES_RTP_RTCP_RTP_PAYLOAD_REGISTRY_H_

#include <memory>

#include "webrtc/modules/rtp_rtcp/rtp_rtcp_defines.h"

namespace webrtc {

class RTPPayloadVideoStrategy {
 public:
  std::unique_ptr<Payload> CreatePayloadType(const char* name, int8_t payload_type,
                                             uint32_t frequency, uint8_t channels,
                                             uint32_t rate) const;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_RTP_PAYLOAD_REGISTRY_H_
