// Minimal VP8 encoder over libvpx. It exists so that the engine's default
// first codec (VP8, payload type 100) can be registered on every new channel
// before the real send codec replaces it; the client never sends VP8.
//
// Takes I420 frames only, real-time CBR, key frames on request. The encoded
// buffer is the encoder's and stays valid until the next Encode. One thread
// at a time (the coding module calls it under its send lock).
// Results: 0, -1 error, -4 bad parameter, -7 not initialised.
#ifndef WEBRTC_VIDEO_ENGINE_VP8_VP8_ENCODER_H_
#define WEBRTC_VIDEO_ENGINE_VP8_VP8_ENCODER_H_

#include <memory>
#include <vector>

#include "webrtc/modules/video_coding/codecs/interface/video_codec_interface.h"

namespace webrtc {

class Vp8Encoder : public VideoEncoder {
 public:
  static Vp8Encoder* Create();  // the caller owns it
  ~Vp8Encoder() override = default;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_VP8_VP8_ENCODER_H_
