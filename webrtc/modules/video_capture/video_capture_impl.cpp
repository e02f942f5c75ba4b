/*
 * Takes pictures pushed in by a capture source, thins them to the encoder's frame rate and hands
 * each survivor to the data callback on the same thread. IncomingFrame first asks RateDrop without
 * a lock, then under the callback lock sends coded pictures to HandleEncodedFrame and raw ones to
 * a handler chosen by a negotiation with the encoder. The raw handlers end in
 * DeliverCapturedFrame, which stamps the render time and refuses a repeated one. Arrival times
 * recorded on delivery feed Process, which turns them into frame-rate and no-picture reports made
 * outside the locks.
 */
#include "webrtc/modules/video_capture/video_capture_impl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/logging/message_logger.h"
#include "webrtc/common_video/webrtc_libyuv.h"
#include "webrtc/common_video/nv21_video_frame.h"
#include "webrtc/common_video/nv_video_data_format.h"
#include "webrtc/libyuv_additions/uv_planes.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace videocapturemodule {
namespace {

// Set once on the decimator at construction; the encoder's own rate is passed separately for each
// decision in RateDrop.
constexpr uint32_t kMaxDecimatedFrameRate = 30;

// The capture enum counts 0, 5, 10, 15, so its values are mapped by name rather than cast to
// degrees. kCameraRotate0 and any unexpected value end as no rotation.
VideoRotationMode ToRotationMode(VideoCaptureRotation rotation) {
  switch (rotation) {
    case kCameraRotate90:
      return kRotate90;
    case kCameraRotate180:
      return kRotate180;
    case kCameraRotate270:
      return kRotate270;
    default:
      return kRotateNone;
  }
}

}  // namespace

// The count starts at 0, so AddRef brings it to the one reference the caller owns. The return
// value and `external` are two views of the same object: releasing that reference invalidates
// both.
VideoCaptureImpl* VideoCaptureImpl::Create(int32_t id, VideoCaptureExternal*& external, Clock* clock) {
  VideoCaptureImpl* module = new VideoCaptureImpl(id, clock);
  module->AddRef();
  external = module;
  return module;
}

// All three time stamps start at the present, so the first Process falls due 300 ms after
// construction rather than at once.
VideoCaptureImpl::VideoCaptureImpl(int32_t id, Clock* clock)
    : id_(id),
      clock_(clock),
      api_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      callback_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      last_process_time_ms_(clock->TimeInMilliseconds()),
      last_frame_rate_callback_time_ms_(clock->TimeInMilliseconds()),
      last_capture_time_ms_(clock->TimeInMilliseconds()),
      decimator_(new VPMVideoDecimator(clock)) {
  requested_capability_.width = 640;
  requested_capability_.height = 480;
  requested_capability_.maxFPS = 30;
  requested_capability_.rawType = kVideoI420;
  requested_capability_.codecType = kVideoCodecUnknown;
  decimator_->EnableTemporalDecimation(true);
  decimator_->SetMaxFrameRate(kMaxDecimatedFrameRate);
}

// Both deregistrations lock the critical sections, and the second may wait for a report on another
// thread, so they have to come before the locks are deleted. The device name is released with
// std::free and therefore has to come from the malloc family.
VideoCaptureImpl::~VideoCaptureImpl() {
  DeRegisterCaptureDataCallback();
  DeRegisterCaptureCallback();
  delete callback_cs_;
  delete api_cs_;
  std::free(device_unique_id_);
}

bool VideoCaptureImpl::NegotiatedForTesting() const {
  CriticalSectionScoped cb(callback_cs_);
  return negotiated_;
}

RawVideoType VideoCaptureImpl::PreferredRawTypeForTesting() const {
  CriticalSectionScoped cb(callback_cs_);
  return prefer_raw_type_;
}

int32_t VideoCaptureImpl::AddRef() { return ++ref_count_; }

int32_t VideoCaptureImpl::Release() {
  // The new count is kept in a local because no member may be read once `delete this` has run.
  const int32_t count = --ref_count_;
  if (count == 0) delete this;
  return count;
}

int32_t VideoCaptureImpl::ChangeUniqueId(const int32_t id) {
  id_ = id;
  return 0;
}

const char* VideoCaptureImpl::CurrentDeviceName() const { return device_unique_id_; }

int32_t VideoCaptureImpl::RegisterCaptureDataCallback(VideoCaptureDataCallback& data_callback) {
  CriticalSectionScoped api(api_cs_);
  CriticalSectionScoped cb(callback_cs_);
  // The pointer is atomic because RateDrop loads it without holding the callback lock.
  data_callback_.store(&data_callback);
  return 0;
}

int32_t VideoCaptureImpl::DeRegisterCaptureDataCallback() {
  CriticalSectionScoped api(api_cs_);
  CriticalSectionScoped cb(callback_cs_);
  data_callback_.store(nullptr);
  return 0;
}

int32_t VideoCaptureImpl::RegisterCaptureCallback(VideoCaptureFeedBack& callback) {
  CriticalSectionScoped cb(callback_cs_);
  capture_callback_ = &callback;
  return 0;
}

int32_t VideoCaptureImpl::DeRegisterCaptureCallback() {
  {
    // The pointer is cleared first, so a Process that starts deciding from here on finds null and
    // makes no report. The lock is given up before the wait below: a report still running may call
    // into the module and need it to finish.
    CriticalSectionScoped cb(callback_cs_);
    capture_callback_ = nullptr;
  }
  // A report in progress on another thread ends first: once this returns,
  // the callback is not called again.
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(reports_mutex_);
  // Entries of the calling thread do not count, or a callback that deregisters itself from inside
  // a report would wait for its own end. With reports running on threads A and B and the call made
  // on A, the wait ends when B's entry is gone; an empty list passes at once.
  report_ended_.wait(lock, [&] {
    return std::all_of(reporting_threads_.begin(), reporting_threads_.end(),
                       [self](std::thread::id t) { return t == self; });
  });
  return 0;
}

int32_t VideoCaptureImpl::SetCaptureDelay(int32_t delay_ms) {
  CriticalSectionScoped api(api_cs_);
  CriticalSectionScoped cb(callback_cs_);  // read with the frames it goes with
  set_capture_delay_ = delay_ms;
  return 0;
}

int32_t VideoCaptureImpl::CaptureDelay() {
  CriticalSectionScoped api(api_cs_);
  return set_capture_delay_;
}

int32_t VideoCaptureImpl::SetCaptureRotation(VideoCaptureRotation rotation) {
  CriticalSectionScoped api(api_cs_);
  CriticalSectionScoped cb(callback_cs_);
  rotate_frame_ = rotation;
  return 0;
}

int32_t VideoCaptureImpl::EnableFrameRateCallback(bool enable) {
  CriticalSectionScoped api(api_cs_);
  CriticalSectionScoped cb(callback_cs_);
  frame_rate_callback_ = enable;
  // Enabling restarts the interval, so the first rate report comes at least 1000 ms later, also
  // when the reports were already on.
  if (enable) last_frame_rate_callback_time_ms_ = clock_->TimeInMilliseconds();
  return 0;
}

int32_t VideoCaptureImpl::EnableNoPictureAlarm(bool enable) {
  CriticalSectionScoped api(api_cs_);
  CriticalSectionScoped cb(callback_cs_);
  // capture_alarm_ keeps its value while the alarm is off. After switching back on, a report is
  // made only if the state differs from the one last recorded.
  no_picture_alarm_callback_ = enable;
  return 0;
}

int32_t VideoCaptureImpl::StartCapture(const VideoCaptureCapability& capability, void* /*opaque*/) {
  CriticalSectionScoped api(api_cs_);
  requested_capability_ = capability;
  return -1;
}

int32_t VideoCaptureImpl::StopCapture() { return -1; }

bool VideoCaptureImpl::CaptureStarted() { return false; }

// Gives the capability of the last StartCapture, although that call failed, or the constructor's
// 640x480 I420 at 30 frames until then. The capability passed with each pushed picture does not
// change it.
int32_t VideoCaptureImpl::CaptureSettings(VideoCaptureCapability& settings) {
  CriticalSectionScoped api(api_cs_);
  settings = requested_capability_;
  return 0;
}

int32_t VideoCaptureImpl::TimeUntilNextProcess() {
  CriticalSectionScoped cb(callback_cs_);
  // 200 ms after the last Process this gives 100; after 350 ms it gives -50, meaning the work is
  // overdue.
  return static_cast<int32_t>(kProcessIntervalMs - (clock_->TimeInMilliseconds() - last_process_time_ms_));
}

int32_t VideoCaptureImpl::Process() {
  // The reports are decided under the callback lock and made after it is
  // released, with no lock of ours held (see the header's lock order).
  VideoCaptureFeedBack* callback = nullptr;
  bool report_alarm = false;
  bool report_rate = false;
  VideoCaptureAlarm alarm = Cleared;
  uint32_t frame_rate = 0;
  int32_t id = 0;
  {
    CriticalSectionScoped cb(callback_cs_);
    const int64_t now = clock_->TimeInMilliseconds();
    last_process_time_ms_ = now;
    frame_rate = CalculateFrameRate(now);
    // Callback and id are copied here because they are used after the lock is released, when the
    // members may already have changed.
    callback = capture_callback_;
    id = id_;
    if (callback != nullptr) {
      if (no_picture_alarm_callback_) {
        // Only a change is reported. With the recorded state Cleared, a rate of 0 raises the alarm
        // once; further runs at 0 stay silent until a picture arrives and it clears. Without a
        // registered callback the state is left alone, so the change is still due when one
        // registers.
        alarm = frame_rate == 0 ? Raised : Cleared;
        report_alarm = alarm != capture_alarm_;
        capture_alarm_ = alarm;
      }
      if (frame_rate_callback_ && now - last_frame_rate_callback_time_ms_ >= kFrameRateCallbackIntervalMs) {
        last_frame_rate_callback_time_ms_ = now;
        report_rate = true;
      }
      // The thread enters itself while the callback lock is still held. DeRegisterCaptureCallback
      // clears the pointer under that same lock, so either this run saw null or the deregistration
      // finds the entry and waits. Entering after the release would open a gap between the two.
      if (report_alarm || report_rate) {
        std::lock_guard<std::mutex> lock(reports_mutex_);
        reporting_threads_.push_back(std::this_thread::get_id());
      }
    }
  }
  if (!report_alarm && !report_rate) return 0;
  if (report_alarm) callback->OnNoPictureAlarm(id, alarm);
  if (report_rate) callback->OnCaptureFrameRate(id, frame_rate);
  {
    std::lock_guard<std::mutex> lock(reports_mutex_);
    // Removes a single entry. If a report led to a nested Process on this thread there are several
    // equal entries, and each run takes out one.
    reporting_threads_.erase(
        std::find(reporting_threads_.begin(), reporting_threads_.end(), std::this_thread::get_id()));
  }
  report_ended_.notify_all();
  return 0;
}

void VideoCaptureImpl::UpdateFrameCount() {
  // Newest first: the 90 entries move back by one and the oldest falls off. The ranges overlap,
  // which memmove allows and memcpy does not.
  std::memmove(&incoming_frame_times_ms_[1], &incoming_frame_times_ms_[0],
               sizeof(incoming_frame_times_ms_) - sizeof(incoming_frame_times_ms_[0]));
  incoming_frame_times_ms_[0] = clock_->TimeInMilliseconds();
}

// Frames that arrived within the last second.
uint32_t VideoCaptureImpl::CalculateFrameRate(int64_t now_ms) {
  uint32_t count = 0;
  // The times are ordered newest first, so the first one too old, or a slot still 0, ends the
  // count. At now = 5000, entries 4980, 4000 and 3990 give 2, since an age of exactly 1000 ms
  // still counts. The result cannot exceed the 90 slots.
  for (int64_t t : incoming_frame_times_ms_) {
    if (t == 0 || now_ms - t > 1000) break;
    ++count;
  }
  return count;
}

// Callers hold the callback lock, which guards the arrival times, the last render time and the
// delay fields used here. The picture is counted before the duplicate check, so a refused one
// still keeps the no-picture alarm quiet.
int32_t VideoCaptureImpl::DeliverCapturedFrame(IRawVideoFrame& capture_frame, int64_t capture_time) {
  UpdateFrameCount();
  // A capture time of 0 means captured now. Otherwise the picture's age is carried over: with the
  // local clock at 10000, NTP now at 500040 and a capture time of 500000, the render time is 9960.
  int64_t render_time = clock_->TimeInMilliseconds();
  if (capture_time != 0) {
    // Capture times are NTP milliseconds; move them into the local clock.
    render_time += capture_time - clock_->CurrentNtpInMilliseconds();
  }
  capture_frame.set_render_time_ms(render_time);
  // Two pictures in a row with the same render time, such as two without a capture time inside one
  // millisecond, would be indistinguishable by time, so the second is refused. The comparison
  // covers just the previous picture, and an earlier time passes.
  if (render_time == last_capture_time_ms_) return -1;
  last_capture_time_ms_ = render_time;

  VideoCaptureDataCallback* callback = data_callback_.load();
  if (callback != nullptr) {
    // A change counts as reported only once it went out with a frame; a
    // refused frame or a missing callback leaves it for the next one.
    if (set_capture_delay_ != capture_delay_) {
      capture_delay_ = set_capture_delay_;
      callback->OnCaptureDelayChanged(id_, capture_delay_);
    }
    callback->OnIncomingCapturedFrame(id_, capture_frame);
  }
  return 0;
}

int32_t VideoCaptureImpl::RateDrop() {
  // WantsFrame has already recorded this picture with the decimator; asking again would count one
  // picture as two arrivals and distort the rate. The flag has no lock because the calls that
  // touch it belong to the pushing thread.
  if (frame_granted_) {
    frame_granted_ = false;
    return 0;
  }
  if (VideoCaptureDataCallback* callback = data_callback_.load()) {
    const int rate = callback->GetCurrentEncodingFrameRate();
    // Without a callback or a known encoder rate there is nothing to thin down to, and the picture
    // is kept.
    if (rate > 0) {
      const int32_t ret = decimator_->SetTargetFrameRate(static_cast<uint32_t>(rate));
      if (ret < 0) return ret;
      // The arrival is recorded before the decision, so dropped pictures count towards the
      // incoming rate the decimator works with. They do not reach UpdateFrameCount, so the rate
      // reported by Process is the one after dropping.
      decimator_->UpdateIncomingFrameRate();
      if (decimator_->DropFrame()) {
        WEBRTC_TRACE(kTraceStream, kTraceVideo, id_, "Drop frame due to encode frame rate :%d", rate);
        return 1;
      }
    }
  }
  return 0;
}

// The old grant has to be cleared before RateDrop runs, which would otherwise take it as the
// answer and skip the decimator.
bool VideoCaptureImpl::WantsFrame() {
  frame_granted_ = false;  // a grant not followed by a picture lapses
  const int32_t drop = RateDrop();
  if (drop == 1) return false;
  // Kept; or a decimator error, which the entry meets again and reports.
  frame_granted_ = drop == 0;
  return true;
}

int32_t VideoCaptureImpl::IncomingFrame(uint8_t* data, int32_t length, int32_t width, int32_t height,
                                        const VideoCaptureCapability& capability, int64_t capture_time) {
  // 1. Drop down to the encoder's rate before any lock, copy or conversion.
  const int32_t drop = RateDrop();
  if (drop != 0) return drop;

  // The rotation is read under the callback lock, which its setter holds.
  CriticalSectionScoped cb(callback_cs_);
  WEBRTC_TRACE(kTraceStream, kTraceVideoCapture, id_,
               "IncomingFrame srcWidth=%d srcHeight=%d dstWidth %d, dstHeight %d rawType %d _rotateFrame %d "
               "length %d",
               width, height, capability.width, capability.height, static_cast<int>(capability.rawType),
               static_cast<int>(rotate_frame_), length);

  // Coded pictures pass through the rate drop but skip the negotiation, which concerns raw layouts
  // alone.
  if (capability.codecType != kVideoCodecUnknown) {
    return HandleEncodedFrame(data, length, capability, capture_time);
  }

  // Until an encoder answers, each raw picture asks again and is converted to I420 in the
  // meantime. The picture that gets the answer already goes on by it, and later ones do not ask.
  if (!negotiated_) {
    bool answered = false;
    VideoCaptureDataCallback* callback = data_callback_.load();
    if (callback != nullptr) {
      // The result and the preferred type may be written even when nobody answered; they are not
      // used for routing until negotiated_ is true.
      source_accepted_ = callback->OnNegotiateColorFormatWithEncoder(id_, capability.rawType, prefer_raw_type_,
                                                                     answered);
    }
    negotiated_ = answered;
    if (answered) {
      // The core logger's stream form puts a space after each item.
      VKX::MessageLogger(__FILE__, __LINE__, __PRETTY_FUNCTION__, "kzpc_rte")
          .info("%s %s %s %d %s %d %s %d %s %d %s %d %s %d ", "OnNegotiateColorFormatWithEncoder() succ ",
                source_accepted_ ? "true" : "false", " request ", static_cast<int>(capability.rawType), " prefer ",
                static_cast<int>(prefer_raw_type_), " src=", width, "x", height, " dst=", capability.width, "x",
                capability.height);
    } else {
      return HandleIncomingI420Frame(data, length, width, height, capability, capture_time);
    }
  }

  const RawVideoType raw = capability.rawType;
  // The encoder takes the source layout, so the bytes are passed on without conversion. The answer
  // is fixed but the raw type comes with each picture: one that later arrives in a type without a
  // handler here is refused with -1.
  if (source_accepted_) {
    if (raw == kVideoNV12 || raw == kVideoNV21) {
      return HandleIncomingNV21Frame(data, length, width, height, capability, capture_time, false);
    }
    if (raw == kVideoI420) return HandleIncomingI420Frame(data, length, width, height, capability, capture_time);
    if (raw == kVideoYV12) return HandleIncomingYV12Frame(data, length, width, height, false, capture_time);
    WEBRTC_TRACE(kTraceError, kTraceVideoCapture, id_, "%s Wrong incoming video frame, rawVideoType %d preferRawType %d",
                 "IncomingFrame", static_cast<int>(raw), static_cast<int>(prefer_raw_type_));
    return -1;
  }
  if ((raw == kVideoNV12 && prefer_raw_type_ == kVideoNV21) || (raw == kVideoNV21 && prefer_raw_type_ == kVideoNV12)) {
    // The caller's chroma pairs are exchanged in place.
    return HandleIncomingNV21Frame(data, length, width, height, capability, capture_time, true);
  }
  // The converter handles the raw type itself, so this covers sources of other layouts as well.
  if (prefer_raw_type_ == kVideoI420) {
    return HandleIncomingI420Frame(data, length, width, height, capability, capture_time);
  }
  if (raw == kVideoI420 && prefer_raw_type_ == kVideoYV12) {
    return HandleIncomingYV12Frame(data, length, width, height, true, capture_time);
  }
  // No cheap path leads to the preferred layout, as with an NV12 source and YV12 preferred. The
  // picture is neither delivered nor counted as an arrival, and the caller still gets 0.
  return 0;
}

int32_t VideoCaptureImpl::HandleIncomingI420Frame(const uint8_t* data, int32_t length, int32_t width,
                                                  int32_t height, const VideoCaptureCapability& capability,
                                                  int64_t capture_time) {
  const VideoType common_type = RawVideoTypeToCommonVideoVideoType(capability.rawType);
  // The height may be negative. Sizes are worked out from its absolute value, while the signed
  // value goes on to ConvertToI420.
  const int abs_height = std::abs(height);
  // The length has to match exactly, for example 460800 bytes for I420 at 640x480. MJPEG is exempt
  // because its compressed size does not follow from the dimensions.
  if (capability.rawType != kVideoMJPEG && CalcBufferSize(common_type, width, abs_height) != length) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCapture, id_, "Wrong incoming frame length.");
    return -1;
  }
  int target_width = width;
  int target_height = abs_height;
  // A quarter turn exchanges the sides: 640x480 becomes 480x640 with a chroma stride of 240. The
  // target has to be allocated in its turned shape before the converter writes into it.
  if (rotate_frame_ == kCameraRotate90 || rotate_frame_ == kCameraRotate270) {
    target_width = abs_height;
    target_height = width;
  }
  // Rounded up so that an odd width keeps its last chroma column: a width of 5 needs 3 samples.
  const int stride_uv = (target_width + 1) / 2;
  // The one member frame is reused for each converted picture, so its content lasts until the next
  // one. The callback lock keeps it steady while the data callback reads it.
  if (capture_frame_.CreateEmptyFrame(target_width, target_height, target_width, stride_uv, stride_uv) < 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCapture, id_, "Failed to allocate I420 frame.");
    return -1;
  }
  if (ConvertToI420(common_type, data, 0, 0, width, height, length, ToRotationMode(rotate_frame_),
                    &capture_frame_) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCapture, id_, "Failed to convert capture frame from type %d to I420",
                 static_cast<int>(capability.rawType));
    return -1;
  }
  return DeliverCapturedFrame(capture_frame_, capture_time);
}

int32_t VideoCaptureImpl::HandleIncomingNV21Frame(uint8_t* data, int32_t length, int32_t width, int32_t height,
                                                  const VideoCaptureCapability& capability, int64_t capture_time,
                                                  bool exchange_pairs) {
  NV21VideoFrame frame(capability.alignWidth, capability.alignHeight);
  NvVideoDataFormat format(data, length, width, height);
  // A layout without a luma plane is refused before its pointers and strides are given to the
  // frame. U and V share one interleaved plane here, which is why just the U entry is passed.
  if (format.PlaneSize(kYPlane) < 1 ||
      frame.WrapFrame(format.PlaneSize(kYPlane), format.Buffer(kYPlane), format.PlaneSize(kUPlane),
                      format.Buffer(kUPlane), width, height, format.StrideSize(kYPlane),
                      format.StrideSize(kUPlane)) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCapture, id_, "Wrong incoming frame length.");
    return -1;
  }
  // Done after the layout has been accepted, so a refused picture leaves the caller's bytes
  // untouched. The frame wraps this same memory and shows the exchanged pairs without being
  // wrapped again.
  if (exchange_pairs) {
    // Every pair of the picture, where the description puts the chroma plane
    // (behind any padding rows): ceil(h/2) rows of ceil(w/2) pairs.
    uint8_t* uv = data + (format.Buffer(kUPlane) - data);
    // A 5x3 picture has 2 chroma rows of 3 pairs, the odd last column and row included.
    libyuv::SwapUV(uv, format.StrideSize(kUPlane), NvChromaRowBytes(width), NvChromaRows(height));
  }
  return DeliverCapturedFrame(frame, capture_time);
}

int32_t VideoCaptureImpl::HandleIncomingYV12Frame(const uint8_t* data, int32_t length, int32_t width,
                                                  int32_t height, bool exchange_chroma, int64_t capture_time) {
  const int size_y = width * height;
  // Each chroma plane is a quarter of the luma. At 640x480 that is 307200 and 76800 bytes, so the
  // planes start at 0, 307200 and 384000, and the buffer needs 460800.
  const int size_uv = size_y >> 2;
  // The planes are presented by pointer; the buffer must hold all three.
  if (width < 1 || height < 1 || static_cast<int64_t>(length) < static_cast<int64_t>(size_y) + 2 * size_uv) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCapture, id_, "Wrong incoming frame length.");
    return -1;
  }
  const uint8_t* second = data + size_y;
  const uint8_t* third = data + size_y + size_uv;
  // I420 and YV12 differ just in which chroma plane comes first, so exchanging two pointers
  // converts one to the other without moving a byte.
  if (exchange_chroma) std::swap(second, third);
  // A local frame over the caller's buffer, meant for the duration of the delivery below.
  I420VideoFrame frame;
  if (frame.WrapFrame(size_y, data, size_uv, second, size_uv, third, width, height, width, width / 2, width / 2) !=
      0) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCapture, id_, "Wrong incoming frame length.");
    return -1;
  }
  return DeliverCapturedFrame(frame, capture_time);
}

int32_t VideoCaptureImpl::HandleEncodedFrame(const uint8_t* data, int32_t length,
                                             const VideoCaptureCapability& capability, int64_t capture_time) {
  if (data == nullptr || length < 1) return -1;
  // The buffer grows to the largest picture seen and does not shrink, so `length`, not the
  // buffer's size, tells where the picture ends; bytes behind it may belong to an earlier one.
  if (encoded_frame_.buffer.size() < static_cast<size_t>(length)) encoded_frame_.buffer.resize(length);
  std::memcpy(encoded_frame_.buffer.data(), data, length);
  encoded_frame_.length = static_cast<size_t>(length);
  UpdateFrameCount();
  int64_t render_time = clock_->TimeInMilliseconds();
  if (capture_time != 0) render_time += capture_time - clock_->CurrentNtpInMilliseconds();
  // Encoded pictures need distinct capture times.
  if (render_time == last_encoded_capture_time_ms_) return -1;
  last_encoded_capture_time_ms_ = render_time;
  encoded_frame_.render_time_ms = render_time;
  if (VideoCaptureDataCallback* callback = data_callback_.load()) {
    callback->OnIncomingCapturedEncodedFrame(id_, encoded_frame_, capability.codecType);
  }
  return 0;
}

int32_t VideoCaptureImpl::IncomingFrameI420(const VideoFrameI420& video_frame, int64_t capture_time) {
  // No rate drop here; a keep answer of WantsFrame is used up by this picture.
  frame_granted_ = false;
  CriticalSectionScoped cb(callback_cs_);
  // Rounded up for odd heights: 5 luma rows have 3 chroma rows. The plane sizes below use the
  // pitch rather than the width, so row padding is included: a pitch of 704 over 480 rows gives
  // 337920 bytes.
  const int half_height = (video_frame.height + 1) / 2;
  const int size_y = video_frame.y_pitch * video_frame.height;
  const int size_u = video_frame.u_pitch * half_height;
  const int size_v = video_frame.v_pitch * half_height;
  if (capture_frame_.CreateFrame(size_y, video_frame.y_plane, size_u, video_frame.u_plane, size_v,
                                 video_frame.v_plane, video_frame.width, video_frame.height, video_frame.y_pitch,
                                 video_frame.u_pitch, video_frame.v_pitch) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCapture, id_, "Failed to create I420VideoFrame");
    return -1;
  }
  // The planes now sit in the member frame that the I420 conversion also fills, so the callback
  // lock taken above has to last until the delivery is over.
  return DeliverCapturedFrame(capture_frame_, capture_time);
}

}  // namespace videocapturemodule
}  // namespace webrtc
