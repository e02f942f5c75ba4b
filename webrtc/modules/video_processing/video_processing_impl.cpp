/*
 * Puts one lock in front of three frame filters and a frame pre-processor, and supplies the luma
 * statistics that filters take as input. The statistics functions and Brighten work on the
 * caller's data alone, with no lock and no module state, so they need no instance. An instance
 * forwards each call to its components while holding mutex_. Deflickering, Denoising and
 * BrightnessDetection reach a component directly, while target size, crop, denoise type,
 * resampling, content analysis and Osd settings go to the pre-processor and shape what
 * PreprocessFrame does with later frames.
 */
#include "webrtc/modules/video_processing/video_processing_impl.h"

#include <algorithm>
#include <cstring>

#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {

// Sampling grid: sparser for larger pictures.
void SetSubSampling(VideoProcessingModule::FrameStats* stats, int64_t width, int64_t height) {
  // The parameters are 64-bit, so multiplying two int dimensions cannot overflow here.
  const int64_t pixels = width * height;
  uint8_t exponent = 0;
  // The inclusive limits equal 640x480, 352x288 and 176x144. The exponent is a shift: 3 takes
  // every 8th column and row, so 640x480 is judged from 80 x 60 = 4800 samples, and 352x288 with
  // exponent 2 from 88 x 72 = 6336.
  if (pixels >= 307200) {
    exponent = 3;
  } else if (pixels >= 101376) {
    exponent = 2;
  } else if (pixels >= 25344) {
    exponent = 1;
  }
  stats->sub_sampl_width = exponent;
  stats->sub_sampl_height = exponent;
}

// Sums the sampled luma (rows read with the plane stride), optionally
// counting a histogram.
int32_t SampleLuma(VideoProcessingModule::FrameStats* stats, const IRawVideoFrame& frame, bool histogram) {
  // Refused before stats is cleared, so on this error the caller's struct keeps its earlier
  // contents.
  if (frame.IsZeroSize() || frame.width() < 1 || frame.height() < 1) {
    WEBRTC_TRACE(kTraceError, kTraceVideoPreocessing, -1, "zero size frame");
    return VPM_PARAMETER_ERROR;
  }
  // The loop below counts upward in hist, so it has to start from zero even when the caller reuses
  // a struct.
  VideoProcessingModule::ClearFrameStats(stats);
  const int width = frame.width();
  const int height = frame.height();
  SetSubSampling(stats, width, height);
  const uint8_t* y = frame.buffer(kYPlane);
  const int64_t available = frame.allocated_size(kYPlane);
  const int stride = frame.stride(kYPlane);
  const int step_x = 1 << stats->sub_sampl_width;
  const int step_y = 1 << stats->sub_sampl_height;
  uint64_t sum = 0;
  for (int row = 0; row < height; row += step_y) {
    // Computed in 64 bits so that row times stride cannot overflow an int; the loop then compares
    // the position with the allocated size and stops before reading past the plane.
    const int64_t offset = static_cast<int64_t>(row) * stride;
    for (int col = 0; col < width && offset + col < available; col += step_x) {
      const uint8_t value = y[offset + col];
      sum += value;
      if (histogram) ++stats->hist[value];
    }
  }
  stats->num_pixels = static_cast<uint32_t>((static_cast<int64_t>(width) * height >> stats->sub_sampl_height) >>
                                            stats->sub_sampl_width);
  stats->sum = static_cast<uint32_t>(sum);
  // Divides the full 64-bit sum, not the copy narrowed to 32 bits in stats->sum.
  stats->mean = stats->num_pixels > 0 ? static_cast<uint32_t>(sum / stats->num_pixels) : 0;
  return VPM_OK;
}

}  // namespace

VideoProcessingModule* VideoProcessingModule::Create(int32_t id, Clock* clock) {
  return new VideoProcessingModuleImpl(id, clock);
}

// Deletes through the base pointer; the implementation's destructor overrides a virtual one, so
// its members are released as well. Null is accepted, since delete ignores it.
void VideoProcessingModule::Destroy(VideoProcessingModule* module) { delete module; }

int32_t VideoProcessingModule::GetFrameStats(FrameStats* stats, const IRawVideoFrame& frame) {
  return SampleLuma(stats, frame, true);
}

// Leaves hist all zero, so its result suits callers that need the mean and not the distribution.
int32_t VideoProcessingModule::GetFrameMeanStats(FrameStats* stats, const IRawVideoFrame& frame) {
  return SampleLuma(stats, frame, false);
}

// A struct fresh from ClearFrameStats counts as invalid, so zeroed stats can stand for "not
// measured".
bool VideoProcessingModule::ValidFrameStats(const FrameStats& stats) { return stats.num_pixels != 0; }

void VideoProcessingModule::ClearFrameStats(FrameStats* stats) { std::memset(stats, 0, sizeof(*stats)); }

int32_t VideoProcessingModule::Brighten(IRawVideoFrame* frame, int delta) {
  if (frame == nullptr || frame->IsZeroSize() || frame->width() < 1 || frame->height() < 1) {
    return VPM_PARAMETER_ERROR;
  }
  uint8_t* y = frame->buffer(kYPlane);
  if (y == nullptr) return VPM_GENERAL_ERROR;  // a wrapped plane is never written
  const int stride = frame->stride(kYPlane);
  uint8_t table[256];
  // Clamping is done once per possible luma value, which leaves a plain lookup per pixel. With
  // delta 100, a value of 200 becomes 255 instead of wrapping round to 44.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(std::clamp(i + delta, 0, 255));
  for (int row = 0; row < frame->height(); ++row) {
    // Steps by stride but rewrites just width samples, so padding at the end of a row keeps its
    // bytes.
    uint8_t* line = y + static_cast<int64_t>(row) * stride;
    for (int col = 0; col < frame->width(); ++col) line[col] = table[line[col]];
  }
  return VPM_OK;
}

int32_t VideoProcessingModule::ColorEnhancement(IRawVideoFrame* frame) { return EnhanceColours(frame); }

// Takes no lock, because no other thread can know the object yet.
VideoProcessingModuleImpl::VideoProcessingModuleImpl(int32_t id, Clock* clock)
    : id_(id), mutex_(CriticalSectionWrapper::CreateCriticalSection()),
      frame_pre_processor_(new VPMFramePreprocessor(clock)) {
  deflickering_.ChangeUniqueId(id);
  denoising_.ChangeUniqueId(id);
  brightness_detection_.ChangeUniqueId(id);
  frame_pre_processor_->ChangeUniqueId(id);
  WEBRTC_TRACE(kTraceMemory, kTraceVideoPreocessing, id_, "Created");
}

VideoProcessingModuleImpl::~VideoProcessingModuleImpl() {
  WEBRTC_TRACE(kTraceMemory, kTraceVideoPreocessing, id_, "Destroyed");
}

// One lock covers the module's id and the components' ids, so no other locked call runs with a
// mixture of old and new ones.
int32_t VideoProcessingModuleImpl::ChangeUniqueId(const int32_t id) {
  CriticalSectionScoped cs(mutex_.get());
  id_ = id;
  deflickering_.ChangeUniqueId(id);
  denoising_.ChangeUniqueId(id);
  brightness_detection_.ChangeUniqueId(id);
  frame_pre_processor_->ChangeUniqueId(id);
  return VPM_OK;
}

// Resets all four components in one locked step, while the id stays. The target size does not
// survive, so SetTargetResolution must be called again before frames that need shaping.
void VideoProcessingModuleImpl::Reset() {
  CriticalSectionScoped cs(mutex_.get());
  deflickering_.Reset();
  denoising_.Reset();
  brightness_detection_.Reset();
  frame_pre_processor_->Reset();
}

int32_t VideoProcessingModuleImpl::Deflickering(IRawVideoFrame* frame, FrameStats* stats) {
  CriticalSectionScoped cs(mutex_.get());
  return deflickering_.ProcessFrame(frame, stats);
}

// The stats are not computed here: the caller fills them from the frame first, for instance with
// GetFrameStats.
int32_t VideoProcessingModuleImpl::BrightnessDetection(const IRawVideoFrame& frame, const FrameStats& stats) {
  CriticalSectionScoped cs(mutex_.get());
  return brightness_detection_.DetectFrame(frame, stats);
}

int32_t VideoProcessingModuleImpl::Denoising(IRawVideoFrame* frame) {
  CriticalSectionScoped cs(mutex_.get());
  return denoising_.ProcessFrame(frame);
}

int32_t VideoProcessingModuleImpl::SetTargetResolution(uint32_t width, uint32_t height, uint32_t frame_rate) {
  CriticalSectionScoped cs(mutex_.get());
  return frame_pre_processor_->SetTargetResolution(width, height, frame_rate);
}

// Affects PreprocessFrame only. Denoising() runs its own component whatever type is set here.
int32_t VideoProcessingModuleImpl::EnableDenoising(VideoCodecDenoiseType type) {
  CriticalSectionScoped cs(mutex_.get());
  return frame_pre_processor_->EnableDenoising(type);
}

int32_t VideoProcessingModuleImpl::EnableCrop(int mode) {
  CriticalSectionScoped cs(mutex_.get());
  return frame_pre_processor_->EnableCrop(mode);
}

// Can lock in a const method because mutex_ is a pointer, and constness does not extend to what it
// points at.
uint32_t VideoProcessingModuleImpl::DecimatedWidth() const {
  CriticalSectionScoped cs(mutex_.get());
  return frame_pre_processor_->DecimatedWidth();
}

uint32_t VideoProcessingModuleImpl::DecimatedHeight() const {
  CriticalSectionScoped cs(mutex_.get());
  return frame_pre_processor_->DecimatedHeight();
}

void VideoProcessingModuleImpl::SetInputFrameResampleMode(VideoFrameResampling resampling_mode) {
  CriticalSectionScoped cs(mutex_.get());
  frame_pre_processor_->SetInputFrameResampleMode(resampling_mode);
}

// The lock is held for the whole frame, so a setting changed on another thread waits and applies
// from the next frame. VPM_OK with a null *processed_frame means that no new picture was made.
int32_t VideoProcessingModuleImpl::PreprocessFrame(const IRawVideoFrame& frame, IRawVideoFrame** processed_frame) {
  CriticalSectionScoped cs(mutex_.get());
  return frame_pre_processor_->PreprocessFrame(frame, processed_frame);
}

// Null while content analysis is off, so callers have to check the result.
VideoContentMetrics* VideoProcessingModuleImpl::ContentMetrics() const {
  CriticalSectionScoped cs(mutex_.get());
  return frame_pre_processor_->ContentMetrics();
}

void VideoProcessingModuleImpl::EnableContentAnalysis(bool temporal, bool spatial) {
  CriticalSectionScoped cs(mutex_.get());
  frame_pre_processor_->EnableContentAnalysis(temporal, spatial);
}

void VideoProcessingModuleImpl::EnableOsd(bool enable) {
  CriticalSectionScoped cs(mutex_.get());
  frame_pre_processor_->EnableOsd(enable);
}

void VideoProcessingModuleImpl::setOsdChlTxt(const char* text) {
  CriticalSectionScoped cs(mutex_.get());
  frame_pre_processor_->SetOsdChannelText(text);
}

}  // namespace webrtc
