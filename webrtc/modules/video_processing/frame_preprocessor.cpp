/*
 * Runs each captured frame through denoising, geometry, content analysis and text stamping, in
 * that order. A null *processed_frame together with VPM_OK means that the input itself, possibly
 * changed in place, is the result; otherwise the pointer names an intermediate frame owned by this
 * object, which a later call may overwrite. Geometry needs a target from SetTargetResolution, and
 * Reset removes it again. Denoising, analysis and stamping carry state from frame to frame: the
 * last darkness check, the frame count and the text positions.
 */
#include "webrtc/modules/video_processing/frame_preprocessor.h"

#include <cstring>

#include "webrtc/system_wrappers/tick_util.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {

// The cell size is cached here. StampText places text with the cached values while the mixer draws
// with its own, so the two have to agree.
VPMFramePreprocessor::VPMFramePreprocessor(Clock* clock) : clock_(clock) {
  osd_mixer_.GetFontWH(font_width_, font_height_);
}

// Clears the target and the analysis but keeps the switches for cropping, denoising and text, and
// the intermediate frames already built. Until SetTargetResolution succeeds again, Geometry
// answers VPM_PARAMETER_ERROR.
void VPMFramePreprocessor::Reset() {
  resampler_.Reset();
  crop_.Reset();
  pad_.Reset();
  // Its own target goes with theirs: a padded or resampled picture of an
  // earlier frame that still has the old size is never taken for this one's.
  target_width_ = 0;
  target_height_ = 0;
  content_analysis_.Release();
  // The pointer came from content_analysis_, so it is dropped together with the results released
  // above.
  content_metrics_ = nullptr;
  content_analysis_on_ = false;
  analysed_frames_ = 0;
}

// Hands one size to all three geometry stages. The members that Geometry compares against are
// written last, once each stage has accepted the size. The frame rate is only checked for zero.
int32_t VPMFramePreprocessor::SetTargetResolution(uint32_t width, uint32_t height, uint32_t frame_rate) {
  if (width == 0 || height == 0 || frame_rate == 0) return VPM_PARAMETER_ERROR;
  const int32_t w = static_cast<int32_t>(width);
  const int32_t h = static_cast<int32_t>(height);
  int32_t ret = resampler_.SetTargetFrameSize(w, h);
  if (ret < 0) return ret;
  ret = crop_.SetTargetFrameSize(w, h);
  if (ret < 0) return ret;
  ret = pad_.SetTargetFrameSize(w, h);
  if (ret < 0) return ret;
  target_width_ = w;
  target_height_ = h;
  return VPM_OK;
}

int32_t VPMFramePreprocessor::EnableCrop(int mode) {
  crop_on_ = mode != 0;
  WEBRTC_TRACE(kTraceInfo, kTraceVideoPreocessing, id_, "%s(capture_device_id: %d, bCrop: %d)", "EnableCrop", id_,
               crop_on_ ? 1 : 0);
  return VPM_OK;
}

int32_t VPMFramePreprocessor::EnableDenoising(VideoCodecDenoiseType type) {
  WEBRTC_TRACE(kTraceInfo, kTraceVideoPreocessing, id_, "%s(capture_device_id: %d, denoiseType: %d)",
               "EnableDenoising", id_, static_cast<int>(type));
  // Changing from one active type to another takes a kDenoiseOff in between: with kDenoiseAlways
  // running, a request for kDenoiseDarkOnly returns VPM_OK and changes nothing.
  if (type != kDenoiseOff) {
    if (denoise_type_ == kDenoiseOff) denoise_type_ = type;  // a running type stays
  } else {
    denoise_type_ = kDenoiseOff;
  }
  return VPM_OK;
}

void VPMFramePreprocessor::EnableContentAnalysis(bool temporal, bool spatial) {
  // Either kind of analysis is enough to keep the step running; the two flags are then passed on
  // separately.
  content_analysis_on_ = temporal || spatial;
  // Metrics exist only while the analysis runs: none describes frames that
  // come after it stopped.
  if (!content_analysis_on_) content_metrics_ = nullptr;
  content_analysis_.EnableTemporal(temporal);
  content_analysis_.EnableSpatial(spatial);
}

void VPMFramePreprocessor::SetOsdChannelText(const char* text) {
  // Clearing the whole buffer and copying at most 255 bytes keeps the text NUL-terminated, which
  // strlen and TextPrint rely on. A null text leaves it empty.
  std::memset(channel_text_, 0, sizeof(channel_text_));
  if (text != nullptr) std::strncpy(channel_text_, text, sizeof(channel_text_) - 1);
}

// In the dark-only mode a cheap flag decides for most of the time: while frame_is_dark_ is false,
// frames are not measured until the next interval check. While it is true every frame is measured
// again, so one that has turned bright in between is left alone.
void VPMFramePreprocessor::DenoiseStep(IRawVideoFrame* frame) {
  if (denoise_type_ == kDenoiseAlways) {
    denoiser_.ProcessFrame(frame);
    return;
  }
  if (denoise_type_ != kDenoiseDarkOnly) return;
  const int64_t now = clock_->TimeInMilliseconds();
  VideoProcessingModule::FrameStats stats;
  // The comparison is strict: after a check at 10000 ms the next one comes at 15001 ms or later.
  if (now - last_brightness_check_ms_ > kBrightnessCheckIntervalMs) {
    // If the statistics fail, the frame counts as not dark and stats.mean is not read.
    frame_is_dark_ = VideoProcessingModule::GetFrameMeanStats(&stats, *frame) == 0 && stats.mean <= kDarkMean;
    last_brightness_check_ms_ = now;
  }
  if (frame_is_dark_ && VideoProcessingModule::GetFrameMeanStats(&stats, *frame) == 0 && stats.mean <= kDarkMean) {
    // The mean is at most 99 here, so the subtraction cannot go below 1. A mean of 60 brightens by
    // 40. Brightening comes first so that the denoiser works on the lifted picture.
    VideoProcessingModule::Brighten(frame, static_cast<int>(100 - stats.mean));
    denoiser_.ProcessFrame(frame);
  }
}

// Both lines are right-aligned with two character cells left free. On a 1920-wide frame a 26-byte
// date starts at 1920 - (26 + 2) * 6 = 1752. Byte counts serve as cell counts even for two-byte
// characters, since those are two cells wide.
void VPMFramePreprocessor::StampText(IRawVideoFrame* frame) {
  uint8_t* luma = frame->buffer(kYPlane);
  const int width = frame->width();
  const int height = frame->height();
  const int stride = frame->stride(kYPlane);
  // The mixer gets a bare pointer and relies on the sizes passed with it, so the plane is checked
  // before anything is drawn.
  if (width < 1 || !frame->PlaneHoldsRows(kYPlane, width, height)) return;
  // The wall clock in 64-bit milliseconds: the 32-bit NTP seconds would
  // show 1900 from 2036-02-07 on.
  const int64_t wall_ms = clock_->WallTimeInMilliseconds();
  char date[32];
  TickTime::GetDateTimeString(wall_ms, date);
  const int fit = width / static_cast<int>(font_width_);  // characters across the frame
  // A negative position means not placed yet; once set, it is kept for later frames.
  if (date_x_ < 0) {
    const int text_width = (static_cast<int>(std::strlen(date)) + 2) * static_cast<int>(font_width_);
    date_x_ = width - text_width;
    if (date_x_ < 0) {
      WEBRTC_TRACE(kTraceError, kTraceVideoPreocessing, id_,
                   "dateTime_w=%d is longer than img_width=%d, we will cut the dateTime txt!", text_width, width);
      date_x_ = 0;
      // This cut applies to the local string of this one call. Later frames format the full date
      // again and start at 0, where TextPrint stops at the right edge by itself.
      if (fit < static_cast<int>(sizeof(date))) date[fit] = 0;
    }
  }
  osd_mixer_.TextPrint(date, luma, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                       static_cast<uint32_t>(date_x_), 5, true, static_cast<uint32_t>(stride));
  if (channel_x_ < 0) {
    const int text_width = (static_cast<int>(std::strlen(channel_text_)) + 2) * static_cast<int>(font_width_);
    channel_x_ = width - text_width;
    if (channel_x_ < 0) {
      WEBRTC_TRACE(kTraceError, kTraceVideoPreocessing, id_,
                   "chlTxt_w=%d is longer than img_width=%d, we will cut the chanel txt!", text_width, width);
      channel_x_ = 0;
      // Unlike the date, this shortens the stored text for good. A cut may split a two-byte
      // character; TextPrint ends at such a lone lead byte.
      if (fit < static_cast<int>(sizeof(channel_text_))) channel_text_[fit] = 0;
    }
  }
  osd_mixer_.TextPrint(channel_text_, luma, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                       static_cast<uint32_t>(channel_x_), font_height_ + 7, true, static_cast<uint32_t>(stride));
}

// The type counts only when the frame is first built; an existing frame is kept as it is. False
// means that the factory returned nothing.
bool VPMFramePreprocessor::EnsureFrame(std::unique_ptr<IRawVideoFrame>& frame, RawVideoType type) {
  if (!frame) frame.reset(RawVideoFrameFactory::ConstructorRawVideoFrame(type));
  return frame != nullptr;
}

int32_t VPMFramePreprocessor::PreprocessFrame(const IRawVideoFrame& frame, IRawVideoFrame** processed_frame) {
  if (frame.IsZeroSize()) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, id_, "%s frame.IsZeroSize", "PreprocessFrame");
    return VPM_PARAMETER_ERROR;
  }
  // Denoising works on the input in place; the frame is the capturer's
  // pooled copy, handed over for this call.
  DenoiseStep(const_cast<IRawVideoFrame*>(&frame));

  *processed_frame = nullptr;
  // When the resampler sees no need to act on this size, *processed_frame stays null and the input
  // goes on to the later steps.
  if (resampler_.ApplyResample(frame.width(), frame.height())) {
    const int32_t ret = Geometry(frame, processed_frame);
    if (ret != VPM_OK) {
      *processed_frame = nullptr;
      return ret;
    }
  }
  // Analysis and text both work on the picture the caller will use. The text comes last, so the
  // analysis does not measure it.
  const IRawVideoFrame& handed_out = *processed_frame != nullptr ? **processed_frame : frame;
  if (content_analysis_on_) {
    // Counts 0, 2, 4 and so on are analysed, so the first frame after a reset is. In between, the
    // metrics of the previous frame stay available.
    if (analysed_frames_ % 2 == 0) content_metrics_ = content_analysis_.ComputeContentMetrics(handed_out);
    ++analysed_frames_;
  }
  if (osd_on_) StampText(const_cast<IRawVideoFrame*>(&handed_out));
  return VPM_OK;
}

// Two routes lead to the target size. With cropping on, the frame is cropped and then resampled if
// still needed; with it off, it is padded when the shapes differ strongly and then resampled. Both
// skip the resampler on an exact match and otherwise share resampled_frame_.
int32_t VPMFramePreprocessor::Geometry(const IRawVideoFrame& frame, IRawVideoFrame** processed_frame) {
  // No target (none set since the reset): nothing to shape the frame toward.
  if (target_width_ < 1 || target_height_ < 1) return VPM_PARAMETER_ERROR;
  if (crop_on_) {
    if (!EnsureFrame(cropped_frame_, frame.raw_video_type())) return VPM_GENERAL_ERROR;
    int32_t ret = crop_.CropFrame(frame, cropped_frame_.get());
    if (ret != VPM_OK) {
      WEBRTC_TRACE(kTraceError, kTraceVideo, id_, "%s CropFrame failed rawType %d inVideo (%dx%d) ret %d",
                   "PreprocessFrame", static_cast<int>(frame.raw_video_type()), frame.width(), frame.height(), ret);
      return ret;
    }
    if (cropped_frame_->width() == target_width_ && cropped_frame_->height() == target_height_) {
      *processed_frame = cropped_frame_.get();
      return VPM_OK;
    }
    if (!EnsureFrame(resampled_frame_, cropped_frame_->raw_video_type())) return VPM_GENERAL_ERROR;
    ret = resampler_.ResampleFrame(cropped_frame_.get(), resampled_frame_.get());
    if (ret != VPM_OK) {
      WEBRTC_TRACE(kTraceError, kTraceVideo, id_, "%s ResampleFrame failed rawType %d inVideo (%dx%d) ret %d",
                   "PreprocessFrame", static_cast<int>(cropped_frame_->raw_video_type()), cropped_frame_->width(),
                   cropped_frame_->height(), ret);
      return ret;
    }
    *processed_frame = resampled_frame_.get();
    return VPM_OK;
  }

  // Pad only when the aspect ratios differ by 1.0 or more.
  const float input_ratio = static_cast<float>(frame.width()) / static_cast<float>(frame.height());
  const float target_ratio = static_cast<float>(target_width_) / static_cast<float>(target_height_);
  // The cast truncates toward zero, so differences in either direction count. 1280x720 to 640x480
  // is 1.78 - 1.33 = 0.44 and gives 0, no padding; 1080x1920 to 1280x720 is 0.56 - 1.78 = -1.22
  // and gives -1, padding.
  const bool pad = static_cast<int>(input_ratio - target_ratio) != 0;
  const IRawVideoFrame* source = &frame;
  if (pad) {
    if (!EnsureFrame(padded_frame_, frame.raw_video_type())) return VPM_GENERAL_ERROR;
    const int32_t ret = pad_.PadFrame(frame, padded_frame_.get());
    if (ret != VPM_OK) {
      WEBRTC_TRACE(kTraceError, kTraceVideo, id_, "%s PadFrame failed rawType %d inVideo (%dx%d) ret %d",
                   "PreprocessFrame", static_cast<int>(frame.raw_video_type()), frame.width(), frame.height(), ret);
      return ret;
    }
    if (padded_frame_->width() == target_width_ && padded_frame_->height() == target_height_) {
      *processed_frame = padded_frame_.get();
      return VPM_OK;
    }
    // The resampler now reads the padded picture; without padding it reads the input directly and
    // no copy is made.
    source = padded_frame_.get();
  }
  if (!EnsureFrame(resampled_frame_, frame.raw_video_type())) return VPM_GENERAL_ERROR;
  const int32_t ret = resampler_.ResampleFrame(source, resampled_frame_.get());
  if (ret != VPM_OK) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, id_, "%s ResampleFrame failed rawType %d inVideo (%dx%d) ret %d",
                 "PreprocessFrame", static_cast<int>(frame.raw_video_type()), frame.width(), frame.height(), ret);
    return ret;
  }
  *processed_frame = resampled_frame_.get();
  return VPM_OK;
}

}  // namespace webrtc
