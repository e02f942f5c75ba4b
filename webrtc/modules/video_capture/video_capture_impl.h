// The capture module of an external capture device: pictures pushed in by the
// screen capture are dropped down to the encoder's frame rate, their raw
// layout negotiated once with the encoder, then passed on as they are,
// reshaped cheaply (NV12 <-> NV21 in place, YV12 by plane pointers) or
// converted to I420 into the module's own frame, and handed to the data
// callback on the pushing thread.
//
// Threads: IncomingFrame* run on the pushing thread; the rate drop runs
// without a lock, everything after it under the callback lock, which is held
// while the data callback runs. Process runs on "ProcessThread" every 300 ms.
// Registration and switches may come from any thread.
//
// Lock order, one for every path:
//   data callback:     callback lock -> the data callback's locks
//   API and switches:  [the caller's locks ->] API lock -> callback lock
//   feedback reports:  none of the module's locks is held
// Process decides its reports under the callback lock and makes them after
// releasing it, holding no lock of the module. So a feedback callback (the
// engine capturer) may hold its own observer lock while it registers itself
// or switches the reports on and off, take that lock inside a report, and
// its observer may call into the module from inside a report.
// DeRegisterCaptureCallback waits for the reports in progress on other
// threads (not for its own thread's): once it returns the callback is not
// called again. Call it without holding a lock the feedback callback takes.
// Every field a setter writes under a lock is read under that lock (traces
// included) or is atomic.
//
// Ownership: reference counted (Create returns one reference; Release deletes
// at 0). The callbacks are not owned and must outlive their registration.
// `clock` must outlive the module.
#ifndef WEBRTC_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_IMPL_H_
#define WEBRTC_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_IMPL_H_

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/modules/interface/module.h"
#include "webrtc/modules/video_capture/video_capture_defines.h"
#include "webrtc/modules/video_processing/video_decimator.h"
#include "webrtc/system_wrappers/clock.h"

namespace webrtc {

class CriticalSectionWrapper;

enum VideoCaptureRotation { kCameraRotate0 = 0, kCameraRotate90 = 5, kCameraRotate180 = 10, kCameraRotate270 = 15 };

// The input side of an external capture device.
class VideoCaptureExternal {
 public:
  // `width` x `height` describe the source bytes; `capability` the raw type,
  // codec type, destination size and alignment. 1: dropped for the rate;
  // a negative decimator result; else 0 (delivered or silently not) or -1.
  virtual int32_t IncomingFrame(uint8_t* data, int32_t length, int32_t width, int32_t height,
                                const VideoCaptureCapability& capability, int64_t capture_time = 0) = 0;
  // Separate I420 planes, copied into the module's own I420 frame and
  // delivered: no rate drop, no colour-format negotiation. -1 when the planes
  // cannot be copied, else the delivery's result.
  virtual int32_t IncomingFrameI420(const VideoFrameI420& video_frame, int64_t capture_time = 0) = 0;
  // The rate drop for a picture arriving now, asked before the source
  // captures it: false, dropped (recorded as an arrival like any other);
  // true, the next IncomingFrame takes its picture without deciding again
  // (an IncomingFrameI420 in between uses the answer up). Pushing thread only.
  virtual bool WantsFrame() = 0;

 protected:
  virtual ~VideoCaptureExternal() = default;
};

namespace videocapturemodule {

class VideoCaptureImpl : public Module, public VideoCaptureExternal {
 public:
  // New external module holding one reference; `external` is set to its
  // input interface.
  static VideoCaptureImpl* Create(int32_t id, VideoCaptureExternal*& external,
                                  Clock* clock = Clock::GetRealTimeClock());

  int32_t AddRef();
  int32_t Release();  // deletes the module when the count reaches 0

  int32_t ChangeUniqueId(const int32_t id) override;
  const char* CurrentDeviceName() const;

  int32_t RegisterCaptureDataCallback(VideoCaptureDataCallback& data_callback);
  int32_t DeRegisterCaptureDataCallback();
  int32_t RegisterCaptureCallback(VideoCaptureFeedBack& callback);
  int32_t DeRegisterCaptureCallback();

  int32_t SetCaptureDelay(int32_t delay_ms);
  int32_t CaptureDelay();
  int32_t SetCaptureRotation(VideoCaptureRotation rotation);
  int32_t EnableFrameRateCallback(bool enable);
  int32_t EnableNoPictureAlarm(bool enable);

  // An external device is never started: StartCapture records the capability
  // and fails, CaptureStarted is false. `opaque` is the starter's, for a
  // device that needs one (a platform surface, say); not owned.
  virtual int32_t StartCapture(const VideoCaptureCapability& capability, void* opaque = nullptr);
  virtual int32_t StopCapture();
  virtual bool CaptureStarted();
  virtual int32_t CaptureSettings(VideoCaptureCapability& settings);
  // The device's own encoder for `codec`, or null: the external device does
  // not encode.
  virtual VideoCaptureEncodeInterface* GetEncodeInterface(const VideoCodec& codec) { return nullptr; }

  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  int32_t IncomingFrame(uint8_t* data, int32_t length, int32_t width, int32_t height,
                        const VideoCaptureCapability& capability, int64_t capture_time = 0) override;
  int32_t IncomingFrameI420(const VideoFrameI420& video_frame, int64_t capture_time = 0) override;
  bool WantsFrame() override;

  bool NegotiatedForTesting() const;
  RawVideoType PreferredRawTypeForTesting() const;

 protected:
  VideoCaptureImpl(int32_t id, Clock* clock);
  ~VideoCaptureImpl() override;

 private:
  int32_t DeliverCapturedFrame(IRawVideoFrame& capture_frame, int64_t capture_time);
  // Step 1 of IncomingFrame: 1 dropped for the rate, a negative decimator
  // result, 0 kept. A decision taken by WantsFrame is used up instead.
  int32_t RateDrop();
  int32_t HandleIncomingI420Frame(const uint8_t* data, int32_t length, int32_t width, int32_t height,
                                  const VideoCaptureCapability& capability, int64_t capture_time);
  // Wraps the caller's NV buffer; with `exchange_pairs` its chroma pairs are
  // exchanged in place (NV12 <-> NV21) before it is delivered.
  int32_t HandleIncomingNV21Frame(uint8_t* data, int32_t length, int32_t width, int32_t height,
                                  const VideoCaptureCapability& capability, int64_t capture_time,
                                  bool exchange_pairs);
  int32_t HandleIncomingYV12Frame(const uint8_t* data, int32_t length, int32_t width, int32_t height,
                                  bool exchange_chroma, int64_t capture_time);
  int32_t HandleEncodedFrame(const uint8_t* data, int32_t length, const VideoCaptureCapability& capability,
                             int64_t capture_time);
  void UpdateFrameCount();
  uint32_t CalculateFrameRate(int64_t now_ms);

  static constexpr int kFrameRateCountHistorySize = 90;
  static constexpr int kProcessIntervalMs = 300;
  static constexpr int kFrameRateCallbackIntervalMs = 1000;

  std::atomic<int32_t> id_;  // ChangeUniqueId may come from any thread
  Clock* const clock_;
  std::atomic<int32_t> ref_count_{0};
  char* device_unique_id_ = nullptr;
  CriticalSectionWrapper* const api_cs_;
  CriticalSectionWrapper* const callback_cs_;
  // The threads making a report to the feedback callback (begun under
  // callback_cs_), so that DeRegisterCaptureCallback can wait for them.
  std::mutex reports_mutex_;
  std::condition_variable report_ended_;
  std::vector<std::thread::id> reporting_threads_;
  // Under callback_cs_: the delay last reported to the data callback, and
  // the one set.
  int32_t capture_delay_ = 0;
  int32_t set_capture_delay_ = 0;
  VideoCaptureCapability requested_capability_;
  int64_t last_process_time_ms_;
  int64_t last_frame_rate_callback_time_ms_;
  bool frame_rate_callback_ = false;
  bool no_picture_alarm_callback_ = false;
  VideoCaptureAlarm capture_alarm_ = Cleared;
  std::atomic<VideoCaptureDataCallback*> data_callback_{nullptr};
  VideoCaptureFeedBack* capture_callback_ = nullptr;
  int64_t incoming_frame_times_ms_[kFrameRateCountHistorySize] = {};
  VideoCaptureRotation rotate_frame_ = kCameraRotate0;
  I420VideoFrame capture_frame_;
  VideoFrame encoded_frame_;
  int64_t last_encoded_capture_time_ms_ = 0;

  // Negotiation with the encoder: answered once, then fixed.
  RawVideoType prefer_raw_type_ = kVideoNV21;
  bool negotiated_ = false;
  bool source_accepted_ = false;
  int64_t last_capture_time_ms_;
  std::unique_ptr<VPMVideoDecimator> decimator_;
  bool frame_granted_ = false;  // WantsFrame said keep; the next picture uses it
};

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_IMPL_H_
