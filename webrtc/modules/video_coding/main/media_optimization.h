// VCMMediaOptimization: turns the network's target rate, loss and round-trip
// time into the encoder's video rate after the cost of NACK and FEC, keeps the
// sent bit rate and frame rate over a one-second window, measures the
// incoming frame rate and runs the video-experience controller on every rate
// update. It never drops a frame for rate reasons.
//
// Owned by the video coding module and called under its send lock (from the
// configuring thread, the capture thread, the RTCP thread and the process
// thread). The encoded-frame samples have a lock of their own as well. The
// clock and the registered callbacks must outlive it.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_MEDIA_OPTIMIZATION_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_MEDIA_OPTIMIZATION_H_

#include <cstdint>
#include <deque>
#include <memory>

#include "webrtc/common_types.h"
#include "webrtc/modules/video_coding/main/content_metrics_processing.h"
#include "webrtc/modules/video_coding/main/frame_dropper.h"
#include "webrtc/modules/video_coding/main/loss_protection_logic.h"
#include "webrtc/modules/video_coding/main/video_coding_defines.h"
#include "webrtc/modules/video_coding/main/video_experience.h"

namespace webrtc {

class Clock;
class CriticalSectionWrapper;

namespace media_optimization {

class VCMMediaOptimization {
 public:
  VCMMediaOptimization(int32_t id, Clock* clock);
  ~VCMMediaOptimization();

  void Reset();
  // `frameRate` is the codec's frame rate times 1000; rates in bps.
  void SetEncodingData(VideoCodecType codecType, VideoCodecMode mode, int32_t minBitrate_bps,
                       int32_t maxBitrate_bps, uint32_t frameRate, uint32_t bitRate_bps,
                       uint16_t width, uint16_t height, int numLayers);
  // The encoder's video bit rate (bps) for a network target of `target_bps`.
  uint32_t SetTargetRates(uint32_t target_bps, uint8_t& fraction_lost, int64_t rtt_ms);
  // Applies a controller decision; true when it changed anything.
  bool VideoExperienceUpdate(const VideoExperienceData& data);

  // An encoded frame (or piece of one) left the encoder.
  int32_t UpdateWithEncodedData(int32_t bytes, uint32_t timestamp, FrameType frame_type);
  // A raw frame arrived.
  void UpdateIncomingFrameRate();
  uint32_t SentFrameRate();
  uint32_t SentBitRate();
  bool DropFrame();
  uint32_t InputFrameRate() const { return user_frame_rate_; }
  int32_t SentFrameCount(VCMFrameCount& count) const;

  void RegisterProtectionCallback(VCMProtectionCallback* callback) { protection_callback_ = callback; }
  void RegisterVideoQMCallback(VCMQMSettingsCallback* callback);
  void EnableFrameDropper(bool enable) { frame_dropper_.Enable(enable); }
  void EnableProtectionMethod(bool enable, VCMProtectionMethodEnum method);
  bool IsProtectionMethodEnabled(VCMProtectionMethodEnum method) const {
    return loss_protection_.SelectedType() == method;
  }
  void SetMtu(int32_t bytes) { max_payload_size_ = bytes; }
  void EnableSpatialAdjustment(bool on) { video_experience_.AllowSpatialAdjust(on); }
  void EnableTemporalAdjustment(bool on) { video_experience_.AllowTemporalAdjust(on); }
  void EnableContentAnalysis(bool a, bool b);
  int32_t SetVideoAdjustStrategy(int strategy) { return video_experience_.SetVideoAdjustStrategy(strategy); }
  void UpdateFramerateFromCpuload(int fps) { video_experience_.UpdateFramerateFromCpuload(fps); }
  void UpdateContentData(const VideoContentMetrics* metrics);
  // Latest metrics given to UpdateContentData since the last reset, or null.
  const VideoContentMetrics* LatestContentForTesting() const { return content_.ShortTermAvgData(); }

  float IncomingFrameRate() const { return incoming_frame_rate_; }
  uint32_t TargetVideoBitRate() const { return target_bit_rate_; }
  uint16_t CodecWidth() const { return codec_width_; }
  uint16_t CodecHeight() const { return codec_height_; }
  const VCMFrameDropper& frame_dropper() const { return frame_dropper_; }
  const VCMLossProtectionLogic& loss_protection() const { return loss_protection_; }

 private:
  static constexpr int kFrameCountHistorySize = 90;
  static constexpr int64_t kFrameHistoryWindowMs = 2000;
  static constexpr int64_t kBitrateAverageWindowMs = 1000;

  struct EncodedFrameSample {
    int64_t bytes;
    uint32_t timestamp;
    int64_t time_complete_ms;
  };

  // Caller holds samples_lock_.
  void PurgeOldSamples(int64_t now_ms);
  void UpdateSentBitrate(int64_t now_ms);
  void UpdateSentFramerate(int64_t now_ms);
  void ProcessIncomingFrameRate(int64_t now_ms);

  const int32_t id_;
  Clock* const clock_;
  uint32_t max_bit_rate_ = 0;
  VideoCodecType send_codec_type_ = kVideoCodecUnknown;
  uint16_t codec_width_ = 0;
  uint16_t codec_height_ = 0;
  uint32_t user_frame_rate_ = 0;
  VCMFrameDropper frame_dropper_;
  VCMLossProtectionLogic loss_protection_;
  uint8_t fraction_lost_ = 0;
  int32_t max_payload_size_ = 1460;
  uint32_t target_bit_rate_ = 0;
  float incoming_frame_rate_ = 0.0f;
  int64_t incoming_frame_times_[kFrameCountHistorySize];
  bool enable_qm_ = false;  // set while a QM-settings callback is registered
  bool content_analysis_a_ = false;
  bool content_analysis_b_ = false;
  VCMProtectionCallback* protection_callback_ = nullptr;
  VCMQMSettingsCallback* qm_settings_callback_ = nullptr;
  std::unique_ptr<CriticalSectionWrapper> samples_lock_;
  std::deque<EncodedFrameSample> encoded_frame_samples_;
  uint32_t avg_sent_bit_rate_bps_ = 0;
  uint32_t avg_sent_framerate_ = 0;
  VCMContentMetricsProcessing content_;
  uint32_t key_frame_count_ = 0;
  uint32_t delta_frame_count_ = 0;
  int64_t last_change_time_ms_ = 0;
  int num_layers_ = 1;
  VCMVideoExperience video_experience_;
};

}  // namespace media_optimization
}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_MEDIA_OPTIMIZATION_H_
