/*
 * Drives VCMMediaOptimization on a simulated clock, so rates and windows come out as exact
 * numbers. The fixture holds the clock and one instance; tests configure the codec, then feed it
 * frames and call SetTargetRates, which asks a fake protection callback for sent rates and may let
 * the video-experience controller replace the result. Recording callbacks show what the module
 * passed out. Time moves only when a test advances it, and protection or experience results depend
 * on the callbacks registered before the call.
 */
#include "webrtc/modules/video_coding/main/media_optimization.h"

#include <gtest/gtest.h>

#include <vector>

#include "webrtc/system_wrappers/clock.h"

namespace webrtc {
namespace media_optimization {
namespace {

// Answers with sent rates preset by the test and copies both parameter blocks, so they can be read
// after SetTargetRates has returned.
class FakeProtectionCallback : public VCMProtectionCallback {
 public:
  int ProtectionRequest(const FecProtectionParams* delta_params,
                        const FecProtectionParams* key_params, uint32_t* sent_video_rate_bps,
                        uint32_t* sent_nack_rate_bps, uint32_t* sent_fec_rate_bps) override {
    ++calls;
    delta = *delta_params;
    key = *key_params;
    *sent_video_rate_bps = video_bps;
    *sent_nack_rate_bps = nack_bps;
    *sent_fec_rate_bps = fec_bps;
    return 0;
  }

  uint32_t video_bps = 0, nack_bps = 0, fec_bps = 0;
  int calls = 0;
  FecProtectionParams delta, key;
};

struct QMSettings {
  uint32_t frame_rate, width, height;
};

class RecordingQMCallback : public VCMQMSettingsCallback {
 public:
  int32_t SetVideoQMSettings(uint32_t frame_rate, uint32_t width, uint32_t height) override {
    settings.push_back({frame_rate, width, height});
    return 0;
  }
  std::vector<QMSettings> settings;
};

class MediaOptimizationTest : public testing::Test {
 protected:
  MediaOptimizationTest() : clock_(10 * 1000 * 1000), mo_(0, &clock_) {}

  // The projection's codec: screen sharing 1920 x 1080 at 18 fps, 1000..4000 kbps.
  void SetProjectionCodec(uint32_t start_bps = 1600000) {
    // The frame rate goes in as thousandths: 18 * 1000 reads back as 18 from InputFrameRate().
    // Screen sharing selects the loss-driven branch of the experience controller, not its table
    // walk.
    mo_.SetEncodingData(kVideoCodecOpenH264, kScreensharing, 1000000, 4000000, 18 * 1000, start_bps,
                        1920, 1080, 1);
  }

  // `count` encoded frames of `bytes`, `interval_ms` apart (the clock ends at
  // the last one).
  void SendFrames(int count, int bytes, int64_t interval_ms, FrameType type = kVideoFrameDelta) {
    for (int i = 0; i < count; ++i) {
      if (i > 0) clock_.AdvanceTimeMilliseconds(interval_ms);
      mo_.UpdateWithEncodedData(bytes, next_timestamp_, type);
      // 90 ticks per millisecond, the RTP video clock. The step follows the last frame too, so a
      // later call does not reuse its timestamp and merge two pictures.
      next_timestamp_ += 90 * static_cast<uint32_t>(interval_ms);
    }
  }

  // Declared before mo_, which is given its address: the clock is constructed first and destroyed
  // last.
  SimulatedClock clock_;
  VCMMediaOptimization mo_;
  uint32_t next_timestamp_ = 1000;
};

TEST_F(MediaOptimizationTest, TargetIsCappedAtTheCodecMaximum) {
  SetProjectionCodec();
  uint8_t loss = 0;
  EXPECT_EQ(4000000u, mo_.SetTargetRates(5000000, loss, 50));
  EXPECT_EQ(3000000u, mo_.SetTargetRates(3000000, loss, 50));
}

// The overhead is the NACK and FEC share of all sent bits, applied to the new target: 200000 of
// 1000000 bps is a fifth, leaving 800000. One NACK bit in 2000001 costs under half a bps and
// rounds away. The cap is half the target rounded down, so 1000001 loses 500000 and keeps 500001.
TEST_F(MediaOptimizationTest, ProtectionOverheadComesOffTheTarget) {
  struct Case {
    const char* name;
    uint32_t video, nack, fec, target, expected;
  } cases[] = {
      {"fifth each", 800000, 100000, 100000, 1000000, 800000},
      {"small share", 900000, 50000, 50000, 2000000, 1800000},
      {"rounded", 2000000, 1, 0, 1000000, 1000000},
      {"all protection: capped at half", 0, 200000, 300000, 1000000, 500000},
      {"cap halves odd targets down", 0, 0, 1, 1000001, 500001},
      {"nothing sent yet", 0, 0, 0, 1000000, 1000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new instance per case keeps sent rates and loss history from carrying over.
    VCMMediaOptimization mo(0, &clock_);
    mo.SetEncodingData(kVideoCodecOpenH264, kScreensharing, 100000, 8000000, 18000, 1000000, 1920,
                       1080, 1);
    FakeProtectionCallback protection;
    protection.video_bps = c.video;
    protection.nack_bps = c.nack;
    protection.fec_bps = c.fec;
    mo.RegisterProtectionCallback(&protection);
    mo.EnableProtectionMethod(true, kNackFec);
    uint8_t loss = 0;
    EXPECT_EQ(c.expected, mo.SetTargetRates(c.target, loss, 50));
    EXPECT_EQ(1, protection.calls);
  }
}

TEST_F(MediaOptimizationTest, ProtectionRequestCarriesTheMethodFactors) {
  SetProjectionCodec();
  FakeProtectionCallback protection;
  protection.video_bps = 1000000;
  mo_.RegisterProtectionCallback(&protection);
  uint8_t loss = 0;

  // No method selected: no request and no overhead.
  protection.nack_bps = 500000;
  EXPECT_EQ(2000000u, mo_.SetTargetRates(2000000, loss, 50));
  EXPECT_EQ(0, protection.calls);

  mo_.EnableProtectionMethod(true, kNackFec);
  EXPECT_TRUE(mo_.IsProtectionMethodEnabled(kNackFec));
  protection.nack_bps = 0;
  EXPECT_EQ(2000000u, mo_.SetTargetRates(2000000, loss, 50));
  EXPECT_EQ(1, protection.calls);
  EXPECT_EQ(6, protection.delta.fec_rate);
  EXPECT_EQ(6, protection.key.fec_rate);
  EXPECT_EQ(2, protection.delta.max_fec_frames);
  EXPECT_EQ(2, protection.key.max_fec_frames);
  EXPECT_EQ(kFecMaskRandom, protection.delta.fec_mask_type);
  EXPECT_FALSE(protection.key.use_uep_protection);

  // 10 % loss with one packet per delta frame and four per key frame.
  mo_.SetMtu(1000);
  // With this MTU the frames count as four packets and one. A two-frame group then holds 4 + 1 = 5
  // packets for keys and 2 for deltas.
  mo_.UpdateWithEncodedData(4000, 1, kVideoFrameKey);
  mo_.UpdateWithEncodedData(1000, 2, kVideoFrameDelta);
  loss = 26;  // 0.102
  mo_.SetTargetRates(2000000, loss, 50);
  // The key group gives 29.07 - 128 / 5 = 3.47, raised to the key minimum of 13.
  EXPECT_EQ(13, protection.key.fec_rate);
  EXPECT_EQ(29, protection.delta.fec_rate);  // 255 x 0.102 / 0.898 + 0.5

  // The max filter keeps the loss for a while after it stops.
  clock_.AdvanceTimeMilliseconds(3000);
  loss = 0;
  mo_.SetTargetRates(2000000, loss, 50);
  EXPECT_EQ(29, protection.delta.fec_rate);

  mo_.EnableProtectionMethod(false, kNackFec);
  EXPECT_FALSE(mo_.IsProtectionMethodEnabled(kNackFec));
}

TEST_F(MediaOptimizationTest, SentRatesOverOneSecond) {
  SetProjectionCodec();
  EXPECT_EQ(0u, mo_.SentBitRate());
  EXPECT_EQ(0u, mo_.SentFrameRate());

  SendFrames(1, 1000, 100);
  EXPECT_EQ(8000u, mo_.SentBitRate());  // one sample, no span: bytes x 8
  EXPECT_EQ(1u, mo_.SentFrameRate());

  // SendFrames does not wait before its first frame, so this gap is needed. The first frame ends
  // up exactly 1000 ms old and still counts: 11 frames of bits, but 10 intervals for the frame
  // rate.
  clock_.AdvanceTimeMilliseconds(100);
  SendFrames(10, 1000, 100);  // 11 frames over 1000 ms
  EXPECT_EQ(88000u, mo_.SentBitRate());
  EXPECT_EQ(10u, mo_.SentFrameRate());

  clock_.AdvanceTimeMilliseconds(50);  // the first frame leaves the window
  EXPECT_EQ(84211u, mo_.SentBitRate());  // 10000 x 8000 / 950 + 0.5
  EXPECT_EQ(9u, mo_.SentFrameRate());    // 9 x 1000 / 950 + 0.5

  clock_.AdvanceTimeMilliseconds(1000);
  EXPECT_EQ(0u, mo_.SentBitRate());
  EXPECT_EQ(0u, mo_.SentFrameRate());
}

TEST_F(MediaOptimizationTest, PiecesOfOnePictureCountAsOneFrame) {
  SetProjectionCodec();
  // Both pieces carry timestamp 5000, so they add up to one picture of 1000 bytes.
  mo_.UpdateWithEncodedData(600, 5000, kVideoFrameDelta);
  clock_.AdvanceTimeMilliseconds(1);
  mo_.UpdateWithEncodedData(400, 5000, kVideoFrameDelta);
  EXPECT_EQ(1u, mo_.SentFrameRate());
  EXPECT_EQ(8000u, mo_.SentBitRate());
  // Two pictures 1 ms apart: too short a span to divide by.
  mo_.UpdateWithEncodedData(100, 6000, kVideoFrameDelta);
  EXPECT_EQ(2u, mo_.SentFrameRate());
}

TEST_F(MediaOptimizationTest, EncodedFramesFeedCountsAndPacketsPerFrame) {
  SetProjectionCodec();
  mo_.SetMtu(1000);
  mo_.UpdateWithEncodedData(4000, 1, kVideoFrameKey);
  mo_.UpdateWithEncodedData(1001, 2, kVideoFrameDelta);
  // A golden frame counts as a key frame, and its single packet enters the key average with a
  // weight of a tenth. The 1001 bytes above need two packets, as the division rounds up.
  mo_.UpdateWithEncodedData(500, 3, kVideoFrameGolden);
  mo_.UpdateWithEncodedData(0, 4, kVideoFrameDelta);  // nothing encoded: not counted
  VCMFrameCount count;
  mo_.SentFrameCount(count);
  EXPECT_EQ(2u, count.numKeyFrames);
  EXPECT_EQ(1u, count.numDeltaFrames);
  EXPECT_FLOAT_EQ(2.0f, mo_.loss_protection().packets_per_frame());
  EXPECT_FLOAT_EQ(0.9f * 4.0f + 0.1f * 1.0f, mo_.loss_protection().packets_per_frame_key());
}

// A measured 2 fps reaches protection as 5, while SentFrameRate() still reports 2. Later the
// window holds 11 frames over 850 ms, 10 x 1000 / 850 + 0.5 = 12 fps, and the measured value
// passes through.
TEST_F(MediaOptimizationTest, LowSentFrameRateFeedsProtectionAsFive) {
  SetProjectionCodec();
  SendFrames(3, 1000, 500);  // 2 fps
  ASSERT_EQ(2u, mo_.SentFrameRate());
  uint8_t loss = 0;
  mo_.SetTargetRates(2000000, loss, 80);
  EXPECT_FLOAT_EQ(5.0f, mo_.loss_protection().frame_rate());
  EXPECT_EQ(80, mo_.loss_protection().rtt());
  clock_.AdvanceTimeMilliseconds(400);
  SendFrames(10, 1000, 50);  // 10 frames in 450 ms plus the one at -400
  uint8_t loss2 = 0;
  mo_.SetTargetRates(2000000, loss2, 80);
  EXPECT_FLOAT_EQ(static_cast<float>(mo_.SentFrameRate()), mo_.loss_protection().frame_rate());
  EXPECT_GT(mo_.loss_protection().frame_rate(), 5.0f);
}

TEST_F(MediaOptimizationTest, IncomingFrameRate) {
  SetProjectionCodec();
  mo_.UpdateIncomingFrameRate();
  EXPECT_FLOAT_EQ(0.0f, mo_.IncomingFrameRate());  // one frame gives no rate
  for (int i = 0; i < 9; ++i) {
    clock_.AdvanceTimeMilliseconds(50);
    mo_.UpdateIncomingFrameRate();
  }
  EXPECT_FLOAT_EQ(20.0f, mo_.IncomingFrameRate());  // 9 intervals in 450 ms

  // After a pause nothing recent is left: the rate stays as it was.
  clock_.AdvanceTimeMilliseconds(2500);
  mo_.UpdateIncomingFrameRate();
  EXPECT_FLOAT_EQ(20.0f, mo_.IncomingFrameRate());
  // Two frames in the same millisecond.
  mo_.UpdateIncomingFrameRate();
  EXPECT_FLOAT_EQ(1.0f, mo_.IncomingFrameRate());
  // The window holds 90 frames at most: 200 fps over 90 frames.
  for (int i = 0; i < 120; ++i) {
    clock_.AdvanceTimeMilliseconds(5);
    mo_.UpdateIncomingFrameRate();
  }
  // Counting the doubled frame from above would give 121 intervals over 600 ms, about 202 fps. The
  // last 90 frames span 89 intervals in 445 ms, exactly 200.
  EXPECT_FLOAT_EQ(200.0f, mo_.IncomingFrameRate());
}

TEST_F(MediaOptimizationTest, ExperienceDecisionReplacesTheTarget) {
  SetProjectionCodec(1500000);
  mo_.EnableTemporalAdjustment(true);
  ASSERT_EQ(0, mo_.SetVideoAdjustStrategy(0));
  EXPECT_EQ(-1, mo_.SetVideoAdjustStrategy(5));
  FakeProtectionCallback protection;
  protection.video_bps = 1500000;
  mo_.RegisterProtectionCallback(&protection);
  mo_.EnableProtectionMethod(true, kNackFec);
  SendFrames(19, 5000, 55);  // 18 fps sent
  ASSERT_EQ(18u, mo_.SentFrameRate());
  uint8_t loss = 0;

  // Without a QM-settings callback the controller is never asked.
  EXPECT_EQ(2000000u, mo_.SetTargetRates(2000000, loss, 50));
  EXPECT_EQ(18u, mo_.InputFrameRate());

  RecordingQMCallback qm;
  mo_.RegisterVideoQMCallback(&qm);
  // 18 fps at 1500 kbps without loss: 19 fps at 1583 kbps.
  EXPECT_EQ(1583000u, mo_.SetTargetRates(2000000, loss, 50));
  ASSERT_EQ(1u, qm.settings.size());
  EXPECT_EQ(19u, qm.settings[0].frame_rate);
  EXPECT_EQ(1920u, qm.settings[0].width);
  EXPECT_EQ(1080u, qm.settings[0].height);
  EXPECT_EQ(19u, mo_.InputFrameRate());
  EXPECT_FLOAT_EQ(19.0f, mo_.IncomingFrameRate());

  // Loss 13 at 1200 kbps sent: 1170 kbps.
  protection.video_bps = 1200000;
  loss = 13;
  // Half the loss share comes off the sent rate: 13 x 0.5 / 255 x 1200 = 30.6, cut to 30. The
  // clock has not moved since the step up; the controller's 500 ms pause follows table steps only.
  EXPECT_EQ(1170000u, mo_.SetTargetRates(2000000, loss, 50));
  // Loss 12: no decision, the protected target stays.
  loss = 12;
  // The controller must see the reported loss here: the max filter that feeds protection still
  // holds 13, which would trigger another step down.
  EXPECT_EQ(2000000u, mo_.SetTargetRates(2000000, loss, 50));

  mo_.RegisterVideoQMCallback(nullptr);
  loss = 0;
  EXPECT_EQ(2000000u, mo_.SetTargetRates(2000000, loss, 50));
}

TEST_F(MediaOptimizationTest, ExperienceUpdateAppliesOnlyFlaggedChanges) {
  SetProjectionCodec();
  RecordingQMCallback qm;
  mo_.RegisterVideoQMCallback(&qm);
  VideoExperienceData data;
  data.frameRate = 10;
  data.width = 1280;
  data.height = 720;
  EXPECT_FALSE(mo_.VideoExperienceUpdate(data));
  EXPECT_TRUE(qm.settings.empty());

  data.resolutionChanged = 1;
  EXPECT_TRUE(mo_.VideoExperienceUpdate(data));
  EXPECT_EQ(1280, mo_.CodecWidth());
  EXPECT_EQ(720, mo_.CodecHeight());
  EXPECT_EQ(18u, mo_.InputFrameRate());  // frame rate not flagged
  ASSERT_EQ(1u, qm.settings.size());
  // The callback gets the frame rate of the record even though the module kept its own 18.
  EXPECT_EQ(10u, qm.settings[0].frame_rate);
  EXPECT_EQ(1280u, qm.settings[0].width);
}

TEST_F(MediaOptimizationTest, ResetForgetsHistory) {
  SetProjectionCodec();
  mo_.EnableProtectionMethod(true, kNackFec);
  SendFrames(5, 1000, 40, kVideoFrameKey);
  mo_.UpdateIncomingFrameRate();
  clock_.AdvanceTimeMilliseconds(40);
  mo_.UpdateIncomingFrameRate();
  // Two frames 40 ms apart give a rate to lose; without it the zero after Reset() would prove
  // nothing.
  ASSERT_GT(mo_.IncomingFrameRate(), 0.0f);
  mo_.Reset();
  EXPECT_EQ(0u, mo_.SentBitRate());
  EXPECT_FLOAT_EQ(0.0f, mo_.IncomingFrameRate());
  EXPECT_EQ(0u, mo_.TargetVideoBitRate());
  VCMFrameCount count;
  mo_.SentFrameCount(count);
  EXPECT_EQ(0u, count.numKeyFrames);
  // Reset also drops the selected method, so a caller has to enable protection again.
  EXPECT_FALSE(mo_.IsProtectionMethodEnabled(kNackFec));
  EXPECT_FALSE(mo_.DropFrame());
}

}  // namespace
}  // namespace media_optimization
}  // namespace webrtc
