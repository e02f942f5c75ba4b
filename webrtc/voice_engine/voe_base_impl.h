// Engine life and channel states. Every call logs itself; calls other than
// Init need an initialised engine (else -1 and error 8026) and a known
// channel (else -1 and error 8002). Any thread.
#ifndef WEBRTC_VOICE_ENGINE_VOE_BASE_IMPL_H_
#define WEBRTC_VOICE_ENGINE_VOE_BASE_IMPL_H_

#include "webrtc/voice_engine/shared_data.h"

namespace webrtc {

class VoEBaseImpl {
 public:
  explicit VoEBaseImpl(VOE::SharedData* shared) : shared_(shared) {}  // `shared` outlives this

  int Init();
  int Terminate();  // deletes every channel
  int CreateChannel();  // the new channel's id, or -1
  int DeleteChannel(int channel);
  int StartSend(int channel);
  int StopSend(int channel);
  int StartPlayout(int channel);
  int StopPlayout(int channel);
  int LastError() { return shared_->statistics().LastError(); }

 private:
  VOE::SharedData* shared_;
};

}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_VOE_BASE_IMPL_H_
