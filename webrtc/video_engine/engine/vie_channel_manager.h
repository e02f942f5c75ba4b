// The engine's channels and external capture devices, by id. Channel lookups
// hand out a ViEChannelRef, which keeps the channel alive over the API call
// (a shared reference and a scope of the channel's keep-alive, see
// vie_channel.h); the map lock is never held while a channel or device is
// called.
//
// DeleteChannel may come from any thread, also from inside a callback of the
// channel itself or of another channel (an observer, a transport, on any
// engine thread): it takes the channel out of the map, closes it (no call
// into it starts any more; from outside the engine's calls, calls of other
// threads are waited for, unless that would close a cycle of waits) and
// takes its hub off the capture device. The channel is destroyed with its
// last reference, by whichever thread lets it go last: the deleting thread,
// or another that still holds it (a call into the channel, a connect, a
// disconnect, a release of its device); on the engine's clean-up thread
// when that thread is inside a call into a channel. DeleteAll waits until
// every channel is destroyed.
// Releasing a device stops its capture thread before it goes.
#ifndef WEBRTC_VIDEO_ENGINE_ENGINE_VIE_CHANNEL_MANAGER_H_
#define WEBRTC_VIDEO_ENGINE_ENGINE_VIE_CHANNEL_MANAGER_H_

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "webrtc/modules/utility/process_thread.h"
#include "webrtc/video_engine/engine/vie_channel.h"
#include "webrtc/video_engine/include/vie_capture.h"
#include "webrtc/video_engine/vie_capturer.h"

namespace webrtc {

// A channel as an API call holds it (null when there is none, or it is
// being deleted).
class ViEChannelRef {
 public:
  ViEChannelRef() = default;
  explicit ViEChannelRef(std::shared_ptr<ViEChannel> channel);
  ViEChannel* operator->() const { return channel_.get(); }
  ViEChannel& operator*() const { return *channel_; }
  explicit operator bool() const { return channel_ != nullptr; }

 private:
  std::shared_ptr<ViEChannel> channel_;
  std::unique_ptr<ViEKeepAlive::Scope> scope_;  // closes before channel_ goes
};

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
  ViEChannelRef Channel(int channel_id) const;
  // The channel without a scope, for the calls that join one of its threads
  // (StartReceive, StopReceive, the simulator's switch): a scope held over a
  // join would make a deletion from inside the joined thread's call wait for
  // the joining one. Null when there is none or it is being deleted.
  std::shared_ptr<ViEChannel> ChannelForJoin(int channel_id) const;

  int AllocateCaptureDevice(int* capture_id, ViEExternalCapture** external);
  int ReleaseCaptureDevice(int capture_id);
  std::shared_ptr<ViECapturer> CaptureDevice(int capture_id) const;
  // Connects the channel's hub to the device: -1 when either is missing, or
  // when the channel is deleted, the device released or the channel
  // disconnected while this runs (its registration is then undone), -2 when
  // the channel already has a device. Holds the device by a weak reference
  // while it waits for the channel's encode: it becomes the device's last
  // owner only when the release comes while it registers.
  int Connect(int capture_id, int channel_id);
  // -1 without channel, -2 when it has no device.
  // Neither waits for another connect or disconnect; once both have
  // returned the device's registration and the channel agree.
  int Disconnect(int channel_id);

  // Deletes every channel and device and waits until every channel is
  // destroyed (not from inside a call into a channel).
  void DeleteAll();

 private:
  // Channels whose last reference went inside a call of the engine are
  // destroyed here, on a thread of its own started when first needed.
  struct Graveyard {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<ViEChannel*> queue;
    int live = 0;  // channels made and not yet destroyed
    bool stop = false;
    std::thread thread;
    void Bury(ViEChannel* channel);
    void Gone();
    void Run();
  };

  std::shared_ptr<ViEChannel> Find(int channel_id) const;
  // Under the configuration lock: takes the channel off its capture device.
  // The device's id when the caller is to remove the channel's registration
  // there, else -1 (none, or its connect is still to check its claim).
  static int DetachLocked(ViEChannel& channel);
  // Close, then off the device (without the configuration lock).
  static void Finish(const std::shared_ptr<ViEChannel>& channel, const std::shared_ptr<ViECapturer>& device);

  const int engine_id_;
  ProcessThread& module_thread_;
  Clock* const clock_;
  mutable std::mutex lock_;
  // Serialises the claims and detaches of connect, disconnect, release and
  // deletion (held for map and flag work only, never while a channel or
  // device is called or waited for; taken before lock_).
  std::mutex config_lock_;
  std::set<int> reserved_ids_;  // under lock_: channels being made
  std::map<int, std::shared_ptr<ViEChannel>> channels_;
  std::map<int, std::shared_ptr<ViECapturer>> devices_;
  int next_capture_id_ = kCaptureIdBase;
  std::shared_ptr<Graveyard> graveyard_ = std::make_shared<Graveyard>();
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_ENGINE_VIE_CHANNEL_MANAGER_H_
