// The voice engine's stand-ins for the sound device's two paths.
// TransmitMixer takes 10 ms of recorded audio, measures its level and hands
// it to every sending channel (on the caller's recording thread).
// OutputMixer pulls 10 ms from every playing channel, mixes them to mono with
// saturation and measures the result's level (on the playout thread). Both
// read the channel list through the manager, which must outlive them.
#ifndef WEBRTC_VOICE_ENGINE_MIXERS_H_
#define WEBRTC_VOICE_ENGINE_MIXERS_H_

#include <vector>

#include "webrtc/voice_engine/audio_level.h"
#include "webrtc/voice_engine/channel_manager.h"

namespace webrtc {
namespace VOE {

class TransmitMixer {
 public:
  explicit TransmitMixer(ChannelManager* channels) : channels_(channels) {}
  // 0, or -1 for a block that is not 10 ms of 1 or 2 channels or that a
  // sending channel refused.
  int32_t EncodeAndSend(const int16_t* audio, int samples_per_channel, int channels, int sample_rate_hz);
  uint32_t AudioLevel() const { return level_.Level(); }

 private:
  ChannelManager* channels_;
  VOE::AudioLevel level_;
};

class OutputMixer {
 public:
  explicit OutputMixer(ChannelManager* channels) : channels_(channels) {}
  // Writes sample_rate_hz / 100 mono samples to `out` (silence without a
  // playing channel); -1 when they do not fit.
  int32_t MixActiveChannels(int sample_rate_hz, int16_t* out, int capacity);
  uint32_t GetSpeechOutputLevel() const { return level_.Level(); }

 private:
  ChannelManager* channels_;
  VOE::AudioLevel level_;
  std::vector<int32_t> mix_;  // the sum of one pull, kept between pulls
};

}  // namespace VOE
}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_MIXERS_H_
