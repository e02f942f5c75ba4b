// Send-side bitrate controller: a loss-based estimate from the box's
// receiver reports, capped by the box's REMB and kept within the observer's
// min/max, reported to the observer after every RTCP report that carries
// something about our stream.
//
// Loss rule: below 2 % the rate grows by 8 % (+1 kbit/s) at most once a
// second; 2-10 % holds it; above 10 % it drops by half the loss fraction at
// most once per 300 ms plus the round trip.
//
// Threads: reports arrive on the UDP receive thread; setters may come from
// any thread. One lock; the observer is called without it. The observer
// must outlive the controller (or be removed first). Time comes with each
// report, so tests step it by hand.
#ifndef WEBRTC_MODULES_BITRATE_CONTROLLER_BITRATE_CONTROLLER_H_
#define WEBRTC_MODULES_BITRATE_CONTROLLER_BITRATE_CONTROLLER_H_

#include <map>
#include <memory>

#include "webrtc/modules/rtp_rtcp/rtp_rtcp_defines.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"

namespace webrtc {

class BitrateObserver {
 public:
  virtual void OnNetworkChanged(uint32_t target_bitrate_bps, uint8_t fraction_loss,
                                uint32_t rtt_ms) = 0;

 protected:
  virtual ~BitrateObserver() = default;
};

class BitrateController : public RtcpBandwidthObserver {
 public:
  BitrateController();
  ~BitrateController() override;

  void SetBitrateObserver(BitrateObserver* observer, uint32_t start_bitrate_bps,
                          uint32_t min_bitrate_bps, uint32_t max_bitrate_bps);
  void RemoveBitrateObserver();
  // False before an observer set a start rate.
  bool AvailableBandwidth(uint32_t* bandwidth_bps) const;

  void OnReceivedEstimatedBitrate(uint32_t bitrate_bps) override;
  void OnReceivedRtcpReceiverReport(const std::vector<RTCPReportBlock>& blocks, uint16_t rtt_ms,
                                    int64_t now_ms) override;

 private:
  void Notify();
  uint32_t Clamp(uint32_t bps) const;

  std::unique_ptr<CriticalSectionWrapper> lock_;
  BitrateObserver* observer_ = nullptr;
  uint32_t bitrate_bps_ = 0;
  uint32_t min_bps_ = 0;
  uint32_t max_bps_ = 0;
  uint32_t remb_bps_ = 0;  // 0: none received
  uint8_t last_fraction_loss_ = 0;
  uint16_t last_rtt_ms_ = 0;
  int64_t last_increase_ms_ = -1;
  int64_t last_decrease_ms_ = -1;
  // Per reported source: extended highest sequence number and lost count.
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> last_blocks_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_BITRATE_CONTROLLER_BITRATE_CONTROLLER_H_
