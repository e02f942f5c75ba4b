// Content analyser of the frame pre-processor: from the luma plane of a frame
// it measures spatial detail (prediction errors over a bordered, row
// sub-sampled area) and motion against the previous analysed frame (the share
// of 8x8 blocks whose SAD exceeds 320, mapped to three fixed magnitudes).
// The spatial measures have a plain and an SSE2 form with identical results
// (32-bit sums in both). Rows are read with the plane's stride.
//
// Owns its metrics record and previous-luma buffer; the record returned by
// ComputeContentMetrics/ContentMetrics stays valid until the next
// Initialize, Release or destruction. Not thread-safe: used under the video
// processing module's lock.
#ifndef WEBRTC_MODULES_VIDEO_PROCESSING_CONTENT_ANALYSIS_H_
#define WEBRTC_MODULES_VIDEO_PROCESSING_CONTENT_ANALYSIS_H_

#include <memory>

#include "webrtc/common_video/raw_video_frame.h"
#include "webrtc/modules/interface/video_content_metrics.h"

namespace webrtc {

// Sum of absolute differences over an 8x8 block.
uint32_t sad_pixel_8x8_c(const uint8_t* a, int a_pitch, const uint8_t* b, int b_pitch);

class VPMContentAnalysisExt {
 public:
  // With `runtime_cpu_detection` the SSE2 spatial form is used when the
  // processor has SSE2.
  explicit VPMContentAnalysisExt(bool runtime_cpu_detection);
  virtual ~VPMContentAnalysisExt();

  // 0; -3 when a side is 32 or less (no metrics until a larger frame); -2
  // when the buffer cannot be had.
  virtual int32_t Initialize(int width, int height);
  virtual void EnableTemporal(bool enable) { temporal_on_ = enable; }
  virtual void EnableSpatial(bool enable) { spatial_on_ = enable; }
  // The metrics of `frame` (earlier values for measures that are off), or
  // null: both switches off, a zero-size frame, or no set-up for its size.
  virtual VideoContentMetrics* ComputeContentMetrics(const IRawVideoFrame& frame);
  virtual int32_t Release();

  // Null unless a frame has been analysed since the last set-up.
  VideoContentMetrics* ContentMetrics();

  int32_t ComputeSpatialMetrics_C();
  int32_t ComputeSpatialMetrics_SSE2();

  bool UsesSse2ForTesting() const { return spatial_function_ == &VPMContentAnalysisExt::ComputeSpatialMetrics_SSE2; }

 private:
  struct AlignedFreeDeleter {
    void operator()(uint8_t* p) const;
  };
  using SpatialFunction = int32_t (VPMContentAnalysisExt::*)();

  void ComputeMotionMetrics();
  // Spatial measures from the four 32-bit sums; zeros when no pixel is lit.
  void SetSpatialMeasures(uint32_t total, uint32_t horizontal, uint32_t vertical, uint32_t pixels);

  SpatialFunction spatial_function_ = &VPMContentAnalysisExt::ComputeSpatialMetrics_C;
  const uint8_t* current_luma_ = nullptr;
  int current_stride_ = 0;
  std::unique_ptr<uint8_t, AlignedFreeDeleter> previous_luma_;  // width x height, packed
  int width_ = 0;
  int height_ = 0;
  int row_step_ = 1;
  int border_ = 8;
  float motion_ = 0.0f;
  float spatial_error_ = 0.0f;
  float horizontal_error_ = 0.0f;
  float vertical_error_ = 0.0f;
  bool first_frame_ = true;
  bool set_up_ = false;
  bool temporal_on_ = false;
  bool spatial_on_ = false;
  std::unique_ptr<VideoContentMetrics> metrics_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_PROCESSING_CONTENT_ANALYSIS_H_
