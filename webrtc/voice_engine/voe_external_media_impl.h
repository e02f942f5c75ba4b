// The engine's audio in and out instead of a sound device: 10 ms of recorded
// audio pushed in on the recording thread (every sending channel encodes
// it), 10 ms of mixed playout pulled on the playout thread. No resampling:
// the rates are the channels' codec rates.
#ifndef WEBRTC_VOICE_ENGINE_VOE_EXTERNAL_MEDIA_IMPL_H_
#define WEBRTC_VOICE_ENGINE_VOE_EXTERNAL_MEDIA_IMPL_H_

#include "webrtc/voice_engine/shared_data.h"

namespace webrtc {

class VoEExternalMediaImpl {
 public:
  explicit VoEExternalMediaImpl(VOE::SharedData* shared) : shared_(shared) {}  // `shared` outlives this

  // `length_samples` mono samples (sampling_freq_hz / 100).
  int ExternalRecordingInsertData(const int16_t* speech_data_10ms, int length_samples, int sampling_freq_hz,
                                  int current_delay_ms);
  // Writes sampling_freq_hz / 100 mono samples; `speech_data_10ms` holds
  // `capacity` samples.
  int ExternalPlayoutGetData(int16_t* speech_data_10ms, int capacity, int sampling_freq_hz, int current_delay_ms,
                             int& length_samples);

 private:
  VOE::SharedData* shared_;
};

}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_VOE_EXTERNAL_MEDIA_IMPL_H_
