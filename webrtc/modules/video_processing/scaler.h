// Resizes, crops and pads raw frames for the pre-processing stage.
//
// Scaling goes through libyuv (I420Scale, ScalePlane); NV frames have their
// interleaved chroma split into two temporary planes, scaled and merged back.
// Crop cuts a centred window of a given aspect ratio; Pad places the picture
// centred on a black canvas of a given size. Results: 0, -1 (bad argument or
// empty source), -2 (Scale before a successful Set), or libyuv's result.
// Timestamps are not copied: callers do that.
//
// Not thread-safe: owned and used by one pre-processing component.
#ifndef WEBRTC_MODULES_VIDEO_PROCESSING_SCALER_H_
#define WEBRTC_MODULES_VIDEO_PROCESSING_SCALER_H_

#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/common_video/nv21_video_frame.h"
#include "webrtc/common_video/webrtc_libyuv.h"

namespace webrtc {

// Handed to libyuv as its filter mode.
enum ScaleMethod { kScalePoint = 0, kScaleLinear = 1, kScaleBilinear = 2, kScaleBox = 3 };

class Scaler {
 public:
  Scaler() = default;

  // Types must be equal and one of I420, IYUV, YV12, NV21, NV12; sizes >= 1.
  // NV types prepare the chroma temporaries.
  int Set(int src_width, int src_height, int dst_width, int dst_height, VideoType src_video_type,
          VideoType dst_video_type, ScaleMethod method);
  static bool SupportedVideoType(VideoType src_video_type, VideoType dst_video_type);

  // The source must have the size given to Set.
  int Scale(const I420VideoFrame& src_frame, I420VideoFrame* dst_frame);
  int Scale(const NV21VideoFrame& src_frame, NV21VideoFrame* dst_frame);
  // NV scaling on raw buffers of the set sizes.
  int Scale(const uint8_t* src_y, int src_stride_y, const uint8_t* src_uv, int src_stride_uv, uint8_t* dst_y,
            int dst_stride_y, uint8_t* dst_uv, int dst_stride_uv);

  // Centred crop to the aspect ratio aspect_width:aspect_height (both >= 1).
  int Crop(const I420VideoFrame& src_frame, I420VideoFrame* dst_frame, int aspect_width, int aspect_height);
  int Crop(const NV21VideoFrame& src_frame, NV21VideoFrame* dst_frame, int aspect_width, int aspect_height);
  // Picture centred on black, destination dst_width x dst_height; -1 when
  // the destination is smaller than the source in either dimension.
  int Pad(const I420VideoFrame& src_frame, I420VideoFrame* dst_frame, int dst_width, int dst_height);
  int Pad(const NV21VideoFrame& src_frame, NV21VideoFrame* dst_frame, int dst_width, int dst_height);

  // Size of the centred crop of width x height to aspect a:b (even sides).
  static void CropSize(int width, int height, int aspect_width, int aspect_height, int* crop_width,
                       int* crop_height);

 private:
  int ScaleNV(const uint8_t* src_y, int src_stride_y, const uint8_t* src_uv, int src_stride_uv, uint8_t* dst_y,
              int dst_stride_y, uint8_t* dst_uv, int dst_stride_uv);
  bool NvPrepared() const;

  I420VideoFrame src_chroma_frame_;
  I420VideoFrame dst_chroma_frame_;
  ScaleMethod method_ = kScaleBilinear;
  int src_width_ = 0;
  int src_height_ = 0;
  int dst_width_ = 0;
  int dst_height_ = 0;
  VideoType video_type_ = kUnknown;
  bool set_ = false;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_PROCESSING_SCALER_H_
