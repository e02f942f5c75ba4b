/*
 * Drives the controller with hand-made receiver reports and REMB values and checks what reaches a
 * recording observer. The fixture starts at 1000000 bit/s within 100000 to 4000000, and its
 * simulated clock moves only when a test advances it, so the waits between rate changes are exact.
 * Sequence and loss counts accumulate across reports, because the controller works on their
 * differences.
 */
#include "webrtc/modules/bitrate_controller/bitrate_controller.h"

#include <gtest/gtest.h>

#include "webrtc/system_wrappers/clock.h"

namespace webrtc {
namespace {

struct Recorder : BitrateObserver {
  void OnNetworkChanged(uint32_t bps, uint8_t loss, uint32_t rtt) override {
    last_bps = bps;
    last_loss = loss;
    last_rtt = rtt;
    ++calls;
  }
  uint32_t last_bps = 0;
  uint8_t last_loss = 0;
  uint32_t last_rtt = 0;
  int calls = 0;
};

class BitrateControllerTest : public ::testing::Test {
 protected:
  BitrateControllerTest() : clock_(0) {
    controller_.SetBitrateObserver(&observer_, 1000000, 100000, 4000000);
  }
  // One report: `sent` more packets of which `lost` were lost.
  void Report(uint32_t sent, uint32_t lost, uint16_t rtt = 50) {
    highest_ += sent;
    cumulative_ += lost;
    RTCPReportBlock b;
    b.source_ssrc = 0x5A5A5A5A;
    b.extended_highest_sequence_number = highest_;
    b.cumulative_lost = cumulative_;
    controller_.OnReceivedRtcpReceiverReport({b}, rtt, clock_.TimeInMilliseconds());
    // A full second passes after each report, so the next one is past both the growth wait and the
    // 350 ms decrease wait at the default round trip.
    clock_.AdvanceTimeMilliseconds(1000);
  }
  SimulatedClock clock_;
  BitrateController controller_;
  Recorder observer_;
  uint32_t highest_ = 1000;
  uint32_t cumulative_ = 0;
};

TEST_F(BitrateControllerTest, LossBandsStepTheRate) {
  Report(0, 0);  // first report: baseline, no loss
  EXPECT_EQ(1081000u, observer_.last_bps);
  struct Step {
    uint32_t sent, lost;
    uint32_t bps;
  } steps[] = {
      {100, 1, 1168480},   // 1 %: grows 8 % + 1000
      {100, 5, 1168480},   // 5 %: holds
      {100, 20, 1052088},  // 20 % (fraction 51): drops by 51/512
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.lost);
    // The last step gives 20 * 255 / 100 = 51, and 1168480 * 461 / 512 = 1052088.
    Report(s.sent, s.lost);
    EXPECT_NEAR(s.bps, observer_.last_bps, 2);
  }
  EXPECT_EQ(50u, observer_.last_rtt);
  EXPECT_EQ(51, observer_.last_loss);
}

TEST_F(BitrateControllerTest, RembCapsAndLimitsHold) {
  controller_.OnReceivedEstimatedBitrate(600000);
  EXPECT_EQ(600000u, observer_.last_bps);
  Report(100, 0);
  EXPECT_EQ(600000u, observer_.last_bps);  // growth capped by REMB
  controller_.OnReceivedEstimatedBitrate(50000);
  EXPECT_EQ(100000u, observer_.last_bps);  // never below the minimum
  controller_.OnReceivedEstimatedBitrate(10000000);
  // Growth from 100000 needs about 47 reports to reach 4000000, so 70 leave a margin.
  for (int i = 0; i < 70; ++i) Report(100, 0);
  EXPECT_EQ(4000000u, observer_.last_bps);  // never above the maximum
  uint32_t bw = 0;
  ASSERT_TRUE(controller_.AvailableBandwidth(&bw));
  EXPECT_EQ(4000000u, bw);
}

TEST_F(BitrateControllerTest, DecreaseWaitsForTheRoundTrip) {
  Report(100, 0);
  const int calls = observer_.calls;
  // Built by hand because Report would advance the clock by a second and hide the wait under test.
  RTCPReportBlock b;
  b.source_ssrc = 0x5A5A5A5A;
  b.extended_highest_sequence_number = highest_ + 100;
  b.cumulative_lost = 50;
  // Half the packets are lost, a fraction of 127, so the rate drops from 1081000 to 812861.
  controller_.OnReceivedRtcpReceiverReport({b}, 200, clock_.TimeInMilliseconds());
  const uint32_t after_first = observer_.last_bps;
  b.extended_highest_sequence_number += 100;
  b.cumulative_lost += 50;
  clock_.AdvanceTimeMilliseconds(400);  // < 300 + 200 ms
  controller_.OnReceivedRtcpReceiverReport({b}, 200, clock_.TimeInMilliseconds());
  EXPECT_EQ(after_first, observer_.last_bps);
  // A report that leaves the rate unchanged still notifies the observer.
  EXPECT_EQ(calls + 2, observer_.calls);
  controller_.RemoveBitrateObserver();
  // This REMB would lower the rate, but with the observer removed the call count stays put.
  controller_.OnReceivedEstimatedBitrate(200000);
  EXPECT_EQ(calls + 2, observer_.calls);
}

}  // namespace
}  // namespace webrtc
