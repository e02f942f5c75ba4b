#include "webrtc/modules/video_coding/receiver/jitter_buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {

class FakeRtt : public VCMRttSource {
 public:
  uint32_t RemoteSSRC() const override { return 7; }
  int32_t RTT(uint32_t, uint16_t* rtt, uint16_t*, uint16_t*, uint16_t*) const override {
    *rtt = rtt_ms;
    return 0;
  }
  uint16_t rtt_ms = 0;
};

class JitterBufferTest : public ::testing::Test {
 protected:
  JitterBufferTest() : clock_(1000000), jb_(&clock_) {
    jb_.SetNackMode(true);
    jb_.SetRtpRtcpModule(&rtt_);
  }

  // A frame of `count` packets from `first`, minus the numbers in `lost`;
  // packet i carries the one byte i.
  static void InsertFrameInto(VCMJitterBuffer* jb, uint16_t first, int count, uint32_t ts, bool key,
                              const std::set<uint16_t>& lost = {}) {
    for (int i = 0; i < count; ++i) {
      VCMPacket p;
      p.seqNum = static_cast<uint16_t>(first + i);
      p.timestamp = ts;
      p.isFirstPacket = i == 0;
      p.markerBit = i == count - 1;
      p.frameType = key ? kVideoFrameKey : kVideoFrameDelta;
      p.data = {static_cast<uint8_t>(i)};
      if (lost.count(p.seqNum) == 0) {
        EXPECT_EQ(0, jb->InsertPacket(p));
      }
    }
  }
  void InsertFrame(uint16_t first, int count, uint32_t ts, bool key, const std::set<uint16_t>& lost = {}) {
    InsertFrameInto(&jb_, first, count, ts, key, lost);
  }
  std::vector<uint16_t> Nack(bool* key = nullptr) {
    uint16_t size = 0;
    bool request = false;
    const uint16_t* list = jb_.GetNackList(&size, &request);
    if (key != nullptr) *key = request;
    return list == nullptr ? std::vector<uint16_t>() : std::vector<uint16_t>(list, list + size);
  }

  SimulatedClock clock_;
  FakeRtt rtt_;
  VCMJitterBuffer jb_;
};

TEST_F(JitterBufferTest, NoListWhileShallowThenTheLossAfterTheDepth) {
  InsertFrame(100, 3, 0, true);
  InsertFrame(103, 3, 75 * 90, false, {104});
  InsertFrame(106, 3, 150 * 90, false);
  EXPECT_EQ(150, jb_.GetJbDepthMs());
  EXPECT_TRUE(Nack().empty());  // 150 ms deep
  InsertFrame(109, 3, 250 * 90, false);
  EXPECT_EQ(250, jb_.GetJbDepthMs());
  EXPECT_EQ(std::vector<uint16_t>{104}, Nack());
}

TEST_F(JitterBufferTest, FewerThanThreeFramesOrNackOffGiveNoList) {
  InsertFrame(100, 3, 0, true, {101});
  InsertFrame(103, 3, 300 * 90, false);
  EXPECT_TRUE(Nack().empty());
  InsertFrame(106, 3, 400 * 90, false);
  jb_.SetNackMode(false);
  EXPECT_TRUE(Nack().empty());
  jb_.SetNackMode(true);
  EXPECT_EQ(std::vector<uint16_t>{101}, Nack());
}

TEST_F(JitterBufferTest, AskedAgainOnlyAfterTheRoundTrip) {
  InsertFrame(100, 3, 0, true, {101});
  InsertFrame(103, 3, 125 * 90, false);
  InsertFrame(106, 3, 250 * 90, false);
  struct Step {
    int advance_ms;
    uint16_t rtt;
    bool asked;
  } steps[] = {{0, 0, true}, {50, 0, false}, {20, 0, false}, {1, 0, true},  // 70 ms while unknown
               {41, 40, true}, {40, 40, false}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.advance_ms);
    clock_.AdvanceTimeMilliseconds(s.advance_ms);
    rtt_.rtt_ms = s.rtt;
    EXPECT_EQ(s.asked ? std::vector<uint16_t>{101} : std::vector<uint16_t>(), Nack());
  }
  // The resend arrives: the frame completes and nothing is asked any more.
  VCMPacket p;
  p.seqNum = 101;
  p.timestamp = 0;
  p.data = {1};
  ASSERT_EQ(0, jb_.InsertPacket(p));
  EXPECT_EQ(-1, jb_.InsertPacket(p));  // duplicate
  clock_.AdvanceTimeMilliseconds(500);
  EXPECT_TRUE(Nack().empty());
  VCMEncodedFrame f;
  ASSERT_TRUE(jb_.FrameForDecoding(0, &f));
  EXPECT_EQ(kVideoFrameKey, f.frameType);
  EXPECT_EQ((std::vector<uint8_t>{0, 1, 2}), f.data);
}

TEST_F(JitterBufferTest, RetiredNumberEndsTheAskingWithOneKeyRequest) {
  struct Case {
    const char* name;
    uint16_t first;   // first number of the key frame
    uint16_t retired; // what the sender announces
  } cases[] = {{"plain", 100, 104}, {"across the wrap", 65533, 1}, {"number zero", 65532, 0}, {"a newer number", 100, 106}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VCMJitterBuffer jb(&clock_);
    jb.SetNackMode(true);
    const uint16_t lost = static_cast<uint16_t>(c.first + 4);
    InsertFrameInto(&jb, c.first, 3, 0, true);
    InsertFrameInto(&jb, static_cast<uint16_t>(c.first + 3), 3, 125 * 90, false, {lost});
    InsertFrameInto(&jb, static_cast<uint16_t>(c.first + 6), 3, 250 * 90, false);
    uint16_t size = 0;
    bool key = false;
    const uint16_t* list = jb.GetNackList(&size, &key);
    ASSERT_EQ(1, size);
    EXPECT_EQ(lost, list[0]);
    // A notice for an older number does not stop a newer loss.
    jb.OnReceiveNackPacketRetired(static_cast<uint16_t>(lost - 10));
    clock_.AdvanceTimeMilliseconds(100);
    list = jb.GetNackList(&size, &key);
    EXPECT_EQ(1, size);
    EXPECT_FALSE(key);

    jb.OnReceiveNackPacketRetired(c.retired);
    clock_.AdvanceTimeMilliseconds(100);
    list = jb.GetNackList(&size, &key);
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(0, size);
    EXPECT_TRUE(key);
    // Asked once: the number is given up, no further request.
    clock_.AdvanceTimeMilliseconds(100);
    list = jb.GetNackList(&size, &key);
    EXPECT_EQ(nullptr, list);
    EXPECT_FALSE(key);
    EXPECT_EQ(0u, jb.NackMapSizeForTesting());
    // The key frame in front was decodable; the broken deltas are gone.
    VCMEncodedFrame f;
    ASSERT_TRUE(jb.FrameForDecoding(0, &f));
    EXPECT_EQ(kVideoFrameKey, f.frameType);
    EXPECT_FALSE(jb.FrameForDecoding(0, &f));
  }
}

TEST_F(JitterBufferTest, LeadingLossProbeIsCapped) {
  InsertFrame(100, 2, 0, true);
  // The next frame arrives 30,000 numbers later (a sender that jumped).
  InsertFrame(30100, 2, 125 * 90, false);
  InsertFrame(30102, 2, 250 * 90, false);
  const int n = jb_.ProbeLeadingLostPackets();
  EXPECT_LE(n, VCMJitterBuffer::kMaxNackListSize + 1);
  EXPECT_GT(n, VCMJitterBuffer::kMaxNackListSize);
  bool key = false;
  EXPECT_TRUE(Nack(&key).empty());  // hopeless: recycled up to a key frame
  EXPECT_TRUE(key);                 // none left
}

TEST_F(JitterBufferTest, FirstFrameMustBeKeyAndFramesComeOutInOrder) {
  InsertFrame(10, 2, 0, false);  // a delta before any key frame
  InsertFrame(12, 2, 3000, true);
  InsertFrame(14, 2, 6000, false);
  VCMEncodedFrame f;
  ASSERT_TRUE(jb_.FrameForDecoding(0, &f));
  EXPECT_EQ(3000u, f.timestamp);
  ASSERT_TRUE(jb_.FrameForDecoding(0, &f));
  EXPECT_EQ(6000u, f.timestamp);
  EXPECT_FALSE(jb_.FrameForDecoding(0, &f));
  // Late packets of decoded frames are refused.
  VCMPacket late;
  late.seqNum = 13;
  late.timestamp = 3000;
  EXPECT_EQ(-1, jb_.InsertPacket(late));
  // Completed frames by type; the delta before the key frame and the late
  // packet were discarded.
  uint32_t key = 0, delta = 0;
  jb_.ReceivedFrameCount(&key, &delta);
  EXPECT_EQ(1u, key);
  EXPECT_EQ(2u, delta);
  EXPECT_EQ(3u, jb_.DiscardedPackets());
  // Numbers and timestamps just behind the decoded ones, across their wraps.
  VCMPacket old;
  old.seqNum = 65534;
  old.timestamp = 0xFFFFFF00u;
  EXPECT_EQ(-1, jb_.InsertPacket(old));
}

// Deeper than the incomplete-time limit (1,000 ms) the buffer catches up to
// its newest key frame, whatever the state of its oldest frame: a decoder
// that fell behind would otherwise keep its delay for ever. With no key
// frame behind the first it asks for one and keeps what it has.
TEST_F(JitterBufferTest, DeeperThanTheLimitCatchesUpToTheNewestKeyFrame) {
  struct FrameSpec {
    uint16_t seq;
    uint32_t ms;
    bool key;
  };
  const struct {
    const char* name;
    std::vector<FrameSpec> frames;  // one packet each
    bool list;                      // a list (maybe of size 0) comes back
    std::vector<uint16_t> nacked;
    bool key_request;
    size_t frames_left;
    uint32_t first_out_ms;  // the first frame decoded afterwards
  } cases[] = {
      {"key, delta, key, then a delta after a lost number",
       {{1, 0, true}, {2, 300, false}, {3, 600, true}, {5, 1200, false}}, true, {4}, false, 2, 600},
      {"complete frames, a key frame in the middle",
       {{1, 0, true}, {2, 400, false}, {3, 800, true}, {4, 1100, false}, {5, 1200, false}}, false, {}, false, 3, 800},
      {"complete frames, no key frame behind the first",
       {{1, 0, true}, {2, 400, false}, {3, 800, false}, {4, 1200, false}}, false, {}, true, 4, 0},
      {"the newest key frame, not the first one behind",
       {{1, 0, true}, {2, 300, true}, {3, 600, false}, {4, 900, true}, {5, 1100, false}}, false, {}, false, 2, 900},
      {"at the limit nothing is dropped",
       {{1, 0, true}, {2, 300, false}, {3, 600, true}, {5, 1000, false}}, true, {4}, false, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VCMJitterBuffer jb(&clock_);
    jb.SetNackMode(true);
    for (const FrameSpec& f : c.frames) InsertFrameInto(&jb, f.seq, 1, f.ms * 90, f.key);
    uint16_t size = 99;
    bool key_request = false;
    const uint16_t* list = jb.GetNackList(&size, &key_request);
    EXPECT_EQ(c.list, list != nullptr);
    EXPECT_EQ(c.nacked.size(), size);
    if (list != nullptr) {
      EXPECT_EQ(c.nacked, std::vector<uint16_t>(list, list + size));
    }
    EXPECT_EQ(c.key_request, key_request);
    EXPECT_EQ(c.frames_left, jb.NumberOfFrames());
    VCMEncodedFrame out;
    ASSERT_TRUE(jb.FrameForDecoding(0, &out));
    EXPECT_EQ(kVideoFrameKey, out.frameType);
    EXPECT_EQ(c.first_out_ms * 90, out.timestamp);
  }
}

// Numbers are missing but none is due again yet: the list is there, of
// size 0; no list at all means nothing is missing (or no list is made).
TEST_F(JitterBufferTest, NoneDueYetIsAnEmptyListNotNone) {
  InsertFrame(100, 3, 0, true, {101});
  InsertFrame(103, 3, 125 * 90, false);
  InsertFrame(106, 3, 250 * 90, false);
  const struct {
    int advance_ms;
    bool list;
    uint16_t size;
  } steps[] = {{0, true, 1}, {30, true, 0}, {41, true, 1}};
  for (const auto& st : steps) {
    SCOPED_TRACE(st.advance_ms);
    clock_.AdvanceTimeMilliseconds(st.advance_ms);
    uint16_t size = 99;
    bool key = true;
    const uint16_t* list = jb_.GetNackList(&size, &key);
    EXPECT_EQ(st.list, list != nullptr);
    EXPECT_EQ(st.size, size);
    EXPECT_FALSE(key);
  }
  VCMPacket p;
  p.seqNum = 101;
  p.timestamp = 0;
  p.data = {1};
  ASSERT_EQ(0, jb_.InsertPacket(p));
  uint16_t size = 99;
  bool key = true;
  EXPECT_EQ(nullptr, jb_.GetNackList(&size, &key));  // nothing missing
  EXPECT_EQ(0, size);
}

// A complete frame that is never decoded is a loss of its own: each way it
// can go says so, with the reason, in the log.
TEST_F(JitterBufferTest, CompleteFramesNotDecodedAreTraced) {
  const struct {
    const char* name;
    void (*act)(VCMJitterBuffer* jb, SimulatedClock* clock);
    const char* line;
  } cases[] = {
      {"stopped with frames left",
       [](VCMJitterBuffer* jb, SimulatedClock*) {
         InsertFrameInto(jb, 100, 2, 0, true);
         InsertFrameInto(jb, 102, 2, 3000, false);
         jb->Stop();
         jb->Flush();  // told once, at the stop
       },
       "2 complete frames not decoded: the receiver stopped"},
      {"delta frames before the first key frame",
       [](VCMJitterBuffer* jb, SimulatedClock*) {
         InsertFrameInto(jb, 100, 2, 0, false);
         InsertFrameInto(jb, 102, 2, 3000, true);
         VCMEncodedFrame f;
         EXPECT_TRUE(jb->FrameForDecoding(0, &f));
       },
       "1 complete frames not decoded: a key frame must come first"},
      {"complete frames behind a frame that never completes",
       [](VCMJitterBuffer* jb, SimulatedClock*) {
         InsertFrameInto(jb, 100, 2, 0, true);
         VCMEncodedFrame f;
         EXPECT_TRUE(jb->FrameForDecoding(0, &f));
         InsertFrameInto(jb, 102, 2, 3000, false, {102});
         for (int i = 2; i < 40; ++i) InsertFrameInto(jb, static_cast<uint16_t>(100 + 2 * i), 2, 3000u * i, i == 39);
         uint16_t size = 0;
         bool key = false;
         jb->GetNackList(&size, &key);
       },
       "37 complete frames not decoded: they wait behind a frame that did not complete in time"},
      {"a decoder more than a second behind",
       [](VCMJitterBuffer* jb, SimulatedClock*) {
         for (int i = 0; i < 40; ++i) InsertFrameInto(jb, static_cast<uint16_t>(100 + 2 * i), 2, 3000u * i, i == 0 || i == 39);
         uint16_t size = 0;
         bool key = false;
         jb->GetNackList(&size, &key);
       },
       "39 complete frames not decoded: the decoder fell more than the incomplete-time limit behind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VCMJitterBuffer jb(&clock_);
    jb.SetNackMode(true);
    Trace::set_level_filter(kTraceError);
    ::testing::internal::CaptureStderr();
    c.act(&jb, &clock_);
    const std::string out = ::testing::internal::GetCapturedStderr();
    Trace::set_level_filter(0);
    EXPECT_NE(std::string::npos, out.find(c.line)) << out;
    EXPECT_EQ(out.find("complete frames not decoded"), out.rfind("complete frames not decoded")) << out;
  }
}

TEST_F(JitterBufferTest, BoundedAgainstFramesThatNeverComplete) {
  // A key frame, then a stream of lone middle packets, each its own picture.
  InsertFrame(10, 2, 0, true);
  for (uint32_t i = 1; i <= VCMJitterBuffer::kMaxFrames + 5; ++i) {
    VCMPacket p;
    p.seqNum = static_cast<uint16_t>(100 + 3 * i);
    p.timestamp = 3000 * i;
    p.data = {1};
    ASSERT_EQ(0, jb_.InsertPacket(p));
    EXPECT_LE(jb_.NumberOfFrames(), VCMJitterBuffer::kMaxFrames);
  }
  // One picture cannot grow without end either.
  VCMPacket p;
  p.timestamp = 0x7FFFFFFF;
  size_t taken = 0;
  for (size_t i = 0; i < VCMJitterBuffer::kMaxPacketsPerFrame + 10; ++i) {
    p.seqNum = static_cast<uint16_t>(20000 + i);
    taken += jb_.InsertPacket(p) == 0 ? 1 : 0;
  }
  EXPECT_EQ(VCMJitterBuffer::kMaxPacketsPerFrame, taken);
}

TEST_F(JitterBufferTest, DepthAndIncompleteDuration) {
  EXPECT_EQ(0, jb_.GetJbDepthMs());
  InsertFrame(65534, 3, 0xFFFFFFFFu - 899, true);  // crosses both wraps
  EXPECT_EQ(66, jb_.GetJbDepthMs());               // one frame, no rate yet
  InsertFrame(1, 3, 0xFFFFFFFFu - 899 + 9000, false, {2});
  EXPECT_EQ(100, jb_.GetJbDepthMs());
  uint16_t seq = 0;
  // The first frame is complete: the number before it, 2 frames x 66 ms.
  EXPECT_EQ(2 * 5940, jb_.NonContinuousOrIncompleteDuration(seq));
  EXPECT_EQ(65533, seq);
  VCMEncodedFrame f;
  ASSERT_TRUE(jb_.FrameForDecoding(0, &f));
  // Only the incomplete frame is left: its highest number, the span since
  // the last decoded frame.
  EXPECT_EQ(9000, jb_.NonContinuousOrIncompleteDuration(seq));
  EXPECT_EQ(3, seq);
}

// Timestamps 2^31 ticks and more from the expected one: a frame that far
// behind what was decoded is refused, and the depth and the incomplete span
// stay positive (no signed difference wraps).
TEST_F(JitterBufferTest, TimestampsHalfTheRangeAway) {
  InsertFrame(100, 2, 0, true);
  VCMEncodedFrame f;
  ASSERT_TRUE(jb_.FrameForDecoding(0, &f));
  // Exactly 2^31 from the last decoded timestamp: as old as it is new.
  VCMPacket p;
  p.seqNum = 102;
  p.timestamp = 0x80000000u;
  p.isFirstPacket = true;
  p.data = {1};
  EXPECT_EQ(-1, jb_.InsertPacket(p));
  EXPECT_EQ(0u, jb_.NumberOfFrames());
  // Two incomplete frames, each 2^31 - 1 ticks after the one before: the
  // span since the decoded frame is 2^32 - 2 ticks.
  InsertFrame(103, 2, 0x7FFFFFFFu, false, {104});
  InsertFrame(106, 2, 0xFFFFFFFEu, false, {107});
  uint16_t seq = 0;
  EXPECT_EQ(INT_MAX, jb_.NonContinuousOrIncompleteDuration(seq));
  EXPECT_EQ(107, seq);  // the last frame's highest number, plus its missing last
  EXPECT_EQ(static_cast<int>(0x7FFFFFFFu / 90), jb_.GetJbDepthMs());
  uint16_t size = 0;
  bool key = false;
  (void)jb_.GetNackList(&size, &key);  // deep past the limit: gives up on them
  EXPECT_FALSE(jb_.FrameForDecoding(0, &f));
}

// What a handed-out frame says of the frames before it: a gap (a whole
// frame never seen, or one dropped unfinished) marks it missing, and a
// dropped key frame among them marks the key frame lost.
TEST_F(JitterBufferTest, HandedOutFramesTellOfLostFramesBeforeThem) {
  jb_.SetNackMode(false);
  struct Step {
    const char* name;
    uint16_t first;
    int count;
    bool key;
    bool missing, key_lost;
  } steps[] = {
      {"the first frame", 100, 2, true, false, false},
      {"the next in order", 102, 2, false, false, false},
      {"a frame of 104..105 never came", 106, 2, false, true, false},
      {"in order again", 108, 2, false, false, false},
  };
  uint32_t ts = 0;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    ts += 3000;
    InsertFrame(st.first, st.count, ts, st.key);
    VCMEncodedFrame frame;
    ASSERT_TRUE(jb_.FrameForDecoding(0, &frame));
    EXPECT_EQ(st.missing, frame.missingFrame);
    EXPECT_EQ(st.key_lost, frame.keyFrameLost);
  }
}

TEST_F(JitterBufferTest, AKeyFrameDroppedUnfinishedIsAKeyFrameLost) {
  InsertFrame(100, 2, 0, true);
  VCMEncodedFrame frame;
  ASSERT_TRUE(jb_.FrameForDecoding(0, &frame));
  // A key frame missing its last packet, then delta frames up to a depth
  // past the incomplete limit: the NACK rules give it up.
  jb_.SetMaxIncompleteTimeMs(300);
  InsertFrame(102, 3, 3000, true, {104});
  InsertFrame(105, 2, 30000, false);
  InsertFrame(107, 2, 60000, true);
  bool key = false;
  (void)Nack(&key);
  ASSERT_TRUE(jb_.FrameForDecoding(0, &frame));
  EXPECT_EQ(kVideoFrameKey, frame.frameType);
  EXPECT_TRUE(frame.missingFrame);
  EXPECT_TRUE(frame.keyFrameLost);
}

TEST_F(JitterBufferTest, WaitingForTheFirstKeyFrameIsASwitch) {
  struct Case {
    bool wait;
    bool delta_decoded;
  } cases[] = {{true, false}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait);
    jb_.Flush();
    jb_.SetWaitForFirstKeyFrame(c.wait);
    InsertFrame(200, 2, 3000, false);
    VCMEncodedFrame frame;
    EXPECT_EQ(c.delta_decoded, jb_.FrameForDecoding(0, &frame));
    InsertFrame(202, 2, 6000, true);
    ASSERT_TRUE(jb_.FrameForDecoding(0, &frame));
    EXPECT_EQ(kVideoFrameKey, frame.frameType);
  }
  // The switch outlives a flush.
  jb_.Flush();
  InsertFrame(300, 1, 9000, false);
  VCMEncodedFrame frame;
  EXPECT_TRUE(jb_.FrameForDecoding(0, &frame));
}

TEST_F(JitterBufferTest, IncomingRatesSinceTheLastCall) {
  uint32_t frame_rate = 9, bit_rate = 9;
  jb_.IncomingRateStatistics(&frame_rate, &bit_rate);
  EXPECT_EQ(0u, frame_rate);  // the first call starts the count
  EXPECT_EQ(0u, bit_rate);
  // 10 frames of two 1-byte packets in 500 ms: 20 frames/s, 320 bit/s.
  for (int i = 0; i < 10; ++i) InsertFrame(static_cast<uint16_t>(400 + 2 * i), 2, 3000u * i, i == 0);
  clock_.AdvanceTimeMilliseconds(500);
  jb_.IncomingRateStatistics(&frame_rate, &bit_rate);
  EXPECT_EQ(20u, frame_rate);
  EXPECT_EQ(320u, bit_rate);
  clock_.AdvanceTimeMilliseconds(1000);
  jb_.IncomingRateStatistics(&frame_rate, &bit_rate);
  EXPECT_EQ(0u, frame_rate);
  EXPECT_EQ(0u, bit_rate);
}

}  // namespace
}  // namespace webrtc
