// Geometry steps of the frame pre-processor toward the send size: the
// resampler scales a frame to the target size, the crop cuts it to the
// target's aspect ratio, the pad extends it to the target's aspect ratio on
// black. Each accepts I420 frames and NV12/NV21 frames (the output frame must
// be of the same class as the input); any other raw type gives -1. The output
// takes the input's timestamp and render time.
//
// Nothing to do (the input already of the target size or aspect, no pad
// target, resampling mode 0): 0, the output untouched and not needed.
// Results: 0; -1 unsupported raw type or a missing or mismatched output;
// -3 target below 1x1; -4 scale or crop failure; -7 pad failure; a negative
// code of the scaler passes through.
// Not thread-safe: owned by the pre-processor, under the module lock.
#ifndef WEBRTC_MODULES_VIDEO_PROCESSING_SPATIAL_RESAMPLER_H_
#define WEBRTC_MODULES_VIDEO_PROCESSING_SPATIAL_RESAMPLER_H_

#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/common_video/nv21_video_frame.h"
#include "webrtc/modules/video_processing/scaler.h"

namespace webrtc {

enum VideoFrameResampling {
  kNoRescaling = 0,  // frames keep their size
  kFastRescaling,
  kBiLinear,
  kBox,
};

class VPMSimpleSpatialResampler {
 public:
  virtual ~VPMSimpleSpatialResampler() = default;
  // Mode 0: 0 and nothing stored.
  virtual int32_t SetTargetFrameSize(int32_t width, int32_t height);
  virtual void SetInputFrameResampleMode(VideoFrameResampling resampling_mode);
  virtual void Reset();
  // Mode 0 or input of the target size: 0 and `out` untouched.
  virtual int32_t ResampleFrame(const IRawVideoFrame* in, IRawVideoFrame* out);
  virtual int32_t TargetWidth() { return target_width_; }
  virtual int32_t TargetHeight() { return target_height_; }
  virtual bool ApplyResample(int32_t width, int32_t height);

  int32_t ResampleFrameI420(const I420VideoFrame& in, I420VideoFrame* out);
  int32_t ResampleFrameNV21(const NV21VideoFrame& in, NV21VideoFrame* out);

 private:
  VideoFrameResampling resampling_mode_ = kFastRescaling;
  int32_t target_width_ = 0;
  int32_t target_height_ = 0;
  Scaler scaler_;
};

class VPMSimpleSpatialCrop {
 public:
  virtual ~VPMSimpleSpatialCrop() = default;
  virtual int32_t SetTargetFrameSize(int32_t width, int32_t height);
  virtual void Reset();
  // The result has the target's aspect ratio, not necessarily its size.
  virtual int32_t CropFrame(const IRawVideoFrame& in, IRawVideoFrame* out);
  virtual int32_t TargetWidth() { return target_width_; }
  virtual int32_t TargetHeight() { return target_height_; }
  virtual bool ApplyCrop(int32_t width, int32_t height);

  int32_t CropFrameI420(const I420VideoFrame& in, I420VideoFrame* out);
  int32_t CropFrameNV21(const NV21VideoFrame& in, NV21VideoFrame* out);

 private:
  int32_t target_width_ = 0;
  int32_t target_height_ = 0;
  Scaler scaler_;
};

class VPMSimpleSpatialPad {
 public:
  virtual ~VPMSimpleSpatialPad() = default;
  virtual int32_t SetTargetFrameSize(int32_t width, int32_t height);
  virtual void Reset();
  // Same aspect ratio as the target: 0 and `out` untouched.
  virtual int32_t PadFrame(const IRawVideoFrame& in, IRawVideoFrame* out);
  virtual int32_t TargetWidth() { return target_width_; }
  virtual int32_t TargetHeight() { return target_height_; }
  virtual bool ApplyPad(int32_t width, int32_t height);

  int32_t PadFrameI420(const I420VideoFrame& in, I420VideoFrame* out);
  int32_t PadFrameNV21(const NV21VideoFrame& in, NV21VideoFrame* out);

  // Padded size of width x height toward target_width x target_height;
  // `even` rounds the computed side up to an even number (I420).
  static void PaddedSize(int width, int height, int target_width, int target_height, bool even, int* padded_width,
                         int* padded_height);

 private:
  // Both pad workers; `even` as in PaddedSize.
  template <typename Frame>
  int32_t PadAs(const Frame& in, Frame* out, bool even);

  int32_t target_width_ = 0;
  int32_t target_height_ = 0;
  Scaler scaler_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_PROCESSING_SPATIAL_RESAMPLER_H_
