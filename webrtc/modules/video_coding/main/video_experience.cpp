/*
 * Decides when the encoder should change bit rate, frame rate or picture size. Initialize places
 * the configured format in a table whose rows are sizes and whose levels are frame rates.
 * SelectVideoExperience then takes one of two paths: real-time video walks that table when the
 * target leaves the current entry's range, while other modes scale the sent rate and frame rate by
 * loss. Table moves are committed in StepTo, which updates position, thresholds and the time of
 * the last step together.
 */
#include "webrtc/modules/video_coding/main/video_experience.h"

#include <algorithm>

#include "webrtc/modules/video_coding/main/video_experience_tables.h"
#include "webrtc/system_wrappers/clock.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {

VCMVideoExperience::VCMVideoExperience(int32_t id, Clock* clock) : id_(id), clock_(clock) {}

int32_t VCMVideoExperience::Initialize(VideoCodecType codecType, VideoCodecMode mode,
                                       uint32_t minKbps, uint32_t maxKbps, uint32_t startKbps,
                                       uint32_t frameRate, uint16_t width, uint16_t height) {
  // The configured size is kept apart from the current one, so a return to the top row restores it
  // exactly.
  config_width_ = width_ = width;
  config_height_ = height_ = height;
  frame_rate_ = static_cast<int>(frameRate);
  bitrate_ = static_cast<int>(startKbps);
  min_kbps_ = static_cast<int>(minKbps);
  max_kbps_ = static_cast<int>(maxKbps);
  codec_type_ = codecType;
  mode_ = mode;

  aspect_ = GetRatio(width, height);
  // Without a table entry for the configured size and rate (unsupported
  // aspect, a size that is not a row, a rate of 0 or above 25 fps) the
  // real-time walk has no position and never steps.
  top_row_ = -1;
  config_level_ = -1;
  level_cap_ = -1;
  cur_row_ = -1;
  cur_level_ = -1;
  low_threshold_ = 0;
  high_threshold_ = 0;
  if (aspect_ == kAspectUnsupported) return 1;

  // Rounds up to steps of 5 fps: 15 gives level 2, 18 gives level 3, and 0 gives -1, which is
  // rejected below.
  const int level = (static_cast<int>(frameRate) + 4) / 5 - 1;
  const int row = GetResolutionIndex(aspect_, width, height);
  if (row < 0 || level < 0 || level >= kNumFrameRateLevels) return 0;
  top_row_ = row;
  config_level_ = level;
  // Smaller pictures may run one level faster than configured, up to the last level; LevelCap
  // applies this.
  level_cap_ = std::min(level + 1, kNumFrameRateLevels - 1);
  cur_level_ = level;
  cur_row_ = row;
  const VideoCodingParameter& entry = GetVideoCodingParameters(aspect_, row)[level];
  low_threshold_ = entry.low_kbps;
  high_threshold_ = entry.high_kbps;
  return 0;
}

int32_t VCMVideoExperience::SetVideoAdjustStrategy(int strategy) {
  switch (strategy) {
    case 0:
      min_fps_ = 8;
      max_fps_ = 25;
      break;
    case 1:
      min_fps_ = 10;
      max_fps_ = 30;
      break;
    default:
      WEBRTC_TRACE(kTraceError, kTraceVideoCoding, id_, "%s, invalid video_adjust_strategy:%d",
                   "SetVideoAdjustStrategy", strategy);
      // Returns before anything is stored, so the previous strategy and its limits stay in force.
      return -1;
  }
  strategy_ = strategy;
  return 0;
}

// Returns true only when `data` holds a decision to apply. Outside real-time mode `data` is also
// filled when the answer is false, so callers must go by the result.
bool VCMVideoExperience::SelectVideoExperience(VideoExperienceData* data, int targetKbps,
                                               int sentKbps, int /*incomingFps*/,
                                               uint8_t fractionLost, int sentFps) {
  if (data == nullptr || (!spatial_adjust_ && !temporal_adjust_)) return false;
  if (aspect_ == kAspect11To9) return false;
  // At least 500 ms must pass after a table step. StepTo sets this time; the loss-driven path
  // leaves it alone.
  if (clock_->TimeInMilliseconds() < last_adjust_ms_ + 500) return false;

  if (mode_ != kRealtimeVideo) {
    *data = VideoExperienceData();
    // GoDown_QZ subtracts from this value, so it has to be set before the call.
    data->bitrate = sentKbps;
    data->frameRate = frame_rate_;
    data->width = static_cast<uint16_t>(width_);
    data->height = static_cast<uint16_t>(height_);
    bool decided = false;
    // Loss from 1 to 12 of 255 changes nothing, which keeps the rate from swinging between up and
    // down; 13 is about 5 %.
    if (fractionLost == 0) {
      decided = GoUp_QZ(data, sentKbps, sentFps);
    } else if (fractionLost >= 13) {
      decided = GoDown_QZ(data, sentKbps, fractionLost, sentFps);
    }
    // std::clamp needs an upper bound no smaller than the lower one, hence the inner max.
    data->bitrate = std::clamp(data->bitrate, min_kbps_, std::max(min_kbps_, max_kbps_));
    return decided;
  }

  if (targetKbps < min_kbps_ || targetKbps > max_kbps_) return false;
  // Inside the thresholds, ends included, the format stays. The walks return 0 for a step taken
  // and 1 for none.
  if (targetKbps < low_threshold_) return GoDown(data, targetKbps) == 0;
  if (targetKbps > high_threshold_) return GoUp(data, targetKbps) == 0;
  return false;
}

bool VCMVideoExperience::GoUp_QZ(VideoExperienceData* data, int sentKbps, int sentFps) {
  // Counts tries since the last GoDown_QZ. After six or more heavy-loss reports the first two
  // tries are refused; the third clears the count and may go up.
  const int attempt = up_attempts_++;
  if (attempt >= 2) {
    high_loss_count_ = 0;
  } else if (high_loss_count_ >= 6) {
    return false;
  }
  if (sentKbps >= max_kbps_ || sentFps == 0 || sentFps >= max_fps_) return false;

  int new_rate;
  int bitrate;
  // The encoder lags its set rate by more than 3 fps, so the rate stays and only bits grow: 10 of
  // 20 fps sent at 1000 kbps asks for 2000.
  if (sentFps + 3 < frame_rate_) {
    new_rate = frame_rate_;
    bitrate = static_cast<int>(
        sentKbps * (static_cast<float>(frame_rate_ - sentFps) / static_cast<float>(sentFps) + 1.0f));
  } else {
    new_rate = std::min(
        frame_rate_ + static_cast<int>(static_cast<float>(max_fps_) / sentFps + 0.5f), max_fps_);
    bitrate = static_cast<int>(static_cast<float>(new_rate) / sentFps * sentKbps);
  }
  if (min_fps_ != 0 && new_rate != 0) {
    // Limits the bits per frame to what the minimum rate gives at the lowest frame rate: 1000 kbps
    // at 8 fps is 125 per frame, so 10 fps gets at most 1250 kbps.
    const float per_frame = static_cast<float>(min_kbps_) / static_cast<float>(min_fps_);
    if (bitrate / new_rate > static_cast<int>(per_frame)) {
      bitrate = static_cast<int>(new_rate * per_frame);
    }
  }
  data->frameRate = new_rate;
  data->bitrate = bitrate;
  data->frameRateChanged = 1;
  frame_rate_ = new_rate;
  width_ = data->width;
  height_ = data->height;
  WEBRTC_TRACE(kTraceError, kTraceVideoCoding, id_,
               "Up_QZ: set frameRate:%d, set bitrate:%d, sent_bitrate:%d, sent_framerate:%d",
               new_rate, bitrate, sentKbps, sentFps);
  return true;
}

bool VCMVideoExperience::GoDown_QZ(VideoExperienceData* data, int sentKbps, uint8_t fractionLost,
                                   int sentFps) {
  // Cleared even when no step down follows, so any report of 13 or more restarts the count of
  // tries.
  up_attempts_ = 0;
  if (sentFps < min_fps_) return false;
  if (fractionLost >= 26) ++high_loss_count_;
  if (sentKbps == 0) return false;

  // Takes off half the loss share of the sent rate.
  const int bitrate =
      data->bitrate - static_cast<int>(fractionLost * 0.5 / 255 * static_cast<double>(sentKbps));
  int new_rate;
  // If the sent rate already trails the set one by more than 1 fps, it is adopted; otherwise it
  // shrinks with the bit rate: 18 fps x 1170 / 1200 + 0.5 gives 18.
  if (sentFps + 1 < frame_rate_) {
    new_rate = sentFps;
  } else {
    new_rate = static_cast<int>(
        sentFps * (static_cast<float>(bitrate) / static_cast<float>(sentKbps)) + 0.5f);
  }
  new_rate = std::max(new_rate, min_fps_);
  data->bitrate = std::max(bitrate, min_kbps_);
  data->frameRate = new_rate;
  data->frameRateChanged = 1;
  frame_rate_ = new_rate;
  width_ = data->width;
  height_ = data->height;
  WEBRTC_TRACE(kTraceError, kTraceVideoCoding, id_,
               "Down_QZ: fractionLost:%d, set frameRate:%d, set bitrate:%d, sent_bitrate:%d, "
               "sent_framerate:%d",
               fractionLost, new_rate, data->bitrate, sentKbps, sentFps);
  return true;
}

bool VCMVideoExperience::PositionSet() const { return cur_row_ >= 0 && cur_level_ >= 0; }

int VCMVideoExperience::LevelCap(int row) const {
  return row < top_row_ ? level_cap_ : config_level_;
}

bool VCMVideoExperience::Fits(int row, int level, int targetKbps) const {
  const VideoCodingParameter& entry = GetVideoCodingParameters(aspect_, row)[level];
  return entry.low_kbps <= targetKbps && targetKbps <= entry.high_kbps;
}

void VCMVideoExperience::StepTo(VideoExperienceData* data, int row, int level, int bitrate) {
  const VideoCodingParameter& entry = GetVideoCodingParameters(aspect_, row)[level];
  int width = width_;
  int height = height_;
  // The top row uses the configured size, not the table's; a step within any other row keeps the
  // current size.
  if (row == top_row_) {
    width = config_width_;
    height = config_height_;
  } else if (row != cur_row_) {
    const VideoSizeEntry* size = GetVideoSize(aspect_, row);
    width = size->width;
    height = size->height;
  }
  data->bitrate = bitrate;
  data->frameRate = entry.frame_rate;
  data->width = static_cast<uint16_t>(width);
  data->height = static_cast<uint16_t>(height);
  // Both flags compare with the old position, so they must be set before cur_row_ and cur_level_
  // change below.
  data->frameRateChanged = level != cur_level_;
  data->resolutionChanged = row != cur_row_;

  cur_row_ = row;
  cur_level_ = level;
  low_threshold_ = entry.low_kbps;
  high_threshold_ = entry.high_kbps;
  bitrate_ = bitrate;
  frame_rate_ = entry.frame_rate;
  width_ = width;
  height_ = height;
  last_adjust_ms_ = clock_->TimeInMilliseconds();
}

bool VCMVideoExperience::StepToFirstFit(VideoExperienceData* data, Axis axis, int row, int level, int to, int step,
                                        int targetKbps) {
  // The reference picks which of the two by-value arguments the loop moves. `to` is inclusive, and
  // a start already past it gives no step and false.
  int& moving = axis == Axis::kLevels ? level : row;
  for (; step > 0 ? moving <= to : moving >= to; moving += step) {
    if (Fits(row, level, targetKbps)) {
      StepTo(data, row, level, targetKbps);
      return true;
    }
  }
  return false;
}

// Tries lower frame rates at the current size first, then each smaller size from its highest
// level. Rows above the smallest stop at level 1; level 0 is used on row 0 alone.
int VCMVideoExperience::GoDown(VideoExperienceData* data, int targetKbps) {
  if (spatial_adjust_ && !temporal_adjust_) return DownSpatialOnly(data, targetKbps);
  if (temporal_adjust_ && !spatial_adjust_) return DownTemporalOnly(data, targetKbps);
  if (!PositionSet() || (cur_row_ == 0 && cur_level_ == 0)) return 1;

  if (cur_row_ > 0) {
    if (StepToFirstFit(data, Axis::kLevels, cur_row_, cur_level_ - 1, 1, -1, targetKbps)) return 0;
    for (int row = cur_row_ - 1; row >= 0; --row) {
      if (StepToFirstFit(data, Axis::kLevels, row, LevelCap(row), 1, -1, targetKbps)) return 0;
    }
  }
  if (StepToFirstFit(data, Axis::kLevels, 0, level_cap_, 0, -1, targetKbps)) return 0;
  // Nothing fits, so the lowest entry is taken, with its low bound as the least bit rate.
  StepTo(data, 0, 0, std::max(targetKbps, GetVideoCodingParameters(aspect_, 0)[0].low_kbps));
  return 0;
}

// Mirrors GoDown: faster levels at the current size first, then larger sizes starting from level
// 1. If nothing fits, the configured format is taken, with the bit rate held to its high bound.
int VCMVideoExperience::GoUp(VideoExperienceData* data, int targetKbps) {
  if (spatial_adjust_ && !temporal_adjust_) return UpSpatialOnly(data, targetKbps);
  if (temporal_adjust_ && !spatial_adjust_) return UpTemporalOnly(data, targetKbps);
  if (!PositionSet() || (cur_row_ >= top_row_ && cur_level_ >= level_cap_)) return 1;

  for (int row = cur_row_; row <= top_row_ - 1; ++row) {
    const int first = row == cur_row_ ? cur_level_ + 1 : 1;
    if (StepToFirstFit(data, Axis::kLevels, row, first, LevelCap(row), 1, targetKbps)) return 0;
  }
  if (StepToFirstFit(data, Axis::kLevels, top_row_, 1, config_level_, 1, targetKbps)) return 0;
  StepTo(data, top_row_, config_level_,
         std::min(targetKbps, GetVideoCodingParameters(aspect_, top_row_)[config_level_].high_kbps));
  return 0;
}

int VCMVideoExperience::DownTemporalOnly(VideoExperienceData* data, int targetKbps) {
  if (!temporal_adjust_ || !PositionSet() || cur_level_ <= 0) return 1;
  if (StepToFirstFit(data, Axis::kLevels, cur_row_, cur_level_ - 1, 0, -1, targetKbps)) return 0;
  // With the size fixed, level 0 is allowed on any row and serves as the fallback.
  StepTo(data, cur_row_, 0,
         std::max(targetKbps, GetVideoCodingParameters(aspect_, cur_row_)[0].low_kbps));
  return 0;
}

int VCMVideoExperience::UpTemporalOnly(VideoExperienceData* data, int targetKbps) {
  if (!temporal_adjust_ || !PositionSet()) return 1;
  const int cap = LevelCap(cur_row_);
  if (cur_level_ >= cap) return 1;
  if (StepToFirstFit(data, Axis::kLevels, cur_row_, cur_level_ + 1, cap, 1, targetKbps)) return 0;
  StepTo(data, cur_row_, cap,
         std::min(targetKbps, GetVideoCodingParameters(aspect_, cur_row_)[cap].high_kbps));
  return 0;
}

// Keeps the frame-rate level and moves over sizes only, ending at the smallest if no row fits.
int VCMVideoExperience::DownSpatialOnly(VideoExperienceData* data, int targetKbps) {
  if (!spatial_adjust_ || !PositionSet() || cur_level_ > 4 || cur_row_ <= 0) return 1;
  if (StepToFirstFit(data, Axis::kRows, cur_row_ - 1, cur_level_, 0, -1, targetKbps)) return 0;
  StepTo(data, 0, cur_level_,
         std::max(targetKbps, GetVideoCodingParameters(aspect_, 0)[cur_level_].low_kbps));
  return 0;
}

int VCMVideoExperience::UpSpatialOnly(VideoExperienceData* data, int targetKbps) {
  if (!spatial_adjust_ || !PositionSet() || cur_level_ > 4 || cur_row_ >= top_row_) return 1;
  // The search stops below the top row, which is the fallback next and needs no fit check: its bit
  // rate is cut to the high bound if the target exceeds it.
  if (StepToFirstFit(data, Axis::kRows, cur_row_, cur_level_, top_row_ - 1, 1, targetKbps)) return 0;
  StepTo(data, top_row_, cur_level_,
         std::min(targetKbps, GetVideoCodingParameters(aspect_, top_row_)[cur_level_].high_kbps));
  return 0;
}

}  // namespace webrtc
