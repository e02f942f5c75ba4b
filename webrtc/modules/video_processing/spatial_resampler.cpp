/*
 * Implements three steps that bring a video frame to a target's size or aspect ratio, each holding
 * its own target and its own scaler. The frame-level entry points check the raw type and the
 * output's class, then downcast and hand over to an I420 or an NV worker, which calls the scaler
 * and copies the times only on success. The target must be set first; until then the pad does
 * nothing, while the resampler sees any real frame as differing from 0x0. Scaling and cropping
 * share no state, so the order of the steps is the caller's choice.
 */
#include "webrtc/modules/video_processing/spatial_resampler.h"

namespace webrtc {
namespace {

// The values equal VPM_GENERAL_ERROR, VPM_PARAMETER_ERROR, VPM_SCALE_ERROR and VPM_PAD_ERROR in
// video_processing.h; change both places together.
constexpr int32_t kUnsupportedType = -1;
constexpr int32_t kBadTarget = -3;
constexpr int32_t kScaleError = -4;
constexpr int32_t kPadError = -7;

bool IsNv(RawVideoType type) { return type == kVideoNV12 || type == kVideoNV21; }
bool Supported(const IRawVideoFrame& in) { return in.raw_video_type() == kVideoI420 || IsNv(in.raw_video_type()); }

// The output must be of the input's class (the pre-processor keeps its
// intermediate frames of the first input's type).
bool SameClass(const IRawVideoFrame& in, const IRawVideoFrame* out) {
  // Callers rely on this test to turn a null output into kUnsupportedType.
  if (out == nullptr) return false;
  if (in.raw_video_type() == kVideoI420) return out->raw_video_type() == kVideoI420;
  // NV12 and NV21 count as one class, so an NV12 input is accepted with an NV21 output. A type
  // that is neither I420 nor NV fails here even when both frames share it.
  return IsNv(in.raw_video_type()) && IsNv(out->raw_video_type());
}

void CopyTimes(const IRawVideoFrame& in, IRawVideoFrame* out) {
  out->set_timestamp(in.timestamp());
  out->set_render_time_ms(in.render_time_ms());
}

// Scales `in` into `out` at width x height, `type` on both sides.
template <typename Frame>
int32_t ScaleTo(Scaler* scaler, const Frame& in, Frame* out, int32_t width, int32_t height, VideoType type) {
  // Set must precede Scale, as it gives the scaler the sizes and formats. Only a negative result
  // is an error, and it is returned unchanged.
  const int ret = scaler->Set(in.width(), in.height(), width, height, type, type, kScaleBilinear);
  if (ret < 0) return ret;
  if (scaler->Scale(in, out) != 0) return kScaleError;
  CopyTimes(in, out);
  return 0;
}

}  // namespace

// Resampler.

int32_t VPMSimpleSpatialResampler::SetTargetFrameSize(int32_t width, int32_t height) {
  // The mode is tested before the range, so in mode 0 even 0x0 returns 0 and the old target stays.
  // Leave mode 0 before setting a new target.
  if (resampling_mode_ == kNoRescaling) return 0;
  if (width < 1 || height < 1) return kBadTarget;
  target_width_ = width;
  target_height_ = height;
  return 0;
}

void VPMSimpleSpatialResampler::SetInputFrameResampleMode(VideoFrameResampling resampling_mode) {
  // Only kNoRescaling is told apart; the other modes all scale with kScaleBilinear in ScaleTo.
  resampling_mode_ = resampling_mode;
}

void VPMSimpleSpatialResampler::Reset() {
  resampling_mode_ = kFastRescaling;
  target_width_ = 0;
  target_height_ = 0;
}

bool VPMSimpleSpatialResampler::ApplyResample(int32_t width, int32_t height) {
  return (width != target_width_ || height != target_height_) && resampling_mode_ != kNoRescaling;
}

int32_t VPMSimpleSpatialResampler::ResampleFrame(const IRawVideoFrame* in, IRawVideoFrame* out) {
  // The type is checked before the early exit, so an unsupported frame gives -1 even when it
  // already has the target size.
  if (in == nullptr || !Supported(*in)) return kUnsupportedType;
  // Nothing to do (mode 0, or the target size already): the output is not
  // touched, and need not be there.
  if (!ApplyResample(in->width(), in->height())) return 0;
  if (!SameClass(*in, out)) return kUnsupportedType;
  if (in->raw_video_type() == kVideoI420) {
    return ResampleFrameI420(static_cast<const I420VideoFrame&>(*in), static_cast<I420VideoFrame*>(out));
  }
  // The cast relies on frames reporting NV12 or NV21 being NV21VideoFrame objects.
  return ResampleFrameNV21(static_cast<const NV21VideoFrame&>(*in), static_cast<NV21VideoFrame*>(out));
}

int32_t VPMSimpleSpatialResampler::ResampleFrameI420(const I420VideoFrame& in, I420VideoFrame* out) {
  // Repeated from ResampleFrame because the workers are public and can be called directly.
  if (!ApplyResample(in.width(), in.height())) return 0;
  if (out == nullptr) return kUnsupportedType;
  return ScaleTo(&scaler_, in, out, target_width_, target_height_, kI420);
}

int32_t VPMSimpleSpatialResampler::ResampleFrameNV21(const NV21VideoFrame& in, NV21VideoFrame* out) {
  if (!ApplyResample(in.width(), in.height())) return 0;
  if (out == nullptr) return kUnsupportedType;
  // kNV21 is passed for NV12 input too; both sides get the same format.
  return ScaleTo(&scaler_, in, out, target_width_, target_height_, kNV21);
}

// Crop.

int32_t VPMSimpleSpatialCrop::SetTargetFrameSize(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return kBadTarget;
  target_width_ = width;
  target_height_ = height;
  return 0;
}

void VPMSimpleSpatialCrop::Reset() {
  target_width_ = 0;
  target_height_ = 0;
}

bool VPMSimpleSpatialCrop::ApplyCrop(int32_t width, int32_t height) {
  return width != target_width_ || height != target_height_;
}

int32_t VPMSimpleSpatialCrop::CropFrame(const IRawVideoFrame& in, IRawVideoFrame* out) {
  // This also rejects unsupported input types, so no separate check is needed. ApplyCrop is not
  // consulted: a frame already at the target size still goes through the scaler and needs an
  // output.
  if (!SameClass(in, out)) return kUnsupportedType;
  if (in.raw_video_type() == kVideoI420) {
    return CropFrameI420(static_cast<const I420VideoFrame&>(in), static_cast<I420VideoFrame*>(out));
  }
  return CropFrameNV21(static_cast<const NV21VideoFrame&>(in), static_cast<NV21VideoFrame*>(out));
}

int32_t VPMSimpleSpatialCrop::CropFrameI420(const I420VideoFrame& in, I420VideoFrame* out) {
  const int ret = scaler_.Set(in.width(), in.height(), target_width_, target_height_, kI420, kI420, kScaleBilinear);
  if (ret < 0) return ret;
  if (scaler_.Crop(in, out, target_width_, target_height_) != 0) return kScaleError;
  CopyTimes(in, out);
  return 0;
}

int32_t VPMSimpleSpatialCrop::CropFrameNV21(const NV21VideoFrame& in, NV21VideoFrame* out) {
  // This path makes no Set call, so the 0x0 target left by Reset is caught here with -3.
  if (target_width_ < 1 || target_height_ < 1) return kBadTarget;
  if (scaler_.Crop(in, out, target_width_, target_height_) != 0) return kScaleError;
  CopyTimes(in, out);
  return 0;
}

// Pad.

int32_t VPMSimpleSpatialPad::SetTargetFrameSize(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return kBadTarget;
  target_width_ = width;
  target_height_ = height;
  return 0;
}

void VPMSimpleSpatialPad::Reset() {
  target_width_ = 0;
  target_height_ = 0;
}

bool VPMSimpleSpatialPad::ApplyPad(int32_t width, int32_t height) {
  // Cross-multiplying compares the ratios without division or rounding: 1280x720 toward 1920x1080
  // gives 1382400 on both sides, so no pad. A 0x0 target gives 0 on both sides, also no pad. The
  // 64-bit products keep large sizes from overflowing.
  return static_cast<int64_t>(width) * target_height_ != static_cast<int64_t>(height) * target_width_;
}

// One side is kept and the other is computed and truncated. For 1000x1000 toward 1920x1080 the
// width becomes 1920 * 1000 / 1080 = 1777, or 1778 with `even`. Only the computed side is rounded,
// so an odd kept side stays odd. Both target sides must be nonzero, since they are divisors.
void VPMSimpleSpatialPad::PaddedSize(int width, int height, int target_width, int target_height, bool even,
                                     int* padded_width, int* padded_height) {
  *padded_width = width;
  *padded_height = height;
  if (static_cast<int64_t>(width) * target_height > static_cast<int64_t>(height) * target_width) {
    // Wider than the target: keep the width, add rows.
    *padded_height = static_cast<int>(static_cast<float>(target_height) * static_cast<float>(width) /
                                      static_cast<float>(target_width));
    if (even && (*padded_height & 1)) ++*padded_height;
  } else {
    *padded_width = static_cast<int>(static_cast<float>(target_width) * static_cast<float>(height) /
                                     static_cast<float>(target_height));
    if (even && (*padded_width & 1)) ++*padded_width;
  }
}

int32_t VPMSimpleSpatialPad::PadFrame(const IRawVideoFrame& in, IRawVideoFrame* out) {
  if (!Supported(in)) return kUnsupportedType;
  // The same aspect ratio (also with no target, 0x0): the output is not
  // touched, and need not be there.
  if (!ApplyPad(in.width(), in.height())) return 0;
  if (!SameClass(in, out)) return kUnsupportedType;
  if (in.raw_video_type() == kVideoI420) {
    return PadFrameI420(static_cast<const I420VideoFrame&>(in), static_cast<I420VideoFrame*>(out));
  }
  return PadFrameNV21(static_cast<const NV21VideoFrame&>(in), static_cast<NV21VideoFrame*>(out));
}

int32_t VPMSimpleSpatialPad::PadFrameI420(const I420VideoFrame& in, I420VideoFrame* out) {
  return PadAs(in, out, true);
}

int32_t VPMSimpleSpatialPad::PadFrameNV21(const NV21VideoFrame& in, NV21VideoFrame* out) {
  return PadAs(in, out, false);
}

template <typename Frame>
int32_t VPMSimpleSpatialPad::PadAs(const Frame& in, Frame* out, bool even) {
  // The exact ratio decides, not the padded size: 1366x768 toward 1920x1080 gets through here,
  // although its computed height of 768.375 truncates back to 768.
  if (!ApplyPad(in.width(), in.height())) return 0;
  if (target_width_ < 1 || target_height_ < 1) return kBadTarget;
  if (out == nullptr) return kUnsupportedType;
  int width = 0;
  int height = 0;
  PaddedSize(in.width(), in.height(), target_width_, target_height_, even, &width, &height);
  const int ret = scaler_.Pad(in, out, width, height);
  if (ret < 0) return ret;
  // A positive scaler result becomes -7, while a negative one has already been passed on as it is.
  if (ret > 0) return kPadError;
  CopyTimes(in, out);
  return 0;
}

}  // namespace webrtc
