// The encoded-frame tap and the voice-engine queries: last remote RTP
// timestamp and the input and output levels.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "testing/audio/audio_signal.h"
#include "webrtc/modules/audio_coding/codecs/pcm/pcm.h"
#include "webrtc/modules/rtp_rtcp/wire/rtp_header.h"
#include "webrtc/system_wrappers/tick_util.h"
#include "webrtc/voice_engine/voice_engine_defines.h"
#include "webrtc/voice_engine/voice_engine_impl.h"

namespace webrtc {
namespace {

// Keeps type, length and time of each delivered frame at the same index of three lists. The
// payload is not kept, as its bytes are valid only during the call.
class RecordingObserver : public VoEEncoderObserver {
 public:
  void OnEncodedAudioFrame(FrameType frame_type, const uint8_t* payload, uint16_t len, int64_t timestamp_ms) override {
    types.push_back(frame_type);
    lengths.push_back(len);
    times.push_back(timestamp_ms);
  }
  std::vector<FrameType> types;
  std::vector<uint16_t> lengths;
  std::vector<int64_t> times;
};

// Counts what the channel sends and when (fake clock).
class CountingTransport : public Transport {
 public:
  int SendPacket(int, const void*, int len) override {
    send_times.push_back(TickTime::MillisecondTimestamp());
    return len;
  }
  int SendRTCPPacket(int, const void*, int len) override { return len; }
  std::vector<int64_t> send_times;
};

// One initialised engine with one channel, connected to a counting transport and timed by a fake
// clock.
class VoiceEngineTapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Send times and observer times are both compared on this clock, which Send() moves on by
    // hand, so tests can expect exact equality.
    TickTime::UseFakeClock(100000);
    ASSERT_EQ(0, engine_.base().Init());
    channel_ = engine_.base().CreateChannel();
    ASSERT_EQ(0, engine_.network().RegisterExternalTransport(channel_, transport_));
  }
  // The clock is switched through static calls, so a fake one left on would carry over to later
  // tests in the process.
  void TearDown() override { TickTime::UseRealClock(); }

  // Selects entry `row` of the codec list, starts sending and pushes `blocks` x 10 ms of a 440 Hz
  // tone. A failed ASSERT leaves only this helper; the calling test goes on.
  void Send(int row, int blocks) {
    CodecInst codec;
    ASSERT_EQ(0, engine_.codec().GetCodec(row, codec));
    ASSERT_EQ(0, engine_.codec().SetSendCodec(channel_, codec));
    ASSERT_EQ(0, engine_.base().StartSend(channel_));
    const int n = codec.plfreq / 100;
    const std::vector<int16_t> tone = testing_audio::Sine(codec.plfreq, 1, n * blocks, 440);
    for (int b = 0; b < blocks; ++b) {
      ASSERT_EQ(0, engine_.external_media().ExternalRecordingInsertData(tone.data() + n * b, n, codec.plfreq, 0));
      // Moved after the push, so whatever happens inside one push sees a single time.
      TickTime::AdvanceFakeClock(10);
    }
  }

  VoiceEngineImpl engine_;
  CountingTransport transport_;
  int channel_ = -1;
};

TEST_F(VoiceEngineTapTest, EveryAacFrameReachesTheObserverOnceWithTheClockTime) {
  RecordingObserver observer;
  ASSERT_EQ(0, engine_.codec().RegisterEncoderObserver(channel_, &observer));
  Send(20, 100);
  // 100 blocks of 160 samples make 16000; 15 whole frames take 15360, and the remaining 640 do not
  // fill a sixteenth.
  ASSERT_EQ(15u, transport_.send_times.size());  // 16000 samples / 1024
  ASSERT_EQ(transport_.send_times.size(), observer.types.size());
  for (size_t i = 0; i < observer.types.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kAudioFrameSpeech, observer.types[i]);
    EXPECT_GE(observer.lengths[i], 2);
    // Exact, because a frame is observed and sent within the same push, between two clock steps.
    EXPECT_EQ(transport_.send_times[i], observer.times[i]);
  }
}

TEST_F(VoiceEngineTapTest, OpusFramesReachNoObserver) {
  RecordingObserver observer;
  ASSERT_EQ(0, engine_.codec().RegisterEncoderObserver(channel_, &observer));
  Send(18, 20);
  // 20 blocks are 200 ms, so each of the 10 packets carries 20 ms. They show that the encoder ran,
  // which gives the empty observer list its meaning.
  EXPECT_EQ(10u, transport_.send_times.size());
  EXPECT_TRUE(observer.types.empty());
}

TEST_F(VoiceEngineTapTest, OneObserverPerChannelAndDeregisteringTwiceIsHarmless) {
  RecordingObserver first, second;
  ASSERT_EQ(0, engine_.codec().RegisterEncoderObserver(channel_, &first));
  EXPECT_EQ(-1, engine_.codec().RegisterEncoderObserver(channel_, &second));
  EXPECT_EQ(VE_INVALID_OPERATION, engine_.base().LastError());
  // 14 blocks are 2240 samples: two frames of 1024 use 2048, and 192 are left over.
  Send(20, 14);
  EXPECT_EQ(2u, first.types.size());  // the first one stays
  EXPECT_TRUE(second.types.empty());
  // The first call removes the observer; the second finds none, still returns 0 and reports
  // VE_INVALID_OPERATION.
  EXPECT_EQ(0, engine_.codec().DeregisterEncoderObserver(channel_));
  EXPECT_EQ(0, engine_.codec().DeregisterEncoderObserver(channel_));
  EXPECT_EQ(VE_INVALID_OPERATION, engine_.base().LastError());
  Send(20, 14);
  // Still 2: frames encoded after deregistering no longer reach the former observer.
  EXPECT_EQ(2u, first.types.size());
  EXPECT_EQ(-1, engine_.codec().RegisterEncoderObserver(channel_, nullptr));
  // Now another observer may come.
  EXPECT_EQ(0, engine_.codec().RegisterEncoderObserver(channel_, &second));
}

// One RTP packet of payload type `pt` with `timestamp`.
std::vector<uint8_t> RtpPacket(uint8_t pt, uint16_t seq, uint32_t timestamp, uint32_t ssrc, int payload_bytes) {
  // The 0x11 bytes are filler; a caller that needs real audio overwrites them after the header.
  std::vector<uint8_t> packet(kRtpHeaderSize + payload_bytes, 0x11);
  ModuleRTPUtility::WriteRtpFixedHeader(packet.data(), packet.size(), false, pt, seq, timestamp, ssrc, nullptr, 0);
  return packet;
}

TEST_F(VoiceEngineTapTest, LastRemoteTimestampCountsEvenWithPlayoutOff) {
  // Starts at 99 so that reading 0 proves the call wrote it.
  uint32_t timestamp = 99;
  ASSERT_EQ(0, engine_.rtp_rtcp().GetLastRemoteTimeStamp(channel_, &timestamp));
  EXPECT_EQ(0u, timestamp);
  CodecInst codec;
  ASSERT_EQ(0, engine_.codec().GetCodec(18, codec));
  ASSERT_EQ(0, engine_.codec().SetRecPayloadType(channel_, codec));
  // The timestamp doubles as the sequence number below; 1640 still fits 16 bits, so the cast cuts
  // nothing.
  for (uint32_t ts : {1000u, 1320u, 1640u}) {
    const auto packet = RtpPacket(122, static_cast<uint16_t>(ts), ts, 7, 20);
    ASSERT_EQ(0, engine_.network().ReceivedRTPPacket(channel_, packet.data(), packet.size()));
  }
  ASSERT_EQ(0, engine_.rtp_rtcp().GetLastRemoteTimeStamp(channel_, &timestamp));
  EXPECT_EQ(1640u, timestamp);
  ASSERT_EQ(0, engine_.base().StartPlayout(channel_));
  // The timestamp lies 256 below the 32-bit wrap and must come back unchanged. Sequence number 9
  // is behind the earlier 1640, yet the packet counts as the last one. The receive result is
  // ignored, since the payload is only filler.
  const auto packet = RtpPacket(122, 9, 0xFFFFFF00u, 7, 20);
  (void)engine_.network().ReceivedRTPPacket(channel_, packet.data(), packet.size());
  ASSERT_EQ(0, engine_.rtp_rtcp().GetLastRemoteTimeStamp(channel_, &timestamp));
  EXPECT_EQ(0xFFFFFF00u, timestamp);
}

TEST_F(VoiceEngineTapTest, OutputLevelsOfPlayingChannelsAreAppended) {
  // Five channels (the first is SetUp's), the second, third and fifth playing.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(i + 1, engine_.base().CreateChannel());
  // Channels 0 and 3 stay off, so neither may get an entry.
  for (int ch : {1, 2, 4}) ASSERT_EQ(0, engine_.base().StartPlayout(ch));
  // Channel 2 receives a tone over PCMU from SSRC 77 and plays it.
  CodecInst pcmu;
  ASSERT_EQ(0, engine_.codec().GetCodec(9, pcmu));
  ASSERT_EQ(0, engine_.codec().SetRecPayloadType(2, pcmu));
  // 8000 samples cover the loop exactly: 50 packets of 160.
  const std::vector<int16_t> tone = testing_audio::Sine(8000, 1, 8000, 440, 20000);
  // Each turn delivers 20 ms (160 samples at 8 kHz) and pulls two blocks of 80, so playout keeps
  // pace with arrival.
  for (int p = 0; p < 50; ++p) {
    std::vector<uint8_t> packet = RtpPacket(0, static_cast<uint16_t>(p), 160u * p, 77, 160);
    // PCMU takes one byte per sample, so 160 samples fill the payload exactly.
    PcmEncode(PcmLaw::kMuLaw, tone.data() + 160 * p, 160, packet.data() + kRtpHeaderSize);
    ASSERT_EQ(0, engine_.network().ReceivedRTPPacket(2, packet.data(), packet.size()));
    int16_t out[80];
    int length = 0;
    ASSERT_EQ(0, engine_.external_media().ExternalPlayoutGetData(out, 80, 8000, 0, length));
    ASSERT_EQ(0, engine_.external_media().ExternalPlayoutGetData(out, 80, 8000, 0, length));
  }
  // Two entries put in beforehand show that the call appends and does not clear the list.
  std::vector<OutputLevelInfo> levels = {{90, 1, 1}, {91, 2, 2}};
  unsigned int input = 99;
  ASSERT_EQ(0, engine_.volume().GetSpeechInputAndOutputLevel(input, levels));
  // The two earlier entries plus channels 1, 2 and 4.
  ASSERT_EQ(5u, levels.size());
  EXPECT_EQ(90, levels[0].channel_id);
  EXPECT_EQ(91, levels[1].channel_id);
  EXPECT_EQ(1, levels[2].channel_id);
  EXPECT_EQ(2, levels[3].channel_id);
  EXPECT_EQ(4, levels[4].channel_id);
  EXPECT_EQ(77u, levels[3].remote_ssrc);
  // Channel 1 plays but has received nothing; it is still listed, at level 0.
  EXPECT_EQ(0u, levels[2].speech_output_level);
  EXPECT_EQ(8u, levels[3].speech_output_level);  // peak 20000
  // No audio was recorded in this test; the starting 99 shows that the 0 was written.
  EXPECT_EQ(0u, input);
  unsigned int output = 0;
  ASSERT_EQ(0, engine_.volume().GetSpeechInputAndOutputLevel(input, output));
  // Channel 2 is the only one with sound, so the mix has its level.
  EXPECT_EQ(8u, output);
}

TEST(VoiceEngineQueriesTest, UninitialisedEngineOrUnknownChannelWritesNothing) {
  VoiceEngineImpl engine;
  RecordingObserver observer;
  uint32_t timestamp = 42;
  unsigned int input = 42, output = 42;
  std::vector<OutputLevelInfo> levels(2);
  // Order matters: the first three calls name a channel and the last two do not, which the second
  // loop relies on.
  const std::function<int()> calls[] = {
      [&] { return engine.codec().RegisterEncoderObserver(0, &observer); },
      [&] { return engine.codec().DeregisterEncoderObserver(0); },
      [&] { return engine.rtp_rtcp().GetLastRemoteTimeStamp(0, &timestamp); },
      [&] { return engine.volume().GetSpeechInputAndOutputLevel(input, output); },
      [&] { return engine.volume().GetSpeechInputAndOutputLevel(input, levels); },
  };
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(-1, calls[i]());
    EXPECT_EQ(VE_NOT_INITED, engine.base().LastError());
  }
  ASSERT_EQ(0, engine.base().Init());
  // Channel 0 was never created, so these now fail at the channel lookup. The two level queries
  // are left out because they need no channel and would succeed and overwrite the 42s checked
  // below.
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(-1, calls[i]());
    EXPECT_EQ(VE_CHANNEL_NOT_VALID, engine.base().LastError());
  }
  EXPECT_EQ(42u, timestamp);
  EXPECT_EQ(42u, input);
  EXPECT_EQ(42u, output);
  EXPECT_EQ(2u, levels.size());
}

}  // namespace
}  // namespace webrtc
