#include "webrtc/modules/audio_coding/main/source/audio_coding_module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "testing/audio/audio_signal.h"
#include "webrtc/modules/audio_coding/main/source/acm_codec_database.h"
#include "webrtc/system_wrappers/tick_util.h"

namespace webrtc {
namespace {

// Hands every packet of the sender straight to the receiver.
class DirectLink : public AudioPacketizationCallback {
 public:
  explicit DirectLink(AudioCodingModule* receiver) : receiver_(receiver) {}
  int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp, const uint8_t* payload,
                   uint16_t len) override {
    ++packets;
    last_type = frame_type;
    WebRtcRTPHeader rtp;
    rtp.header.payloadType = payload_type;
    rtp.header.timestamp = timestamp;
    rtp.header.sequenceNumber = seq_++;
    return receiver_->IncomingPacket(payload, len, rtp);
  }
  int packets = 0;
  FrameType last_type = kFrameEmpty;

 private:
  AudioCodingModule* receiver_;
  uint16_t seq_ = 0;
};

CodecInst Row(int row) {
  CodecInst c;
  EXPECT_EQ(0, AudioCodingModule::Codec(row, &c));
  return c;
}

class AudioCodingModuleTest : public ::testing::Test {
 protected:
  AudioCodingModuleTest() : sender_(AudioCodingModule::Create(1)), receiver_(AudioCodingModule::Create(2)), link_(receiver_.get()) {
    EXPECT_EQ(0, sender_->RegisterTransportCallback(&link_));
  }

  // Sends `blocks` x 10 ms of a 440 Hz tone and plays out as much; returns
  // the source and what was played (both interleaved).
  void Run(const CodecInst& codec, int blocks, std::vector<int16_t>* source, std::vector<int16_t>* played) {
    const int n = codec.plfreq / 100;
    *source = testing_audio::Sine(codec.plfreq, codec.channels, n * blocks, 440);
    for (int b = 0; b < blocks; ++b) {
      AudioFrame frame;
      frame.sample_rate_hz_ = codec.plfreq;
      frame.samples_per_channel_ = n;
      frame.num_channels_ = codec.channels;
      frame.timestamp_ = 1234 + n * b;
      std::memcpy(frame.data_, source->data() + n * codec.channels * b, n * codec.channels * sizeof(int16_t));
      ASSERT_EQ(0, sender_->Add10MsData(frame));
      ASSERT_GE(sender_->Process(), 0);
      AudioFrame out;
      ASSERT_EQ(0, receiver_->PlayoutData10Ms(codec.plfreq, &out));
      ASSERT_EQ(n, out.samples_per_channel_);
      ASSERT_EQ(codec.channels, out.num_channels_);
      played->insert(played->end(), out.data_, out.data_ + n * codec.channels);
    }
  }

  std::unique_ptr<AudioCodingModule> sender_;
  std::unique_ptr<AudioCodingModule> receiver_;
  DirectLink link_;
  std::vector<int16_t> source_unused_;
};

TEST_F(AudioCodingModuleTest, SampleCodecsCarryTheToneExactlyOrWithinG711Error) {
  struct Case {
    int row;
    double min_correlation;
  } cases[] = {{3, 0.9999}, {4, 0.9999}, {5, 0.9999}, {7, 0.9999}, {9, 0.999}, {10, 0.999}, {11, 0.999}, {12, 0.999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    sender_.reset(AudioCodingModule::Create(1));
    receiver_.reset(AudioCodingModule::Create(2));
    link_ = DirectLink(receiver_.get());
    ASSERT_EQ(0, sender_->RegisterTransportCallback(&link_));
    const CodecInst codec = Row(c.row);
    ASSERT_EQ(0, sender_->RegisterSendCodec(codec));
    ASSERT_EQ(0, receiver_->RegisterReceiveCodec(codec));
    std::vector<int16_t> source, played;
    Run(codec, 50, &source, &played);
    for (int ch = 0; ch < codec.channels; ++ch) {
      const auto src = testing_audio::Channel(source, codec.channels, ch);
      const auto out = testing_audio::Channel(played, codec.channels, ch);
      int lag = -1;
      EXPECT_GT(testing_audio::BestCorrelation(src, out, 0, codec.plfreq / 5, codec.plfreq / 10, &lag),
                c.min_correlation);
      EXPECT_EQ(codec.pacsize - codec.plfreq / 100, lag);  // a packet leaves with its last block
    }
    EXPECT_EQ(kAudioFrameSpeech, link_.last_type);
  }
}

TEST_F(AudioCodingModuleTest, OpusRowsCarryTheToneAtTheirRate) {
  for (int row = 16; row <= 19; ++row) {
    SCOPED_TRACE(row);
    sender_.reset(AudioCodingModule::Create(1));
    receiver_.reset(AudioCodingModule::Create(2));
    link_ = DirectLink(receiver_.get());
    ASSERT_EQ(0, sender_->RegisterTransportCallback(&link_));
    const CodecInst codec = Row(row);
    ASSERT_EQ(0, sender_->RegisterSendCodec(codec));
    ASSERT_EQ(0, receiver_->RegisterReceiveCodec(codec));
    std::vector<int16_t> source, played;
    Run(codec, 100, &source, &played);
    EXPECT_EQ(100 * 10 / (codec.pacsize * 1000 / codec.plfreq), link_.packets);
    const auto src = testing_audio::Channel(source, codec.channels, 0);
    const auto out = testing_audio::Channel(played, codec.channels, 0);
    EXPECT_GT(testing_audio::BestCorrelation(src, out, codec.plfreq / 5, codec.plfreq / 2, codec.plfreq / 10), 0.9);
  }
}

TEST_F(AudioCodingModuleTest, RegistrationErrors) {
  // Rows without a library here fail creation, on both sides.
  for (int row : {ACMCodecDB::kISAC, ACMCodecDB::kILBC, ACMCodecDB::kG722, ACMCodecDB::kCNNB, ACMCodecDB::kAVT}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(-1, sender_->RegisterSendCodec(Row(row)));
    EXPECT_EQ(-1, receiver_->RegisterReceiveCodec(Row(row)));
  }
  CodecInst bad = Row(18);
  bad.pacsize = 100;
  EXPECT_EQ(-1, sender_->RegisterSendCodec(bad));
  CodecInst current;
  EXPECT_EQ(-1, sender_->SendCodec(&current));

  // One payload type for two codecs is refused by the jitter buffer.
  ASSERT_EQ(0, receiver_->RegisterReceiveCodec(Row(18)));
  CodecInst clash = Row(17);
  clash.pltype = 122;
  EXPECT_EQ(-1, receiver_->RegisterReceiveCodec(clash));
  // Registering the same codec again is fine.
  EXPECT_EQ(0, receiver_->RegisterReceiveCodec(Row(18)));
  // Stereo for a mono-only row is refused.
  CodecInst stereo = Row(18);
  stereo.channels = 2;
  EXPECT_EQ(-1, receiver_->RegisterReceiveCodec(stereo));
}

TEST_F(AudioCodingModuleTest, SendSideRefusesOtherRatesAndReportsTheCodec) {
  AudioFrame frame;
  frame.sample_rate_hz_ = 16000;
  frame.samples_per_channel_ = 160;
  EXPECT_EQ(-1, sender_->Add10MsData(frame));  // no send codec
  EXPECT_EQ(-1, sender_->Process());
  ASSERT_EQ(0, sender_->RegisterSendCodec(Row(18)));
  CodecInst current;
  ASSERT_EQ(0, sender_->SendCodec(&current));
  EXPECT_STREQ("opus", current.plname);
  EXPECT_EQ(64000, current.rate);  // as registered; the encoder runs at the overhead model's 48000
  frame.sample_rate_hz_ = 48000;
  frame.samples_per_channel_ = 480;
  EXPECT_EQ(-1, sender_->Add10MsData(frame));  // no resampling
  frame.sample_rate_hz_ = 16000;
  frame.samples_per_channel_ = 159;
  EXPECT_EQ(-1, sender_->Add10MsData(frame));
  // A rate change of the same codec goes to the running encoder.
  CodecInst faster = Row(18);
  faster.rate = 96000;
  EXPECT_EQ(0, sender_->RegisterSendCodec(faster));
  EXPECT_EQ(0, sender_->SetPacketLossRate(10));
  EXPECT_EQ(0, sender_->SetCodecFEC(true));
}

TEST_F(AudioCodingModuleTest, PlayoutAtAnotherRateIsRefusedOnceAStreamPlays) {
  ASSERT_EQ(0, sender_->RegisterSendCodec(Row(18)));
  ASSERT_EQ(0, receiver_->RegisterReceiveCodec(Row(18)));
  AudioFrame out;
  ASSERT_EQ(0, receiver_->PlayoutData10Ms(48000, &out));  // silence at the asked rate
  EXPECT_EQ(480, out.samples_per_channel_);
  std::vector<int16_t> source, played;
  Run(Row(18), 4, &source, &played);
  EXPECT_EQ(-1, receiver_->PlayoutData10Ms(48000, &out));
  EXPECT_EQ(0, receiver_->PlayoutData10Ms(-1, &out));
  EXPECT_EQ(16000, out.sample_rate_hz_);
  AudioDecodingCallStats stats;
  receiver_->GetDecodingCallStatistics(&stats);
  EXPECT_GE(stats.calls_to_silence_generator, 2);
  EXPECT_GE(stats.decoded_normal, 2);
}

// Records what the encoded-frame tap hands over.
class RecordingTap : public AudioEncodedFrameCallback {
 public:
  int32_t EncodedAudioFrame(FrameType frame_type, const uint8_t* payload, uint16_t len, int64_t timestamp_ms) override {
    frames.push_back({frame_type, std::vector<uint8_t>(payload, payload + len), timestamp_ms});
    return 0;
  }
  struct Frame {
    FrameType type;
    std::vector<uint8_t> bytes;
    int64_t timestamp_ms;
  };
  std::vector<Frame> frames;
};

TEST_F(AudioCodingModuleTest, AacPlaysThroughTheJitterBufferAndEveryFrameReachesTheTap) {
  TickTime::UseFakeClock(5000);
  RecordingTap tap;
  ASSERT_EQ(0, sender_->RegisterEncodedFrameCallback(&tap));
  const CodecInst codec = Row(ACMCodecDB::kAAC);
  ASSERT_EQ(0, sender_->RegisterSendCodec(codec));
  ASSERT_EQ(0, receiver_->RegisterReceiveCodec(codec));
  // One frame of margin: AAC has no concealment of its own.
  ASSERT_EQ(0, receiver_->SetMinimumPlayoutDelay(64));
  const int blocks = 200;
  const std::vector<int16_t> source = testing_audio::Sine(16000, 1, 160 * blocks, 440);
  std::vector<int16_t> played;
  std::vector<int64_t> packet_times;
  for (int b = 0; b < blocks; ++b) {
    AudioFrame frame;
    frame.sample_rate_hz_ = 16000;
    frame.samples_per_channel_ = 160;
    frame.timestamp_ = 160 * b;
    std::memcpy(frame.data_, source.data() + 160 * b, 160 * sizeof(int16_t));
    ASSERT_EQ(0, sender_->Add10MsData(frame));
    const int sent = link_.packets;
    ASSERT_GE(sender_->Process(), 0);
    if (link_.packets > sent) packet_times.push_back(TickTime::MillisecondTimestamp());
    AudioFrame out;
    ASSERT_EQ(0, receiver_->PlayoutData10Ms(16000, &out));
    played.insert(played.end(), out.data_, out.data_ + 160);
    TickTime::AdvanceFakeClock(10);
  }
  TickTime::UseRealClock();
  ASSERT_EQ(160 * blocks / 1024, link_.packets);
  ASSERT_EQ(packet_times.size(), tap.frames.size());
  for (size_t i = 0; i < tap.frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kAudioFrameSpeech, tap.frames[i].type);
    EXPECT_GE(tap.frames[i].bytes.size(), 2u);
    EXPECT_EQ(0xFF, tap.frames[i].bytes[0]);  // ADTS sync word
    EXPECT_EQ(packet_times[i], tap.frames[i].timestamp_ms);
  }
  EXPECT_GT(testing_audio::BestCorrelation(source, played, 8000, 8000, 8000), 0.9);

  // After deregistration nothing more is tapped.
  ASSERT_EQ(0, sender_->DeregisterEncodedFrameCallback());
  std::vector<int16_t> more;
  Run(codec, 14, &source_unused_, &more);
  EXPECT_EQ(packet_times.size(), tap.frames.size());
}

TEST_F(AudioCodingModuleTest, OpusFramesAreNotTapped) {
  RecordingTap tap;
  ASSERT_EQ(0, sender_->RegisterEncodedFrameCallback(&tap));
  ASSERT_EQ(0, sender_->RegisterSendCodec(Row(ACMCodecDB::kOpus16)));
  ASSERT_EQ(0, receiver_->RegisterReceiveCodec(Row(ACMCodecDB::kOpus16)));
  std::vector<int16_t> source, played;
  Run(Row(ACMCodecDB::kOpus16), 20, &source, &played);
  EXPECT_EQ(10, link_.packets);
  EXPECT_TRUE(tap.frames.empty());
}

}  // namespace
}  // namespace webrtc
