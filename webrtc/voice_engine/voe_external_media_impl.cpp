/*
 * Hands recorded audio to the transmit mixer and pulls mixed playout from the output mixer. Both
 * calls need the initialised flag but take no channel id.
 */
#include "webrtc/voice_engine/voe_external_media_impl.h"

#include "webrtc/voice_engine/voice_engine_defines.h"

namespace webrtc {

int VoEExternalMediaImpl::ExternalRecordingInsertData(const int16_t* speech_data_10ms, int length_samples,
                                                      int sampling_freq_hz, int current_delay_ms) {
  if (!shared_->CheckInitialized()) return -1;
  if (shared_->transmit_mixer().EncodeAndSend(speech_data_10ms, length_samples, 1, sampling_freq_hz) != 0) {
    // Without a message only the code is recorded; SetLastError logs nothing.
    shared_->statistics().SetLastError(VE_SEND_ERROR);
    return -1;
  }
  return 0;
}

int VoEExternalMediaImpl::ExternalPlayoutGetData(int16_t* speech_data_10ms, int capacity, int sampling_freq_hz,
                                                 int current_delay_ms, int& length_samples) {
  if (!shared_->CheckInitialized()) return -1;
  if (shared_->output_mixer().MixActiveChannels(sampling_freq_hz, speech_data_10ms, capacity) != 0) {
    shared_->statistics().SetLastError(VE_BAD_ARGUMENT, "ExternalPlayoutGetData: invalid rate or buffer");
    return -1;
  }
  // 10 ms at the requested rate, so 16000 Hz gives 160. Written on success only; a failed call
  // leaves the caller's value.
  length_samples = sampling_freq_hz / 100;
  return 0;
}

}  // namespace webrtc
