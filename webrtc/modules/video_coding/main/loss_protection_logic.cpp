/*
 * Collects link and encoder statistics and hands them as one parameter block to the selected FEC
 * method. The update calls store or smooth values; no protection is computed until UpdateMethod()
 * runs. Loss takes two steps: FilteredLoss() records a report and returns a filtered value, which
 * the caller passes back through UpdateFilteredLossPr() for UpdateMethod() to use.
 */
#include "webrtc/modules/video_coding/main/loss_protection_logic.h"

#include <algorithm>

namespace webrtc {
namespace media_optimization {
namespace {

// Weight of the old value in the exponential averages.
constexpr float kPacketsPerFrameWeight = 0.9f;
constexpr float kAvgLossWeight = 0.9f;

// The first sample is taken whole, so the average does not have to climb from zero. After 10, a
// sample of 20 gives 0.9 * 10 + 0.1 * 20 = 11.
float ExpFilter(float old_value, float sample, bool* have) {
  if (!*have) {
    *have = true;
    return sample;
  }
  return kPacketsPerFrameWeight * old_value + (1.0f - kPacketsPerFrameWeight) * sample;
}

}  // namespace

VCMLossProtectionLogic::VCMLossProtectionLogic(int64_t now_ms) { Reset(now_ms); }

bool VCMLossProtectionLogic::SetMethod(VCMProtectionMethodEnum type) {
  if (type == kNone) return false;
  // Selecting the same type again keeps the existing method object and whatever state it holds.
  if (method_ && method_->Type() == type) return false;
  switch (type) {
    case kNackFec:
      method_ = std::make_unique<VCMNackFecMethod>();
      break;
    case kFec:
      method_ = std::make_unique<VCMFecMethod>();
      break;
    default:
      // NACK alone needs no FEC factors; it is the absence of a FEC method.
      method_.reset();
      return false;
  }
  return true;
}

bool VCMLossProtectionLogic::RemoveMethod(VCMProtectionMethodEnum type) {
  if (!method_ || method_->Type() != type) return false;
  method_.reset();
  return true;
}

VCMProtectionMethodEnum VCMLossProtectionLogic::SelectedType() const {
  return method_ ? method_->Type() : kNone;
}

void VCMLossProtectionLogic::UpdateFrameSize(uint16_t width, uint16_t height) {
  codec_width_ = width;
  codec_height_ = height;
}

void VCMLossProtectionLogic::UpdatePacketsPerFrame(float packets, int64_t /*now_ms*/) {
  packets_per_frame_ = ExpFilter(packets_per_frame_, packets, &have_packets_);
}

void VCMLossProtectionLogic::UpdatePacketsPerFrameKey(float packets, int64_t /*now_ms*/) {
  packets_per_frame_key_ = ExpFilter(packets_per_frame_key_, packets, &have_packets_key_);
}

void VCMLossProtectionLogic::UpdateContentMetrics(const VideoContentMetrics* /*metrics*/) {
  // The FEC model does not weigh content; kept so the update path matches the
  // method interface.
}

// A window is closed by the first report that arrives 1000 ms or more after its start. Reports of
// 10 at 0 ms, 40 at 500 ms and 5 at 1000 ms leave {40, 0} in the history and {5, 1000} as the
// current window.
void VCMLossProtectionLogic::UpdateMaxLossHistory(uint8_t loss_pr255, int64_t now_ms) {
  if (current_window_.max < 0) {
    current_window_ = {loss_pr255, now_ms};
    return;
  }
  if (now_ms - current_window_.start_ms < kLossWindowMs) {
    current_window_.max = std::max<int>(current_window_.max, loss_pr255);
    return;
  }
  for (int i = kLossHistorySize - 1; i > 0; --i) loss_history_[i] = loss_history_[i - 1];
  loss_history_[0] = current_window_;
  current_window_ = {loss_pr255, now_ms};
}

uint8_t VCMLossProtectionLogic::MaxFilteredLoss(int64_t now_ms) const {
  int max_loss = std::max(current_window_.max, 0);
  for (const LossWindow& window : loss_history_) {
    // Windows are stored newest first, so the first empty or expired one ends the search.
    if (window.max < 0) break;
    // Silent seconds add no windows, so the array size alone does not bound the age of an entry.
    if (now_ms - window.start_ms > kLossHistorySize * kLossWindowMs) break;
    max_loss = std::max(max_loss, window.max);
  }
  return static_cast<uint8_t>(max_loss);
}

uint8_t VCMLossProtectionLogic::FilteredLoss(int64_t now_ms, FilterPacketLossMode mode,
                                             uint8_t loss_pr255) {
  // Both filters are updated whatever the mode, so a later call with another mode finds a full
  // history.
  UpdateMaxLossHistory(loss_pr255, now_ms);
  if (!have_avg_loss_) {
    avg_loss_pr255_ = loss_pr255;
    have_avg_loss_ = true;
  } else {
    avg_loss_pr255_ = kAvgLossWeight * avg_loss_pr255_ + (1.0f - kAvgLossWeight) * loss_pr255;
  }
  switch (mode) {
    case kNoFilter:
      return loss_pr255;
    case kAvgFilter:
      return static_cast<uint8_t>(avg_loss_pr255_ + 0.5f);
    case kMaxFilter:
    default:
      return MaxFilteredLoss(now_ms);
  }
}

bool VCMLossProtectionLogic::UpdateMethod() {
  if (!method_) return false;
  VCMProtectionParameters parameters;
  parameters.rtt = rtt_;
  parameters.lossPr = loss_pr255_;
  parameters.bitRate = bit_rate_;
  parameters.packetsPerFrame = packets_per_frame_;
  parameters.packetsPerFrameKey = packets_per_frame_key_;
  parameters.frameRate = frame_rate_;
  parameters.keyFrameSize = key_frame_size_;
  parameters.residualPacketLossFec = residual_packet_loss_;
  parameters.codecWidth = codec_width_;
  parameters.codecHeight = codec_height_;
  parameters.numLayers = num_layers_;
  // The block lives on the stack, so the method must not keep this pointer after the call.
  return method_->UpdateParameters(&parameters);
}

// Bit rate, frame rate, frame size, key frame size and layer count survive a reset. The method is
// destroyed, so pointers from SelectedMethod() dangle and SetMethod() is needed again.
void VCMLossProtectionLogic::Reset(int64_t now_ms) {
  rtt_ = 0;
  residual_packet_loss_ = 0.0f;
  loss_pr255_ = 0.0f;
  avg_loss_pr255_ = 0.0f;
  have_avg_loss_ = false;
  packets_per_frame_ = 0.0f;
  packets_per_frame_key_ = 0.0f;
  have_packets_ = false;
  have_packets_key_ = false;
  for (LossWindow& window : loss_history_) window = LossWindow();
  current_window_ = LossWindow();
  current_window_.start_ms = now_ms;
  method_.reset();
}

}  // namespace media_optimization
}  // namespace webrtc
