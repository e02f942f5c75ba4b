// Application observer of a voice channel's encoded AAC frames (see
// VoECodecImpl::RegisterEncoderObserver). Called on the channel's encoding
// thread with the audio coding module's locks held: it must return quickly
// and not call into the voice engine.
#ifndef WEBRTC_VOICE_ENGINE_VOE_ENCODER_OBSERVER_H_
#define WEBRTC_VOICE_ENGINE_VOE_ENCODER_OBSERVER_H_

#include "webrtc/common_types.h"

namespace webrtc {

class VoEEncoderObserver {
 public:
  // Frame type (1, speech), the frame's bytes (valid during the call), their
  // length, and the tick clock's time in milliseconds.
  virtual void OnEncodedAudioFrame(FrameType frame_type, const uint8_t* payload_data, uint16_t payload_len_bytes,
                                   int64_t timestamp_ms) = 0;

 protected:
  virtual ~VoEEncoderObserver() = default;
};

}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_VOE_ENCODER_OBSERVER_H_
