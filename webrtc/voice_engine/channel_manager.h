// The voice engine's channels, kept in an implicitly shared VKX::List: a
// caller's copy from GetAllChannels costs one reference and stays as it was
// when the manager changes. A ChannelOwner shares ownership of one channel:
// a caller that holds one keeps the channel alive even when another thread
// destroys it in the manager meanwhile. All operations are guarded by the
// manager's lock; any thread may call.
#ifndef WEBRTC_VOICE_ENGINE_CHANNEL_MANAGER_H_
#define WEBRTC_VOICE_ENGINE_CHANNEL_MANAGER_H_

#include <memory>

#include "common/threads/mutex.h"
#include "common/tools/list.h"
#include "webrtc/voice_engine/channel.h"

namespace webrtc {
namespace VOE {

class ChannelOwner {
 public:
  ChannelOwner() = default;
  explicit ChannelOwner(Channel* channel) : channel_(channel) {}  // takes ownership

  Channel* channel() const { return channel_.get(); }
  bool IsValid() const { return channel_ != nullptr; }
  bool operator==(const ChannelOwner& other) const { return channel_ == other.channel_; }

 private:
  std::shared_ptr<Channel> channel_;
};

class ChannelManager {
 public:
  // `statistics` must outlive the manager.
  explicit ChannelManager(const Statistics* statistics) : statistics_(statistics) {}

  ChannelOwner CreateChannel();
  // An invalid owner when there is no such channel.
  ChannelOwner GetChannel(int32_t channel_id);
  // Every channel in creation order.
  void GetAllChannels(VKX::List<ChannelOwner>* channels);
  void DestroyChannel(int32_t channel_id);
  void DestroyAllChannels();
  size_t NumOfChannels();

 private:
  const Statistics* statistics_;
  VKX::Mutex lock_;
  int32_t last_channel_id_ = -1;
  VKX::List<ChannelOwner> channels_;
};

}  // namespace VOE
}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_CHANNEL_MANAGER_H_
