// Speech levels (0 to 9) of the recorded input, the mixed output and one
// channel's playout. Checks as in voe_base_impl.h. Any thread.
#ifndef WEBRTC_VOICE_ENGINE_VOE_VOLUME_CONTROL_IMPL_H_
#define WEBRTC_VOICE_ENGINE_VOE_VOLUME_CONTROL_IMPL_H_

#include "webrtc/voice_engine/shared_data.h"

namespace webrtc {

class VoEVolumeControlImpl {
 public:
  explicit VoEVolumeControlImpl(VOE::SharedData* shared) : shared_(shared) {}  // `shared` outlives this

  int GetSpeechInputLevel(unsigned int& level);
  // Channel -1: the mixed output.
  int GetSpeechOutputLevel(int channel, unsigned int& level);

 private:
  VOE::SharedData* shared_;
};

}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_VOE_VOLUME_CONTROL_IMPL_H_
