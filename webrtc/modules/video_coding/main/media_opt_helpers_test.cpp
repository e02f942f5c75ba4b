/*
 * Checks the frame dropper's bucket arithmetic and the content metrics' latest and average values.
 * The dropper tests use a budget of 100 kbit per frame, so the expected levels can be worked out
 * by hand.
 */
#include <gtest/gtest.h>

#include "webrtc/modules/video_coding/main/content_metrics_processing.h"
#include "webrtc/modules/video_coding/main/frame_dropper.h"

namespace webrtc {
namespace {

TEST(FrameDropperTest, BucketFillsWithOvershootAndDrains) {
  VCMFrameDropper dropper;
  dropper.SetRates(1000.0f, 10.0f);  // 100 kbit per frame
  // Frames of exactly the budget never accumulate.
  for (int i = 0; i < 20; ++i) {
    // 12500 bytes are 100 kbit, which the following leak of 1000 / 10 removes completely.
    dropper.Fill(12500, true);
    dropper.Leak(10.0f);
  }
  EXPECT_FLOAT_EQ(0.0f, dropper.accumulator_kbits());
  EXPECT_FALSE(dropper.DropFrame());
  // Twice the budget: 100 kbit more per frame, over one second after 11 frames.
  for (int i = 0; i < 11; ++i) {
    // Each round adds 200 kbit and drains 100, so the level ends at 1100. Ten rounds would give
    // exactly 1000, which is not above the limit.
    dropper.Fill(25000, true);
    dropper.Leak(10.0f);
  }
  EXPECT_TRUE(dropper.DropFrame());
  // Disabling masks the answer but leaves the bucket level as it is.
  dropper.Enable(false);
  EXPECT_FALSE(dropper.DropFrame());
  dropper.Enable(true);
  // A lower target trims the surplus to one second of the new rate.
  dropper.SetRates(500.0f, 10.0f);
  EXPECT_FLOAT_EQ(500.0f, dropper.accumulator_kbits());
  dropper.Reset();
  EXPECT_FLOAT_EQ(0.0f, dropper.accumulator_kbits());
}

TEST(FrameDropperTest, KeyFrameIsSpreadOverFourLeaks) {
  VCMFrameDropper dropper;
  dropper.SetRates(1000.0f, 10.0f);
  dropper.Fill(100000, false);  // 800 kbit
  // A key frame reaches the bucket through later leaks, not at the time of the fill.
  EXPECT_FLOAT_EQ(0.0f, dropper.accumulator_kbits());
  dropper.Leak(10.0f);
  EXPECT_FLOAT_EQ(100.0f, dropper.accumulator_kbits());  // 200 in, 100 out
  for (int i = 0; i < 3; ++i) dropper.Leak(10.0f);
  // Three more shares of 200, less 100 drained each time, raise the level from 100 to 400.
  EXPECT_FLOAT_EQ(400.0f, dropper.accumulator_kbits());
  // The four shares are used up, so the fifth leak just drains.
  dropper.Leak(10.0f);
  EXPECT_FLOAT_EQ(300.0f, dropper.accumulator_kbits());
}

TEST(ContentMetricsProcessingTest, LatestAndAverage) {
  VCMContentMetricsProcessing content;
  EXPECT_EQ(nullptr, content.ShortTermAvgData());
  EXPECT_EQ(nullptr, content.LongTermAvgData());
  content.UpdateContentData(nullptr);
  EXPECT_EQ(nullptr, content.ShortTermAvgData());
  VideoContentMetrics a;
  a.motion_magnitude = 1.0f;
  a.spatial_pred_err = 4.0f;
  VideoContentMetrics b;
  b.motion_magnitude = 3.0f;
  b.spatial_pred_err_v = 2.0f;
  content.UpdateContentData(&a);
  content.UpdateContentData(&b);
  EXPECT_FLOAT_EQ(3.0f, content.ShortTermAvgData()->motion_magnitude);
  // Fields average separately: (1 + 3) / 2 here, then (4 + 0) / 2 and (0 + 2) / 2 for the errors
  // set in one sample alone.
  EXPECT_FLOAT_EQ(2.0f, content.LongTermAvgData()->motion_magnitude);
  EXPECT_FLOAT_EQ(2.0f, content.LongTermAvgData()->spatial_pred_err);
  EXPECT_FLOAT_EQ(1.0f, content.LongTermAvgData()->spatial_pred_err_v);
  content.UpdateContentData(nullptr);  // the analysis stopped
  EXPECT_EQ(nullptr, content.ShortTermAvgData());
  EXPECT_EQ(nullptr, content.LongTermAvgData());
  content.UpdateContentData(&a);
  // Had the earlier samples stayed in the sum, this would be (1 + 3 + 1) / 3 instead of 1.
  EXPECT_FLOAT_EQ(1.0f, content.LongTermAvgData()->motion_magnitude) << "a new average after the stop";
  content.Reset();
  EXPECT_EQ(nullptr, content.LongTermAvgData());
}

}  // namespace
}  // namespace webrtc
