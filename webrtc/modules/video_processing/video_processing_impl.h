// The video processing module's implementation: one lock around the frame
// pre-processor. See video_processing.h for the contract.
#ifndef WEBRTC_MODULES_VIDEO_PROCESSING_VIDEO_PROCESSING_IMPL_H_
#define WEBRTC_MODULES_VIDEO_PROCESSING_VIDEO_PROCESSING_IMPL_H_

#include <memory>

#include "webrtc/modules/video_processing/denoising.h"
#include "webrtc/modules/video_processing/frame_adjustments.h"
#include "webrtc/modules/video_processing/frame_preprocessor.h"
#include "webrtc/modules/video_processing/video_processing.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"

namespace webrtc {

// The overrides defined in the .cpp file hold mutex_ for their whole body. Those answered inline
// below touch no member and therefore need no lock.
class VideoProcessingModuleImpl : public VideoProcessingModule {
 public:
  VideoProcessingModuleImpl(int32_t id, Clock* clock);
  ~VideoProcessingModuleImpl() override;

  int32_t ChangeUniqueId(const int32_t id) override;
  // No work is done on a timer: frames are handled inside the caller's own calls.
  int32_t TimeUntilNextProcess() override { return -1; }
  int32_t Process() override { return -1; }

  void Reset() override;
  int32_t Deflickering(IRawVideoFrame* frame, FrameStats* stats) override;
  int32_t BrightnessDetection(const IRawVideoFrame& frame, const FrameStats& stats) override;
  int32_t Denoising(IRawVideoFrame* frame) override;
  void EnableTemporalDecimation(bool enable) override {}
  int32_t SetTargetResolution(uint32_t width, uint32_t height, uint32_t frame_rate) override;
  int32_t EnableDenoising(VideoCodecDenoiseType type) override;
  int32_t EnableCrop(int mode) override;
  int32_t SetMaxFrameRate(uint32_t max_frame_rate) override { return VPM_OK; }
  uint32_t DecimatedFrameRate() override { return 0; }
  uint32_t DecimatedWidth() const override;
  uint32_t DecimatedHeight() const override;
  void SetInputFrameResampleMode(VideoFrameResampling resampling_mode) override;
  int32_t PreprocessFrame(const IRawVideoFrame& frame, IRawVideoFrame** processed_frame) override;
  VideoContentMetrics* ContentMetrics() const override;
  void EnableContentAnalysis(bool temporal, bool spatial) override;
  void EnableOsd(bool enable) override;
  void setOsdChlTxt(const char* text) override;

 private:
  // Tags this class's traces; once construction is over it changes only under mutex_.
  int32_t id_;
  // Declared before the components, so it is destroyed after them.
  std::unique_ptr<CriticalSectionWrapper> mutex_;
  // This and the next two members serve the direct calls; PreprocessFrame does not go through
  // them.
  VPMDeflickering deflickering_;
  VPMDenoising denoising_;
  VPMBrightnessDetection brightness_detection_;
  // Receives all the settings made through the Set and Enable calls that have an effect. Created
  // in the constructor and not replaced afterwards, so the methods use it without a null check.
  std::unique_ptr<VPMFramePreprocessor> frame_pre_processor_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_PROCESSING_VIDEO_PROCESSING_IMPL_H_
