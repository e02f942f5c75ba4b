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

std::shared_ptr<ViECapturer> ViEChannelManager::DetachLocked(const std::shared_ptr<ViEChannel>& channel) {
  const int capture_id = channel->connected_capture_id.exchange(-1);
  if (capture_id < 0) return nullptr;
  return CaptureDevice(capture_id);
}

void ViEChannelManager::Finish(const std::shared_ptr<ViEChannel>& channel,
                               const std::shared_ptr<ViECapturer>& device) {
  channel->Close();
  if (device) (void)device->DeregisterFrameCallback(&channel->Encoder());
}

int ViEChannelManager::DeleteChannel(int channel_id) {
  std::shared_ptr<ViEChannel> channel;
  {
    // Without the configuration lock: a thread inside an encode of this
    // channel holds its coding module's lock, which Connect takes.
    std::lock_guard<std::mutex> lock(lock_);
    auto it = channels_.find(channel_id);
    if (it == channels_.end()) return -1;
    channel = it->second;
    channels_.erase(it);
  }
  // Closed first: a Connect running meanwhile sees it and undoes itself.
  channel->Close();
  std::shared_ptr<ViECapturer> device = DetachLocked(channel);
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
      int expected = capture_id;
      if (channel->connected_capture_id.compare_exchange_strong(expected, -1)) connected.push_back(channel);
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

ViEChannelManager::CaptureChange::CaptureChange(ViEChannelManager& manager, std::shared_ptr<ViEChannel> channel)
    : manager_(manager), channel_(std::move(channel)) {
  if (!channel_) return;
  for (;;) {
    {
      std::lock_guard<std::mutex> config(manager_.config_lock_);
      // Never waits for itself (nothing inside a change calls back in).
      if (channel_->capture_change_thread == std::this_thread::get_id()) return;
      if (!channel_->capture_change_running) {
        channel_->capture_change_running = true;
        channel_->capture_change_thread = std::this_thread::get_id();
        channel_->capture_change.Begin();
        running_ = true;
        return;
      }
    }
    // The running one waits for a delivery this thread is inside (it is
    // past its last change then, deregistering): this one goes on beside it.
    if (!channel_->capture_change.WaitForOtherThreads()) return;
  }
}

ViEChannelManager::CaptureChange::~CaptureChange() {
  if (!running_) return;
  {
    std::lock_guard<std::mutex> config(manager_.config_lock_);
    channel_->capture_change_running = false;
    channel_->capture_change_thread = std::thread::id();
  }
  channel_->capture_change.End();
}

int ViEChannelManager::Connect(int capture_id, int channel_id) {
  std::shared_ptr<ViEChannel> channel = Find(channel_id);
  // Read before the turn below and without the configuration lock: a
  // thread inside the channel's encode holds its coding module's lock, and
  // may itself connect or disconnect the channel or delete one.
  VideoCodec codec;
  const bool have_codec = channel && channel->Encoder().GetEncoder(&codec) == 0;
  // One connect or disconnect of a channel at a time, from its claim to its
  // registration's check: a disconnect between them would take a claim
  // whose registration was still to come.
  CaptureChange change(*this, channel);
  std::shared_ptr<ViECapturer> device;
  {
    std::lock_guard<std::mutex> config(config_lock_);
    device = CaptureDevice(capture_id);
    if (!device || !channel || Find(channel_id) != channel) return -1;
    int none = -1;
    if (!channel->connected_capture_id.compare_exchange_strong(none, capture_id)) return -2;
  }
  // A device that encodes by itself takes the hub's place as its encoder;
  // otherwise the hub encodes the device's raw frames.
  const bool device_encodes =
      have_codec && device->PreEncodeToViEEncoder(codec, channel->Encoder(), channel_id) == 0;
  if (!device_encodes && device->RegisterFrameCallback(channel_id, &channel->Encoder()) != 0) {
    int connected = capture_id;
    channel->connected_capture_id.compare_exchange_strong(connected, -1);
    return -1;
  }
  {
    // The claim still stands unless the channel was deleted or the device
    // released meanwhile; their detaching may have come before this
    // registration.
    std::lock_guard<std::mutex> config(config_lock_);
    if (!channel->Closed() && channel->connected_capture_id.load() == capture_id &&
        CaptureDevice(capture_id) == device) {
      return 0;
    }
    int connected = capture_id;
    channel->connected_capture_id.compare_exchange_strong(connected, -1);
  }
  (void)device->DeregisterFrameCallback(&channel->Encoder());
  return -1;
}

int ViEChannelManager::Disconnect(int channel_id) {
  std::shared_ptr<ViEChannel> channel = Find(channel_id);
  CaptureChange change(*this, channel);
  std::shared_ptr<ViECapturer> device;
  {
    std::lock_guard<std::mutex> config(config_lock_);
    if (!channel || Find(channel_id) != channel) return -1;
    if (channel->connected_capture_id.load() < 0) return -2;
    device = DetachLocked(channel);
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
    for (auto& entry : channels) attached.push_back(DetachLocked(entry.second));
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
