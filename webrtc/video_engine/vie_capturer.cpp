#include "webrtc/video_engine/vie_capturer.h"

#include <thread>
#include <vector>

#include "webrtc/system_wrappers/condition_variable_wrapper.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"
#include "webrtc/system_wrappers/thread_wrapper.h"
#include "webrtc/system_wrappers/trace.h"
#include "webrtc/video_engine/vie_defines.h"
#include "webrtc/video_engine/vie_effect_filter_call.h"

namespace webrtc {
namespace {

constexpr int kPoolSize = 8;

}  // namespace

ViECapturer::ViECapturer(int capture_id, int engine_id, ProcessThread& module_thread)
    : ViEFrameProviderBase(capture_id, engine_id),
      module_process_thread_(module_thread),
      capture_id_(capture_id),
      thread_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      pool_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      list_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      observer_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      frame_signal_(ConditionVariableWrapper::CreateConditionVariable()),
      idle_signal_(ConditionVariableWrapper::CreateConditionVariable()),
      capability_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      processing_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      encoding_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      deliver_cs_(CriticalSectionWrapper::CreateCriticalSection()) {
  ClearVideoCodec(&codec_);
  WEBRTC_TRACE(kTraceMemory, kTraceVideo, ViEId(engine_id, capture_id),
               "ViECapturer::ViECapturer(capture_id: %d, engine_id: %d)", capture_id, engine_id);
  CriticalSectionScoped cs(thread_cs_);
  unsigned int thread_id = 0;
  if (StartThreadLocked(&thread_id)) {
    WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id, capture_id), "%s: thread started: %u", "ViECapturer",
                 thread_id);
  }
}

ViECapturer::~ViECapturer() {
  WEBRTC_TRACE(kTraceMemory, kTraceVideo, ViEId(engine_id_, capture_id_),
               "ViECapturer::~ViECapturer() - capture_id: %d, engine_id: %d", capture_id_, engine_id_);
  // On another thread this waits for the delivery in progress.
  StopViECaptureThread();
  JoinStoppedThreads();
  {
    // Destroyed on a capture thread itself, after a delivery that let the
    // last owner go: that thread's wrapper is let go (its loop ends on its
    // own and reads nothing of it).
    CriticalSectionScoped cs(thread_cs_);
    stopped_threads_.clear();
  }
  ViEEncodingFrameCallback* vie_encoder = nullptr;
  {
    CriticalSectionScoped cs(provider_cs_);
    vie_encoder = vie_encoder_;
    vie_encoder_ = nullptr;
  }
  // Outside our locks: the hub's coding module calls Release on the way.
  if (vie_encoder != nullptr) vie_encoder->DeRegisterExternalEncoder(EncodingPayloadType());
  if (capture_module_ != nullptr) {
    if (on_module_thread_) module_process_thread_.DeRegisterModule(capture_module_);
    capture_module_->DeRegisterCaptureDataCallback();
    capture_module_->DeRegisterCaptureCallback();
    capture_module_->Release();
    capture_module_ = nullptr;
  }
  deflicker_frame_stats_.reset();
  brightness_frame_stats_.reset();
  VideoProcessingModule::Destroy(image_proc_module_);
  image_proc_module_ = nullptr;
  VideoCodingModule::Destroy(vcm_);
  vcm_ = nullptr;
  {
    CriticalSectionScoped cs(pool_cs_);
    for (int i = 0; i < pool_count_; ++i) delete pool_[i];
    delete[] pool_;
    pool_ = nullptr;
    pool_count_ = 0;
  }
  delete idle_signal_;
  delete frame_signal_;
  delete processing_cs_;
  delete capability_cs_;
  delete observer_cs_;
  delete list_cs_;
  delete pool_cs_;
  delete thread_cs_;
}

std::shared_ptr<ViECapturer> ViECapturer::CreateViECapture(int capture_id, int engine_id,
                                                           ProcessThread& module_thread, Clock* clock) {
  std::shared_ptr<ViECapturer> capturer(new ViECapturer(capture_id, engine_id, module_thread), &Destroy);
  VideoCaptureExternal* external = nullptr;
  videocapturemodule::VideoCaptureImpl* module =
      videocapturemodule::VideoCaptureImpl::Create(ViEId(engine_id, capture_id), external, clock);
  const int32_t result = capturer->Init(module, external);
  module->Release();  // the capturer holds its own reference now (or none)
  if (result != 0) return nullptr;
  return capturer;
}

std::shared_ptr<ViECapturer> ViECapturer::CreateViECapture(int capture_id, int engine_id,
                                                           videocapturemodule::VideoCaptureImpl* capture_module,
                                                           ProcessThread& module_thread) {
  std::shared_ptr<ViECapturer> capturer(new ViECapturer(capture_id, engine_id, module_thread), &Destroy);
  if (capture_module == nullptr || capturer->Init(capture_module, capture_module) != 0) return nullptr;
  return capturer;
}

void ViECapturer::Destroy(ViECapturer* capturer) {
  {
    CriticalSectionScoped cs(capturer->list_cs_);
    {
      // No new delivery begins (a pass checks this under the list lock), and
      // no capture thread starts again to begin one.
      CriticalSectionScoped thread_cs(capturer->thread_cs_);
      capturer->stop_thread_ = true;
      capturer->release_begun_ = true;
    }
    capturer->frame_signal_->WakeAll();
    capturer->idle_signal_->WakeAll();
    if (capturer->DeliveryOfThisThread() != nullptr) {
      // From inside a delivery on a capture thread: its frames are on this
      // stack, so the capturer goes once the deliveries have returned.
      capturer->destroy_when_idle_ = true;
      return;
    }
    if (!capturer->deliveries_.empty() && capturer->module_process_thread_.InPass()) {
      // Inside a pass of the process thread, which a delivery may be
      // waiting for: no wait. The module leaves the process thread now
      // (allowed inside its passes), so the later destruction on the
      // capture thread does not touch it.
      capturer->module_process_thread_.DeRegisterModule(capturer->capture_module_);
      capturer->on_module_thread_ = false;
      capturer->destroy_when_idle_ = true;
      return;
    }
  }
  // Any other thread: the deliveries in progress end first, but one whose
  // thread waits (through deregistrations or releases) for this one.
  capturer->delivery_calls_.WaitForOtherThreads();
  {
    CriticalSectionScoped cs(capturer->list_cs_);
    if (!capturer->deliveries_.empty()) {
      capturer->destroy_when_idle_ = true;  // the cycle's delivery destroys it
      return;
    }
  }
  // No delivery runs or begins: the capture threads stop at once.
  delete capturer;
}

ViECapturer::Delivery* ViECapturer::DeliveryOfThisThread() {
  const std::thread::id self = std::this_thread::get_id();
  for (Delivery& delivery : deliveries_) {
    if (delivery.thread == self) return &delivery;
  }
  return nullptr;
}

bool ViECapturer::BeingDelivered(const IRawVideoFrame* frame) const {
  for (const Delivery& delivery : deliveries_) {
    if (delivery.frame == frame) return true;
  }
  return false;
}

int32_t ViECapturer::Init(videocapturemodule::VideoCaptureImpl* capture_module, VideoCaptureExternal* external) {
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, capture_id_), "%s", "CreateViECapture");
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, capture_id_), "%s", "Init");
  if (capture_module == nullptr) return -1;
  capture_module_ = capture_module;
  external_capture_module_ = external;
  capture_module_->AddRef();
  if (capture_module_->RegisterCaptureDataCallback(*this) != 0) return -1;
  if (capture_module_->RegisterCaptureCallback(*this) != 0) return -1;
  if (module_process_thread_.RegisterModule(capture_module_) != 0) return -1;
  on_module_thread_ = true;
  return 0;
}

int ViECapturer::IncomingFrame(unsigned char* video_frame, unsigned int video_frame_length, uint16_t width,
                               uint16_t height, RawVideoType video_type, unsigned long long capture_time) {
  CaptureCapability requested;
  bool capture_init = false;
  {
    CriticalSectionScoped cs(capability_cs_);
    requested = requested_capability_;
    capture_init = capture_init_;
  }
  WEBRTC_TRACE(kTraceInfo, kTraceVideoCapture, ViEId(engine_id_, capture_id_),
               "ExternalCapture::IncomingFrame width=%d, height=%d reqWidth %d reqHeight %d, capture_time %u "
               "capture_init_flag_ %d video_type %d",
               width, height, requested.width, requested.height, static_cast<unsigned>(capture_time),
               capture_init ? 1 : 0, static_cast<int>(video_type));
  if (external_capture_module_ == nullptr || CaptureThreadFailed()) return -1;
  WaitUntilCaptureThreadIdle();
  VideoCaptureCapability capability;
  if (capture_init) {
    capability.width = static_cast<int32_t>(requested.width);
    capability.height = static_cast<int32_t>(requested.height);
    capability.rawType = requested.rawType;
    capability.alignWidth = requested.alignWidth;
    capability.alignHeight = requested.alignHeight;
  } else {
    capability.width = width;
    capability.height = height;
    capability.rawType = video_type;
  }
  return external_capture_module_->IncomingFrame(video_frame, static_cast<int32_t>(video_frame_length), width,
                                                 height, capability, static_cast<int64_t>(capture_time));
}

bool ViECapturer::WantsFrame() {
  return external_capture_module_ == nullptr || external_capture_module_->WantsFrame();
}

int ViECapturer::IncomingFrameI420(const ViEVideoFrameI420& video_frame, unsigned long long capture_time) {
  if (external_capture_module_ == nullptr || CaptureThreadFailed()) return -1;
  WaitUntilCaptureThreadIdle();
  VideoFrameI420 planes;
  planes.y_plane = video_frame.y_plane;
  planes.u_plane = video_frame.u_plane;
  planes.v_plane = video_frame.v_plane;
  planes.y_pitch = video_frame.y_pitch;
  planes.u_pitch = video_frame.u_pitch;
  planes.v_pitch = video_frame.v_pitch;
  planes.width = video_frame.width;
  planes.height = video_frame.height;
  return external_capture_module_->IncomingFrameI420(planes, static_cast<int64_t>(capture_time));
}

int ViECapturer::OnCaptureInit(uint16_t width, uint16_t height, RawVideoType type, int32_t align_width,
                               int32_t align_height) {
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, capture_id_), "%s", "OnCaptureInit");
  bool refused = false;
  {
    // Checked as the flag is cleared: the stop a release has set stays set.
    CriticalSectionScoped cs(thread_cs_);
    refused = release_begun_;
    if (!refused) stop_thread_ = false;
  }
  if (refused) return RefuseRestart("OnCaptureInit");
  {
    CriticalSectionScoped cs(capability_cs_);
    requested_capability_.width = width;
    requested_capability_.height = height;
    requested_capability_.rawType = type;
    requested_capability_.alignWidth = align_width;
    requested_capability_.alignHeight = align_height;
    capture_init_ = true;
  }
  // Refused when the release began meanwhile.
  if (!StartViECaptureThread() && ReleaseBegun()) return RefuseRestart("OnCaptureInit");
  CriticalSectionScoped cs(thread_cs_);
  stop_thread_on_stop_ = false;
  return 0;
}

int ViECapturer::RefuseRestart(const char* function) {
  WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(engine_id_, capture_id_), "%s: the capturer is being released",
               function);
  return -1;
}

bool ViECapturer::ReleaseBegun() {
  CriticalSectionScoped cs(thread_cs_);
  return release_begun_;
}

int ViECapturer::OnStopCapture() {
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, capture_id_), "%s", "OnStopCapture");
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, capture_id_), "%s", "RequestStopCapturer");
  {
    CriticalSectionScoped cs(list_cs_);
    frame_list_.Reset();
  }
  StopViECaptureThread();
  return 0;
}

int32_t ViECapturer::Start(const CaptureCapability& capture_capability, void* opaque) {
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, capture_id_), "%s codec_ (%dx%d %d fps)", "Start",
               capture_capability.width, capture_capability.height, capture_capability.maxFPS);
  if (ReleaseBegun()) return RefuseRestart("Start");
  {
    CriticalSectionScoped cs(capability_cs_);
    requested_capability_ = capture_capability;
  }
  const CaptureCapability& requested = capture_capability;
  VideoCaptureCapability capability;
  bool encoder_active = false;
  {
    CriticalSectionScoped cs(provider_cs_);
    encoder_active = vie_encoder_ != nullptr;
  }
  if (encoder_active) {
    CriticalSectionScoped cs(encoding_cs_.get());
    capability.width = codec_.width;
    capability.height = codec_.height;
    capability.maxFPS = codec_.maxFramerate;
    capability.codecType = codec_.codecType;
    capability.rawType = kVideoI420;
    WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, capture_id_), "%s encoder is active (%dx%d %d fps, codec %d)",
                 "Start", capability.width, capability.height, capability.maxFPS,
                 static_cast<int>(capability.codecType));
  } else if (requested.width != 0 && requested.height != 0 && requested.maxFPS != 0) {
    capability.width = static_cast<int32_t>(requested.width);
    capability.height = static_cast<int32_t>(requested.height);
    capability.maxFPS = static_cast<int32_t>(requested.maxFPS);
    capability.rawType = requested.rawType;
    capability.interlaced = requested.interlaced;
  } else {
    GetBestFormat(&capability.width, &capability.height, &capability.maxFPS);
    if (capability.width == 0) capability.width = 352;
    if (capability.height == 0) capability.height = 288;
    if (capability.maxFPS == 0) capability.maxFPS = 30;
    capability.rawType = kVideoI420;
    capability.codecType = kVideoCodecUnknown;
    WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, capture_id_), "%s !CaptureCapabilityFixed() (%dx%d %d fps)",
                 "Start", capability.width, capability.height, capability.maxFPS);
  }
  const int32_t result = capture_module_->StartCapture(capability, opaque);
  if (!StartViECaptureThread()) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(engine_id_, capture_id_), "%s StartViECaptureThread failed",
                 "Start");
  }
  return result;
}

int32_t ViECapturer::Stop() {
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, capture_id_), "%s", "Stop");
  {
    CriticalSectionScoped cs(capability_cs_);
    requested_capability_ = CaptureCapability();
  }
  bool stop_thread = false;
  {
    CriticalSectionScoped cs(thread_cs_);
    stop_thread = stop_thread_on_stop_;
  }
  if (stop_thread) StopViECaptureThread();
  return capture_module_->StopCapture();
}

bool ViECapturer::Started() { return capture_module_->CaptureStarted(); }

bool ViECapturer::NegotiateColorFormat(RawVideoType offered, RawVideoType& preferred, bool& answered) {
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, capture_id_), "%s(rawType: 0x%x)", "NegotiateColorFormat",
               static_cast<unsigned>(offered));
  answered = true;
  preferred = kVideoI420;
  return offered == kVideoI420 || offered == kVideoYV12;
}

int32_t ViECapturer::RegisterEffectFilter(ViEEffectFilter* effect_filter) {
  {
    CriticalSectionScoped cs(processing_cs_);
    if (effect_filter == nullptr) {
      if (effect_filter_ == nullptr) {
        WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(engine_id_, capture_id_), "%s: no effect filter added",
                     "RegisterEffectFilter");
        return -1;
      }
    } else if (effect_filter_ != nullptr) {
      WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(engine_id_, capture_id_), "%s: effect filter already added",
                   "RegisterEffectFilter");
      return -1;
    }
    effect_filter_ = effect_filter;
    if (effect_filter != nullptr) return 0;
  }
  // A call of the old filter on the delivering thread ends first.
  filter_calls_.WaitForOtherThreads();
  return 0;
}

int32_t ViECapturer::IncImageProcRefCount() {
  if (image_proc_module_ == nullptr) {
    image_proc_module_ = VideoProcessingModule::Create(ViEId(engine_id_, capture_id_));
    if (image_proc_module_ == nullptr) {
      WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(engine_id_, capture_id_),
                   "%s: could not create video processing module", "IncImageProcRefCount");
      return -1;
    }
  }
  ++image_proc_module_ref_counter_;
  return 0;
}

int32_t ViECapturer::DecImageProcRefCount() {
  if (--image_proc_module_ref_counter_ == 0) {
    VideoProcessingModule::Destroy(image_proc_module_);
    image_proc_module_ = nullptr;
  }
  return 0;
}

int32_t ViECapturer::EnableDeflickering(bool enable) {
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, capture_id_), "%s(capture_device_id: %d, enable: %d)",
               "EnableDeflickering", capture_id_, enable ? 1 : 0);
  // Waits for a frame in the steps: the module is never deleted under it.
  CriticalSectionScoped cs(processing_cs_);
  if (enable) {
    if (deflicker_frame_stats_) {
      WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(engine_id_, capture_id_), "%s: deflickering already enabled",
                   "EnableDeflickering");
      return -1;
    }
    if (IncImageProcRefCount() != 0) return -1;
    deflicker_frame_stats_.reset(new VideoProcessingModule::FrameStats());
  } else {
    if (!deflicker_frame_stats_) {
      WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(engine_id_, capture_id_), "%s: deflickering not enabled",
                   "EnableDeflickering");
      return -1;
    }
    DecImageProcRefCount();
    deflicker_frame_stats_.reset();
  }
  return 0;
}

int32_t ViECapturer::EnableBrightnessAlarm(bool enable) {
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, capture_id_), "%s(capture_device_id: %d, enable: %d)",
               "EnableBrightnessAlarm", capture_id_, enable ? 1 : 0);
  CriticalSectionScoped cs(processing_cs_);
  if (enable) {
    if (brightness_frame_stats_) {
      WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(engine_id_, capture_id_), "%s: BrightnessAlarm already enabled",
                   "EnableBrightnessAlarm");
      return -1;
    }
    if (IncImageProcRefCount() != 0) return -1;
    brightness_frame_stats_.reset(new VideoProcessingModule::FrameStats());
  } else {
    if (!brightness_frame_stats_) {
      WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(engine_id_, capture_id_), "%s: brightness alarm not enabled",
                   "EnableBrightnessAlarm");
      return -1;
    }
    DecImageProcRefCount();
    brightness_frame_stats_.reset();
  }
  return 0;
}

int32_t ViECapturer::RegisterObserver(ViECaptureObserver* observer) {
  CriticalSectionScoped cs(observer_cs_);
  if (observer_ != nullptr) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(engine_id_, capture_id_), "%s Observer already registered",
                 "RegisterObserver");
    return -1;
  }
  if (capture_module_->RegisterCaptureCallback(*this) != 0) return -1;
  capture_module_->EnableFrameRateCallback(true);
  capture_module_->EnableNoPictureAlarm(true);
  observer_ = observer;
  return 0;
}

int32_t ViECapturer::DeRegisterObserver() {
  {
    CriticalSectionScoped cs(observer_cs_);
    if (observer_ == nullptr) return 0;
    capture_module_->EnableFrameRateCallback(false);
    capture_module_->EnableNoPictureAlarm(false);
    observer_ = nullptr;
  }
  // A report to the old observer on "ProcessThread" ends first.
  observer_calls_.WaitForOtherThreads();
  return 0;
}

bool ViECapturer::IsObserverRegistered() {
  CriticalSectionScoped cs(observer_cs_);
  return observer_ != nullptr;
}

int32_t ViECapturer::SetCaptureDelay(int32_t delay_ms) { return capture_module_->SetCaptureDelay(delay_ms); }

int32_t ViECapturer::SetRotateCapturedFrames(VideoCaptureRotation rotation) {
  return capture_module_->SetCaptureRotation(rotation);
}

int ViECapturer::FrameCallbackChanged() {
  // The external module is never started, so there is no format to renew.
  if (Started()) {
    VideoCaptureCapability capability;
    capture_module_->CaptureSettings(capability);
    int best_width = 0;
    int best_height = 0;
    int best_frame_rate = 0;
    GetBestFormat(&best_width, &best_height, &best_frame_rate);
    if (best_width != 0 && best_height != 0 && best_frame_rate != 0 &&
        (best_width != capability.width || best_height != capability.height || best_frame_rate != capability.maxFPS)) {
      capability.width = best_width;
      capability.height = best_height;
      capability.maxFPS = best_frame_rate;
      capture_module_->StopCapture();
      capture_module_->StartCapture(capability);
    }
  }
  return 0;
}

void ViECapturer::OnIncomingCapturedFrame(int32_t capture_id, IRawVideoFrame& video_frame) {
  WEBRTC_TRACE(kTraceInfo, kTraceVideoCapture, ViEId(engine_id_, capture_id_), "%s(capture_id: %d) ts %lld",
               "OnIncomingCapturedFrame", capture_id, static_cast<long long>(video_frame.render_time_ms()));
  video_frame.set_render_time_ms(video_frame.render_time_ms() - FrameDelay());

  {
    CriticalSectionScoped cs(thread_cs_);
    if (stop_thread_ || capture_thread_ == nullptr) return;
  }

  IRawVideoFrame* pool_frame = nullptr;
  unsigned int slot = 0;
  int align_width = 0;
  int align_height = 0;
  video_frame.get_align(align_width, align_height);
  {
    CriticalSectionScoped cs(pool_cs_);
    if (pool_ == nullptr) {
      pool_ = RawVideoFrameFactory::ConstructorRawVideoFrame(video_frame.raw_video_type(), align_width, align_height,
                                                             kPoolSize);
      pool_count_ = pool_ != nullptr ? kPoolSize : 0;
    }
    if (pool_count_ > 0) {
      slot = pool_counter_ % kPoolSize;
      pool_frame = pool_[slot];
      ++pool_counter_;
    }
  }
  if (pool_frame == nullptr) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(engine_id_, capture_id_), "%s out of memory or invalid logic!!",
                 "OnIncomingCapturedFrame");
    return;
  }

  bool dropped = false;
  bool copy_failed = false;
  IRawVideoFrame* replaced = nullptr;
  {
    CriticalSectionScoped cs(list_cs_);
    {
      // The slot's frame now: another push may have replaced it meanwhile.
      CriticalSectionScoped pool(pool_cs_);
      pool_frame = pool_[slot];
    }
    if (frame_list_.Pending() == RawVideoFrameList::kCapacity - 1 || BeingDelivered(pool_frame)) {
      // Full queue, or the slot of a frame that a capture thread (the one
      // running, or one restarted from inside its delivery) still delivers:
      // the newest frame goes. Its pool slot is not used, so the pending
      // frames stay the most recent slots and are never overwritten, nor is
      // one being delivered.
      dropped = true;
    } else {
      if (pool_frame->raw_video_type() != video_frame.raw_video_type()) {
        // A frame of another raw type (NV12 once the encoder takes it, say):
        // the free slot gets a frame of that type, which the copy can fill.
        IRawVideoFrame* fresh = RawVideoFrameFactory::ConstructorRawVideoFrame(video_frame.raw_video_type(),
                                                                               align_width, align_height);
        if (fresh != nullptr) {
          CriticalSectionScoped pool(pool_cs_);
          replaced = pool_[slot];
          pool_[slot] = fresh;
          pool_frame = fresh;
        }
      }
      if (pool_frame->CopyFrame(video_frame) == 0) {
        frame_list_.Append(pool_frame);
        ++queued_frames_;
        frame_signal_->Wake();
      } else {
        copy_failed = true;
      }
    }
  }
  delete replaced;  // it was free: neither queued nor being delivered
  if (copy_failed) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(engine_id_, capture_id_), "%s could not copy a frame of type %d",
                 "OnIncomingCapturedFrame", static_cast<int>(video_frame.raw_video_type()));
  }
  if (dropped || copy_failed) {
    ++dropped_frames_;
    CriticalSectionScoped cs(pool_cs_);
    --pool_counter_;
  }
}

namespace {

// An IDR slice (NAL type 5) behind any Annex-B start code.
bool HasIdrSlice(const uint8_t* data, size_t length) {
  for (size_t i = 0; i + 3 < length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == 5) return true;
  }
  return false;
}

}  // namespace

void ViECapturer::OnIncomingCapturedEncodedFrame(int32_t capture_id, VideoFrame& video_frame,
                                                 VideoCodecType codec_type) {
  WEBRTC_TRACE(kTraceStream, kTraceVideo, ViEId(engine_id_, capture_id_), "%s(capture_id: %d)",
               "OnIncomingCapturedEncodedFrame", capture_id);
  video_frame.render_time_ms -= FrameDelay();
  if (codec_type == kVideoCodecUnknown || video_frame.length == 0 || video_frame.length > video_frame.buffer.size()) {
    return;
  }
  // At once, on this thread: no queue for coded pictures.
  const bool h264 = codec_type == kVideoCodecH264 || codec_type == kVideoCodecOpenH264;
  const bool key_frame = h264 && HasIdrSlice(video_frame.buffer.data(), video_frame.length);
  const uint32_t timestamp_90khz = static_cast<uint32_t>(90 * static_cast<uint64_t>(video_frame.render_time_ms));
  {
    CriticalSectionScoped deliver(deliver_cs_.get());
    if (encode_complete_callback_ != nullptr) {
      EncodedImage image(video_frame.buffer.data(), static_cast<uint32_t>(video_frame.length),
                         static_cast<uint32_t>(video_frame.buffer.size()));
      image._timeStamp = timestamp_90khz;
      image.capture_time_ms_ = video_frame.render_time_ms;
      image._completeFrame = true;
      image._frameType = key_frame ? kKeyFrame : kDeltaFrame;
      CodecSpecificInfo info;
      info.codecType = codec_type;
      (void)encode_complete_callback_->Encoded(image, &info, nullptr);  // the callback reports its own failures
    }
  }
  VideoCodingModule* decoder = nullptr;
  {
    CriticalSectionScoped cs(encoding_cs_.get());
    if (decoder_initialized_) decoder = vcm_;
    decode_buffer_.payloadType = codec_.plType;
    decode_buffer_.encodedWidth = codec_.width;
    decode_buffer_.encodedHeight = codec_.height;
  }
  // Local decoding, for the consumers of raw frames (a preview, say).
  if (decoder == nullptr || NumberOfRegisteredFrameCallbacks() == 0) return;
  decode_buffer_.timeStamp = timestamp_90khz;
  decode_buffer_.renderTimeMs = video_frame.render_time_ms;
  decode_buffer_.frameType = (!h264 || key_frame) ? kVideoFrameKey : kVideoFrameDelta;
  decode_buffer_.payloadData = video_frame.buffer.data();
  decode_buffer_.payloadSize = video_frame.length;
  const int32_t ret = decoder->DecodeFromStorage(decode_buffer_);
  decode_buffer_.payloadData = nullptr;
  decode_buffer_.payloadSize = 0;
  if (ret != VCM_OK) {
    WEBRTC_TRACE(kTraceWarning, kTraceVideo, ViEId(engine_id_, capture_id_), "%s: local decoding failed (%d)",
                 "OnIncomingCapturedEncodedFrame", ret);
  }
}

int32_t ViECapturer::PreEncodeToViEEncoder(const VideoCodec& codec, ViEEncodingFrameCallback& vie_encoder,
                                           int32_t vie_encoder_id) {
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, capture_id_), "%s(capture_id: %d, channel: %d)",
               "PreEncodeToViEEncoder", capture_id_, vie_encoder_id);
  {
    CriticalSectionScoped cs(provider_cs_);
    if (vie_encoder_ != nullptr && vie_encoder_ != &vie_encoder) {
      WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(engine_id_, capture_id_),
                   "%s(capture_device_id: %d Capture device already encoding)", "PreEncodeToViEEncoder",
                   capture_id_);
      return -1;
    }
  }
  VideoCaptureEncodeInterface* capture_encoder = capture_module_->GetEncodeInterface(codec);
  if (capture_encoder == nullptr) return -1;  // the device does not encode (the external one never does)
  {
    CriticalSectionScoped cs(encoding_cs_.get());
    capture_encoder_ = capture_encoder;
    codec_ = codec;
    if (vcm_ == nullptr) vcm_ = VideoCodingModule::Create(capture_id_);
  }
  // The hub's coding module calls InitEncode from inside SetEncoder: no lock
  // of ours is held here.
  // The device encodes its own pictures: the hub feeds it no frames, so a
  // key-frame request must reach it at once.
  if (vie_encoder.RegisterExternalEncoder(this, codec.plType, true) != 0) return -1;
  if (vie_encoder.SetEncoder(codec) != 0) {
    (void)vie_encoder.DeRegisterExternalEncoder(codec.plType);  // back to the hub's own encoder either way
    return -1;
  }
  // The hub encodes nothing itself now: no raw frames for it.
  (void)ViEFrameProviderBase::DeregisterFrameCallback(&vie_encoder);  // -1 when it was not registered
  CriticalSectionScoped cs(provider_cs_);
  vie_encoder_ = &vie_encoder;
  vie_encoder_id_ = vie_encoder_id;
  return 0;
}

int ViECapturer::DeregisterFrameCallback(const ViEFrameCallback* callback) {
  ViEEncodingFrameCallback* vie_encoder = nullptr;
  {
    CriticalSectionScoped cs(provider_cs_);
    if (callback != nullptr && callback == vie_encoder_) {
      vie_encoder = vie_encoder_;
      vie_encoder_ = nullptr;
    }
  }
  if (vie_encoder == nullptr) return ViEFrameProviderBase::DeregisterFrameCallback(callback);
  // The device stops encoding for this hub; its coding module releases us.
  (void)vie_encoder->DeRegisterExternalEncoder(EncodingPayloadType());  // fails only for an unknown payload type
  return 0;
}

uint8_t ViECapturer::EncodingPayloadType() {
  CriticalSectionScoped cs(encoding_cs_.get());
  return codec_.plType;
}

bool ViECapturer::IsFrameCallbackRegistered(const ViEFrameCallback* callback) {
  {
    CriticalSectionScoped cs(provider_cs_);
    if (callback != nullptr && callback == vie_encoder_) return true;
  }
  return ViEFrameProviderBase::IsFrameCallbackRegistered(callback);
}

int32_t ViECapturer::InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                                uint32_t max_payload_size) {
  CriticalSectionScoped cs(encoding_cs_.get());
  if (capture_encoder_ == nullptr) {
    if (codec_settings != nullptr) codec_ = *codec_settings;
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  if (codec_settings == nullptr) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  codec_ = *codec_settings;
  decoder_initialized_ = false;
  if (vcm_ != nullptr && vcm_->InitializeReceiver() == 0 && vcm_->RegisterReceiveCallback(this) == 0 &&
      vcm_->RegisterReceiveCodec(codec_settings, number_of_cores, false) == 0) {
    decoder_initialized_ = true;
    WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, capture_id_),
                 "%s(codec: %s, maxPayloadSize: %u): Decoder Initialized", "InitEncode", codec_settings->plName,
                 max_payload_size);
  }
  return capture_encoder_->ConfigureEncoder(*codec_settings, max_payload_size);
}

int32_t ViECapturer::Encode(const IRawVideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                            const std::vector<VideoFrameType>* frame_types) {
  CriticalSectionScoped cs(encoding_cs_.get());
  if (capture_encoder_ == nullptr) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  // The device encodes its own pictures: only the type of the next is asked.
  static constexpr struct {
    VideoFrameType asked;
    FrameType device;
  } kTypes[] = {{kKeyFrame, kVideoFrameKey}, {kDeltaFrame, kVideoFrameDelta}, {kSkipFrame, kFrameEmpty}};
  if (frame_types == nullptr || frame_types->empty()) return capture_encoder_->EncodeFrameType(kVideoFrameDelta);
  for (const auto& type : kTypes) {
    if (type.asked == (*frame_types)[0]) return capture_encoder_->EncodeFrameType(type.device);
  }
  return WEBRTC_VIDEO_CODEC_ERROR;
}

int32_t ViECapturer::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  CriticalSectionScoped cs(deliver_cs_.get());
  encode_complete_callback_ = callback;
  return 0;
}

int32_t ViECapturer::Release() {
  {
    CriticalSectionScoped cs(deliver_cs_.get());
    encode_complete_callback_ = nullptr;
  }
  {
    CriticalSectionScoped cs(encoding_cs_.get());
    decoder_initialized_ = false;
    codec_.codecType = kVideoCodecUnknown;
    // The device delivers raw pictures again.
    if (capture_encoder_ != nullptr) (void)capture_encoder_->ConfigureEncoder(codec_, 0);  // nothing to undo
  }
  ViEEncodingFrameCallback* vie_encoder = nullptr;
  int32_t vie_encoder_id = -1;
  {
    CriticalSectionScoped cs(provider_cs_);
    vie_encoder = vie_encoder_;
    vie_encoder_id = vie_encoder_id_;
    vie_encoder_ = nullptr;
  }
  // The hub encodes raw frames of this device again.
  if (vie_encoder != nullptr) (void)ViEFrameProviderBase::RegisterFrameCallback(vie_encoder_id, vie_encoder);
  return 0;
}

int32_t ViECapturer::SetChannelParameters(uint32_t packet_loss, int rtt) {
  CriticalSectionScoped cs(encoding_cs_.get());
  if (capture_encoder_ == nullptr) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  return capture_encoder_->SetChannelParameters(packet_loss, rtt);
}

int32_t ViECapturer::SetRates(uint32_t new_bitrate_kbit, uint32_t frame_rate) {
  CriticalSectionScoped cs(encoding_cs_.get());
  if (capture_encoder_ == nullptr) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  return capture_encoder_->SetRates(static_cast<int32_t>(new_bitrate_kbit), static_cast<int32_t>(frame_rate));
}

int32_t ViECapturer::FrameToRender(I420VideoFrame& video_frame) {
  DeliverRawVideoFrame(&video_frame);
  return 0;
}

void ViECapturer::OnCaptureDelayChanged(int32_t id, int32_t delay) {
  WEBRTC_TRACE(kTraceStream, kTraceVideo, ViEId(engine_id_, capture_id_), "%s(capture_id: %d) delay %d ms",
               "OnCaptureDelayChanged", capture_id_, delay);
  SetFrameDelay(delay);
}

bool ViECapturer::OnNegotiateColorFormatWithEncoder(int32_t id, RawVideoType offered, RawVideoType& preferred,
                                                    bool& answered) {
  void* vie_encoder = nullptr;
  void* vcm = nullptr;
  {
    CriticalSectionScoped cs(provider_cs_);
    vie_encoder = vie_encoder_;
  }
  {
    CriticalSectionScoped cs(encoding_cs_.get());
    vcm = vcm_;
  }
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, capture_id_), "%s: vie_encoder_ %p vcm_ %p",
               "OnNegotiateColorFormatWithEncoder", vie_encoder, vcm);
  return ViEFrameProviderBase::OnNegotiateColorFormatWithEncoder(id, offered, preferred, answered);
}

ViECaptureObserver* ViECapturer::BeginObserverCall() {
  CriticalSectionScoped cs(observer_cs_);
  if (observer_ != nullptr) observer_calls_.Begin();
  return observer_;
}

void ViECapturer::OnCaptureFrameRate(int32_t id, uint32_t frame_rate) {
  ViECaptureObserver* observer = BeginObserverCall();
  if (observer == nullptr) return;
  observer->CapturedFrameRate(id_, static_cast<unsigned char>(frame_rate));
  observer_calls_.End();
}

void ViECapturer::OnNoPictureAlarm(int32_t id, VideoCaptureAlarm alarm) {
  ViECaptureObserver* observer = BeginObserverCall();
  if (observer == nullptr) return;
  observer->NoPictureAlarm(id_, alarm == Raised ? AlarmRaised : AlarmCleared);
  observer_calls_.End();
}

bool ViECapturer::ViECaptureThreadFunction(void* obj) {
  return static_cast<ViECapturer*>(obj)->ViECaptureProcess();
}

bool ViECapturer::ViECaptureProcess() {
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, capture_id_), "%s video capture thread entry",
               "ViECaptureProcess");
  // Sleeps on the frame signal until a frame is queued or the thread is
  // stopped (StopViECaptureThread wakes it); no time-out.
  bool keep_running = true;
  bool destroy = false;
  list_cs_->Enter();
  for (;;) {
    {
      CriticalSectionScoped cs(thread_cs_);
      // A thread stopped (and maybe replaced by a new one) from inside its
      // own delivery ends here.
      if (stop_thread_ || capture_thread_ == nullptr || !capture_thread_->IsCurrentThread()) {
        keep_running = false;
        break;
      }
    }
    if (frame_list_.Pending() > 0) {
      if (IRawVideoFrame* frame = frame_list_.Pop()) {
        // Delivered without the list lock: the filter and the consumers are
        // called with no lock of ours held. The pool slot stays this frame's
        // until the delivery ends (a push onto it is dropped instead).
        deliveries_.push_back(Delivery{std::this_thread::get_id(), frame});
        delivery_calls_.Begin();
        list_cs_->Leave();
        DeliverRawVideoFrame(frame);
        list_cs_->Enter();
        const Delivery* delivery = DeliveryOfThisThread();
        deliveries_.erase(deliveries_.begin() + (delivery - deliveries_.data()));
        // Ended under the list lock: a release waiting for it finds the
        // delivery gone from the list.
        delivery_calls_.End();
        destroy = destroy_when_idle_ && deliveries_.empty();
      }
      break;
    }
    // Nothing to deliver: a pushing thread waiting for the encoder goes on.
    idle_signal_->WakeAll();
    frame_signal_->SleepCS(*list_cs_);
  }
  idle_signal_->WakeAll();
  list_cs_->Leave();
  if (destroy) {
    // The last owner let go inside that delivery: nothing of it is on the
    // stack any more. The loop ends without reading the capturer.
    delete this;
    return false;
  }
  return keep_running;
}

void ViECapturer::WaitUntilCaptureThreadIdle() {
  // From inside a call a deregistration on the capture thread may be waiting
  // for this thread: no pacing there.
  if (ViEObserverCalls::ThisThreadIsInACall()) return;
  CriticalSectionScoped cs(list_cs_);
  for (;;) {
    if (DeliveryOfThisThread() != nullptr) return;  // pushed from inside a delivery
    if (deliveries_.empty() && frame_list_.Pending() == 0) return;
    {
      CriticalSectionScoped thread_cs(thread_cs_);
      if (stop_thread_ || capture_thread_ == nullptr) return;  // nobody to wait for
    }
    idle_signal_->SleepCS(*list_cs_);
  }
}

void ViECapturer::DeliverRawVideoFrame(IRawVideoFrame* video_frame) {
  if (video_frame == nullptr) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(engine_id_, capture_id_), "%s video_frame is NULL",
                 "DeliverRawVideoFrame");
    return;
  }
  ViEEffectFilter* filter = nullptr;
  {
    // The steps: a switch waits for them to end.
    CriticalSectionScoped cs(processing_cs_);
    RunProcessingSteps(video_frame);
    filter = effect_filter_;
    if (filter != nullptr) filter_calls_.Begin();
  }
  if (filter != nullptr) {
    CallEffectFilter(filter, *video_frame, video_frame->timestamp());
    filter_calls_.End();
  }
  ViEFrameProviderBase::DeliverFrame(video_frame, 0, nullptr);
}

void ViECapturer::RunProcessingSteps(IRawVideoFrame* video_frame) {
  if (deflicker_frame_stats_) {
    if (VideoProcessingModule::GetFrameStats(deflicker_frame_stats_.get(), *video_frame) == 0) {
      image_proc_module_->Deflickering(video_frame, deflicker_frame_stats_.get());
    } else {
      WEBRTC_TRACE(kTraceStream, kTraceVideo, ViEId(engine_id_, capture_id_),
                   "%s: could not get frame stats for captured frame", "DeliverRawVideoFrame");
    }
  }
  if (brightness_frame_stats_ &&
      VideoProcessingModule::GetFrameStats(brightness_frame_stats_.get(), *video_frame) == 0) {
    // The level is kept; the observer hears frame-rate and no-picture reports only.
    switch (image_proc_module_->BrightnessDetection(*video_frame, *brightness_frame_stats_)) {
      case 0:
        current_brightness_level_ = kNormal;
        break;
      case 1:
        current_brightness_level_ = kDark;
        break;
      case 2:
        current_brightness_level_ = kBright;
        break;
      default:
        WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, capture_id_), "%s: Brightness detection failed",
                     "DeliverRawVideoFrame");
    }
  }
}

bool ViECapturer::StartViECaptureThread() {
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, capture_id_), "%s", "StartViECaptureThread");
  JoinStoppedThreads();
  CriticalSectionScoped cs(thread_cs_);
  if (release_begun_) return false;  // the release waits for no new thread
  if (capture_thread_ != nullptr) return true;
  unsigned int thread_id = 0;
  return StartThreadLocked(&thread_id);
}

bool ViECapturer::StartThreadLocked(unsigned int* thread_id) {
  stop_thread_ = false;
  ThreadWrapper* thread =
      ThreadWrapper::CreateThread(ViECaptureThreadFunction, this, kNormalPriority, "ViECaptureThread");
  // Set before the thread runs: its passes go on only while it is this one.
  capture_thread_ = thread;
  if (!thread->Start(*thread_id)) {
    // No thread (a thread limit, say): a failed start, and the pushes are
    // refused until a start succeeds, rather than queued for nobody.
    WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(engine_id_, capture_id_), "thread started failed!");
    capture_thread_ = nullptr;
    delete thread;  // it never ran
    thread_failed_ = true;
    return false;
  }
  thread_failed_ = false;
  return true;
}

bool ViECapturer::CaptureThreadFailed() {
  CriticalSectionScoped cs(thread_cs_);
  return thread_failed_ && capture_thread_ == nullptr;
}

bool ViECapturer::StopViECaptureThread() {
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, capture_id_), "%s", "StopViECaptureThread");
  ThreadWrapper* thread = nullptr;
  {
    CriticalSectionScoped cs(thread_cs_);
    stop_thread_ = true;
    thread = capture_thread_;
    capture_thread_ = nullptr;
    if (thread == nullptr) stop_thread_ = false;
  }
  if (thread == nullptr) {
    JoinStoppedThreads();
    return true;
  }
  {
    // Under the list lock: a pass that saw no stop flag is asleep on the
    // signal by now (it sleeps holding that lock until it waits), so this
    // wake-up cannot be lost.
    CriticalSectionScoped cs(list_cs_);
    frame_signal_->WakeAll();
    idle_signal_->WakeAll();
  }
  if (thread->IsCurrentThread()) {
    // Stopped from inside its own delivery (a filter or consumer): the pass
    // ends when the delivery returns. The wrapper is kept, and joined and
    // deleted by the next start, stop or the destructor on another thread.
    thread->Stop();
    CriticalSectionScoped cs(thread_cs_);
    stopped_threads_.emplace_back(thread);
    stop_thread_ = false;
    return true;
  }
  // Waits for the running pass: at most the delivery in progress.
  if (!thread->Stop()) {
    WEBRTC_TRACE(kTraceMemory, kTraceVideoRenderer, ViEId(engine_id_, capture_id_),
                 "%s: Not able to stop capture thread for device %d, leaking", "StopViECaptureThread", capture_id_);
    CriticalSectionScoped cs(thread_cs_);
    capture_thread_ = thread;  // kept; the stop flag stays set
    return false;
  }
  {
    CriticalSectionScoped cs(thread_cs_);
    stop_thread_ = false;
  }
  delete thread;
  JoinStoppedThreads();
  return true;
}

void ViECapturer::JoinStoppedThreads() {
  StoppedThreads joinable;
  {
    CriticalSectionScoped cs(thread_cs_);
    joinable = TakeJoinableThreads(&stopped_threads_);
  }
  // No lock held: each waits at most for the delivery its pass is ending.
  joinable.clear();
}

int ViECapturer::BrightnessLevelForTesting() {
  CriticalSectionScoped cs(processing_cs_);
  return current_brightness_level_;
}

bool ViECapturer::CaptureThreadRunningForTesting() {
  CriticalSectionScoped cs(thread_cs_);
  return capture_thread_ != nullptr && !stop_thread_;
}

}  // namespace webrtc
