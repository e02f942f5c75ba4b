// Receive side of the H.264 payload format: an incoming payload is typed as
// key or delta frame (from the frame-property extension or its first NAL
// unit), the picture size is read from the extension, and the payload is
// handed to the data callback with its header.
//
// Threads: one receiving thread at a time; `ReceivePacket` and
// `ReceiveRecoveredPacketCallback` take the receiver's lock, which is
// released before the data callback runs. `data_callback` must outlive it.
#ifndef WEBRTC_MODULES_RTP_RTCP_RTP_RECEIVER_VIDEO_H_
#define WEBRTC_MODULES_RTP_RTCP_RTP_RECEIVER_VIDEO_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "webrtc/common_types.h"
#include "webrtc/modules/interface/module_common_types.h"
#include "webrtc/modules/rtp_rtcp/rtp_rtcp_defines.h"
#include "webrtc/modules/rtp_rtcp/wire/rtp_header.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"

namespace webrtc {

// Codec of the receive-side video header: 0 generic, 8 VP8, 11 FEC, 13 H.264.
int VideoHeaderCodec(RtpVideoCodecTypes type);

class RtpData {
 public:
  virtual int32_t OnReceivedPayloadData(const uint8_t* payload, uint16_t length,
                                        const WebRtcRTPHeader* header) = 0;

 protected:
  virtual ~RtpData() = default;
};

// A payload to type: I (0) or P (1) comes out in `frame_type`.
struct RTPPayload {
  enum FrameKind { kIFrame = 0, kPFrame = 1 };
  RtpVideoCodecTypes type = kRtpVideoGeneric;
  const uint8_t* data = nullptr;
  size_t length = 0;
  FrameKind frame_type = kPFrame;
};

class RTPPayloadParser {
 public:
  // H.264 payloads are typed; VP8 payloads are accepted as P; others: false.
  static bool Parse(RTPPayload& payload, const WebRtcRTPHeader* header);
  static bool ParseH264(RTPPayload& payload, const WebRtcRTPHeader* header);
};

class RTPReceiverVideo {
 public:
  explicit RTPReceiverVideo(RtpData* data_callback);
  ~RTPReceiverVideo();

  // Types and delivers one media packet; 0, or -1 when it cannot be typed or
  // the callback fails.
  int32_t ReceivePacket(WebRtcRTPHeader* header, const uint8_t* payload, uint16_t length,
                        RtpVideoCodecTypes type);
  // The same for a packet rebuilt by FEC.
  int32_t ReceiveRecoveredPacketCallback(WebRtcRTPHeader* header, const uint8_t* payload,
                                         uint16_t length, RtpVideoCodecTypes type);

  // H.264 only: sets `is_first` when a start code opens the payload (at byte
  // 0 or 1); -1 for null data or fewer than 5 bytes; else 0.
  static int32_t DetectFirstPacket(const uint8_t* payload, uint16_t length,
                                   RtpVideoCodecTypes type, bool& is_first);

 private:
  // Entered with lock_ held; releases it.
  int32_t ParseVideoCodecSpecificSwitch(WebRtcRTPHeader* header, const uint8_t* payload,
                                        uint16_t length, RtpVideoCodecTypes type,
                                        bool is_first_packet, bool flag);
  int32_t ReceiveH264Codec(WebRtcRTPHeader* header, const uint8_t* payload, uint16_t length,
                           bool is_first_packet, bool flag);

  RtpData* const data_callback_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  // Later packets of a picture take the type of its first; one per receiver.
  FrameType last_frame_type_ = kVideoFrameDelta;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_RTP_RECEIVER_VIDEO_H_
