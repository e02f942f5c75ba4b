// Frame pre-processor of the video processing module: optional denoising
// (every frame, or dark frames only, brightened first), then geometry toward
// the send size (crop, or pad, then resample), then optional content analysis
// of every second frame handed out, then optional on-screen text (date line
// from the clock's wall time in UTC, channel text below it) in the luma of
// the frame handed out. The intermediate frames are built on first need by
// the frame factory with the raw type of the frame they are made from, then
// reused, so the frame path allocates nothing once they exist.
//
// Not thread-safe: used under the module lock. `clock` must outlive it.
#ifndef WEBRTC_MODULES_VIDEO_PROCESSING_FRAME_PREPROCESSOR_H_
#define WEBRTC_MODULES_VIDEO_PROCESSING_FRAME_PREPROCESSOR_H_

#include <memory>

#include "webrtc/modules/video_processing/content_analysis.h"
#include "webrtc/modules/video_processing/denoising.h"
#include "webrtc/modules/video_processing/osd_mixer.h"
#include "webrtc/modules/video_processing/spatial_resampler.h"
#include "webrtc/modules/video_processing/video_processing.h"

namespace webrtc {

class VPMFramePreprocessor {
 public:
  explicit VPMFramePreprocessor(Clock* clock);

  void ChangeUniqueId(int32_t id) {
    id_ = id;
    denoiser_.ChangeUniqueId(id);
  }
  void Reset();

  int32_t SetTargetResolution(uint32_t width, uint32_t height, uint32_t frame_rate);
  void SetInputFrameResampleMode(VideoFrameResampling mode) { resampler_.SetInputFrameResampleMode(mode); }
  int32_t EnableCrop(int mode);
  int32_t EnableDenoising(VideoCodecDenoiseType type);
  void EnableContentAnalysis(bool temporal, bool spatial);
  void EnableOsd(bool enable) { osd_on_ = enable; }
  void SetOsdChannelText(const char* text);

  uint32_t DecimatedWidth() { return static_cast<uint32_t>(resampler_.TargetWidth()); }
  uint32_t DecimatedHeight() { return static_cast<uint32_t>(resampler_.TargetHeight()); }
  // The latest analysis result; null while the analysis is off.
  VideoContentMetrics* ContentMetrics() const { return content_metrics_; }

  int32_t PreprocessFrame(const IRawVideoFrame& frame, IRawVideoFrame** processed_frame);

 private:
  void DenoiseStep(IRawVideoFrame* frame);
  int32_t Geometry(const IRawVideoFrame& frame, IRawVideoFrame** processed_frame);
  void StampText(IRawVideoFrame* frame);
  static bool EnsureFrame(std::unique_ptr<IRawVideoFrame>& frame, RawVideoType type);

  static constexpr int64_t kBrightnessCheckIntervalMs = 5000;
  static constexpr uint32_t kDarkMean = 99;

  int32_t id_ = 0;
  Clock* const clock_;
  VideoContentMetrics* content_metrics_ = nullptr;
  std::unique_ptr<IRawVideoFrame> resampled_frame_;
  VPMSimpleSpatialResampler resampler_;
  std::unique_ptr<IRawVideoFrame> cropped_frame_;
  std::unique_ptr<IRawVideoFrame> padded_frame_;
  VPMSimpleSpatialCrop crop_;
  VPMSimpleSpatialPad pad_;
  int32_t target_width_ = 0;
  int32_t target_height_ = 0;
  VPMContentAnalysisExt content_analysis_{true};
  bool content_analysis_on_ = false;
  uint32_t analysed_frames_ = 0;
  bool crop_on_ = true;
  bool osd_on_ = false;
  OsdMixer osd_mixer_;
  char channel_text_[256] = {};
  int32_t date_x_ = -1;  // text positions, placed on the first stamped frame
  int32_t channel_x_ = -1;
  uint32_t font_width_ = 6;
  uint32_t font_height_ = 12;
  int64_t last_brightness_check_ms_ = 0;
  bool frame_is_dark_ = false;
  VideoCodecDenoiseType denoise_type_ = kDenoiseOff;
  VPMDenoising denoiser_;  // used directly in place of a second module
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_PROCESSING_FRAME_PREPROCESSOR_H_
