#include "webrtc/video_engine/engine/vie_channel_manager.h"

#include <thread>
#include <vector>

namespace webrtc {

ViEChannelRef::ViEChannelRef(std::shared_ptr<ViEChannel> channel) {
  if (!channel) return;
  std::unique_ptr<ViEKeepAlive::Scope> scope(new ViEKeepAlive::Scope(channel->KeepAlive()));
  if (!*scope) return;  // being deleted
  channel_ = std::move(channel);
  scope_ = std::move(scope);
}

void ViEChannelManager::Graveyard::Bury(ViEChannel* channel) {
  std::lock_guard<std::mutex> hold(lock);
  queue.push_back(channel);
  if (!thread.joinable()) thread = std::thread([this] { Run(); });
  changed.notify_all();
}

void ViEChannelManager::Graveyard::Gone() {
  std::lock_guard<std::mutex> hold(lock);
  --live;
  changed.notify_all();
}

void ViEChannelManager::Graveyard::Run() {
  std::unique_lock<std::mutex> hold(lock);
  for (;;) {
    changed.wait(hold, [this] { return stop || !queue.empty(); });
    if (queue.empty()) return;  // stopping
    ViEChannel* channel = queue.front();
    queue.pop_front();
    hold.unlock();
    delete channel;
    hold.lock();
    --live;
    changed.notify_all();
  }
}

ViEChannelManager::ViEChannelManager(int engine_id, ProcessThread& module_thread, Clock* clock)
    : engine_id_(engine_id), module_thread_(module_thread), clock_(clock) {}

ViEChannelManager::~ViEChannelManager() {
  DeleteAll();
  std::thread reaper;
  {
    std::lock_guard<std::mutex> hold(graveyard_->lock);
    graveyard_->stop = true;
    graveyard_->changed.notify_all();
    reaper = std::move(graveyard_->thread);
  }
  if (reaper.joinable()) reaper.join();
}

int ViEChannelManager::CreateChannel(int* channel_id, bool receive_only) {
  // No lock is held while the channel is made: its start registers modules
  // with the process thread, whose module calls may be creating channels.
  int id = -1;
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (int i = 0; i < kMaxChannels; ++i) {
      if (channels_.count(i) == 0 && reserved_ids_.count(i) == 0) {
        id = i;
        break;
      }
    }
    if (id < 0) return -1;
    reserved_ids_.insert(id);
  }
  unsigned cores = std::thread::hardware_concurrency();
  if (cores < 1) cores = 1;
  if (cores > 32) cores = 32;
  {
    std::lock_guard<std::mutex> hold(graveyard_->lock);
    ++graveyard_->live;
  }
  // The last reference may go on a thread that is inside a call into the
  // channel (its own, or another channel's): the channel is destroyed on
  // the graveyard's thread then, where no join or deregistration waits for
  // that thread.
  std::shared_ptr<Graveyard> graveyard = graveyard_;
  std::shared_ptr<ViEChannel> channel(new ViEChannel(engine_id_, id, cores, module_thread_, clock_),
                                      [graveyard](ViEChannel* gone) {
                                        if (ViEKeepAlive::InsideAScope()) {
                                          graveyard->Bury(gone);
                                          return;
                                        }
                                        delete gone;
                                        graveyard->Gone();
                                      });
  channel->BindKeepAlive(channel);
  const bool started = channel->Init();
  channel->receive_only = receive_only;
  std::lock_guard<std::mutex> lock(lock_);
  reserved_ids_.erase(id);
  if (!started) return -1;
  channels_[id] = channel;
  *channel_id = id;
  return 0;
}

int ViEChannelManager::DetachLocked(ViEChannel& channel) {
  const int capture_id = channel.connected_capture_id;
  if (capture_id < 0) return -1;
  channel.connected_capture_id = -1;
  ++channel.capture_claims;
  if (channel.capture_claim_registering) {
    // Its connect has yet to check its claim: it finds it gone and undoes
    // its own registration. Removed here, it could be the registration of a
    // later connect to the same device.
    channel.capture_claim_registering = false;
    return -1;
  }
  return capture_id;
}

void ViEChannelManager::Finish(const std::shared_ptr<ViEChannel>& channel,
                               const std::shared_ptr<ViECapturer>& device) {
  channel->Close();
  if (device) (void)device->DeregisterFrameCallback(&channel->Encoder());
}

int ViEChannelManager::DeleteChannel(int channel_id) {
  std::shared_ptr<ViEChannel> channel;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = channels_.find(channel_id);
    if (it == channels_.end()) return -1;
    channel = it->second;
    channels_.erase(it);
  }
  channel->Close();
  std::shared_ptr<ViECapturer> device;
  {
    // Held for flag work only (nothing under it waits), so it may be taken
    // from inside any callback.
    std::lock_guard<std::mutex> config(config_lock_);
    device = CaptureDevice(DetachLocked(*channel));
  }
  if (device) (void)device->DeregisterFrameCallback(&channel->Encoder());
  return 0;  // the channel goes with the last reference
}

std::shared_ptr<ViEChannel> ViEChannelManager::Find(int channel_id) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = channels_.find(channel_id);
  return it == channels_.end() ? nullptr : it->second;
}

ViEChannelRef ViEChannelManager::Channel(int channel_id) const { return ViEChannelRef(Find(channel_id)); }

std::shared_ptr<ViEChannel> ViEChannelManager::ChannelForJoin(int channel_id) const {
  std::shared_ptr<ViEChannel> channel = Find(channel_id);
  if (channel && channel->KeepAlive().Closed()) return nullptr;
  return channel;
}

int ViEChannelManager::AllocateCaptureDevice(int* capture_id, ViEExternalCapture** external) {
  // Made without a lock (it registers with the process thread).
  int id;
  {
    std::lock_guard<std::mutex> lock(lock_);
    id = next_capture_id_++;
  }
  std::shared_ptr<ViECapturer> device(ViECapturer::CreateViECapture(id, engine_id_, module_thread_));
  if (!device) return -1;
  std::lock_guard<std::mutex> lock(lock_);
  devices_[id] = device;
  *capture_id = id;
  *external = device.get();
  return 0;
}

int ViEChannelManager::ReleaseCaptureDevice(int capture_id) {
  std::shared_ptr<ViECapturer> device;
  std::vector<std::shared_ptr<ViEChannel>> connected;
  {
    std::lock_guard<std::mutex> config(config_lock_);
    std::vector<std::shared_ptr<ViEChannel>> channels;
    {
      std::lock_guard<std::mutex> lock(lock_);
      auto it = devices_.find(capture_id);
      if (it == devices_.end()) return -1;
      device = it->second;
      devices_.erase(it);
      for (auto& entry : channels_) channels.push_back(entry.second);
    }
    for (auto& channel : channels) {
      if (channel->connected_capture_id == capture_id && DetachLocked(*channel) == capture_id) {
        connected.push_back(channel);
      }
    }
  }
  for (auto& channel : connected) (void)device->DeregisterFrameCallback(&channel->Encoder());
  return 0;
}

std::shared_ptr<ViECapturer> ViEChannelManager::CaptureDevice(int capture_id) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = devices_.find(capture_id);
  return it == devices_.end() ? nullptr : it->second;
}

int ViEChannelManager::Connect(int capture_id, int channel_id) {
  std::shared_ptr<ViEChannel> channel = Find(channel_id);
  // Nothing here waits for another connect or disconnect of the channel
  // (one may come from inside a callback that a thread this one waits for
  // is inside): the claim is checked once the registration is made, and a
  // claim taken away meanwhile is undone by the connect that made it.
  // A refused connect touches nothing of the channel's hub: it is decided
  // before the send codec is read.
  std::weak_ptr<ViECapturer> claimed;
  uint64_t claim = 0;
  {
    std::lock_guard<std::mutex> config(config_lock_);
    std::shared_ptr<ViECapturer> device = CaptureDevice(capture_id);
    if (!device || !channel || Find(channel_id) != channel) return -1;
    if (channel->connected_capture_id >= 0) return -2;
    channel->connected_capture_id = capture_id;
    claim = ++channel->capture_claims;
    channel->capture_claim_registering = true;
    claimed = device;
  }
  // Read without the configuration lock: it waits for an encode of the
  // channel in progress (its coding module's send lock), and the thread
  // inside that encode may itself connect, disconnect or delete. Over that
  // wait the device is held by a weak reference only: a release meanwhile
  // stops its capture thread and destroys it on the releasing thread, and
  // never leaves this connect the last owner (which would destroy it here,
  // perhaps inside another channel's encode that the destruction waits for).
  VideoCodec codec;
  const bool have_codec = channel->Encoder().GetEncoder(&codec) == 0;
  std::shared_ptr<ViECapturer> device;
  {
    std::lock_guard<std::mutex> config(config_lock_);
    // The map's reference stands while the lock is held: the one taken here
    // is not the last.
    device = CaptureDevice(capture_id);
    const bool same = device && !device.owner_before(claimed) && !claimed.owner_before(device);
    if (!same) {
      // Released meanwhile: refused before anything is registered. The
      // release detached the claim; one that still stands is undone here.
      device.reset();
      if (channel->capture_claims == claim) {
        channel->connected_capture_id = -1;
        ++channel->capture_claims;
        channel->capture_claim_registering = false;
      }
      return -1;
    }
  }
  // A device that encodes by itself takes the hub's place as its encoder;
  // otherwise the hub encodes the device's raw frames.
  const bool device_encodes =
      have_codec && device->PreEncodeToViEEncoder(codec, channel->Encoder(), channel_id) == 0;
  const bool registered = device_encodes || device->RegisterFrameCallback(channel_id, &channel->Encoder()) == 0;
  {
    // The claim stands unless a disconnect, the channel's deletion or the
    // device's release detached it meanwhile (perhaps before this
    // registration, which it then left to this connect).
    std::lock_guard<std::mutex> config(config_lock_);
    const bool stands = channel->capture_claims == claim;
    if (stands) channel->capture_claim_registering = false;
    if (stands && registered && Find(channel_id) == channel && !channel->Closed() &&
        CaptureDevice(capture_id) == device) {
      return 0;
    }
    if (stands) {
      channel->connected_capture_id = -1;
      ++channel->capture_claims;
    }
  }
  if (registered) (void)device->DeregisterFrameCallback(&channel->Encoder());
  return -1;
}

int ViEChannelManager::Disconnect(int channel_id) {
  std::shared_ptr<ViEChannel> channel = Find(channel_id);
  std::shared_ptr<ViECapturer> device;
  {
    std::lock_guard<std::mutex> config(config_lock_);
    if (!channel || Find(channel_id) != channel) return -1;
    if (channel->connected_capture_id < 0) return -2;
    device = CaptureDevice(DetachLocked(*channel));
  }
  if (device) (void)device->DeregisterFrameCallback(&channel->Encoder());
  return 0;
}

void ViEChannelManager::DeleteAll() {
  std::map<int, std::shared_ptr<ViEChannel>> channels;
  std::map<int, std::shared_ptr<ViECapturer>> devices;
  std::vector<std::shared_ptr<ViECapturer>> attached;
  {
    std::lock_guard<std::mutex> config(config_lock_);
    {
      std::lock_guard<std::mutex> lock(lock_);
      channels.swap(channels_);
    }
    for (auto& entry : channels) attached.push_back(CaptureDevice(DetachLocked(*entry.second)));
    std::lock_guard<std::mutex> lock(lock_);
    devices.swap(devices_);
  }
  size_t i = 0;
  for (auto& entry : channels) Finish(entry.second, attached[i++]);
  channels.clear();
  // Channels still held by a call of an engine thread go when it returns.
  {
    std::unique_lock<std::mutex> hold(graveyard_->lock);
    graveyard_->changed.wait(hold, [this] { return graveyard_->live == 0; });
  }
  devices.clear();
}

}  // namespace webrtc
