// VCMVideoExperience: decides on each rate update of media optimisation
// whether the encoder's bit rate, frame rate and (in real-time mode) size step
// up or down.
//
// Screen sharing (codec mode 1) follows the sent bit rate, the sent frame rate
// and the reported loss within the adjust strategy's frame-rate limits;
// real-time mode (0) walks the bit-rate bands of video_experience_tables.h.
// A decision is a VideoExperienceData that media optimisation applies.
//
// Owned by media optimisation; the clock must outlive it. No lock of its own:
// it runs under the video coding module's send lock.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_VIDEO_EXPERIENCE_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_VIDEO_EXPERIENCE_H_

#include <cstdint>

#include "webrtc/common_types.h"

namespace webrtc {

class Clock;

// A controller decision; the caller zeroes it before asking.
struct VideoExperienceData {
  int32_t bitrate = 0;    // kbps
  int32_t frameRate = 0;  // frames per second
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t frameRateChanged = 0;
  uint8_t resolutionChanged = 0;
};

class VCMVideoExperience {
 public:
  VCMVideoExperience(int32_t id, Clock* clock);

  // 0, or 1 when the size's aspect is not supported (the screen-sharing
  // steps still run then; they use no table).
  int32_t Initialize(VideoCodecType codecType, VideoCodecMode mode, uint32_t minKbps,
                     uint32_t maxKbps, uint32_t startKbps, uint32_t frameRate, uint16_t width,
                     uint16_t height);

  // True when `data` holds a decision to apply. `incomingFps` is not used.
  bool SelectVideoExperience(VideoExperienceData* data, int targetKbps, int sentKbps,
                             int incomingFps, uint8_t fractionLost, int sentFps);

  // 0: 8..25 fps, 1: 10..30 fps; -1 for any other value (nothing changes).
  int32_t SetVideoAdjustStrategy(int strategy);
  void AllowSpatialAdjust(bool on) { spatial_adjust_ = on; }
  void AllowTemporalAdjust(bool on) { temporal_adjust_ = on; }
  // The CPU-load rule of the coding module lowered the encoder frame rate.
  void UpdateFramerateFromCpuload(int fps) { frame_rate_ = fps; }
  void Reset() {}

  // Screen-sharing steps; true on a decision.
  bool GoUp_QZ(VideoExperienceData* data, int sentKbps, int sentFps);
  bool GoDown_QZ(VideoExperienceData* data, int sentKbps, uint8_t fractionLost, int sentFps);

  // Real-time steps; 0 on a decision, 1 when no step is possible.
  int GoUp(VideoExperienceData* data, int targetKbps);
  int GoDown(VideoExperienceData* data, int targetKbps);
  int UpSpatialOnly(VideoExperienceData* data, int targetKbps);
  int DownSpatialOnly(VideoExperienceData* data, int targetKbps);
  int UpTemporalOnly(VideoExperienceData* data, int targetKbps);
  int DownTemporalOnly(VideoExperienceData* data, int targetKbps);

  int current_frame_rate() const { return frame_rate_; }
  int current_row() const { return cur_row_; }
  int current_level() const { return cur_level_; }

 private:
  bool PositionSet() const;
  int LevelCap(int row) const;
  bool Fits(int row, int level, int targetKbps) const;
  // Makes [row][level] current and fills `data`; `bitrate` in kbps.
  void StepTo(VideoExperienceData* data, int row, int level, int bitrate);
  enum class Axis { kLevels, kRows };
  // From [row][level], moving along `axis` by `step` (+1 or -1) up to `to`
  // inclusive, steps to the first entry whose range holds targetKbps; false
  // when none does.
  bool StepToFirstFit(VideoExperienceData* data, Axis axis, int row, int level, int to, int step, int targetKbps);

  const int32_t id_;
  Clock* const clock_;
  int64_t last_adjust_ms_ = 0;
  VideoCodecType codec_type_ = kVideoCodecUnknown;
  VideoCodecMode mode_ = kRealtimeVideo;
  int config_width_ = 0;
  int config_height_ = 0;
  int width_ = 0;
  int height_ = 0;
  int frame_rate_ = 0;
  int bitrate_ = 0;  // kbps
  int min_kbps_ = 0;
  int max_kbps_ = 0;
  int low_threshold_ = 0;
  int high_threshold_ = 0;
  int aspect_ = 0;
  int top_row_ = -1;       // R: row of the configured size
  int config_level_ = -1;  // L0: level of the configured frame rate
  int level_cap_ = -1;     // L+: cap of the rows below R
  int cur_row_ = -1;
  int cur_level_ = -1;
  bool spatial_adjust_ = false;
  bool temporal_adjust_ = false;
  int strategy_ = 0;
  int min_fps_ = 0;
  int max_fps_ = 0;
  int high_loss_count_ = 0;
  int up_attempts_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_VIDEO_EXPERIENCE_H_
