/*
 * Drives the adaptation on a simulated clock, so that gates and steps can be tested at an exact
 * millisecond. Reports go in through NeedResponseNetworkChange; the checks read back the returned
 * decision, the values left in the references, and the send target and probe. SetEncoder and Init
 * come first, and the grade tables then move the clock to 5001 ms, since the hold would otherwise
 * hide the grade. Tables take a fresh object per row, because history and decision times carry
 * over between reports.
 */
#include "webrtc/video_engine/encoder/vie_network_adaptation.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/log_lines/log_lines.h"

namespace webrtc {
namespace {

constexpr int kScreen = 1;
constexpr int kRealtime = 0;

// Adaptation after SetEncoder with the 1080p choice (start 1600, min 1000,
// max 4000 kbit/s: target 1,760,000) and Init at t = 0.
class AdaptationTest : public ::testing::Test {
 protected:
  // clock_ is declared before adaptation_, which keeps its address, so it is built first and
  // destroyed last.
  AdaptationTest() : clock_(0), adaptation_(&clock_) {
    adaptation_.SetEncoder(1760, 1000, 4000);
    adaptation_.Init();
  }
  // A report at absolute time `t_ms`.
  bool Report(int64_t t_ms, uint32_t bps, uint8_t loss, uint32_t rtt, int mode = kScreen) {
    clock_.AdvanceTimeMilliseconds(t_ms - clock_.TimeInMilliseconds());
    bitrate_ = bps;
    loss_ = loss;
    rtt_ = rtt;
    return adaptation_.NeedResponseNetworkChange(bitrate_, loss_, rtt_, mode);
  }
  SimulatedClock clock_;
  ViENetworkAdaptation adaptation_;
  uint32_t bitrate_ = 0;
  uint8_t loss_ = 0;
  uint32_t rtt_ = 0;
};

TEST_F(AdaptationTest, OneWorstReportAfterTheStartGateStepsDownToTheEstimate) {
  EXPECT_EQ(1760000u, adaptation_.send_target());
  EXPECT_EQ(4000000u, adaptation_.probe());
  EXPECT_EQ(1000000u, adaptation_.lower_limit());
  // 128 / 256 is a loss ratio of 0.5, the worst grade. A full step would take a quarter off,
  // 1,760,000 to 1,320,000, but the estimate of 1,500,000 lies above that, so the target stops at
  // the estimate. The probe falls to the target held before the cut.
  EXPECT_TRUE(Report(5001, 1500000, 128, 10));
  EXPECT_EQ(1500000u, bitrate_);
  EXPECT_EQ(128, loss_);
  EXPECT_EQ(10u, rtt_);
  EXPECT_EQ(1500000u, adaptation_.send_target());
  EXPECT_EQ(1760000u, adaptation_.probe());
}

TEST_F(AdaptationTest, ReportsCloserThan100MsLeaveNoTrace) {
  EXPECT_FALSE(Report(1000, 1000000, 0, 10, kRealtime));
  EXPECT_EQ(1, adaptation_.history_count());
  EXPECT_FALSE(Report(1080, 1000000, 0, 10, kRealtime));  // 80 ms
  // This is 180 ms after the last counted report, but an ignored report also moves the reference
  // time. Measured from 1080 it is 100 ms, and the interval must be more than that.
  EXPECT_FALSE(Report(1180, 1000000, 0, 10, kRealtime));  // 100 ms after the ignored one
  EXPECT_EQ(1, adaptation_.history_count());
  EXPECT_FALSE(Report(1281, 1000000, 0, 10, kRealtime));  // 101 ms
  EXPECT_EQ(2, adaptation_.history_count());
}

TEST_F(AdaptationTest, RealtimeModeHoldsFiveSecondsAfterInit) {
  // 4899 is 101 ms before the next report, so the 100 ms filter lets the one at 5000 through and
  // the hold alone is tested.
  EXPECT_FALSE(Report(4899, 1000000, 200, 10, kRealtime));
  EXPECT_EQ(1760000u, adaptation_.send_target());
  EXPECT_TRUE(Report(5000, 1000000, 200, 10, kRealtime));
  EXPECT_LT(adaptation_.send_target(), 1760000u);
}

TEST_F(AdaptationTest, SmoothingOfThreeAndTwoReports) {
  adaptation_.UpdateIncomingNetParam(1000000, 10, 10);
  adaptation_.UpdateIncomingNetParam(2000000, 20, 20);
  adaptation_.UpdateIncomingNetParam(3000000, 30, 30);
  uint32_t b;
  uint8_t l;
  uint32_t r;
  // The weights are 0.1, 0.3 and 0.6 from oldest to newest: 100,000 + 600,000 + 1,800,000 =
  // 2,500,000, and for the loss 1 + 6 + 18 = 25.
  adaptation_.CalcSmoothedNetParam(b, l, r);
  EXPECT_EQ(2500000u, b);
  EXPECT_EQ(25, l);
  EXPECT_EQ(25u, r);

  ViENetworkAdaptation two(&clock_);
  two.UpdateIncomingNetParam(1000, 0, 0);
  two.UpdateIncomingNetParam(1000, 5, 0);
  two.CalcSmoothedNetParam(b, l, r);
  EXPECT_EQ(4, l);
}

// Limits in bit/s from kbit/s are computed in 64 bits and clamped: a
// maximum above 4,294,967 kbit/s used to wrap to a small wrong cap.
TEST(NetworkAdaptationLimitsTest, LargeRatesClampInsteadOfWrapping) {
  // 4,294,967 kbit/s is 4,294,967,000 bit/s and still fits in 32 bits. One more kbit/s gives
  // 4,294,968,000, above 4,294,967,295, and must read as the maximum, where wrapping would leave
  // 704. The row with a minimum of 5,000,000 shows that the target is not raised to the lower
  // limit.
  struct Case {
    uint32_t pace_kbps, min_kbps, max_kbps;
    uint32_t target_bps, lower_bps, upper_bps;
  } cases[] = {
      {1760, 1000, 4000, 1760000u, 1000000u, 4000000u},
      {4294967, 16, 4294967, 4294967000u, 16000u, 4294967000u},
      {4294968, 16, 4294968, 0xFFFFFFFFu, 16000u, 0xFFFFFFFFu},
      {1760, 5000000, 5000000, 1760000u, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {0xFFFFFFFFu, 16, 0xFFFFFFFFu, 0xFFFFFFFFu, 16000u, 0xFFFFFFFFu},
  };
  SimulatedClock clock(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pace " << c.pace_kbps << " min " << c.min_kbps << " max " << c.max_kbps);
    ViENetworkAdaptation a(&clock);
    a.SetEncoder(c.pace_kbps, c.min_kbps, c.max_kbps);
    EXPECT_EQ(c.target_bps, a.send_target());
    EXPECT_EQ(c.lower_bps, a.lower_limit());
    EXPECT_EQ(c.upper_bps, a.upper_limit());
    EXPECT_EQ(c.upper_bps, a.probe());
  }
}

TEST(NetworkAdaptationGradeTest, StepsByGrade) {
  // With the estimate far below, the down steps take 1/4, 1/8, 1/12 and 1/16 off the target, worst
  // to slightest. An up step adds 16,000 when the estimate is below the target and 1.2 times the
  // gap when it is just above: a gap of 10,000 adds 12,000. The limits cut both: 1,100,000 less a
  // quarter is 825,000 and ends at 1,000,000.
  struct Case {
    const char* name;
    uint32_t target_kbps;  // pace rate given to SetEncoder
    uint32_t bps;
    uint8_t loss;
    uint32_t rtt;
    bool decided;
    uint32_t new_target;
  } cases[] = {
      {"worst, estimate within a step", 1760, 1500000, 128, 10, true, 1500000},
      {"worst, estimate far below", 1760, 1000000, 128, 10, true, 1320000},
      {"worse", 1760, 1000000, 52, 10, true, 1540000},
      {"middle-bad", 1600, 1000000, 31, 10, true, 1466667},
      {"slight-bad by loss", 1600, 1000000, 21, 10, true, 1500000},
      {"slight-bad by round trip", 1600, 1000000, 20, 2000, true, 1500000},
      {"other: loss 20, round trip 1999", 1600, 1000000, 20, 1999, false, 1600000},
      {"good with the estimate below the target", 1000, 900000, 0, 10, true, 1016000},
      {"good with the estimate just above", 1000, 1010000, 5, 10, true, 1012000},
      {"good stops at the upper limit", 3990, 3000000, 0, 10, true, 4000000},
      {"down step stops at the lower limit", 1100, 100000, 200, 10, true, 1000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedClock clock(0);
    ViENetworkAdaptation a(&clock);
    a.SetEncoder(c.target_kbps, 1000, 4000);
    a.Init();
    clock.AdvanceTimeMilliseconds(5001);
    uint32_t bps = c.bps;
    uint8_t loss = c.loss;
    uint32_t rtt = c.rtt;
    // Real-time mode: the grade alone decides (no early decision on loss).
    EXPECT_EQ(c.decided, a.NeedResponseNetworkChange(bps, loss, rtt, kRealtime));
    EXPECT_EQ(c.new_target, a.send_target());
    // This holds for the undecided row too: the reference then carries the unchanged target, not
    // the estimate.
    EXPECT_EQ(c.new_target, bps);
  }
}

TEST(NetworkAdaptationGradeTest, GoodNeverFiresAgainAtTheUpperLimit) {
  SimulatedClock clock(0);
  ViENetworkAdaptation a(&clock);
  a.SetEncoder(3990, 1000, 4000);
  a.Init();
  uint32_t bps;
  uint8_t loss;
  uint32_t rtt;
  for (int i = 0; i < 3; ++i) {
    // Each round is past the hold, so the later refusals come from a target that has nowhere to
    // go, not from the time.
    clock.AdvanceTimeMilliseconds(5001);
    bps = 3000000;
    loss = 0;
    rtt = 10;
    const bool decided = a.NeedResponseNetworkChange(bps, loss, rtt, kRealtime);
    EXPECT_EQ(i == 0, decided) << i;
    EXPECT_EQ(4000000u, a.send_target());
  }
}

TEST(NetworkAdaptationGradeTest, ScreenModeWithoutLossPassesTheEstimateOn) {
  SimulatedClock clock(0);
  ViENetworkAdaptation a(&clock);
  a.SetEncoder(1760, 1000, 4000);
  a.Init();
  clock.AdvanceTimeMilliseconds(5001);
  uint32_t bps = 4500000;  // at or above the probe: not GOOD
  uint8_t loss = 0;
  uint32_t rtt = 10;
  // The answer is true though the target does not move: the estimate goes out as it came, even
  // above the upper limit of 4,000,000.
  EXPECT_TRUE(a.NeedResponseNetworkChange(bps, loss, rtt, kScreen));
  EXPECT_EQ(4500000u, bps);
  EXPECT_EQ(1760000u, a.send_target());
}

TEST(NetworkAdaptationGradeTest, ScreenModeGate) {
  SimulatedClock clock(0);
  ViENetworkAdaptation a(&clock);
  a.SetEncoder(1760, 1000, 4000);
  a.Init();
  clock.AdvanceTimeMilliseconds(5001);
  uint32_t bps = 1700000;
  uint8_t loss = 10;  // ratio 0.039: grade other, decision time now, smoothed loss 10
  uint32_t rtt = 10;
  EXPECT_FALSE(a.NeedResponseNetworkChange(bps, loss, rtt, kScreen));
  EXPECT_EQ(1760000u, bps);
  // One second later: loss 10 is not above the last smoothed loss -> held.
  clock.AdvanceTimeMilliseconds(1000);
  bps = 1700000;
  loss = 10;
  EXPECT_FALSE(a.NeedResponseNetworkChange(bps, loss, rtt, kScreen));
  // A held report is still recorded, which is why it counts in the smoothing of the next one.
  EXPECT_EQ(2, a.history_count());
  // Loss 40 at the same point: decided at once (smoothed 0.1*10 + 0.3*10 + 0.6*40 = 28: Slight-Bad).
  clock.AdvanceTimeMilliseconds(200);
  bps = 1700000;
  loss = 40;
  EXPECT_TRUE(a.NeedResponseNetworkChange(bps, loss, rtt, kScreen));
  EXPECT_EQ(28, loss);
  // 1/16 off 1,760,000 is 1,650,000; the estimate of 1,700,000 is higher and wins.
  EXPECT_EQ(1700000u, a.send_target());  // the estimate is within the step
}

TEST(NetworkAdaptationGradeTest, ProbeIsTheMedianOfTheLastThreeDownStepTargets) {
  SimulatedClock clock(0);
  ViENetworkAdaptation a(&clock);
  const uint32_t targets[] = {2000000, 1500000, 1800000, 1600000};
  // The fourth candidate pushes out the first, 2,000,000, which stood until then; the middle one
  // of 1,500,000, 1,800,000 and 1,600,000 is 1,600,000.
  const uint32_t probes[] = {2000000, 2000000, 2000000, 1600000};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(probes[i], a.ProbeRemoteBandwidth(targets[i]));
  }
}

TEST(NetworkAdaptationGradeTest, LossThresholdBytes) {
  // The bytes sit in pairs on either side of a grade bound: 52 / 256 is 0.203 and costs 1/8, 51 /
  // 256 is 0.199 and costs 1/12.
  struct Case {
    uint8_t loss;
    uint32_t expected_target;  // from 1,600,000 with the estimate far below
  } cases[] = {{255, 1200000}, {128, 1200000}, {127, 1400000}, {52, 1400000}, {51, 1466667},
               {31, 1466667},  {30, 1500000},  {21, 1500000},  {20, 1600000}, {6, 1600000},  {5, 1616000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.loss));
    SimulatedClock clock(0);
    ViENetworkAdaptation a(&clock);
    a.SetEncoder(1600, 100, 4000);
    a.Init();
    clock.AdvanceTimeMilliseconds(5001);
    uint32_t bps = 100000;
    uint8_t loss = c.loss;
    uint32_t rtt = 10;
    a.NeedResponseNetworkChange(bps, loss, rtt, kRealtime);
    EXPECT_EQ(c.expected_target, a.send_target());
  }
}

// A graded decision is one info line written through the logger's stream:
// the loss ratio comes out as the stream writes a double.
TEST(NetworkAdaptationMessageTest, GradedDecisionLines) {
  // The worst row shows a step cut short by the estimate, -260000 and not -440000; the good row
  // adds 1.2 times 40,000. Six significant digits turn 5 / 256 = 0.01953125 into 0.0195312, so
  // another stream precision would break the match.
  const struct {
    const char* name;
    uint32_t bps;
    uint8_t loss;
    const char* line;
  } cases[] = {
      {"WORSE at loss 52", 1500000, 52,
       "NeedResponseNetworkChange()*** DOWN grade step_bitrate -220000 bps in case WORSE network of loss ratio "
       "0.203125, rtt 10 ms, cur 1500000 bps, org 1760000 bps"},
      {"GOOD at loss 5, just under the bound", 1800000, 5,
       "NeedResponseNetworkChange() UP grade step_bitrate 48000 bps in case GOOD network of loss ratio 0.0195312, "
       "rtt 10 ms, cur 1800000 bps, org 1760000 bps probe 4000000 bps"},
      {"WORST at loss 128", 1500000, 128,
       "NeedResponseNetworkChange()**** DOWN grade step_bitrate -260000 bps in case WORST network of loss ratio "
       "0.5, rtt 10 ms, cur 1500000 bps, org 1760000 bps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedClock clock(0);
    ViENetworkAdaptation a(&clock);
    a.SetEncoder(1760, 1000, 4000);
    a.Init();
    clock.AdvanceTimeMilliseconds(5001);
    uint32_t bps = c.bps, rtt = 10;
    uint8_t loss = c.loss;
    testing_log::LogLines lines;
    ASSERT_TRUE(a.NeedResponseNetworkChange(bps, loss, rtt, kScreen));
    EXPECT_EQ(1, lines.Count(c.line, VKX::VkInfoMsg)) << ::testing::PrintToString(lines.Lines());
  }
}

}  // namespace
}  // namespace webrtc
