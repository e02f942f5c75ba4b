#include "webrtc/voice_engine/voe_volume_control_impl.h"

#include "common/logging/message_logger.h"

namespace webrtc {

int VoEVolumeControlImpl::GetSpeechInputLevel(unsigned int& level) {
  VKX_LOGGER("kzpc_rte").verbose("GetSpeechInputLevel()");
  if (!shared_->CheckInitialized()) return -1;
  level = shared_->transmit_mixer().AudioLevel();
  return 0;
}

int VoEVolumeControlImpl::GetSpeechOutputLevel(int channel, unsigned int& level) {
  VKX_LOGGER("kzpc_rte").verbose("GetSpeechOutputLevel(channel=%d)", channel);
  if (channel == -1) {
    if (!shared_->CheckInitialized()) return -1;
    level = shared_->output_mixer().GetSpeechOutputLevel();
    return 0;
  }
  return shared_->CallOnChannel(channel, "VoEVolumeControlImpl::GetSpeechOutputLevel", [&](VOE::Channel& c) {
    level = c.GetSpeechOutputLevel();
    return 0;
  });
}

}  // namespace webrtc
