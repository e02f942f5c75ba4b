#include "webrtc/modules/pacing/paced_sender.h"

#include <gtest/gtest.h>

#include <vector>

namespace webrtc {
namespace {

class RecordingCallback : public PacedSender::Callback {
 public:
  bool TimeToSendPacket(uint32_t ssrc, uint16_t seq, int64_t capture_time_ms) override {
    sent.push_back(seq);
    return true;
  }
  std::vector<uint16_t> sent;
};

class PacedSenderTest : public ::testing::Test {
 protected:
  PacedSenderTest()
      : clock_(1000000), pacer_(&clock_, &callback_, 1000, 1.0f, [this](int ms) { sleeps_.push_back(ms); }) {}
  SimulatedClock clock_;
  RecordingCallback callback_;
  std::vector<int> sleeps_;
  PacedSender pacer_;
};

TEST_F(PacedSenderTest, PassThroughWhileOff) {
  // Off, the pacer wants no calls from the process thread; on, every 5 ms.
  EXPECT_EQ(Module::kNotDue, pacer_.TimeUntilNextProcess());
  pacer_.SetStatus(true);
  EXPECT_LE(pacer_.TimeUntilNextProcess(), 5);
  pacer_.SetStatus(false);
  EXPECT_TRUE(pacer_.SendPacket(PacedSender::kNormalPriority, 1, 10, 500, 1200));
  pacer_.Process();
  EXPECT_TRUE(callback_.sent.empty());
  uint16_t seq;
  int64_t capture;
  EXPECT_EQ(-1, pacer_.GetLastestSendOutPacket(seq, capture));
}

TEST_F(PacedSenderTest, NewestPacketFollowsRtpOrderAndZeroIsReal) {
  pacer_.SetStatus(true);
  EXPECT_FALSE(pacer_.SendPacket(PacedSender::kNormalPriority, 1, 0, 700, 100));
  clock_.AdvanceTimeMilliseconds(5);
  pacer_.Process();
  uint16_t seq = 99;
  int64_t capture = 0;
  ASSERT_EQ(0, pacer_.GetLastestSendOutPacket(seq, capture));  // 0 is a real number
  EXPECT_EQ(0, seq);
  EXPECT_EQ(700, capture);

  pacer_.SendPacket(PacedSender::kNormalPriority, 1, 65530, 650, 100);  // older across the wrap
  pacer_.SendPacket(PacedSender::kHighPriority, 1, 5, 900, 100);        // high priority: ignored
  clock_.AdvanceTimeMilliseconds(5);
  pacer_.Process();
  ASSERT_EQ(0, pacer_.GetLastestSendOutPacket(seq, capture));
  EXPECT_EQ(0, seq);
  EXPECT_EQ(700, capture);
  EXPECT_EQ((std::vector<uint16_t>{0, 5, 65530}), callback_.sent);
}

TEST_F(PacedSenderTest, BurstSpacingSleeps) {
  pacer_.SetStatus(true);
  pacer_.SendPacket(PacedSender::kNormalPriority, 1, 1, 700, 100);
  pacer_.SendPacket(PacedSender::kNormalPriority, 1, 2, 700, 100);
  clock_.AdvanceTimeMilliseconds(10);
  pacer_.Process();  // first leaves after a pause > 50 us: no sleep; second at once: sleep
  EXPECT_EQ(std::vector<int>{2}, sleeps_);
  EXPECT_EQ(2u, callback_.sent.size());
}

TEST_F(PacedSenderTest, QueueAge) {
  pacer_.SetStatus(true);
  pacer_.SendPacket(PacedSender::kNormalPriority, 1, 1, 700, 100);
  clock_.AdvanceTimeMilliseconds(30);
  EXPECT_EQ(30, pacer_.QueueInMs());
  pacer_.Process();
  EXPECT_EQ(0, pacer_.QueueInMs());
}

// Budget per pass: rate x multiplier x elapsed. 1000 kbit/s x 2.5 over 8 ms is
// 2,500 bytes: two 1,200-byte packets leave, the third waits for the next pass.
TEST(PacedSenderBudgetTest, MultiplierScalesTheBudgetAndOveruseIsPaidBack) {
  SimulatedClock clock(1000000);
  RecordingCallback callback;
  PacedSender pacer(&clock, &callback, 1000, 2.5f, [](int) {});
  pacer.SetStatus(true);
  for (uint16_t seq = 1; seq <= 4; ++seq) pacer.SendPacket(PacedSender::kNormalPriority, 1, seq, 700, 1200);
  clock.AdvanceTimeMilliseconds(8);
  pacer.Process();
  EXPECT_EQ((std::vector<uint16_t>{1, 2, 3}), callback.sent);  // 2,500 > 0 after two: the third overuses
  clock.AdvanceTimeMilliseconds(2);  // +625 pays back part of the -1,100 overuse only
  pacer.Process();
  EXPECT_EQ(3u, callback.sent.size());
  clock.AdvanceTimeMilliseconds(2);  // +625: 150 left
  pacer.Process();
  EXPECT_EQ(4u, callback.sent.size());
}

// A transport too slow for the queue: with the budget spent, packets older
// than the limit still leave (2,000 ms by default); with no limit (-1) they
// wait; while paused nothing leaves.
TEST(PacedSenderBudgetTest, QueueLimitAndPause) {
  struct Case {
    const char* name;
    int limit_ms;
    bool paused;
    size_t sent_after_limit;
  } cases[] = {
      {"default limit", PacedSender::kDefaultMaxQueueLengthMs, false, 1},
      {"unlimited", -1, false, 0},
      {"paused", PacedSender::kDefaultMaxQueueLengthMs, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedClock clock(1000000);
    RecordingCallback callback;
    PacedSender pacer(&clock, &callback, 8, 1.0f, [](int) {});  // 1 byte per ms
    pacer.SetStatus(true);
    pacer.set_max_queue_length_ms(c.limit_ms);
    if (c.paused) pacer.Pause();
    pacer.SendPacket(PacedSender::kNormalPriority, 1, 1, 700, 100000);
    pacer.SendPacket(PacedSender::kNormalPriority, 1, 2, 700, 100000);
    clock.AdvanceTimeMilliseconds(5);
    pacer.Process();
    EXPECT_EQ(c.paused ? 0u : 1u, callback.sent.size());  // the first overuses the budget
    clock.AdvanceTimeMilliseconds(2000);  // queue age 2,005 ms, budget still deeply negative
    pacer.Process();
    EXPECT_EQ((c.paused ? 0u : 1u) + c.sent_after_limit, callback.sent.size());
    if (c.paused) {
      pacer.Resume();
      clock.AdvanceTimeMilliseconds(5);
      pacer.Process();
      EXPECT_EQ(2u, callback.sent.size());  // budget 5 bytes, then the queue is over the limit
    }
  }
}

}  // namespace
}  // namespace webrtc
