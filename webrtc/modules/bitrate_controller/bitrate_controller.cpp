/*
 * Keeps one target send rate and moves it on RTCP feedback: receiver reports raise or lower it by
 * measured loss, while a bandwidth estimate sets a ceiling for later growth. Both paths change the
 * shared state under the lock, pass a new rate through Clamp, release the lock and then call
 * Notify, which copies the state and hands it to the observer. No rate is reported until
 * SetBitrateObserver has set a nonzero one.
 */
#include "webrtc/modules/bitrate_controller/bitrate_controller.h"

namespace webrtc {

BitrateController::BitrateController()
    : lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

BitrateController::~BitrateController() = default;

void BitrateController::SetBitrateObserver(BitrateObserver* observer, uint32_t start_bitrate_bps,
                                           uint32_t min_bitrate_bps, uint32_t max_bitrate_bps) {
  CriticalSectionScoped cs(lock_.get());
  observer_ = observer;
  min_bps_ = min_bitrate_bps;
  max_bps_ = max_bitrate_bps < min_bitrate_bps ? min_bitrate_bps : max_bitrate_bps;
  bitrate_bps_ = Clamp(start_bitrate_bps);
}

void BitrateController::RemoveBitrateObserver() {
  CriticalSectionScoped cs(lock_.get());
  observer_ = nullptr;
}

bool BitrateController::AvailableBandwidth(uint32_t* bandwidth_bps) const {
  CriticalSectionScoped cs(lock_.get());
  if (bitrate_bps_ == 0) return false;
  *bandwidth_bps = bitrate_bps_;
  return true;
}

// The order settles conflicts: the minimum is applied last, so it wins over a lower REMB. With a
// minimum of 100000 and a REMB of 50000 the result is 100000.
uint32_t BitrateController::Clamp(uint32_t bps) const {
  if (remb_bps_ > 0 && bps > remb_bps_) bps = remb_bps_;
  if (max_bps_ > 0 && bps > max_bps_) bps = max_bps_;
  if (bps < min_bps_) bps = min_bps_;
  return bps;
}

void BitrateController::OnReceivedEstimatedBitrate(uint32_t bitrate_bps) {
  {
    CriticalSectionScoped cs(lock_.get());
    if (bitrate_bps == 0) return;
    remb_bps_ = bitrate_bps;
    // A higher REMB does not lift the rate by itself; it only leaves room for growth on later
    // reports.
    bitrate_bps_ = Clamp(bitrate_bps_);
  }
  Notify();
}

void BitrateController::OnReceivedRtcpReceiverReport(const std::vector<RTCPReportBlock>& blocks,
                                                     uint16_t rtt_ms, int64_t now_ms) {
  if (blocks.empty()) return;
  {
    CriticalSectionScoped cs(lock_.get());
    // Loss over the interval since the previous report, weighted by packets.
    int64_t expected = 0, lost = 0, fraction_sum = 0;
    for (const RTCPReportBlock& b : blocks) {
      auto it = last_blocks_.find(b.source_ssrc);
      if (it != last_blocks_.end()) {
        const int64_t e = static_cast<int64_t>(b.extended_highest_sequence_number) - it->second.first;
        const int64_t l = static_cast<int64_t>(b.cumulative_lost) - it->second.second;
        if (e > 0) {
          expected += e;
          // Clipping l to 0..e keeps the fraction within 0 to 255.
          lost += l < 0 ? 0 : (l > e ? e : l);
        }
      } else {
        fraction_sum += b.fraction_lost;
      }
      last_blocks_[b.source_ssrc] = {b.extended_highest_sequence_number, b.cumulative_lost};
    }
    uint8_t fraction;
    if (expected > 0) {
      fraction = static_cast<uint8_t>((lost * 255) / expected);
    } else {
      // Reached when no known source has advanced, as on a first report. Known sources add nothing
      // to the sum but still count in the divisor.
      fraction = static_cast<uint8_t>(fraction_sum / static_cast<int64_t>(blocks.size()));
    }
    last_fraction_loss_ = fraction;
    if (rtt_ms > 0) last_rtt_ms_ = rtt_ms;
    // The baselines, loss and round trip are already stored by now, so later reports can use them;
    // this return also skips Notify.
    if (bitrate_bps_ == 0) return;
    if (fraction <= 5) {  // below 2 %
      if (last_increase_ms_ < 0 || now_ms - last_increase_ms_ >= 1000) {
        bitrate_bps_ = Clamp(static_cast<uint32_t>(bitrate_bps_ * 1.08 + 1000));
        last_increase_ms_ = now_ms;
      }
    } else if (fraction > 26) {  // above 10 %
      if (last_decrease_ms_ < 0 || now_ms - last_decrease_ms_ >= 300 + last_rtt_ms_) {
        // The product needs 64 bits: at high rates, such as 10 Mbit/s times 485, it exceeds 32
        // bits.
        bitrate_bps_ = Clamp(static_cast<uint32_t>(
            static_cast<uint64_t>(bitrate_bps_) * (512 - fraction) / 512));
        last_decrease_ms_ = now_ms;
      }
    }
  }
  Notify();
}

void BitrateController::Notify() {
  BitrateObserver* observer;
  uint32_t bps;
  uint8_t loss;
  uint32_t rtt;
  {
    CriticalSectionScoped cs(lock_.get());
    observer = observer_;
    bps = bitrate_bps_;
    loss = last_fraction_loss_;
    rtt = last_rtt_ms_;
  }
  if (observer != nullptr && bps > 0) observer->OnNetworkChanged(bps, loss, rtt);
}

}  // namespace webrtc
