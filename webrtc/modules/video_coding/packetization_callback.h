// Where the video coding module hands each encoded picture: the encoder hub
// implements it and passes the picture to the RTP module. Called on the
// encoding thread ("ViECaptureThread") under the coding module's send lock.
#ifndef WEBRTC_MODULES_VIDEO_CODING_PACKETIZATION_CALLBACK_H_
#define WEBRTC_MODULES_VIDEO_CODING_PACKETIZATION_CALLBACK_H_

#include "webrtc/common_types.h"
#include "webrtc/modules/interface/module_common_types.h"

namespace webrtc {

class VCMPacketizationCallback {
 public:
  // `payload_data` is valid during the call only. `fragmentation` may be null
  // (the H.264 encoder gives none); `rtp_video_header` is null when the codec
  // has none. Negative on failure.
  virtual int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp, int64_t capture_time_ms,
                           const uint8_t* payload_data, uint32_t payload_size,
                           const RTPFragmentationHeader* fragmentation, const RTPVideoHeader* rtp_video_header) = 0;

 protected:
  virtual ~VCMPacketizationCallback() = default;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_PACKETIZATION_CALLBACK_H_
