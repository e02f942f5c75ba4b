// State every sub-API of one voice engine shares: the initialised flag and
// last error, the channels, and the two mixers. Owned by VoiceEngineImpl.
#ifndef WEBRTC_VOICE_ENGINE_SHARED_DATA_H_
#define WEBRTC_VOICE_ENGINE_SHARED_DATA_H_

#include "webrtc/voice_engine/channel_manager.h"
#include "webrtc/voice_engine/mixers.h"
#include "webrtc/voice_engine/statistics.h"

namespace webrtc {
namespace VOE {

class SharedData {
 public:
  SharedData() : channel_manager_(&statistics_), transmit_mixer_(&channel_manager_), output_mixer_(&channel_manager_) {}

  Statistics& statistics() { return statistics_; }
  ChannelManager& channel_manager() { return channel_manager_; }
  TransmitMixer& transmit_mixer() { return transmit_mixer_; }
  OutputMixer& output_mixer() { return output_mixer_; }

  // False, with error 8026 and "VOE NOT INITIALIZED", when not initialised.
  bool CheckInitialized();
  // The channel, or an invalid owner with error 8002 and
  // "<caller>: failed to locate channel#<id>" logged.
  ChannelOwner LocateChannel(int channel, const char* caller);
  // Both checks, then fn(channel)'s result while the channel is held.
  template <typename Fn>
  int CallOnChannel(int channel, const char* caller, Fn fn) {
    if (!CheckInitialized()) return -1;
    ChannelOwner owner = LocateChannel(channel, caller);
    return owner.IsValid() ? fn(*owner.channel()) : -1;
  }

 private:
  Statistics statistics_;
  ChannelManager channel_manager_;
  TransmitMixer transmit_mixer_;
  OutputMixer output_mixer_;
};

}  // namespace VOE
}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_SHARED_DATA_H_
