/*
 * Steps the model through invented times, with no sleeping or sockets. Numbered datagrams show
 * which ones came out and in what order. The statistical cases use fixed seeds and wide bounds
 * around the expected figure, while the delay and capacity cases check exact limits.
 */
#include "tools/impairment_relay/impairment_model.h"

#include <gtest/gtest.h>

namespace impairment {
namespace {

// The number travels as two bytes, high byte first: 300 becomes 1, 44 and Number() reads back 300.
std::vector<uint8_t> Datagram(int i) { return {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}; }
int Number(const std::vector<uint8_t>& d) { return (d[0] << 8) | d[1]; }

TEST(ImpairmentModelTest, LossComesInBurstsAtAboutTheGivenRate) {
  Settings s;
  s.loss_percent = 10;
  s.burst_length = 3;
  s.max_queue = 20000;
  ImpairmentModel model(s, 7);
  std::vector<bool> kept;
  for (int i = 0; i < 10000; ++i) kept.push_back(model.Admit(0, Datagram(i)));
  // A burst starts at ~10 % of the datagrams that are not already in one.
  const double lost = static_cast<double>(model.lost()) / 10000.0;
  // On average 9 datagrams are kept before each burst of 3, so about 3 in 12, or 25 %, are lost.
  EXPECT_GT(lost, 0.17);
  EXPECT_LT(lost, 0.30);
  int run = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (!kept[i]) {
      ++run;
    } else {
      if (run > 0) {
        // Bursts may touch, so a run can be 6 or 9 long, but still a multiple of 3. A burst cut
        // short by the end of the loop is not checked.
        EXPECT_EQ(0, run % 3) << "burst ending at " << i;
      }
      run = 0;
    }
  }
  // The queue has room for all 10,000, so each refusal was a loss, and without delay the rest are
  // due at once.
  EXPECT_EQ(10000u - model.lost(), model.Due(0).size());
}

TEST(ImpairmentModelTest, DelayAndJitterHoldDatagramsWithinTheirWindow) {
  Settings s;
  s.delay_ms = 100;
  s.jitter_ms = 20;
  ImpairmentModel model(s, 3);
  for (int i = 0; i < 100; ++i) model.Admit(1000, Datagram(i));
  // Arrival at 1000 plus delay 100 makes 1100 the earliest due time, and jitter 20 makes 1120 the
  // latest.
  EXPECT_TRUE(model.Due(1099).empty());
  size_t got = 0;
  for (int64_t t = 1100; t <= 1120; ++t) got += model.Due(t).size();
  EXPECT_EQ(100u, got);
  EXPECT_EQ(-1, model.NextDue());
}

TEST(ImpairmentModelTest, ReorderingLetsLaterDatagramsOvertake) {
  Settings s;
  s.reorder_percent = 30;
  ImpairmentModel model(s, 5);
  std::vector<int> order;
  for (int i = 0; i < 200; ++i) {
    model.Admit(i, Datagram(i));
    for (auto& d : model.Due(i)) order.push_back(Number(d));
  }
  for (auto& d : model.Due(1000)) order.push_back(Number(d));
  ASSERT_EQ(200u, order.size());
  int inversions = 0;
  for (size_t i = 1; i < order.size(); ++i) inversions += order[i] < order[i - 1] ? 1 : 0;
  // Without jitter a held datagram waits 2 ms, so only its successor can pass it, if not held too:
  // about 0.3 * 0.7 * 199, or 42 inversions.
  EXPECT_GT(inversions, 20);
  EXPECT_LT(inversions, 100);
}

TEST(ImpairmentModelTest, SettingsAreBoundedAndTheQueueIsCapped) {
  Settings wild;
  wild.loss_percent = 400;
  wild.burst_length = 0;
  wild.delay_ms = 1 << 30;
  wild.jitter_ms = -5;
  wild.max_queue = 2;
  const Settings b = Bounded(wild);
  EXPECT_EQ(100.0, b.loss_percent);
  EXPECT_EQ(1, b.burst_length);
  EXPECT_EQ(10000, b.delay_ms);
  EXPECT_EQ(0, b.jitter_ms);

  Settings s;
  s.delay_ms = 10;
  s.max_queue = 2;
  ImpairmentModel model(s);
  EXPECT_TRUE(model.Admit(0, Datagram(1)));
  EXPECT_TRUE(model.Admit(0, Datagram(2)));
  EXPECT_FALSE(model.Admit(0, Datagram(3)));
  EXPECT_EQ(1u, model.overflowed());
  EXPECT_EQ(2u, model.Due(10).size());
}

}  // namespace
}  // namespace impairment
