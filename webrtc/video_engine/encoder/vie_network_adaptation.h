// Network adaptation of the encoder hub: takes the bitrate controller's
// reports (bit/s, fraction-lost byte, round-trip ms), ignores reports 100 ms
// or less apart, holds decisions for 5 s, smooths the last three reports,
// grades the network by loss and round trip and moves the send target in
// bounded steps between the codec's limits, with a probe ceiling that
// remembers the targets where trouble began. Only a decided change goes on
// to the coding module (the hub does that).
//
// No lock: reports come from one thread at a time (the hub serialises them).
// `clock` must outlive it.
#ifndef WEBRTC_VIDEO_ENGINE_ENCODER_VIE_NETWORK_ADAPTATION_H_
#define WEBRTC_VIDEO_ENGINE_ENCODER_VIE_NETWORK_ADAPTATION_H_

#include <cstdint>

#include "webrtc/system_wrappers/clock.h"

namespace webrtc {

class ViENetworkAdaptation {
 public:
  static constexpr int64_t kMinReportIntervalMs = 100;
  static constexpr int64_t kHoldMs = 5000;

  // `trace_id`: the hub's module id (engine id << 16 | channel id) its
  // traces carry.
  explicit ViENetworkAdaptation(Clock* clock, int trace_id = -1) : clock_(clock), trace_id_(trace_id) {}

  // Starts the 5-second start gate.
  void Init();
  // New send codec: target = pace rate, limits and probe from the codec (kbit/s
  // in, bit/s kept). History, probe candidates and times are kept.
  void SetEncoder(uint32_t pace_kbps, uint32_t min_kbps, uint32_t max_kbps);

  // One report; true when the coding module must be told, with the values to
  // tell it left in the references. `codec_mode` is the send codec's mode
  // (0 real-time, 1 screen sharing).
  bool NeedResponseNetworkChange(uint32_t& bitrate, uint8_t& fraction_lost, uint32_t& rtt, int codec_mode);
  void UpdateIncomingNetParam(uint32_t bitrate, uint8_t fraction_lost, uint32_t rtt);
  void CalcSmoothedNetParam(uint32_t& bitrate, uint8_t& fraction_lost, uint32_t& rtt) const;
  uint32_t ProbeRemoteBandwidth(uint32_t candidate);

  uint32_t send_target() const { return send_target_; }
  uint32_t probe() const { return probe_; }
  uint32_t lower_limit() const { return lower_limit_; }
  uint32_t upper_limit() const { return upper_limit_; }
  int history_count() const { return history_count_; }

 private:
  Clock* const clock_;
  const int trace_id_;
  uint32_t send_target_ = 0;
  uint32_t probe_ = 0xFFFFFFFFu;
  uint32_t probe_candidates_[3] = {};
  int probe_candidate_count_ = 0;
  uint32_t lower_limit_ = 0;
  uint32_t upper_limit_ = 0;
  uint8_t history_loss_[3] = {};
  uint32_t history_rtt_[3] = {};
  uint32_t history_bitrate_[3] = {};
  int history_count_ = 0;
  int64_t start_time_ = 0;
  int64_t last_report_time_ = 0;
  int64_t last_decision_time_ = 0;
  uint32_t smoothed_bitrate_ = 0;
  uint8_t smoothed_loss_ = 0;
  uint32_t smoothed_rtt_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_ENCODER_VIE_NETWORK_ADAPTATION_H_
