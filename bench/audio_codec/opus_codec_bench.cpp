// Encode + decode CPU per 10 ms of a 440 Hz tone at each Opus row: through
// the audio coding module (10 ms blocks in, packets through the jitter
// buffer, 10 ms playout out) against libopus called directly with the same
// rate, channels, packet size and bit rate. The argument is the row (16 to
// 19); time per iteration is per 10 ms.
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <cstring>
#include <memory>
#include <vector>

#include "testing/audio/audio_signal.h"
#include "webrtc/modules/audio_coding/main/source/acm_opus.h"
#include "webrtc/modules/audio_coding/main/source/audio_coding_module.h"

namespace webrtc {
namespace {

// Compares a pair of audio coding modules with bare libopus calls. On the engine path a block goes
// into the sender, whose packets pass through Link straight into the receiver, which then plays
// out 10 ms. The direct path gathers blocks until a packet is full, then encodes and decodes it at
// once, so its cost falls unevenly across iterations and only the average is per 10 ms. The codec
// row sets the format on both paths.
constexpr int kBlocks = 300;  // 3 s of tone, looped

class Link : public AudioPacketizationCallback {
 public:
  explicit Link(AudioCodingModule* receiver) : receiver_(receiver) {}
  // Hands the packet to the receiver within the same call, with no loss, delay or reordering of
  // its own. Packets are numbered from 0, and the 16-bit counter wraps from 65,535 to 0 as RTP
  // sequence numbers do.
  int32_t SendData(FrameType, uint8_t pt, uint32_t ts, const uint8_t* payload, uint16_t len) override {
    WebRtcRTPHeader rtp;
    rtp.header.payloadType = pt;
    rtp.header.timestamp = ts;
    rtp.header.sequenceNumber = seq_++;
    return receiver_->IncomingPacket(payload, len, rtp);
  }

 private:
  AudioCodingModule* receiver_;
  uint16_t seq_ = 0;
};

void BM_EngineOpus(benchmark::State& state) {
  const int row = static_cast<int>(state.range(0));
  CodecInst codec;
  AudioCodingModule::Codec(row, &codec);
  std::unique_ptr<AudioCodingModule> sender(AudioCodingModule::Create(1));
  std::unique_ptr<AudioCodingModule> receiver(AudioCodingModule::Create(2));
  Link link(receiver.get());
  if (sender->RegisterTransportCallback(&link) != 0 || sender->RegisterSendCodec(codec) != 0 ||
      receiver->RegisterReceiveCodec(codec) != 0) {
    state.SkipWithError("registration failed");
    return;
  }
  const int n = codec.plfreq / 100;
  const std::vector<int16_t> tone = testing_audio::Sine(codec.plfreq, codec.channels, n * kBlocks, 440);
  AudioFrame in, out;
  in.sample_rate_hz_ = codec.plfreq;
  in.samples_per_channel_ = n;
  in.num_channels_ = codec.channels;
  int block = 0;
  for (auto _ : state) {
    memcpy(in.data_, tone.data() + (block % kBlocks) * n * codec.channels, n * codec.channels * sizeof(int16_t));
    // Uses the unwrapped block number, so time moves on when the tone loops: with 480 samples per
    // block, block 300 is stamped 144,000 while its audio is that of block 0.
    in.timestamp_ = static_cast<uint32_t>(block * n);
    ++block;
    // Playout comes last so that a packet finished by this block can reach the receiver first.
    if (sender->Add10MsData(in) != 0 || sender->Process() < 0 || receiver->PlayoutData10Ms(codec.plfreq, &out) != 0) {
      state.SkipWithError("engine failed");
      return;
    }
    benchmark::DoNotOptimize(out.data_[0]);
  }
  AudioDecodingCallStats stats;
  receiver->GetDecodingCallStatistics(&stats);
  // This is a total for the run, not a figure per iteration.
  state.counters["concealed_10ms"] = stats.decoded_plc;
}

void BM_LibopusDirect(benchmark::State& state) {
  const int row = static_cast<int>(state.range(0));
  CodecInst codec;
  AudioCodingModule::Codec(row, &codec);
  // The rate the engine's overhead model gives this row.
  ACMOpus model(static_cast<int16_t>(row));
  WebRtcACMCodecParams params;
  params.codec_inst = codec;
  // The model encodes nothing here; it is initialised only to supply codec_bitrate() below.
  if (model.InitEncoder(&params, true) != 0) {
    state.SkipWithError("model failed");
    return;
  }
  int error = 0;
  OpusEncoder* enc = opus_encoder_create(codec.plfreq, codec.channels,
                                         codec.channels == 1 ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO, &error);
  OpusDecoder* dec = opus_decoder_create(codec.plfreq, codec.channels, &error);
  OpusRepacketizer* rp = opus_repacketizer_create();
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(model.codec_bitrate()));
  const int n = codec.plfreq / 100;
  const int frame = codec.pacsize;
  // Opus has no 30 ms frame, so such a packet is joined from three 10 ms frames. At 48 kHz a
  // pacsize of 1,440 gives 144,000 on both sides.
  const bool thirty_ms = frame * 100 == codec.plfreq * 3;
  const std::vector<int16_t> tone = testing_audio::Sine(codec.plfreq, codec.channels, n * kBlocks, 440);
  std::vector<int16_t> buffer;
  // 5,760 samples per channel is 120 ms at 48 kHz, the longest Opus packet, doubled for stereo.
  std::vector<int16_t> pcm(5760 * 2);
  uint8_t packet[7680];
  // The repacketizer keeps pointers to its input, not copies, so each part needs its own buffer
  // until opus_repacketizer_out has run.
  uint8_t parts[3][1500];
  int block = 0;
  for (auto _ : state) {
    const int16_t* in = tone.data() + (block % kBlocks) * n * codec.channels;
    ++block;
    buffer.insert(buffer.end(), in, in + n * codec.channels);
    // The buffer counts samples of all channels, pacsize those of one. With 960 at 48 kHz, every
    // second iteration codes 20 ms and the others only buffer.
    if (static_cast<int>(buffer.size()) < frame * codec.channels) continue;
    int len;
    if (thirty_ms) {
      opus_repacketizer_init(rp);
      for (int i = 0; i < 3; ++i) {
        const int part = opus_encode(enc, buffer.data() + i * n * codec.channels, n, parts[i], sizeof(parts[i]));
        opus_repacketizer_cat(rp, parts[i], part);
      }
      len = opus_repacketizer_out(rp, packet, sizeof(packet));
    } else {
      len = opus_encode(enc, buffer.data(), frame, packet, sizeof(packet));
    }
    buffer.clear();
    benchmark::DoNotOptimize(opus_decode(dec, packet, len, pcm.data(), 5760, 0));
  }
  opus_repacketizer_destroy(rp);
  opus_decoder_destroy(dec);
  opus_encoder_destroy(enc);
}

BENCHMARK(BM_EngineOpus)->DenseRange(16, 19)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibopusDirect)->DenseRange(16, 19)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace webrtc

BENCHMARK_MAIN();
