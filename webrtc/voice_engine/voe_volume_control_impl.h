// Speech levels (0 to 9) of the recorded input, the mixed output and one
// channel's playout. Checks as in voe_base_impl.h. Any thread.
#ifndef WEBRTC_VOICE_ENGINE_VOE_VOLUME_CONTROL_IMPL_H_
#define WEBRTC_VOICE_ENGINE_VOE_VOLUME_CONTROL_IMPL_H_

#include <vector>

#include "webrtc/voice_engine/shared_data.h"

namespace webrtc {

// One playing channel's output level.
struct OutputLevelInfo {
  int32_t channel_id;
  uint32_t remote_ssrc;
  uint32_t speech_output_level;  // 0 to 9
};

class VoEVolumeControlImpl {
 public:
  explicit VoEVolumeControlImpl(VOE::SharedData* shared) : shared_(shared) {}  // `shared` outlives this

  int GetSpeechInputLevel(unsigned int& level);
  // Channel -1: the mixed output.
  int GetSpeechOutputLevel(int channel, unsigned int& level);
  // The input level and the mixed output's level.
  int GetSpeechInputAndOutputLevel(unsigned int& input_level, unsigned int& output_level);
  // The input level, and one entry per playing channel appended to
  // `output_levels` in channel order (entries already there stay in front).
  int GetSpeechInputAndOutputLevel(unsigned int& input_level, std::vector<OutputLevelInfo>& output_levels);

 private:
  VOE::SharedData* shared_;
};

}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_VOE_VOLUME_CONTROL_IMPL_H_
