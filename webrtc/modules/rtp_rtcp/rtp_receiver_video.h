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
  // VP8: the bytes of the payload descriptor in front of the codec data, and
  // whether the packet opens the picture (start of partition 0).
  size_t header_length = 0;
  bool first_packet = false;
};

class RTPPayloadParser {
 public:
  // H.264 and VP8 payloads are typed; other types give false.
  static bool Parse(RTPPayload& payload, const WebRtcRTPHeader* header);
  static bool ParseH264(RTPPayload& payload, const WebRtcRTPHeader* header);
  // The VP8 payload descriptor (RFC 7741); I when the packet opens partition
  // 0 of a key frame (the frame tag's P bit clear), else P. False for a
  // descriptor cut short or no codec data behind it.
  static bool ParseVP8(RTPPayload& payload);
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

  // Hands the payload to `data_callback` by `type`: H.264 and VP8 (without
  // its payload descriptor) typed from their first packet, generic payloads
  // as key frames (the generic sender's raw pictures stand alone), a generic
  // packet opening a picture when its timestamp is new and its number
  // follows the previous packet's. The frame-property extension, when
  // valid, gives the first-packet flag (and the type of a generic payload).
  // Another type: -1, nothing handed on.
  //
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
  int32_t ReceiveVp8Codec(WebRtcRTPHeader* header, const uint8_t* payload, uint16_t length,
                          bool flag);
  int32_t ReceiveGenericCodec(WebRtcRTPHeader* header, const uint8_t* payload, uint16_t length,
                              bool is_first_packet, bool flag);
  // Entered with lock_ held; releases it and hands the payload on.
  int32_t Deliver(WebRtcRTPHeader* header, const uint8_t* payload, uint16_t length,
                  const char* caller);

  RtpData* const data_callback_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  // Later packets of a picture take the type of its first; one per receiver.
  FrameType last_frame_type_ = kVideoFrameDelta;
  // The previous generic packet: whether there was one, its number and timestamp.
  bool have_generic_ = false;
  uint16_t last_generic_seq_ = 0;
  uint32_t last_generic_timestamp_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_RTP_RECEIVER_VIDEO_H_
