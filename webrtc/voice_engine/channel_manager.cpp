/*
 * Keeps the list of channels and hands out shared owners of them under one lock. The lock protects
 * the list, not the channels: callers work on their owner or list copy after it is released.
 */
#include "webrtc/voice_engine/channel_manager.h"

namespace webrtc {
namespace VOE {

ChannelOwner ChannelManager::CreateChannel() {
  lock_.lock();
  // The counter starts at -1, so the first channel is 0. Ids are not reused after a channel is
  // destroyed.
  ChannelOwner owner(new Channel(++last_channel_id_, statistics_));
  channels_.append(owner);
  lock_.unlock();
  return owner;
}

ChannelOwner ChannelManager::GetChannel(int32_t channel_id) {
  lock_.lock();
  ChannelOwner found;
  for (const ChannelOwner& owner : channels_) {
    if (owner.channel()->ChannelId() == channel_id) found = owner;
  }
  lock_.unlock();
  return found;
}

void ChannelManager::GetAllChannels(VKX::List<ChannelOwner>* channels) {
  lock_.lock();
  *channels = channels_;
  lock_.unlock();
}

void ChannelManager::DestroyChannel(int32_t channel_id) {
  // Declared before the lock is taken and destroyed after it is released. An unknown id leaves it
  // empty and changes nothing.
  ChannelOwner removed;  // the channel ends outside the lock
  lock_.lock();
  for (VKX::ssize i = 0; i < channels_.size(); ++i) {
    if (channels_.at(i).channel()->ChannelId() == channel_id) {
      removed = channels_.takeAt(i);
      break;
    }
  }
  lock_.unlock();
}

void ChannelManager::DestroyAllChannels() {
  VKX::List<ChannelOwner> removed;
  lock_.lock();
  // The swap empties the list in one step, and the channels lose this reference only when the
  // local list goes, after the unlock.
  removed.swap(channels_);
  lock_.unlock();
}

size_t ChannelManager::NumOfChannels() {
  lock_.lock();
  const size_t n = static_cast<size_t>(channels_.size());
  lock_.unlock();
  return n;
}

}  // namespace VOE
}  // namespace webrtc
