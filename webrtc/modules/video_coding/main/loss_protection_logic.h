// VCMLossProtectionLogic: gathers what the protection method needs (target
// rate, round-trip time, filtered loss, packets per frame, frame rate and
// size) and runs the selected method on each rate update.
//
// Loss filter: the max filter (mode 2) reports the largest loss seen over the
// last ten one-second windows, so a burst keeps protection up for a while;
// mode 1 is a plain exponential average, mode 0 the last value.
// Packets per frame: exponential averages of ceil(bytes / max payload).
//
// Owned by media optimisation, which owns its clock; called under the coding
// module's send lock. Owns the selected method.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_LOSS_PROTECTION_LOGIC_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_LOSS_PROTECTION_LOGIC_H_

#include <cstdint>
#include <memory>

#include "webrtc/modules/video_coding/main/protection_method.h"
#include "webrtc/modules/interface/video_content_metrics.h"

namespace webrtc {
namespace media_optimization {

enum FilterPacketLossMode { kNoFilter = 0, kAvgFilter = 1, kMaxFilter = 2 };

class VCMLossProtectionLogic {
 public:
  explicit VCMLossProtectionLogic(int64_t now_ms);

  // Selects a method (replacing any other); false when `type` is already
  // selected or is kNone.
  bool SetMethod(VCMProtectionMethodEnum type);
  bool RemoveMethod(VCMProtectionMethodEnum type);
  VCMProtectionMethod* SelectedMethod() const { return method_.get(); }
  VCMProtectionMethodEnum SelectedType() const;

  void UpdateRtt(int rtt_ms) { rtt_ = rtt_ms; }
  void UpdateResidualPacketLoss(float residual) { residual_packet_loss_ = residual; }
  void UpdateBitRate(float kbps) { bit_rate_ = kbps; }
  void UpdateFrameRate(float fps) { frame_rate_ = fps; }
  void UpdateFrameSize(uint16_t width, uint16_t height);
  void UpdateNumLayers(int layers) { num_layers_ = layers < 1 ? 1 : layers; }
  void UpdateKeyFrameSize(float bytes) { key_frame_size_ = bytes; }
  void UpdatePacketsPerFrame(float packets, int64_t now_ms);
  void UpdatePacketsPerFrameKey(float packets, int64_t now_ms);
  void UpdateContentMetrics(const VideoContentMetrics* metrics);

  // Records `loss_pr255` and returns the filtered loss (0..255) of `mode`.
  uint8_t FilteredLoss(int64_t now_ms, FilterPacketLossMode mode, uint8_t loss_pr255);
  // The loss (0..255) the method will see.
  void UpdateFilteredLossPr(uint8_t loss_pr255) { loss_pr255_ = loss_pr255 / 255.0f; }

  // Runs the selected method; false without one.
  bool UpdateMethod();

  float packets_per_frame() const { return packets_per_frame_; }
  float packets_per_frame_key() const { return packets_per_frame_key_; }
  float filtered_loss_pr() const { return loss_pr255_; }
  float frame_rate() const { return frame_rate_; }
  int rtt() const { return rtt_; }

  void Reset(int64_t now_ms);

 private:
  static constexpr int kLossHistorySize = 10;
  static constexpr int64_t kLossWindowMs = 1000;

  void UpdateMaxLossHistory(uint8_t loss_pr255, int64_t now_ms);
  uint8_t MaxFilteredLoss(int64_t now_ms) const;

  std::unique_ptr<VCMProtectionMethod> method_;
  int rtt_ = 0;
  float residual_packet_loss_ = 0.0f;
  float bit_rate_ = 0.0f;
  float frame_rate_ = 0.0f;
  float key_frame_size_ = 0.0f;
  uint16_t codec_width_ = 0;
  uint16_t codec_height_ = 0;
  int num_layers_ = 1;
  float loss_pr255_ = 0.0f;  // 0..1 despite the name: filtered loss / 255
  float avg_loss_pr255_ = 0.0f;
  bool have_avg_loss_ = false;
  float packets_per_frame_ = 0.0f;
  float packets_per_frame_key_ = 0.0f;
  bool have_packets_ = false;
  bool have_packets_key_ = false;
  struct LossWindow {
    int max = -1;  // -1 = empty
    int64_t start_ms = 0;
  };
  // Finished windows, newest first.
  LossWindow loss_history_[kLossHistorySize];
  LossWindow current_window_;
};

}  // namespace media_optimization
}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_LOSS_PROTECTION_LOGIC_H_
