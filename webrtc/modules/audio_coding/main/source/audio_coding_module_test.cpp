/*
 * Joins a sending and a receiving coding module in one process and checks what comes out against
 * what went in. Play drives every 10 ms step in a fixed order: the sender takes a block, encodes
 * what is ready, the link passes a finished packet straight into the receiver, and the receiver
 * plays one block. Tests then read three records: the played samples, the packets stored by the
 * link and the receiver's decoding statistics. Cases that loop over several codecs call Recreate
 * first, so that neither codec registrations nor link records carry over.
 */
#include "webrtc/modules/audio_coding/main/source/audio_coding_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "testing/audio/audio_signal.h"
#include "webrtc/modules/audio_coding/codecs/cng/cng.h"
#include "webrtc/modules/audio_coding/codecs/dtmf/telephone_event.h"
#include "webrtc/modules/audio_coding/main/source/acm_codec_database.h"
#include "webrtc/modules/rtp_rtcp/wire/red.h"
#include "webrtc/system_wrappers/tick_util.h"

namespace webrtc {
namespace {

// Hands every packet of the sender to the receiver, recording it; a
// transform may rewrite a packet or drop it on the way.
class DirectLink : public AudioPacketizationCallback {
 public:
  // One packet as the sender handed it over. The payload is an owned copy, so it can be inspected
  // after the callback has returned.
  struct Packet {
    FrameType type;
    uint8_t payload_type;
    uint32_t timestamp;
    std::vector<uint8_t> payload;
  };

  explicit DirectLink(AudioCodingModule* receiver) : receiver_(receiver) {}
  // Counts and records the packet before the transform sees it, so `packets` and `sent` include
  // dropped packets and keep the sender's own payload type and bytes. The receiver gets the
  // possibly rewritten copy, and its result becomes the sender's result.
  int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp, const uint8_t* payload,
                   uint16_t len) override {
    ++packets;
    last_type = frame_type;
    sent.push_back({frame_type, payload_type, timestamp, std::vector<uint8_t>(payload, payload + len)});
    Packet p = sent.back();
    // A dropped packet still reports success to the sender. It takes no sequence number, because
    // seq_ advances only on delivery, so the receiver sees the loss only as a jump in the
    // timestamps.
    if (transform && !transform(&p)) return 0;
    WebRtcRTPHeader rtp;
    rtp.header.payloadType = p.payload_type;
    rtp.header.timestamp = p.timestamp;
    rtp.header.sequenceNumber = seq_++;
    return receiver_->IncomingPacket(p.payload.data(), static_cast<int32_t>(p.payload.size()), rtp);
  }
  int packets = 0;
  FrameType last_type = kFrameEmpty;
  std::vector<Packet> sent;
  // Optional; returns false to drop the packet. It gets a copy, which it may change freely without
  // touching the entry in `sent`.
  std::function<bool(Packet*)> transform;

 private:
  AudioCodingModule* receiver_;
  uint16_t seq_ = 0;
};

// Fetches a codec record from the database by row number. The check is an EXPECT because the fatal
// ASSERT macros need a function that returns void.
CodecInst Row(int row) {
  CodecInst c;
  EXPECT_EQ(0, AudioCodingModule::Codec(row, &c));
  return c;
}

// The link keeps a raw pointer to the receiver, and the sender is registered with the address of
// link_. Members are initialized in declaration order, so receiver_ has to stay declared ahead of
// link_.
class AudioCodingModuleTest : public ::testing::Test {
 protected:
  AudioCodingModuleTest() : sender_(AudioCodingModule::Create(1)), receiver_(AudioCodingModule::Create(2)), link_(receiver_.get()) {
    EXPECT_EQ(0, sender_->RegisterTransportCallback(&link_));
  }

  // A fresh sender and receiver, linked.
  void Recreate() {
    sender_.reset(AudioCodingModule::Create(1));
    receiver_.reset(AudioCodingModule::Create(2));
    // Assigning over link_ keeps its address while clearing the counters, the recorded packets,
    // the sequence number and any transform a test installed. The old receiver is already gone
    // here, so nothing may be sent before this line has run.
    link_ = DirectLink(receiver_.get());
    ASSERT_EQ(0, sender_->RegisterTransportCallback(&link_));
  }

  // Sends `blocks` x 10 ms of a 440 Hz tone and plays out as much; returns
  // the source and what was played (both interleaved).
  void Run(const CodecInst& codec, int blocks, std::vector<int16_t>* source, std::vector<int16_t>* played) {
    *source = testing_audio::Sine(codec.plfreq, codec.channels, codec.plfreq / 100 * blocks, 440);
    // A failed ASSERT inside Play leaves only Play itself. The calling test continues with
    // whatever had been played by then.
    Play(codec, *source, played);
  }

  // Sends `source` (interleaved, whole 10 ms blocks) and plays out as much,
  // block by block; `before_playout(b)` runs before block b is played out.
  void Play(const CodecInst& codec, const std::vector<int16_t>& source, std::vector<int16_t>* played,
            const std::function<void(int)>& before_playout = nullptr) {
    // Samples per channel in 10 ms, such as 160 at 16 kHz. Buffer offsets are multiplied by the
    // channel count, but timestamps are not.
    const int n = codec.plfreq / 100;
    const int blocks = static_cast<int>(source.size()) / (n * codec.channels);
    for (int b = 0; b < blocks; ++b) {
      AudioFrame frame;
      frame.sample_rate_hz_ = codec.plfreq;
      frame.samples_per_channel_ = n;
      frame.num_channels_ = codec.channels;
      // Timestamps start at 1234 rather than zero, so tests that read packet timestamps subtract
      // or add that offset.
      frame.timestamp_ = 1234 + n * b;
      std::memcpy(frame.data_, source.data() + n * codec.channels * b, n * codec.channels * sizeof(int16_t));
      ASSERT_EQ(0, sender_->Add10MsData(frame));
      ASSERT_GE(sender_->Process(), 0);
      // Runs after the block's packet, if there was one, has reached the receiver and before
      // playout. Packets injected here can therefore still affect block b.
      if (before_playout) before_playout(b);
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
  // Takes the source signal from Run when a test has no use for it.
  std::vector<int16_t> source_unused_;
};

TEST_F(AudioCodingModuleTest, SampleCodecsCarryTheToneExactlyOrWithinG711Error) {
  struct Case {
    int row;
    double min_correlation;
  } cases[] = {{3, 0.9999}, {4, 0.9999}, {5, 0.9999}, {7, 0.9999}, {9, 0.999}, {10, 0.999}, {11, 0.999}, {12, 0.999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    Recreate();
    const CodecInst codec = Row(c.row);
    ASSERT_EQ(0, sender_->RegisterSendCodec(codec));
    ASSERT_EQ(0, receiver_->RegisterReceiveCodec(codec));
    std::vector<int16_t> source, played;
    Run(codec, 50, &source, &played);
    for (int ch = 0; ch < codec.channels; ++ch) {
      const auto src = testing_audio::Channel(source, codec.channels, ch);
      const auto out = testing_audio::Channel(played, codec.channels, ch);
      int lag = -1;
      // Every channel is compared with its own source, so exchanged channels or a lost one would
      // fail even if the other channel is right.
      EXPECT_GT(testing_audio::BestCorrelation(src, out, 0, codec.plfreq / 5, codec.plfreq / 10, &lag),
                c.min_correlation);
      // The only delay expected is packetization. A 20 ms packet at 16 kHz has 320 samples and is
      // complete with its second block, so the lag is 320 - 160 = 160 samples.
      EXPECT_EQ(codec.pacsize - codec.plfreq / 100, lag);  // a packet leaves with its last block
    }
    EXPECT_EQ(kAudioFrameSpeech, link_.last_type);
  }
}

TEST_F(AudioCodingModuleTest, OpusRowsCarryTheToneAtTheirRate) {
  for (int row = 16; row <= 19; ++row) {
    SCOPED_TRACE(row);
    Recreate();
    const CodecInst codec = Row(row);
    ASSERT_EQ(0, sender_->RegisterSendCodec(codec));
    ASSERT_EQ(0, receiver_->RegisterReceiveCodec(codec));
    std::vector<int16_t> source, played;
    Run(codec, 100, &source, &played);
    // The run lasts 100 * 10 = 1000 ms, and the divisor is the packet length in milliseconds. With
    // 320 samples at 16 kHz that is 20 ms, hence 50 packets.
    EXPECT_EQ(100 * 10 / (codec.pacsize * 1000 / codec.plfreq), link_.packets);
    const auto src = testing_audio::Channel(source, codec.channels, 0);
    const auto out = testing_audio::Channel(played, codec.channels, 0);
    EXPECT_GT(testing_audio::BestCorrelation(src, out, codec.plfreq / 5, codec.plfreq / 2, codec.plfreq / 10), 0.9);
  }
}

TEST_F(AudioCodingModuleTest, RegistrationErrors) {
  // Rows without a library here fail creation on both sides; telephone
  // events and RED are only received.
  struct Case {
    int row;
    int send, receive;
  } rows[] = {{ACMCodecDB::kISAC, -1, -1}, {ACMCodecDB::kILBC, -1, -1}, {ACMCodecDB::kG722, 0, 0},
              {ACMCodecDB::kCNNB, 0, 0},   {ACMCodecDB::kAVT, -1, 0},   {ACMCodecDB::kRED, -1, 0}};
  for (const Case& c : rows) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(c.send, sender_->RegisterSendCodec(Row(c.row)));
    EXPECT_EQ(c.receive, receiver_->RegisterReceiveCodec(Row(c.row)));
  }
  Recreate();
  ASSERT_EQ(0, sender_->RegisterSendCodec(Row(ACMCodecDB::kCNNB)));  // not a codec of its own
  CodecInst bad = Row(18);
  bad.pacsize = 100;
  EXPECT_EQ(-1, sender_->RegisterSendCodec(bad));
  CodecInst current;
  // Neither the comfort-noise row nor the rejected packet size may have become the current codec,
  // so there is still nothing to report.
  EXPECT_EQ(-1, sender_->SendCodec(&current));

  // One payload type for two codecs is refused by the jitter buffer.
  ASSERT_EQ(0, receiver_->RegisterReceiveCodec(Row(18)));
  // A different row given the payload type that row 18 already holds on this receiver.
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
  // One channel is the frame's default, so this is a well-formed 10 ms mono frame at 16 kHz. The
  // first refusal is thus due to the missing codec alone.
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
  // One sample short of the 160 that 10 ms at 16 kHz needs; a partial block is refused.
  frame.samples_per_channel_ = 159;
  EXPECT_EQ(-1, sender_->Add10MsData(frame));
  // A rate change of the same codec goes to the running encoder.
  CodecInst faster = Row(18);
  // Only the bit rate differs from the registered record.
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
  // Before any packet arrived 48 kHz was accepted, but now the stream fixes the rate at 16 kHz.
  // Passing -1 below asks for the stream's own rate.
  EXPECT_EQ(-1, receiver_->PlayoutData10Ms(48000, &out));
  EXPECT_EQ(0, receiver_->PlayoutData10Ms(-1, &out));
  EXPECT_EQ(16000, out.sample_rate_hz_);
  AudioDecodingCallStats stats;
  receiver_->GetDecodingCallStatistics(&stats);
  // One silent call is the 48 kHz playout before the stream, and another is the block played
  // before the first packet is complete.
  EXPECT_GE(stats.calls_to_silence_generator, 2);
  EXPECT_GE(stats.decoded_normal, 2);
}

// Records what the encoded-frame tap hands over.
class RecordingTap : public AudioEncodedFrameCallback {
 public:
  int32_t EncodedAudioFrame(FrameType frame_type, const uint8_t* payload, uint16_t len, int64_t timestamp_ms) override {
    // The bytes are copied because the test reads them long after the callback has returned.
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
  // The tap reports clock times, so the clock is frozen at 5000 ms and moved by hand, 10 ms per
  // block. A packet and its tapped frame then carry exactly the same time.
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
    // The packet count before and after Process tells whether this block completed an AAC frame.
    // The clock stands still during the call, so the time read afterwards is the one the tap was
    // given.
    const int sent = link_.packets;
    ASSERT_GE(sender_->Process(), 0);
    if (link_.packets > sent) packet_times.push_back(TickTime::MillisecondTimestamp());
    AudioFrame out;
    ASSERT_EQ(0, receiver_->PlayoutData10Ms(16000, &out));
    played.insert(played.end(), out.data_, out.data_ + 160);
    TickTime::AdvanceFakeClock(10);
  }
  // The fake clock is global state, so the real one is restored before the results are checked.
  TickTime::UseRealClock();
  // 200 blocks hold 32000 samples, which is 31 whole frames of 1024. The remaining 256 samples
  // stay unsent.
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
  // 14 blocks are 2240 samples, enough for two more AAC frames, so an unchanged frame count really
  // shows that the tap is off.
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
  // 200 ms of audio in 20 ms packets. The count shows that encoding took place, so the empty tap
  // is not just a silent sender.
  EXPECT_EQ(10, link_.packets);
  EXPECT_TRUE(tap.frames.empty());
}

// Interleaves one tone per channel.
std::vector<int16_t> Tones(int rate, const std::vector<double>& hz, int samples, int amplitude = 8000) {
  const int channels = static_cast<int>(hz.size());
  std::vector<int16_t> out(static_cast<size_t>(samples) * channels);
  for (int c = 0; c < channels; ++c) {
    const std::vector<int16_t> tone = testing_audio::Sine(rate, 1, samples, hz[c], amplitude);
    // Sample i of channel c sits at i * channels + c. For two channels, the samples of channel 1
    // are at 1, 3, 5 and so on.
    for (int i = 0; i < samples; ++i) out[static_cast<size_t>(i) * channels + c] = tone[i];
  }
  return out;
}

TEST_F(AudioCodingModuleTest, G722RowsCarryEachChannelOnAnEightKilohertzClock) {
  for (int row : {ACMCodecDB::kG722, ACMCodecDB::kG722_2ch}) {
    SCOPED_TRACE(row);
    Recreate();
    const CodecInst codec = Row(row);
    ASSERT_EQ(0, sender_->RegisterSendCodec(codec));
    ASSERT_EQ(0, receiver_->RegisterReceiveCodec(codec));
    const std::vector<double> hz = codec.channels == 1 ? std::vector<double>{440} : std::vector<double>{440, 1000};
    const std::vector<int16_t> source = Tones(16000, hz, 16000);
    std::vector<int16_t> played;
    Play(codec, source, &played);
    ASSERT_EQ(50u, link_.sent.size());
    for (size_t i = 0; i < link_.sent.size(); ++i) {
      SCOPED_TRACE(i);
      // 20 ms is 160 ticks of the 8 kHz RTP clock, and 160 bytes a channel.
      EXPECT_EQ(1234u + 160 * i, link_.sent[i].timestamp);
      EXPECT_EQ(160u * codec.channels, link_.sent[i].payload.size());
    }
    for (int c = 0; c < codec.channels; ++c) {
      SCOPED_TRACE(c);
      const auto src = testing_audio::Channel(source, codec.channels, c);
      const auto out = testing_audio::Channel(played, codec.channels, c);
      EXPECT_GT(testing_audio::BestCorrelation(src, out, 1600, 3200, 400), 0.99);
      for (size_t other = 0; other < hz.size(); ++other) {
        // The 8000 samples measured are half a second, which holds whole periods of both tones:
        // 220 at 440 Hz and 500 at 1000 Hz. A tone from the other channel would show up as
        // crosstalk.
        const double amplitude = testing_audio::ToneAmplitude(out, 3200, 8000, 16000, hz[other]);
        if (static_cast<int>(other) == c) {
          EXPECT_NEAR(8000, amplitude, 400);
        } else {
          EXPECT_LT(amplitude, 100);
        }
      }
    }
  }
}

// One second of a tone, one of quiet noise, one of the tone again.
std::vector<int16_t> ToneSilenceTone(int rate, int channels, double noise_rms) {
  std::vector<int16_t> out = testing_audio::Sine(rate, channels, 3 * rate, 440);
  uint32_t seed = 99;
  for (size_t i = static_cast<size_t>(rate) * channels; i < static_cast<size_t>(2 * rate) * channels; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, and the fixed seed gives the same noise on every run.
    seed = seed * 1103515245u + 12345u;
    // Read as signed and divided by 2^31, the seed is roughly uniform between -1 and 1, whose RMS
    // is 1 / sqrt(3). Multiplying by sqrt(3) brings the RMS to noise_rms, so 33 gives peaks near
    // 57.
    out[i] = static_cast<int16_t>(std::lround(static_cast<int32_t>(seed) / 2147483648.0 * noise_rms * std::sqrt(3.0)));
  }
  return out;
}

// Follows a tone, a one-second pause and the tone again through DTX, checking both the packets
// sent and the sound played. The speech codec is registered before its comfort-noise row, and DTX
// is switched on last because it needs a send codec.
TEST_F(AudioCodingModuleTest, OpusDtxSendsComfortNoiseThatPlaysAtThePauseLevel) {
  struct Case {
    int row, cn_row, cn_pt;
  } cases[] = {{ACMCodecDB::kOpus16, ACMCodecDB::kCNWB, 98}, {ACMCodecDB::kOpus, ACMCodecDB::kCNFB, 105}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    Recreate();
    const CodecInst codec = Row(c.row);
    CodecInst cn = Row(c.cn_row);
    // Both sides get the same chosen payload type, which is also how the loop over the sent
    // packets tells SID frames from speech.
    cn.pltype = c.cn_pt;
    EXPECT_EQ(-1, sender_->EnableCodecDtx());  // no send codec yet
    ASSERT_EQ(0, sender_->RegisterSendCodec(codec));
    ASSERT_EQ(0, sender_->RegisterSendCodec(cn));
    ASSERT_EQ(0, sender_->EnableCodecDtx());
    ASSERT_EQ(0, receiver_->RegisterReceiveCodec(codec));
    ASSERT_EQ(0, receiver_->RegisterReceiveCodec(cn));
    const int rate = codec.plfreq;
    const std::vector<int16_t> source = ToneSilenceTone(rate, codec.channels, 33);  // -60 dBov
    // Comfort noise is mono: it has the level of the channels' mix.
    std::vector<int16_t> pause_mix(rate);
    for (int i = 0; i < rate; ++i) {
      int sum = 0;
      // The channels carry different noise samples, so their average is quieter than either
      // channel. The expected level therefore has to come from the mix.
      for (int ch = 0; ch < codec.channels; ++ch) sum += source[(rate + i) * codec.channels + ch];
      pause_mix[i] = static_cast<int16_t>(sum / codec.channels);
    }
    const int noise_level = LevelDbov(pause_mix.data(), rate);
    std::vector<int16_t> played;
    Play(codec, source, &played);

    // In the pause: SID frames only, one at its start and one every 100 ms.
    int sids = 0, speech_in_pause = 0;
    for (const DirectLink::Packet& p : link_.sent) {
      const uint32_t t = p.timestamp - 1234;
      // The first 100 ms of the pause are left out, as the encoder may still send speech there. At
      // 16 kHz the window is 17600 <= t < 32000.
      const bool in_pause = t >= static_cast<uint32_t>(rate) + rate / 10 && t < static_cast<uint32_t>(2 * rate);
      if (p.payload_type == c.cn_pt) {
        EXPECT_EQ(kAudioFrameCN, p.type);
        EXPECT_EQ(9u, p.payload.size());
        if (in_pause) ++sids;
      } else if (in_pause) {
        ++speech_in_pause;
      }
    }
    EXPECT_EQ(0, speech_in_pause);
    // The window is 900 ms long, so about nine SID frames at one per 100 ms, with one either way
    // for where the first one falls.
    EXPECT_GE(sids, 8);
    EXPECT_LE(sids, 10);

    // The receiver plays noise at the pause's level through it, then the tone.
    const auto out = testing_audio::Channel(played, codec.channels, codec.channels - 1);
    // Looks at the last channel, which in stereo is the one that would stay silent if mono comfort
    // noise reached only the first. The window leaves out 200 ms after the pause begins and 100 ms
    // before it ends.
    const int pause_from = rate + rate / 5, pause_to = 2 * rate - rate / 10;
    EXPECT_NEAR(noise_level, LevelDbov(out.data() + pause_from, pause_to - pause_from), 2);
    EXPECT_LT(testing_audio::LongestQuietRun(out, pause_from, pause_to), rate / 100);
    const auto src = testing_audio::Channel(source, codec.channels, 0);
    EXPECT_GT(testing_audio::BestCorrelation(src, out, 2 * rate + rate / 5, rate / 2, rate / 10), 0.9);
    AudioDecodingCallStats stats;
    receiver_->GetDecodingCallStatistics(&stats);
    // The pause spans 100 playout blocks, and more than half must be comfort noise. No concealment
    // at all means that the gaps between SID frames were not taken for lost packets.
    EXPECT_GT(stats.decoded_cng, 50);
    EXPECT_EQ(0, stats.decoded_plc);
  }
}

TEST_F(AudioCodingModuleTest, TelephoneEventsPlayAsTheirDtmfTones) {
  const CodecInst codec = Row(ACMCodecDB::kPCMU);
  ASSERT_EQ(0, sender_->RegisterSendCodec(codec));
  ASSERT_EQ(0, receiver_->RegisterReceiveCodec(codec));
  ASSERT_EQ(0, receiver_->RegisterReceiveCodec(Row(ACMCodecDB::kAVT)));
  // '1' (697 + 1209 Hz) at 200 ms and '#' (941 + 1477 Hz) at 500 ms, 100 ms
  // each at -10 dBm0, over a quiet 440 Hz tone.
  const struct {
    uint8_t event;
    int start_ms, low, high;
  } digits[] = {{1, 200, 697, 1209}, {11, 500, 941, 1477}};
  std::vector<int16_t> played;
  Play(codec, testing_audio::Sine(8000, 1, 8000, 440, 2000), &played, [&](int block) {
    for (const auto& d : digits) {
      // Each event arrives 50 ms ahead, its end three times.
      if (block != d.start_ms / 10 - 5) continue;
      // The duration of 800 ticks is 100 ms on the 8 kHz clock.
      const TelephoneEvent e = {d.event, true, 10, 800};
      uint8_t bytes[4];
      ASSERT_EQ(4, WriteTelephoneEvents(&e, 1, bytes, 4));
      WebRtcRTPHeader rtp;
      rtp.header.payloadType = 106;
      // The timestamp is where the event starts on the audio's own clock, at 8 ticks per
      // millisecond: 1234 + 1600 for the first digit. All three copies carry it.
      rtp.header.timestamp = 1234 + 8 * d.start_ms;
      for (int copy = 0; copy < 3; ++copy) ASSERT_EQ(0, receiver_->IncomingPacket(bytes, 4, rtp));
    }
  });
  // 10^-0.5 is -10 dB as an amplitude ratio, so each of the two tones should measure about 5087.
  const double tone = 16085 * std::pow(10.0, -0.5);
  const int lag = codec.pacsize - 80;  // a packet plays once its last block is in
  for (const auto& d : digits) {
    SCOPED_TRACE(int{d.event});
    // Measuring starts 10 ms into the event and covers 640 samples, or 80 ms, so it ends 10 ms
    // before the event does. Adding 800 below moves the same window to 10 ms after the event.
    const int from = 8 * d.start_ms + lag + 80;
    EXPECT_NEAR(tone, testing_audio::ToneAmplitude(played, from, 640, 8000, d.low), tone * 0.1);
    EXPECT_NEAR(tone, testing_audio::ToneAmplitude(played, from, 640, 8000, d.high), tone * 0.1);
    EXPECT_LT(testing_audio::ToneAmplitude(played, from, 640, 8000, 440), 300);  // the digit's leakage only
    // Audio again after the event.
    EXPECT_NEAR(2000, testing_audio::ToneAmplitude(played, from + 800, 640, 8000, 440), 200);
    EXPECT_LT(testing_audio::ToneAmplitude(played, from + 800, 640, 8000, d.low), 100);
  }
}

TEST_F(AudioCodingModuleTest, RedRecoversALostPrimaryFromTheNextPacket) {
  struct Case {
    int row;
    bool redundancy;
  } cases[] = {{ACMCodecDB::kOpus16, true}, {ACMCodecDB::kOpus, true}, {ACMCodecDB::kOpus16, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << (c.redundancy ? " with" : " without") << " redundancy");
    Recreate();
    const CodecInst codec = Row(c.row);
    ASSERT_EQ(0, sender_->RegisterSendCodec(codec));
    ASSERT_EQ(0, receiver_->RegisterReceiveCodec(codec));
    ASSERT_EQ(0, receiver_->RegisterReceiveCodec(Row(ACMCodecDB::kRED)));
    // The copy of a lost packet arrives one packet later. Without this delay its playout time
    // would already have passed.
    ASSERT_EQ(0, receiver_->SetMinimumPlayoutDelay(20));  // one packet of margin
    // Every packet goes in RED with the one before as redundancy; the tenth
    // is lost.
    std::vector<DirectLink::Packet> previous;
    // The transform refers to `previous` and `c`, which live for one pass of the loop. Recreate
    // clears it before the next pass sends anything.
    link_.transform = [&](DirectLink::Packet* p) {
      red::Block blocks[2];
      size_t count = 0;
      if (c.redundancy && !previous.empty()) {
        const DirectLink::Packet& r = previous.back();
        // The redundant block carries its age in timestamp ticks, such as 320 for a 20 ms packet
        // at 16 kHz. It goes ahead of the primary block, whose offset is zero.
        blocks[count++] = {r.payload_type, static_cast<uint16_t>(p->timestamp - r.timestamp), r.payload.data(),
                           r.payload.size()};
      }
      blocks[count++] = {p->payload_type, 0, p->payload.data(), p->payload.size()};
      std::vector<uint8_t> red(2000);
      // The blocks only point at the payloads in `previous` and `p`, so the packet has to be
      // written out before either is changed below.
      red.resize(red::WriteBlocks(blocks, count, red.data(), red.size()));
      // Stored before the loss is decided, so the eleventh packet can carry the tenth one as its
      // redundancy.
      previous.push_back(*p);
      if (previous.size() == 10) return false;
      // Has to be the payload type that the receiver registered through the kRED row. The original
      // type travels inside the block.
      p->payload_type = 127;
      p->payload = red;
      return true;
    };
    std::vector<int16_t> source, played;
    Run(codec, 60, &source, &played);
    AudioDecodingCallStats stats;
    receiver_->GetDecodingCallStatistics(&stats);
    if (c.redundancy) {
      EXPECT_EQ(0, stats.decoded_plc);
      for (int ch = 0; ch < codec.channels; ++ch) {
        const auto src = testing_audio::Channel(source, codec.channels, ch);
        const auto out = testing_audio::Channel(played, codec.channels, ch);
        EXPECT_GT(testing_audio::BestCorrelation(src, out, codec.plfreq / 10, codec.plfreq / 5 * 2, codec.plfreq / 10),
                  0.95);
      }
    } else {
      // The control case: the same loss without redundancy must lead to concealment, which shows
      // that the other cases really recovered something.
      EXPECT_GT(stats.decoded_plc, 0);
    }
  }
}

}  // namespace
}  // namespace webrtc
