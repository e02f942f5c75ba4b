// The engine capturer of an external capture device, and the device's
// ViEExternalCapture entry. Pictures pushed in by the screen capture go
// through the capture module (rate drop, colour format, conversion) and come
// back here on the pushing thread, are copied into one of
// eight pooled frames and queued; "ViECaptureThread" takes one queued frame
// per pass and hands it through the frame provider to the consumers (the
// encoder hub encodes it on that thread).
//
// Because a delivery runs under the list lock, which the copy into the pool
// also takes, the pushing thread waits while a frame is being encoded: the
// encoder paces the capture. When seven frames are pending, a new frame is
// dropped and counted.
//
// Threads: the pushing thread (IncomingFrame*), "ViECaptureThread" (passes,
// delivery), "ProcessThread" (capture module reports, observer); control
// operations from any thread. Locks: thread lock, pool lock and list lock are
// never nested on the pushing thread; the capability lock (requested
// capability, capture-init flag) is taken alone; order on the delivery path:
// list lock, provider lock, consumer locks. The processing lock (deflickering
// and brightness steps, their module and statistics, the effect filter
// pointer) is held by a delivery, inside the list lock, for those steps, and
// released before the filter is called and the frame goes to the provider;
// the switches take it alone. So a step switched off while frames flow is
// undone only between frames. Capture observer: RegisterObserver and
// DeRegisterObserver hold the observer lock while they switch the capture
// module's reports (observer lock, then the module's API and callback
// locks); the module makes its reports holding only its feedback lock
// (feedback lock, then the observer lock in OnCaptureFrameRate and
// OnNoPictureAlarm, released before the observer is called). The destructor
// takes the module off "ProcessThread" before it removes itself as the
// module's feedback callback.
//
// Effect filter and capture observer are called without a lock of ours:
// RegisterEffectFilter(nullptr) and DeRegisterObserver wait for the calls of
// the old one on other threads, so once they return it is not being called
// and will not be. They wait for no call of their own thread, nor, from
// inside any observer's call, for a thread that is itself deregistering from
// inside a call, of this capturer or another engine object
// (ViEObserverCalls).
//
// Ownership: owns its capture module reference, pool, locks and thread.
// `module_thread`, `clock`, observer and effect filter must outlive it.
#ifndef WEBRTC_VIDEO_ENGINE_VIE_CAPTURER_H_
#define WEBRTC_VIDEO_ENGINE_VIE_CAPTURER_H_

#include <atomic>
#include <memory>

#include "webrtc/modules/utility/process_thread.h"
#include "webrtc/modules/video_capture/video_capture_impl.h"
#include "webrtc/modules/video_coding/codecs/interface/video_codec_interface.h"
#include "webrtc/modules/video_coding/main/video_coding_defines.h"
#include "webrtc/modules/video_coding/vcm/video_coding.h"
#include "webrtc/modules/video_processing/video_processing.h"
#include "webrtc/video_engine/include/vie_capture.h"
#include "webrtc/video_engine/raw_video_frame_list.h"
#include "webrtc/video_engine/vie_frame_provider_base.h"
#include "webrtc/video_engine/vie_observer_calls.h"

namespace webrtc {

class ConditionVariableWrapper;
class ThreadWrapper;

// A frame consumer that can take an outside encoder in place of its own: the
// channel's encoder hub, as the encoder-capture path sees it.
class ViEEncodingFrameCallback : public ViEFrameCallback {
 public:
  // `internal_source`: the encoder makes pictures of its own accord (a
  // key-frame request reaches it at once, not with the next frame).
  virtual int32_t RegisterExternalEncoder(VideoEncoder* encoder, uint8_t pl_type, bool internal_source) = 0;
  virtual int32_t DeRegisterExternalEncoder(uint8_t pl_type) = 0;
  virtual int32_t SetEncoder(const VideoCodec& video_codec) = 0;
};

// Encoder-capture path: a capture device that encodes by itself stands in for
// the channel's encoder. PreEncodeToViEEncoder makes the capturer the hub's
// outside encoder (the hub then gets no raw frames); the coding module drives
// the device's encoder through the capturer's VideoEncoder operations, and
// the device's coded pictures go at once, on the pushing thread, to the
// encode-complete callback and, decoded locally, to the frame consumers.
// The external device has no encoding interface: PreEncodeToViEEncoder
// fails and the encoder operations answer "uninitialised".
class ViECapturer : public ViEFrameProviderBase,
                    public ViEExternalCapture,
                    public VCMReceiveCallback,
                    public VideoCaptureDataCallback,
                    public VideoCaptureFeedBack,
                    public VideoEncoder {
 public:
  // External device: a new external capture module. Null on failure.
  static ViECapturer* CreateViECapture(int capture_id, int engine_id, ProcessThread& module_thread,
                                       Clock* clock = Clock::GetRealTimeClock());
  // With an existing module (a reference is added).
  static ViECapturer* CreateViECapture(int capture_id, int engine_id,
                                       videocapturemodule::VideoCaptureImpl* capture_module,
                                       ProcessThread& module_thread);
  ~ViECapturer() override;

  // ViEExternalCapture, pushing thread. The capture module's result, or -1
  // without an external input.
  int IncomingFrame(unsigned char* video_frame, unsigned int video_frame_length, uint16_t width, uint16_t height,
                    RawVideoType video_type, unsigned long long capture_time = 0) override;
  int IncomingFrameI420(const ViEVideoFrameI420& video_frame, unsigned long long capture_time = 0) override;
  // The capture module's frame-rate rule for a picture arriving now (true
  // without an external input: nothing to decide there).
  bool WantsFrame() override;

  // The capture source announces its picture format (and restarts the thread).
  int OnCaptureInit(uint16_t width, uint16_t height, RawVideoType type, int32_t align_width,
                    int32_t align_height) override;
  // Drops the queued frames and stops the capture thread.
  int OnStopCapture() override;

  // `capture_capability` becomes the requested capability; the module is
  // started with it when width, height and frame rate are all set, else with
  // the consumers' best format.
  int32_t Start(const CaptureCapability& capture_capability, void* opaque = nullptr);
  int32_t Stop();
  bool Started();

  // Encoder side of an encoding capture device: I420 and YV12 accepted,
  // I420 preferred.
  bool NegotiateColorFormat(RawVideoType offered, RawVideoType& preferred, bool& answered) override;
  // 0 when the capture module encodes `codec` itself and the hub took the
  // capturer as its encoder for codec.plType; -1 when the module has no
  // encoding interface, the hub refused, or another hub already uses it.
  int32_t PreEncodeToViEEncoder(const VideoCodec& codec, ViEEncodingFrameCallback& vie_encoder,
                                int32_t vie_encoder_id);
  // The hub of the encoder-capture path counts as a registered consumer;
  // deregistering it ends the path (the hub drops the outside encoder).
  int DeregisterFrameCallback(const ViEFrameCallback* callback) override;
  bool IsFrameCallbackRegistered(const ViEFrameCallback* callback) override;
  // VideoEncoder of the encoder-capture path (-7 without an encoding device;
  // the callback is kept either way). InitEncode also sets up the local
  // decoder; Release turns the device back to raw pictures and the hub back
  // into a raw-frame consumer.
  int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores, uint32_t max_payload_size) override;
  int32_t Encode(const IRawVideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                 const std::vector<VideoFrameType>* frame_types) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t SetChannelParameters(uint32_t packet_loss, int rtt) override;
  int32_t SetRates(uint32_t new_bitrate_kbit, uint32_t frame_rate) override;

  // A locally decoded picture, delivered to the consumers like a captured
  // one (on the calling thread).
  int32_t FrameToRender(I420VideoFrame& video_frame) override;

  // One filter at a time; null removes it (see above). -1 when there is
  // none to remove or one already.
  int32_t RegisterEffectFilter(ViEEffectFilter* effect_filter);
  // Statistics-driven steps on each delivered frame; -1 when already in the
  // asked state. Any thread, also while frames flow.
  int32_t EnableDeflickering(bool enable);
  int32_t EnableBrightnessAlarm(bool enable);
  int32_t RegisterObserver(ViECaptureObserver* observer);
  int32_t DeRegisterObserver();
  bool IsObserverRegistered();
  int32_t SetCaptureDelay(int32_t delay_ms);
  int32_t SetRotateCapturedFrames(VideoCaptureRotation rotation);

  int FrameCallbackChanged() override;

  // VideoCaptureDataCallback (pushing thread, capture module lock held).
  void OnIncomingCapturedFrame(int32_t id, IRawVideoFrame& video_frame) override;
  void OnIncomingCapturedEncodedFrame(int32_t id, VideoFrame& video_frame, VideoCodecType codec_type) override;
  void OnCaptureDelayChanged(int32_t id, int32_t delay) override;
  bool OnNegotiateColorFormatWithEncoder(int32_t id, RawVideoType offered, RawVideoType& preferred,
                                         bool& answered) override;
  int GetCurrentEncodingFrameRate() override { return ViEFrameProviderBase::GetCurrentEncodingFrameRate(); }

  // VideoCaptureFeedBack ("ProcessThread").
  void OnCaptureFrameRate(int32_t id, uint32_t frame_rate) override;
  void OnNoPictureAlarm(int32_t id, VideoCaptureAlarm alarm) override;

  // Frames queued for delivery so far, and frames dropped for a full queue.
  int QueuedFramesForTesting() const { return queued_frames_.load(); }
  int DroppedFramesForTesting() const { return dropped_frames_.load(); }
  bool CaptureThreadRunningForTesting();
  int BrightnessLevelForTesting();
  videocapturemodule::VideoCaptureImpl* CaptureModuleForTesting() { return capture_module_; }

 private:
  ViECapturer(int capture_id, int engine_id, ProcessThread& module_thread);
  int32_t Init(videocapturemodule::VideoCaptureImpl* capture_module, VideoCaptureExternal* external);

  static bool ViECaptureThreadFunction(void* obj);
  bool ViECaptureProcess();
  void DeliverRawVideoFrame(IRawVideoFrame* video_frame);
  // Deflickering and brightness detection, with the processing lock held.
  void RunProcessingSteps(IRawVideoFrame* video_frame);
  // The observer, its call begun (null when none is registered).
  ViECaptureObserver* BeginObserverCall();
  bool StartViECaptureThread();
  bool StopViECaptureThread();
  // With the processing lock held.
  int32_t IncImageProcRefCount();
  int32_t DecImageProcRefCount();
  // The payload type of the encoder-capture path's codec.
  uint8_t EncodingPayloadType();

  videocapturemodule::VideoCaptureImpl* capture_module_ = nullptr;
  VideoCaptureExternal* external_capture_module_ = nullptr;
  ProcessThread& module_process_thread_;
  const int capture_id_;

  CriticalSectionWrapper* const thread_cs_;
  CriticalSectionWrapper* const pool_cs_;
  CriticalSectionWrapper* const list_cs_;
  CriticalSectionWrapper* const observer_cs_;
  ConditionVariableWrapper* const frame_signal_;

  // Under thread_cs_.
  ThreadWrapper* capture_thread_ = nullptr;
  bool stop_thread_ = false;
  bool stop_thread_on_stop_ = true;

  IRawVideoFrame** pool_ = nullptr;
  int pool_count_ = 0;
  unsigned int pool_counter_ = 0;
  RawVideoFrameList frame_list_;

  // Under capability_cs_ (a leaf lock): written by OnCaptureInit, Start and
  // Stop, read by IncomingFrame on the pushing thread.
  CriticalSectionWrapper* const capability_cs_;
  CaptureCapability requested_capability_;
  bool capture_init_ = false;

  // Under processing_cs_ (see above); a call of the filter begins under it.
  CriticalSectionWrapper* const processing_cs_;
  ViEEffectFilter* effect_filter_ = nullptr;
  ViEObserverCalls filter_calls_;
  VideoProcessingModule* image_proc_module_ = nullptr;
  int image_proc_module_ref_counter_ = 0;
  std::unique_ptr<VideoProcessingModule::FrameStats> deflicker_frame_stats_;
  std::unique_ptr<VideoProcessingModule::FrameStats> brightness_frame_stats_;
  enum Brightness { kNormal = 0, kDark = 1, kBright = 2 };
  Brightness current_brightness_level_ = kNormal;
  // Under observer_cs_; a report to it begins under it.
  ViECaptureObserver* observer_ = nullptr;
  ViEObserverCalls observer_calls_;

  // Encoder-capture path. encoding_cs_ guards the device encoder, the codec
  // and the decoder flag; deliver_cs_ the encode-complete callback and the
  // whole delivery of a coded picture; provider_cs_ the hub. Order: the
  // coding module's send lock, then deliver_cs_, then encoding_cs_ (a
  // delivery reads the codec under it).
  std::unique_ptr<CriticalSectionWrapper> encoding_cs_;
  std::unique_ptr<CriticalSectionWrapper> deliver_cs_;
  VideoCaptureEncodeInterface* capture_encoder_ = nullptr;
  EncodedImageCallback* encode_complete_callback_ = nullptr;
  VideoCodec codec_;
  ViEEncodingFrameCallback* vie_encoder_ = nullptr;
  int32_t vie_encoder_id_ = -1;
  VideoCodingModule* vcm_ = nullptr;  // owned; local decoding
  EncodedVideoData decode_buffer_;
  bool decoder_initialized_ = false;

  std::atomic<int> queued_frames_{0};
  std::atomic<int> dropped_frames_{0};
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_VIE_CAPTURER_H_
