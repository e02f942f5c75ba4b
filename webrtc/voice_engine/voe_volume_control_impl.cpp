/*
 * Reports speech levels: the input's from the transmit mixer, the mixed output's from the output
 * mixer and a single channel's from the channel itself. Outputs are written after the checks pass,
 * so a call that fails them leaves the caller's variables and list untouched.
 */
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
  // -1 stands for the mix, so it must branch off before CallOnChannel, which would look it up as a
  // channel id.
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

int VoEVolumeControlImpl::GetSpeechInputAndOutputLevel(unsigned int& input_level, unsigned int& output_level) {
  VKX_LOGGER("kzpc_rte").verbose("GetSpeechInputAndOutputLevel(inputLevel=?, outputLevel=?)");
  if (!shared_->CheckInitialized()) return -1;
  input_level = shared_->transmit_mixer().AudioLevel();
  output_level = shared_->output_mixer().GetSpeechOutputLevel();
  return 0;
}

int VoEVolumeControlImpl::GetSpeechInputAndOutputLevel(unsigned int& input_level,
                                                       std::vector<OutputLevelInfo>& output_levels) {
  VKX_LOGGER("kzpc_rte").verbose("GetSpeechInputAndOutputLevel(inputLevel=?, outputChAndLevels=?)");
  if (!shared_->CheckInitialized()) return -1;
  input_level = shared_->transmit_mixer().AudioLevel();
  // An upper estimate, since channels that are not playing are skipped below.
  output_levels.reserve(output_levels.size() + shared_->channel_manager().NumOfChannels());
  // The owners stay in this list for the whole loop; the raw pointers taken from them below rely
  // on that.
  VKX::List<VOE::ChannelOwner> channels;
  shared_->channel_manager().GetAllChannels(&channels);
  for (VKX::ssize i = 0; i < channels.size(); ++i) {
    VOE::Channel* channel = channels.at(i).channel();
    if (!channel->Playing()) continue;
    output_levels.push_back({channel->ChannelId(), channel->GetRemoteSSRC(), channel->GetSpeechOutputLevel()});
  }
  return 0;
}

}  // namespace webrtc
