#include "webrtc/video_engine/engine/vie_channel_manager.h"

#include <thread>
#include <vector>

namespace webrtc {

ViEChannelManager::ViEChannelManager(int engine_id, ProcessThread& module_thread, Clock* clock)
    : engine_id_(engine_id), module_thread_(module_thread), clock_(clock) {}

ViEChannelManager::~ViEChannelManager() { DeleteAll(); }

int ViEChannelManager::CreateChannel(int* channel_id, bool receive_only) {
  std::lock_guard<std::mutex> config(config_lock_);
  int id = -1;
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (int i = 0; i < kMaxChannels; ++i) {
      if (channels_.count(i) == 0) {
        id = i;
        break;
      }
    }
  }
  if (id < 0) return -1;
  unsigned cores = std::thread::hardware_concurrency();
  if (cores < 1) cores = 1;
  if (cores > 32) cores = 32;
  auto channel = std::make_shared<ViEChannel>(engine_id_, id, cores, module_thread_, clock_);
  if (!channel->Init()) return -1;
  channel->receive_only = receive_only;
  std::lock_guard<std::mutex> lock(lock_);
  channels_[id] = channel;
  *channel_id = id;
  return 0;
}

void ViEChannelManager::DisconnectLocked(const std::shared_ptr<ViEChannel>& channel) {
  const int capture_id = channel->connected_capture_id.exchange(-1);
  if (capture_id < 0) return;
  std::shared_ptr<ViECapturer> device = CaptureDevice(capture_id);
  if (device) device->DeregisterFrameCallback(&channel->Encoder());
}

int ViEChannelManager::DeleteChannel(int channel_id) {
  std::lock_guard<std::mutex> config(config_lock_);
  std::shared_ptr<ViEChannel> channel;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = channels_.find(channel_id);
    if (it == channels_.end()) return -1;
    channel = it->second;
    channels_.erase(it);
  }
  DisconnectLocked(channel);
  return 0;  // the channel goes with the last reference
}

std::shared_ptr<ViEChannel> ViEChannelManager::Channel(int channel_id) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = channels_.find(channel_id);
  return it == channels_.end() ? nullptr : it->second;
}

int ViEChannelManager::AllocateCaptureDevice(int* capture_id, ViEExternalCapture** external) {
  std::lock_guard<std::mutex> config(config_lock_);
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
  std::lock_guard<std::mutex> config(config_lock_);
  std::shared_ptr<ViECapturer> device;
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
    if (channel->connected_capture_id.compare_exchange_strong(expected, -1)) {
      device->DeregisterFrameCallback(&channel->Encoder());
    }
  }
  return 0;
}

std::shared_ptr<ViECapturer> ViEChannelManager::CaptureDevice(int capture_id) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = devices_.find(capture_id);
  return it == devices_.end() ? nullptr : it->second;
}

int ViEChannelManager::Connect(int capture_id, int channel_id) {
  std::lock_guard<std::mutex> config(config_lock_);
  std::shared_ptr<ViECapturer> device = CaptureDevice(capture_id);
  std::shared_ptr<ViEChannel> channel = Channel(channel_id);
  if (!device || !channel) return -1;
  if (channel->connected_capture_id.load() >= 0) return -2;
  // A device that encodes by itself takes the hub's place as its encoder;
  // otherwise the hub encodes the device's raw frames.
  VideoCodec codec;
  const bool device_encodes = channel->Encoder().GetEncoder(&codec) == 0 &&
                              device->PreEncodeToViEEncoder(codec, channel->Encoder(), channel_id) == 0;
  if (!device_encodes && device->RegisterFrameCallback(channel_id, &channel->Encoder()) != 0) return -1;
  channel->connected_capture_id = capture_id;
  return 0;
}

int ViEChannelManager::Disconnect(int channel_id) {
  std::lock_guard<std::mutex> config(config_lock_);
  std::shared_ptr<ViEChannel> channel = Channel(channel_id);
  if (!channel) return -1;
  if (channel->connected_capture_id.load() < 0) return -2;
  DisconnectLocked(channel);
  return 0;
}

void ViEChannelManager::DeleteAll() {
  std::map<int, std::shared_ptr<ViEChannel>> channels;
  std::map<int, std::shared_ptr<ViECapturer>> devices;
  {
    std::lock_guard<std::mutex> config(config_lock_);
    for (auto& entry : channels_) DisconnectLocked(entry.second);
    std::lock_guard<std::mutex> lock(lock_);
    channels.swap(channels_);
    devices.swap(devices_);
  }
  channels.clear();
  devices.clear();
}

}  // namespace webrtc
