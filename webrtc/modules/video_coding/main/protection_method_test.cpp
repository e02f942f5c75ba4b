/*
 * Checks the FEC factors of the hybrid NACK/FEC method against hand-worked values, first on the
 * method alone, then through VCMLossProtectionLogic. The logic tests cover the path a loss report
 * takes: the filter holds the largest recent loss, packet averages are added, and UpdateMethod
 * passes both to the selected method. Times are plain arguments, so no clock is needed.
 */
#include "webrtc/modules/video_coding/main/protection_method.h"

#include <gtest/gtest.h>

#include "webrtc/modules/video_coding/main/loss_protection_logic.h"

namespace webrtc {
namespace media_optimization {
namespace {

TEST(NackFecMethodTest, StartsWithFloorFactorsAndTwoFrameGroups) {
  VCMNackFecMethod method;
  // The factors are usable before any update and equal those for no loss.
  EXPECT_EQ(6, method.RequiredProtectionFactorK());
  EXPECT_EQ(6, method.RequiredProtectionFactorD());
  EXPECT_EQ(2, method.MaxFramesFec());
  EXPECT_EQ(20, method.low_rtt_nack_threshold_ms());
  EXPECT_EQ(-1, method.high_rtt_nack_threshold_ms());
  EXPECT_EQ(kNackFec, method.Type());
}

TEST(NackFecMethodTest, FactorsFollowLossAndPacketsPerFrame) {
  struct Case {
    const char* name;
    float loss;
    float packets_delta, packets_key;
    int rtt;
    int key_factor, delta_factor;
  } cases[] = {
      {"no loss", 0.0f, 1, 4, 100, 6, 6},
      {"below the loss floor", 0.0000099f, 1, 4, 100, 6, 6},
      // 1e-5 takes the loss branch: 255a + 0.5 -> 0, raised to the floors.
      {"at the loss floor", 0.00001f, 1, 4, 100, 13, 8},
      // a = 0.1111: key group 5 packets, 28.44 - 25.6 -> 2, raised to 13;
      // delta group 2 packets, 64 > 28.44 -> 255a + 0.5 = 28.83.
      {"10% loss", 0.1f, 1, 4, 100, 13, 28},
      // Loss above 50 % is handled as 50 %: a = 1, groups of 10: 256 - 12.8.
      {"60% loss, groups of 10", 0.6f, 5, 5, 100, 243, 243},
      // Groups of 20: 256 - 6.4.
      {"60% loss, 10 packets per frame", 0.6f, 10, 10, 100, 249, 249},
      // a = 1 with groups of 2: 128 / 2 < 256 -> 256 - 64.
      {"50% loss, single packets", 0.5f, 1, 1, 100, 192, 192},
      // The round-trip time never switches FEC off.
      {"10% loss, zero rtt", 0.1f, 1, 4, 0, 13, 28},
      {"10% loss, long rtt", 0.1f, 1, 4, 500, 13, 28},
      // Nothing encoded yet: 128 / 0 is infinite.
      {"no packets yet", 0.1f, 0, 0, 100, 28, 28},
      // 1% loss: a = 0.0101, 255a + 0.5 = 3, raised to the floors.
      {"1% loss, large frames", 0.01f, 20, 20, 100, 13, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh method per case, so a factor left over from the previous case cannot satisfy the
    // checks.
    VCMNackFecMethod method;
    VCMProtectionParameters parameters;
    parameters.lossPr = c.loss;
    parameters.packetsPerFrame = c.packets_delta;
    parameters.packetsPerFrameKey = c.packets_key;
    parameters.rtt = c.rtt;
    // Feeds only the FEC cost, so the factors checked below do not depend on it.
    parameters.bitRate = 1000.0f;
    EXPECT_TRUE(method.UpdateParameters(&parameters));
    EXPECT_EQ(c.key_factor, method.RequiredProtectionFactorK());
    EXPECT_EQ(c.delta_factor, method.RequiredProtectionFactorD());
  }
}

// The last two max-filter steps are one millisecond apart and pin the edge of the history: 40
// still holds at 10000 and is gone at 10001.
TEST(LossProtectionLogicTest, MaxFilterHoldsTheLargestRecentLoss) {
  VCMLossProtectionLogic logic(0);
  struct Step {
    int64_t now_ms;
    uint8_t loss;
    uint8_t filtered;
  } steps[] = {
      {0, 10, 10},    {500, 40, 40},  {999, 5, 40},  // one window
      {1000, 0, 40},  {5000, 0, 40},                 // earlier windows still count
      {10000, 0, 40}, {10001, 3, 3},                 // the burst has aged out
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "at " << step.now_ms);
    EXPECT_EQ(step.filtered, logic.FilteredLoss(step.now_ms, kMaxFilter, step.loss));
  }
  // Without a filter the reported loss comes straight back, whatever the history holds.
  EXPECT_EQ(7, logic.FilteredLoss(10002, kNoFilter, 7));
}

TEST(LossProtectionLogicTest, RunsTheSelectedMethodWithItsInputs) {
  VCMLossProtectionLogic logic(0);
  // With no method selected there is nothing to update, and the call reports false.
  EXPECT_FALSE(logic.UpdateMethod());
  EXPECT_EQ(kNone, logic.SelectedType());
  ASSERT_TRUE(logic.SetMethod(kNackFec));
  // Selecting the method already in use reports false, meaning no change.
  EXPECT_FALSE(logic.SetMethod(kNackFec));
  logic.UpdatePacketsPerFrame(1.0f, 0);
  logic.UpdatePacketsPerFrameKey(4.0f, 0);
  // 64 / 255 is a loss of 0.251, so a = 0.251 / 0.749. The loss and both packet averages have to
  // be in place before UpdateMethod() reads them.
  logic.UpdateFilteredLossPr(logic.FilteredLoss(0, kMaxFilter, 64));
  ASSERT_TRUE(logic.UpdateMethod());
  // a = 0.3351, 256a = 85.78: key group 5 -> 85.78 - 25.6; delta group 2 -> 85.78 - 64.
  EXPECT_EQ(60, logic.SelectedMethod()->RequiredProtectionFactorK());
  EXPECT_EQ(21, logic.SelectedMethod()->RequiredProtectionFactorD());
  EXPECT_TRUE(logic.RemoveMethod(kNackFec));
  EXPECT_EQ(nullptr, logic.SelectedMethod());
}

// The first sample is taken whole; later ones weigh a tenth, so 2 followed by 12 gives 0.9 x 2 +
// 0.1 x 12 = 3. Reset empties the average.
TEST(LossProtectionLogicTest, PacketsPerFrameAreAveraged) {
  VCMLossProtectionLogic logic(0);
  logic.UpdatePacketsPerFrame(2.0f, 0);
  EXPECT_FLOAT_EQ(2.0f, logic.packets_per_frame());
  logic.UpdatePacketsPerFrame(12.0f, 40);
  EXPECT_FLOAT_EQ(3.0f, logic.packets_per_frame());
  logic.Reset(100);
  EXPECT_FLOAT_EQ(0.0f, logic.packets_per_frame());
}

}  // namespace
}  // namespace media_optimization
}  // namespace webrtc
