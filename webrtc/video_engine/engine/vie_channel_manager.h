// The engine's channels and external capture devices, by id. Lookups hand
// out shared pointers so that a call in flight (an RTCP delivery, a setting)
// keeps its channel alive while DeleteChannel removes it from the map; the
// map lock is never held while a channel or device is called.
//
// Deleting a channel first takes its hub off the capture device that feeds
// it; releasing a device stops its capture thread before it goes.
#ifndef WEBRTC_VIDEO_ENGINE_ENGINE_VIE_CHANNEL_MANAGER_H_
#define WEBRTC_VIDEO_ENGINE_ENGINE_VIE_CHANNEL_MANAGER_H_

#include <map>
#include <memory>
#include <mutex>

#include "webrtc/modules/utility/process_thread.h"
#include "webrtc/video_engine/engine/vie_channel.h"
#include "webrtc/video_engine/include/vie_capture.h"
#include "webrtc/video_engine/vie_capturer.h"

namespace webrtc {

class ViEChannelManager {
 public:
  static constexpr int kMaxChannels = 32;
  static constexpr int kCaptureIdBase = 0x1001;

  ViEChannelManager(int engine_id, ProcessThread& module_thread, Clock* clock);
  ~ViEChannelManager();

  // -1 when the table is full or the hub fails to start.
  // `receive_only`: a channel that receives beside another (see ViEChannel).
  int CreateChannel(int* channel_id, bool receive_only = false);
  int DeleteChannel(int channel_id);
  std::shared_ptr<ViEChannel> Channel(int channel_id) const;

  int AllocateCaptureDevice(int* capture_id, ViEExternalCapture** external);
  int ReleaseCaptureDevice(int capture_id);
  std::shared_ptr<ViECapturer> CaptureDevice(int capture_id) const;
  // Connects the channel's hub to the device: -1 when either is missing,
  // -2 when the channel already has a device.
  int Connect(int capture_id, int channel_id);
  // -1 without channel, -2 when it has no device.
  int Disconnect(int channel_id);

  void DeleteAll();

 private:
  void DisconnectLocked(const std::shared_ptr<ViEChannel>& channel);

  const int engine_id_;
  ProcessThread& module_thread_;
  Clock* const clock_;
  mutable std::mutex lock_;
  std::mutex config_lock_;  // serialises create, delete, connect and release
  std::map<int, std::shared_ptr<ViEChannel>> channels_;
  std::map<int, std::shared_ptr<ViECapturer>> devices_;
  int next_capture_id_ = kCaptureIdBase;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_ENGINE_VIE_CHANNEL_MANAGER_H_
