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
      : clock_(1000000), pacer_(&clock_, &callback_, 1000, [this](int ms) { sleeps_.push_back(ms); }) {}
  SimulatedClock clock_;
  RecordingCallback callback_;
  std::vector<int> sleeps_;
  PacedSender pacer_;
};

TEST_F(PacedSenderTest, PassThroughWhileOff) {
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
  pacer_.Process();
  uint16_t seq = 99;
  int64_t capture = 0;
  ASSERT_EQ(0, pacer_.GetLastestSendOutPacket(seq, capture));  // 0 is a real number
  EXPECT_EQ(0, seq);
  EXPECT_EQ(700, capture);

  pacer_.SendPacket(PacedSender::kNormalPriority, 1, 65530, 650, 100);  // older across the wrap
  pacer_.SendPacket(PacedSender::kHighPriority, 1, 5, 900, 100);        // high priority: ignored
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

}  // namespace
}  // namespace webrtc
