/*
 * Drives engine start and stop, channel creation and deletion, and each channel's sending and
 * playout. Init sets the shared flag that creating, deleting, starting and stopping test first.
 * The start and stop calls share one path: CallOnChannel checks the flag, finds the channel and
 * returns the channel's own result.
 */
#include "webrtc/voice_engine/voe_base_impl.h"

#include "common/logging/message_logger.h"

namespace webrtc {

int VoEBaseImpl::Init() {
  VKX_LOGGER("kzpc_rte").debug("Init()");
  shared_->statistics().SetInitialized();
  return 0;
}

int VoEBaseImpl::Terminate() {
  VKX_LOGGER("kzpc_rte").debug("Terminate()");
  shared_->channel_manager().DestroyAllChannels();
  // Cleared after the channels are deleted; from here CheckInitialized fails until Init runs
  // again.
  shared_->statistics().SetUnInitialized();
  return 0;
}

int VoEBaseImpl::CreateChannel() {
  VKX_LOGGER("kzpc_rte").debug("CreateChannel()");
  if (!shared_->CheckInitialized()) return -1;
  return shared_->channel_manager().CreateChannel().channel()->ChannelId();
}

int VoEBaseImpl::DeleteChannel(int channel) {
  VKX_LOGGER("kzpc_rte").debug("DeleteChannel(channel=%d)", channel);
  if (!shared_->CheckInitialized()) return -1;
  // An unknown id ends here with -1. The owner is a temporary that is gone before DestroyChannel
  // runs, so this call holds no channel while deleting it.
  if (!shared_->LocateChannel(channel, "VoEBaseImpl::DeleteChannel").IsValid()) return -1;
  shared_->channel_manager().DestroyChannel(channel);
  return 0;
}

int VoEBaseImpl::StartSend(int channel) {
  VKX_LOGGER("kzpc_rte").debug("StartSend(channel=%d)", channel);
  return shared_->CallOnChannel(channel, "VoEBaseImpl::StartSend", [](VOE::Channel& c) { return c.StartSend(); });
}

int VoEBaseImpl::StopSend(int channel) {
  VKX_LOGGER("kzpc_rte").debug("StopSend(channel=%d)", channel);
  return shared_->CallOnChannel(channel, "VoEBaseImpl::StopSend", [](VOE::Channel& c) { return c.StopSend(); });
}

int VoEBaseImpl::StartPlayout(int channel) {
  VKX_LOGGER("kzpc_rte").debug("StartPlayout(channel=%d)", channel);
  return shared_->CallOnChannel(channel, "VoEBaseImpl::StartPlayout",
                                [](VOE::Channel& c) { return c.StartPlayout(); });
}

int VoEBaseImpl::StopPlayout(int channel) {
  VKX_LOGGER("kzpc_rte").debug("StopPlayout(channel=%d)", channel);
  return shared_->CallOnChannel(channel, "VoEBaseImpl::StopPlayout", [](VOE::Channel& c) { return c.StopPlayout(); });
}

}  // namespace webrtc
