/*
 * Turns reports of bitrate, loss and round-trip time into a send bitrate that moves in steps
 * between two limits. Init and SetEncoder set the start time, target and limits; after that
 * NeedResponseNetworkChange takes the reports. It drops those that come too close together, keeps
 * the last three others, smooths and grades them, and steps the target down or up. Down steps also
 * feed ProbeRemoteBandwidth, whose result is one of the conditions for later growth.
 */
#include "webrtc/video_engine/encoder/vie_network_adaptation.h"

#include <algorithm>

#include "common/logging/debug.h"
#include "common/logging/message_logger.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {

// The order is relied on: the values index kGradeTexts and kDivisors, and grades up to kSlightBad
// step down. kOther has no text row and returns before the log line.
enum Grade { kWorst, kWorse, kMiddleBad, kSlightBad, kGood, kOther };

struct GradeText {
  const char* grade;
  const char* closing;
};

const GradeText kGradeTexts[] = {
    {"()**** DOWN grade step_bitrate ", " bps in case WORST network of loss ratio "},
    {"()*** DOWN grade step_bitrate ", " bps in case WORSE network of loss ratio "},
    {"()** DOWN grade step_bitrate ", " bps in case Middle-Bad network of loss ratio "},
    {"()* DOWN grade step_bitrate ", " bps in case Slight-Bad network of loss ratio "},
    {"() UP grade step_bitrate ", " bps in case GOOD network of loss ratio "},
};

}  // namespace

void ViENetworkAdaptation::Init() { start_time_ = clock_->TimeInMilliseconds(); }

void ViENetworkAdaptation::SetEncoder(uint32_t pace_kbps, uint32_t min_kbps, uint32_t max_kbps) {
  send_target_ = KbpsToBps(pace_kbps);
  lower_limit_ = KbpsToBps(min_kbps);
  upper_limit_ = KbpsToBps(max_kbps);
  // Starting at the maximum keeps the probe from holding back growth below that rate before the
  // first down step.
  probe_ = KbpsToBps(max_kbps);
}

void ViENetworkAdaptation::UpdateIncomingNetParam(uint32_t bitrate, uint8_t fraction_lost, uint32_t rtt) {
  if (history_count_ < 3) {
    history_bitrate_[history_count_] = bitrate;
    history_loss_[history_count_] = fraction_lost;
    history_rtt_[history_count_] = rtt;
    ++history_count_;
    return;
  }
  for (int i = 0; i < 2; ++i) {
    history_bitrate_[i] = history_bitrate_[i + 1];
    history_loss_[i] = history_loss_[i + 1];
    history_rtt_[i] = history_rtt_[i + 1];
  }
  history_bitrate_[2] = bitrate;
  history_loss_[2] = fraction_lost;
  history_rtt_[2] = rtt;
}

// The newest report weighs most, so the history must stay oldest first. Bitrate and rtt are
// rounded but loss is truncated: losses 0, 0, 64 give 38.4, so 38.
void ViENetworkAdaptation::CalcSmoothedNetParam(uint32_t& bitrate, uint8_t& fraction_lost, uint32_t& rtt) const {
  const uint32_t* b = history_bitrate_;
  const uint8_t* l = history_loss_;
  const uint32_t* r = history_rtt_;
  switch (history_count_) {
    case 1:
      bitrate = b[0];
      fraction_lost = l[0];
      rtt = r[0];
      break;
    case 2:
      bitrate = static_cast<uint32_t>(0.1f * static_cast<float>(b[0]) + 0.9f * static_cast<float>(b[1]) + 0.5f);
      fraction_lost = static_cast<uint8_t>(0.1f * static_cast<float>(l[0]) + 0.9f * static_cast<float>(l[1]));
      rtt = static_cast<uint32_t>(0.1f * static_cast<float>(r[0]) + 0.9f * static_cast<float>(r[1]) + 0.5f);
      break;
    case 3:
      bitrate = static_cast<uint32_t>(0.1f * static_cast<float>(b[0]) + 0.3f * static_cast<float>(b[1]) +
                                      0.6f * static_cast<float>(b[2]) + 0.5f);
      fraction_lost = static_cast<uint8_t>(0.1f * static_cast<float>(l[0]) + 0.3f * static_cast<float>(l[1]) +
                                           0.6f * static_cast<float>(l[2]));
      rtt = static_cast<uint32_t>(0.1f * static_cast<float>(r[0]) + 0.3f * static_cast<float>(r[1]) +
                                  0.6f * static_cast<float>(r[2]) + 0.5f);
      break;
    default:
      bitrate = 0;
      fraction_lost = 0;
      rtt = 0;
      break;
  }
}

// Gives the largest candidate so far for the first three calls, then the median of the last three.
// After 800000, 700000 and 600000 the result is 800000; a fourth of 500000 pushes out the oldest
// and gives 600000.
uint32_t ViENetworkAdaptation::ProbeRemoteBandwidth(uint32_t candidate) {
  if (probe_candidate_count_ < 3) {
    probe_candidates_[probe_candidate_count_++] = candidate;
    const uint32_t result = *std::max_element(probe_candidates_, probe_candidates_ + probe_candidate_count_);
    VKX_LOGGER(Trace::tag).info("ProbeRemoteBandwidth() select maximal one %u bps as probe result", result);
    return result;
  }
  probe_candidates_[0] = probe_candidates_[1];
  probe_candidates_[1] = probe_candidates_[2];
  probe_candidates_[2] = candidate;
  const uint64_t sum = static_cast<uint64_t>(probe_candidates_[0]) + probe_candidates_[1] + probe_candidates_[2];
  const uint32_t lo = std::min({probe_candidates_[0], probe_candidates_[1], probe_candidates_[2]});
  const uint32_t hi = std::max({probe_candidates_[0], probe_candidates_[1], probe_candidates_[2]});
  const uint32_t result = static_cast<uint32_t>(sum - lo - hi);
  VKX_LOGGER(Trace::tag).info("ProbeRemoteBandwidth() candidates: %u %u %u  bps, and select %u bps as probe result",
                              probe_candidates_[0], probe_candidates_[1], probe_candidates_[2], result);
  return result;
}

bool ViENetworkAdaptation::NeedResponseNetworkChange(uint32_t& bitrate, uint8_t& fraction_lost, uint32_t& rtt,
                                                     int codec_mode) {
  const int64_t now = clock_->TimeInMilliseconds();
  if (now <= last_report_time_ + kMinReportIntervalMs) {
    // The time moves even for a dropped report, so the gap is measured from the previous report,
    // not the previous accepted one.
    last_report_time_ = now;
    return false;
  }
  last_report_time_ = now;

  // Mode 0 waits out the hold time; mode 1 does so unless loss rose above the last smoothed value;
  // other modes do not wait. A held report still enters the history.
  const bool gated = codec_mode == 0 || (codec_mode == 1 && fraction_lost <= smoothed_loss_);
  if (gated && (now < start_time_ + kHoldMs || now < last_decision_time_ + kHoldMs)) {
    UpdateIncomingNetParam(bitrate, fraction_lost, rtt);
    return false;
  }

  smoothed_bitrate_ = 0;
  smoothed_loss_ = 0;
  smoothed_rtt_ = 0;
  UpdateIncomingNetParam(bitrate, fraction_lost, rtt);
  CalcSmoothedNetParam(smoothed_bitrate_, smoothed_loss_, smoothed_rtt_);
  bitrate = smoothed_bitrate_;
  fraction_lost = smoothed_loss_;
  rtt = smoothed_rtt_;
  const float ratio = static_cast<float>(smoothed_loss_) * (1.0f / 256.0f);

  Grade grade;
  // Loss is in 256ths: 64 gives 0.25, so kWorse. Loss is tested first, so a long rtt can only turn
  // a lighter case into kSlightBad.
  if (ratio >= 0.5f) {
    grade = kWorst;
  } else if (ratio >= 0.2f) {
    grade = kWorse;
  } else if (ratio >= 0.12f) {
    grade = kMiddleBad;
  } else if (ratio > 0.08f || smoothed_rtt_ >= 2000) {
    grade = kSlightBad;
  } else if (ratio < 0.02f && smoothed_bitrate_ < probe_ && send_target_ < upper_limit_) {
    grade = kGood;
  } else {
    grade = kOther;
  }

  int64_t step = 0;
  if (grade <= kSlightBad) {
    static const uint32_t kDivisors[] = {4, 8, 12, 16};
    const uint32_t s = send_target_ / kDivisors[grade];
    // A down step ends at the smoothed bitrate if that is nearer than the full step. With target
    // 800000 and kWorse the full step is 100000: smoothed 750000 gives -50000, 600000 gives
    // -100000.
    if (smoothed_bitrate_ < send_target_ && send_target_ - smoothed_bitrate_ < s) {
      step = -static_cast<int64_t>(send_target_ - smoothed_bitrate_);
    } else {
      step = -static_cast<int64_t>(s);
    }
  } else if (grade == kGood) {
    const uint32_t a =
        std::max<uint32_t>(16000, static_cast<uint32_t>(static_cast<float>(send_target_) * 0.05f + 0.5f));
    // With target 800000 and smoothed 820000, a is 40000 and b is 24000, so the step is 24000.
    // When smoothed is not above the target, the step is 16000.
    const uint32_t b =
        smoothed_bitrate_ > send_target_ ? (smoothed_bitrate_ - send_target_) * 6 / 5 : 16000;
    step = std::min(a, b);
  } else {
    // This case hands back the smoothed bitrate, not the target, and leaves last_decision_time_
    // alone, so the hold time is not restarted.
    if (codec_mode == 1 && smoothed_loss_ == 0) {
      WEBRTC_TRACE(kTraceInfo, kTraceVideo, trace_id_,
                   "%s() in other network of loss ratio %.2f, rtt %u ms, cur %u bps, org %u bps probe %u bps",
                   "NeedResponseNetworkChange", ratio, smoothed_rtt_, smoothed_bitrate_, send_target_, probe_);
      return true;
    }
    bitrate = send_target_;
    last_decision_time_ = now;
    return false;
  }

  {
    // Written through the logger's stream: the ratio as the stream writes a
    // double (6 significant digits: 0.203125, 0.0195312).
    VKX::Debug line = VKX_LOGGER(Trace::tag).info();
    line.spacingOff();
    line << "NeedResponseNetworkChange" << kGradeTexts[grade].grade << static_cast<long long>(step)
         << kGradeTexts[grade].closing << static_cast<double>(ratio) << ", rtt " << smoothed_rtt_ << " ms, cur "
         << smoothed_bitrate_ << " bps, org " << send_target_;
    if (grade == kGood) line << " bps probe " << probe_;
    line << " bps";
  }

  // A down step is zero when the target is smaller than its divisor, such as a target of 0.
  if (step == 0) {
    bitrate = send_target_;
    last_decision_time_ = now;
    return false;
  }
  // Must run before send_target_ changes: the candidate is the rate being stepped down from.
  if (step < 0) probe_ = ProbeRemoteBandwidth(send_target_);
  int64_t target = static_cast<int64_t>(send_target_) + step;
  // The lower limit is applied last, so it wins if the two cross. A down step already at the lower
  // limit leaves the target unchanged but still returns true.
  if (target > upper_limit_) target = upper_limit_;
  if (target < lower_limit_) target = lower_limit_;
  send_target_ = static_cast<uint32_t>(target);
  bitrate = send_target_;
  last_decision_time_ = now;
  return true;
}

}  // namespace webrtc
