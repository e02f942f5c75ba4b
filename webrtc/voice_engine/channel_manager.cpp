#include "webrtc/voice_engine/channel_manager.h"

#include <algorithm>

namespace webrtc {
namespace VOE {

ChannelOwner ChannelManager::CreateChannel() {
  lock_.lock();
  ChannelOwner owner(new Channel(++last_channel_id_, statistics_));
  channels_.push_back(owner);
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
  channels->clear();
  channels->reserve(static_cast<VKX::ssize>(channels_.size()));
  for (const ChannelOwner& owner : channels_) channels->append(owner);
  lock_.unlock();
}

void ChannelManager::DestroyChannel(int32_t channel_id) {
  ChannelOwner removed;  // the channel ends outside the lock
  lock_.lock();
  auto it = std::find_if(channels_.begin(), channels_.end(),
                         [&](const ChannelOwner& owner) { return owner.channel()->ChannelId() == channel_id; });
  if (it != channels_.end()) {
    removed = *it;
    channels_.erase(it);
  }
  lock_.unlock();
}

void ChannelManager::DestroyAllChannels() {
  std::vector<ChannelOwner> removed;
  lock_.lock();
  removed.swap(channels_);
  lock_.unlock();
}

size_t ChannelManager::NumOfChannels() {
  lock_.lock();
  const size_t n = channels_.size();
  lock_.unlock();
  return n;
}

}  // namespace VOE
}  // namespace webrtc
