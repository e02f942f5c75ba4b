// Video processing module: prepares every captured frame before it is
// encoded. PreprocessFrame answers either null (encode the input as it is) or
// a processed frame of the send size, owned by the module and valid until the
// next call: a frame of another aspect ratio (by 1.0 or more) is padded on
// black, then any frame whose size differs from the target is resampled; with
// crop on, frames are cropped to the target's aspect ratio instead.
//
// Result codes: 0; -1 general (also a raw type the geometry does not handle);
// -3 zero-size frame or zero target; -4 scale or crop failure; -7 pad failure.
//
// Threads: one module lock serialises every operation (frames arrive on
// "ViECaptureThread", settings from the engine's API threads).
#ifndef WEBRTC_MODULES_VIDEO_PROCESSING_VIDEO_PROCESSING_H_
#define WEBRTC_MODULES_VIDEO_PROCESSING_VIDEO_PROCESSING_H_

#include "webrtc/common_video/raw_video_frame.h"
#include "webrtc/modules/interface/module.h"
#include "webrtc/modules/interface/video_content_metrics.h"
#include "webrtc/modules/video_processing/spatial_resampler.h"
#include "webrtc/system_wrappers/clock.h"

namespace webrtc {

enum {
  VPM_OK = 0,
  VPM_GENERAL_ERROR = -1,
  VPM_MEMORY = -2,
  VPM_PARAMETER_ERROR = -3,
  VPM_SCALE_ERROR = -4,
  VPM_UNINITIALIZED = -5,
  VPM_UNIMPLEMENTED = -6,
  VPM_PAD_ERROR = -7,
};

class VideoProcessingModule : public Module {
 public:
  // Luma statistics of a frame, sampled on a sparse grid.
  struct FrameStats {
    uint32_t hist[256];  // counts of luma values
    uint32_t mean;
    uint32_t sum;
    uint32_t num_pixels;  // sampled pixels; 0 marks the record invalid
    uint8_t sub_sampl_width;   // every 2^n-th column is sampled
    uint8_t sub_sampl_height;  // every 2^n-th row is sampled
  };

  // `clock` (taken for the dark-frame check) must outlive the module.
  static VideoProcessingModule* Create(int32_t id, Clock* clock = Clock::GetRealTimeClock());
  static void Destroy(VideoProcessingModule* module);  // null is ignored

  // Histogram, sum and mean of the luma plane; -3 for a zero-size frame.
  static int32_t GetFrameStats(FrameStats* stats, const IRawVideoFrame& frame);
  // Sum and mean only.
  static int32_t GetFrameMeanStats(FrameStats* stats, const IRawVideoFrame& frame);
  static bool ValidFrameStats(const FrameStats& stats);
  static void ClearFrameStats(FrameStats* stats);
  // Adds `delta` to every luma sample, clamped to 0..255.
  static int32_t Brighten(IRawVideoFrame* frame, int delta);
  // More saturated chroma (see frame_adjustments.h); 0 or a negative code.
  static int32_t ColorEnhancement(IRawVideoFrame* frame);

  enum BrightnessWarning { kNoWarning = 0, kDarkWarning = 1, kBrightWarning = 2 };

  // Clears the target too: until the next SetTargetResolution a frame that
  // needs shaping is refused (-3), never answered with an earlier picture.
  virtual void Reset() = 0;
  // Evens out frame-to-frame luma pulses; `stats` (from GetFrameStats) are
  // recomputed for the adjusted frame. See frame_adjustments.h.
  virtual int32_t Deflickering(IRawVideoFrame* frame, FrameStats* stats) = 0;
  // A BrightnessWarning from `stats` (from GetFrameStats), or -3.
  virtual int32_t BrightnessDetection(const IRawVideoFrame& frame, const FrameStats& stats) = 0;
  virtual int32_t Denoising(IRawVideoFrame* frame) = 0;
  virtual void EnableTemporalDecimation(bool enable) = 0;  // no effect here
  virtual int32_t SetTargetResolution(uint32_t width, uint32_t height, uint32_t frame_rate) = 0;
  virtual int32_t EnableDenoising(VideoCodecDenoiseType type) = 0;
  virtual int32_t EnableCrop(int mode) = 0;
  virtual int32_t SetMaxFrameRate(uint32_t max_frame_rate) = 0;  // no effect here
  virtual uint32_t DecimatedFrameRate() = 0;                      // 0
  virtual uint32_t DecimatedWidth() const = 0;
  virtual uint32_t DecimatedHeight() const = 0;
  virtual void SetInputFrameResampleMode(VideoFrameResampling resampling_mode) = 0;
  // `*processed_frame` becomes null or a module-owned frame of the target size.
  virtual int32_t PreprocessFrame(const IRawVideoFrame& frame, IRawVideoFrame** processed_frame) = 0;
  // Null until content analysis has run, and again once it is switched off.
  virtual VideoContentMetrics* ContentMetrics() const = 0;
  virtual void EnableContentAnalysis(bool temporal, bool spatial) = 0;
  virtual void EnableOsd(bool enable) = 0;
  virtual void setOsdChlTxt(const char* text) = 0;

  ~VideoProcessingModule() override = default;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_PROCESSING_VIDEO_PROCESSING_H_
