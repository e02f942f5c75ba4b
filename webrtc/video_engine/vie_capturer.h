// The engine capturer of an external capture device, and the device's
// ViEExternalCapture entry. Pictures pushed in by the screen capture go
// through the capture module (rate drop, colour format, conversion) and come
// back here on the pushing thread, are copied into one of
// eight pooled frames and queued; "ViECaptureThread" takes one queued frame
// per pass and hands it through the frame provider to the consumers (the
// encoder hub encodes it on that thread).
//
// The encoder paces the capture: IncomingFrame and IncomingFrameI420 first
// wait, holding no lock, until the capture thread has delivered everything
// queued, so a frame is not copied into the pool while one is being encoded
// (not when pushed from inside an observer's, filter's or consumer's call:
// a deregistration there may be waiting for the pushing thread).
// When seven frames are pending (frames pushed into the capture module
// directly are not paced), a new frame is dropped and counted. A frame of
// another raw type than the pool frame it gets (the encoder took NV12 after
// I420 pictures, say) gets a pool frame of its own type in that slot.
//
// StopCapture, OnStopCapture or Stop from inside a delivery, on the capture
// thread itself, end that thread once the delivery returns; it is joined
// later from another thread (the next start or stop, or the destructor).
// The thread that delivered before a restart from inside its delivery may
// still be delivering while the new one delivers: each delivering thread
// keeps its own frame's pool slot, and a push waits for both.
//
// Threads: the pushing thread (IncomingFrame*), "ViECaptureThread" (passes,
// delivery), "ProcessThread" (capture module reports, observer); control
// operations from any thread.
//
// No lock of the capturer, nor of the capture module, is held while the
// effect filter, the capture observer or a consumer is called: the list lock
// is released for a delivery (the frame's pool slot stays reserved until it
// ends), and the frame provider calls its consumers without its lock. A
// filter, observer or consumer may therefore register and deregister
// anything, of this capturer too, from inside its call, while frames are
// pushed. Each lock is held only for its own fields and the calls below it:
//   pushing thread: capture module callback lock -> thread lock, pool lock,
//     list lock, provider lock (one at a time; the provider lock also for
//     the frame delay and the colour-format question, whose consumer call
//     runs without it);
//   capture thread: list lock -> thread lock; processing lock alone (the
//     deflickering and brightness steps, their module and statistics, the
//     effect filter pointer; the switches take it alone, so a step switched
//     off while frames flow is undone only between frames);
//   capture observer: observer lock -> the module's API and callback locks
//     (RegisterObserver, DeRegisterObserver); the module makes its reports
//     holding none of its locks, and OnCaptureFrameRate and OnNoPictureAlarm
//     take the observer lock only to read the observer;
//   the capability lock (requested capability, capture-init flag) alone;
//   encoder-capture path: see below.
// The observer-call lock of ViEObserverCalls is taken last.
//
// RegisterEffectFilter(nullptr), DeRegisterObserver and
// DeregisterFrameCallback wait for the calls of the old one on other
// threads, so once they return it is not being called and will not be. They
// never wait for their own thread's call, and skip another thread's call
// only where waiting would close a cycle of waits (that thread waits,
// directly or through other deregistrations, for this one; see
// ViEObserverCalls); a chain of waits without a cycle is waited for to its
// end.
//
// Ownership: owns its capture module reference, pool, locks and thread.
// Shared by its owners through the pointer CreateViECapture returns. The
// last owner let go on any thread but a capture thread of this capturer
// stops the capture thread, waiting for the delivery in progress, and
// destroys the capturer there, before the release returns: the releasing
// thread must hold no lock that the delivery takes (the consumers', the
// filter's, or one taken by a callback of the encode the delivery runs).
// From the release on, capture restarts are refused. Let go from
// inside a delivery on its capture thread (a consumer or filter releasing
// the device), the capturer goes on that thread once the delivery returns;
// so it does where waiting for the delivery would close a cycle of waits
// (each of two capturers let go from inside the other's delivery, see
// ViEObserverCalls), and where the last owner lets go inside a pass of
// `module_thread` (a delivery may wait for that thread's module list, a
// channel made or deleted there): the capture module leaves `module_thread`
// at once then, so the later destruction does not touch it.
// `module_thread`, `clock`, observer and effect filter must outlive the
// capturer: in that case until the delivery has returned, not merely until
// the release (the destructor deregisters from `module_thread`).
#ifndef WEBRTC_VIDEO_ENGINE_VIE_CAPTURER_H_
#define WEBRTC_VIDEO_ENGINE_VIE_CAPTURER_H_

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "webrtc/modules/utility/process_thread.h"
#include "webrtc/modules/video_capture/video_capture_impl.h"
#include "webrtc/modules/video_coding/codecs/interface/video_codec_interface.h"
#include "webrtc/modules/video_coding/main/video_coding_defines.h"
#include "webrtc/modules/video_coding/vcm/video_coding.h"
#include "webrtc/modules/video_processing/video_processing.h"
#include "webrtc/system_wrappers/thread_wrapper.h"
#include "webrtc/video_engine/include/vie_capture.h"
#include "webrtc/video_engine/raw_video_frame_list.h"
#include "webrtc/video_engine/vie_frame_provider_base.h"
#include "webrtc/video_engine/vie_observer_calls.h"

namespace webrtc {

class ConditionVariableWrapper;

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
  static std::shared_ptr<ViECapturer> CreateViECapture(int capture_id, int engine_id, ProcessThread& module_thread,
                                                       Clock* clock = Clock::GetRealTimeClock());
  // With an existing module (a reference is added).
  static std::shared_ptr<ViECapturer> CreateViECapture(int capture_id, int engine_id,
                                                       videocapturemodule::VideoCaptureImpl* capture_module,
                                                       ProcessThread& module_thread);

  // ViEExternalCapture, pushing thread. The capture module's result, or -1
  // without an external input or when the capture thread could not be
  // started (a thread limit): then nothing is queued and nothing waits.
  int IncomingFrame(unsigned char* video_frame, unsigned int video_frame_length, uint16_t width, uint16_t height,
                    RawVideoType video_type, unsigned long long capture_time = 0) override;
  int IncomingFrameI420(const ViEVideoFrameI420& video_frame, unsigned long long capture_time = 0) override;
  // The capture module's frame-rate rule for a picture arriving now (true
  // without an external input: nothing to decide there).
  bool WantsFrame() override;

  // The capture source announces its picture format (and restarts the
  // thread). -1 once the last owner's release has begun (also from inside
  // a delivery the release waits for): no capture thread starts after that,
  // so the release returns once the running one has stopped, and no
  // delivery outlives it.
  int OnCaptureInit(uint16_t width, uint16_t height, RawVideoType type, int32_t align_width,
                    int32_t align_height) override;
  // Drops the queued frames and stops the capture thread.
  int OnStopCapture() override;

  // `capture_capability` becomes the requested capability; the module is
  // started with it when width, height and frame rate are all set, else with
  // the consumers' best format. -1 once the release has begun, as above.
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
  // A delivery in progress: its thread and frame.
  struct Delivery {
    std::thread::id thread;
    IRawVideoFrame* frame;
  };

  ViECapturer(int capture_id, int engine_id, ProcessThread& module_thread);
  ~ViECapturer() override;
  int32_t Init(videocapturemodule::VideoCaptureImpl* capture_module, VideoCaptureExternal* external);
  // The deleter of the shared owners (see the ownership note above).
  static void Destroy(ViECapturer* capturer);
  // With list_cs_ held: this thread's delivery, or null.
  Delivery* DeliveryOfThisThread();
  // With list_cs_ held: a delivering thread holds `frame`.
  bool BeingDelivered(const IRawVideoFrame* frame) const;

  static bool ViECaptureThreadFunction(void* obj);
  // False when the loop ends (also when the capturer was destroyed here).
  bool ViECaptureProcess();
  void DeliverRawVideoFrame(IRawVideoFrame* video_frame);
  // Deflickering and brightness detection, with the processing lock held.
  void RunProcessingSteps(IRawVideoFrame* video_frame);
  // The observer, its call begun (null when none is registered).
  ViECaptureObserver* BeginObserverCall();
  // False, starting nothing, once the release has begun.
  bool StartViECaptureThread();
  // With thread_cs_ held: creates and starts the capture thread; false, with
  // no thread and the failure kept, when it cannot start.
  bool StartThreadLocked(unsigned int* thread_id);
  // From the capture thread itself (a filter or consumer stopping the
  // capture) the thread only ends its loop; its wrapper waits in
  // stopped_threads_ for JoinStoppedThreads on another thread.
  bool StopViECaptureThread();
  void JoinStoppedThreads();
  // The last start of the capture thread failed and none runs.
  bool CaptureThreadFailed();
  bool ReleaseBegun();
  // A restart after the release began: traced, -1.
  int RefuseRestart(const char* function);
  // The encoder paces the pushing thread: waits, holding no lock, until the
  // capture thread has delivered everything queued (not on the delivering
  // thread itself, not from inside an observer's call, nor while the capture
  // thread is stopped).
  void WaitUntilCaptureThreadIdle();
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
  ConditionVariableWrapper* const idle_signal_;  // with list_cs_: a delivery ended, or nothing is queued

  // Under thread_cs_.
  ThreadWrapper* capture_thread_ = nullptr;
  StoppedThreads stopped_threads_;  // stopped on their own thread, not joined yet
  bool thread_failed_ = false;
  bool stop_thread_ = false;
  bool stop_thread_on_stop_ = true;
  bool release_begun_ = false;  // the last owner let go: no thread starts again

  IRawVideoFrame** pool_ = nullptr;
  int pool_count_ = 0;
  unsigned int pool_counter_ = 0;
  RawVideoFrameList frame_list_;
  // Under list_cs_: the queued frames being delivered, one per capture
  // thread (two while a thread restarted from inside its delivery still
  // delivers), each a call of delivery_calls_; and whether the last owner
  // let go while one could not be waited for (from inside it, or where
  // waiting closed a cycle): the thread that ends the last of them
  // destroys the capturer.
  std::vector<Delivery> deliveries_;
  ViEObserverCalls delivery_calls_;
  bool destroy_when_idle_ = false;
  // The capture module is registered on module_process_thread_ (cleared by
  // a release inside one of its passes, before the capturer goes later).
  bool on_module_thread_ = false;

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
  // and the decoder flag; deliver_cs_ the encode-complete callback and its
  // call with a coded picture (the local decoding for the consumers follows
  // without it); provider_cs_ the hub. Order: the coding module's send lock,
  // then deliver_cs_; encoding_cs_ alone.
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
