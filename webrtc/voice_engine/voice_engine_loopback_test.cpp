// Two voice engines back to back: the sender's channel encodes a 440 Hz tone
// pushed in 10 ms at a time, its packets go through an in-process transport
// (optionally dropping some) into the receiver's channel, which plays out.
#include <gtest/gtest.h>

#include <vector>

#include "testing/audio/audio_signal.h"
#include "webrtc/voice_engine/voice_engine_impl.h"

namespace webrtc {
namespace {

class LoopbackTransport : public Transport {
 public:
  LoopbackTransport(VoiceEngineImpl* receiver, int channel) : receiver_(receiver), channel_(channel) {}
  int SendPacket(int, const void* data, int len) override {
    ++packets;
    if (drop_every > 0 && packets % drop_every == 0) return len;
    return receiver_->network().ReceivedRTPPacket(channel_, data, static_cast<size_t>(len)) == 0 ? len : -1;
  }
  int SendRTCPPacket(int, const void*, int len) override { return len; }

  int drop_every = 0;
  int packets = 0;

 private:
  VoiceEngineImpl* receiver_;
  int channel_;
};

// One call: sender and receiver engines connected for one codec row.
class LoopbackCall {
 public:
  explicit LoopbackCall(int row) {
    EXPECT_EQ(0, sender_.base().Init());
    EXPECT_EQ(0, receiver_.base().Init());
    send_channel_ = sender_.base().CreateChannel();
    receive_channel_ = receiver_.base().CreateChannel();
    transport_.reset(new LoopbackTransport(&receiver_, receive_channel_));
    EXPECT_EQ(0, sender_.network().RegisterExternalTransport(send_channel_, *transport_));
    EXPECT_EQ(0, sender_.codec().GetCodec(row, codec_));
    EXPECT_EQ(0, sender_.codec().SetSendCodec(send_channel_, codec_));
    EXPECT_EQ(0, receiver_.codec().SetRecPayloadType(receive_channel_, codec_));
    EXPECT_EQ(0, sender_.base().StartSend(send_channel_));
    EXPECT_EQ(0, receiver_.base().StartPlayout(receive_channel_));
  }

  // Pushes `blocks` x 10 ms of the tone and pulls as much; returns the source
  // and the played audio (mono).
  void Run(int blocks, std::vector<int16_t>* source, std::vector<int16_t>* played) {
    const int n = codec_.plfreq / 100;
    *source = testing_audio::Sine(codec_.plfreq, 1, n * blocks, 440);
    for (int b = 0; b < blocks; ++b) {
      ASSERT_EQ(0, sender_.external_media().ExternalRecordingInsertData(source->data() + n * b, n, codec_.plfreq, 0));
      int16_t out[960];
      int length = 0;
      ASSERT_EQ(0, receiver_.external_media().ExternalPlayoutGetData(out, 960, codec_.plfreq, 0, length));
      ASSERT_EQ(n, length);
      played->insert(played->end(), out, out + n);
    }
  }

  VoiceEngineImpl sender_;
  VoiceEngineImpl receiver_;
  std::unique_ptr<LoopbackTransport> transport_;
  int send_channel_ = -1;
  int receive_channel_ = -1;
  CodecInst codec_;
};

TEST(VoiceEngineLoopbackTest, ToneThroughEachOpusRowCorrelatesWithTheSource) {
  for (int row = 16; row <= 19; ++row) {
    SCOPED_TRACE(row);
    LoopbackCall call(row);
    std::vector<int16_t> source, played;
    call.Run(150, &source, &played);
    const int rate = call.codec_.plfreq;
    int lag = -1;
    // After the codec delay: half a second of the steady tone.
    const double correlation = testing_audio::BestCorrelation(source, played, rate / 2, rate / 2, rate / 10, &lag);
    EXPECT_GT(correlation, 0.9) << "lag " << lag;
    unsigned int remote_ssrc = 0, local_ssrc = 1;
    ASSERT_EQ(0, call.receiver_.rtp_rtcp().GetRemoteSSRC(call.receive_channel_, remote_ssrc));
    ASSERT_EQ(0, call.sender_.rtp_rtcp().GetLocalSSRC(call.send_channel_, local_ssrc));
    EXPECT_EQ(local_ssrc, remote_ssrc);
    unsigned int input = 0, output = 0, channel_output = 0;
    ASSERT_EQ(0, call.sender_.volume().GetSpeechInputLevel(input));
    ASSERT_EQ(0, call.receiver_.volume().GetSpeechOutputLevel(-1, output));
    ASSERT_EQ(0, call.receiver_.volume().GetSpeechOutputLevel(call.receive_channel_, channel_output));
    EXPECT_EQ(5u, input);  // peak 8000
    EXPECT_GE(output, 4u);
    EXPECT_GE(channel_output, 4u);
  }
}

TEST(VoiceEngineLoopbackTest, TenPercentLossIsConcealedWithoutSilence) {
  for (int row = 16; row <= 19; ++row) {
    for (bool fec : {false, true}) {
      SCOPED_TRACE(testing::Message() << "row " << row << (fec ? " with FEC" : ""));
      LoopbackCall call(row);
      if (fec) {
        ASSERT_EQ(0, call.sender_.codec().SetFECStatus(call.send_channel_, true));
      }
      call.transport_->drop_every = 10;
      std::vector<int16_t> source, played;
      call.Run(300, &source, &played);
      const int rate = call.codec_.plfreq;
      AudioDecodingCallStats stats;
      call.receiver_.shared()
          .channel_manager()
          .GetChannel(call.receive_channel_)
          .channel()
          ->audio_coding()
          ->GetDecodingCallStatistics(&stats);
      EXPECT_GT(stats.decoded_plc, 0);
      // After start-up no run of silence longer than 1 ms (concealment may
      // fade, at 8 kHz down to a few samples near zero, but never stops).
      EXPECT_LT(testing_audio::LongestQuietRun(played, rate / 5, static_cast<int>(played.size()), 10), rate / 1000);
      EXPECT_GT(testing_audio::BestCorrelation(source, played, rate / 2, rate, rate / 10), 0.5);
    }
  }
}

}  // namespace
}  // namespace webrtc
