// AAC-LC encode + decode CPU per 1,024-sample frame of a 440 Hz tone at
// 16 kHz mono: through the engine's wrapper (10 ms blocks with per-millisecond
// timestamps in, one encoder call per frame, the jitter buffer's decode
// function) against fdk-aac called directly with the same settings.
#include <benchmark/benchmark.h>
#include <fdk-aac/aacdecoder_lib.h>
#include <fdk-aac/aacenc_lib.h>

#include <vector>

#include "testing/audio/audio_signal.h"
#include "webrtc/modules/audio_coding/main/source/acm_aac.h"
#include "webrtc/modules/audio_coding/main/source/acm_codec_database.h"

namespace webrtc {
namespace {

// Times one AAC packet's encode and decode per iteration, first through the engine's codec wrapper
// and then on bare fdk-aac handles, so the gap between the two is the wrapper's cost. Both set up
// their codec state before the timed loop and keep it across iterations. The wrapper is fed blocks
// until a packet comes out, while the direct path hands over whole frames. The tone holds exactly
// 1,408 periods of 440 Hz, so looping it causes no phase jump.
constexpr int kBlocks = 320;  // 3.2 s of tone = 50 frames, looped

void BM_EngineAac(benchmark::State& state) {
  ACMAAC aac(ACMCodecDB::kAAC);
  WebRtcACMCodecParams params;
  ACMCodecDB::Codec(ACMCodecDB::kAAC, &params.codec_inst);
  WebRtcNetEQ_CodecDef def;
  if (aac.InitEncoder(&params, true) != 0 || aac.InitDecoder(&params, true) != 0 ||
      aac.CodecDef(def, params.codec_inst) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  const std::vector<int16_t> tone = testing_audio::Sine(16000, 1, 160 * kBlocks, 440);
  std::vector<uint8_t> bitstream(2 * kAcmInAudioSamples);
  std::vector<int16_t> out(kNetEqMaxDecodedSamples);
  int block = 0;
  for (auto _ : state) {
    // Blocks until one frame is encoded.
    int16_t length = 0;
    // A frame is 1,024 / 160 = 6.4 blocks, so iterations average 6.4 passes here, and block
    // carries on from one iteration to the next.
    while (length == 0) {
      const int b = block++ % kBlocks;
      uint32_t timestamp;
      WebRtcACMEncodingType type;
      // block is already incremented here, so timestamps start at 160 and keep rising when b wraps
      // to 0.
      if (aac.Add10MsData(160u * block, tone.data() + 160 * b, 160, 1) != 0 ||
          aac.Encode(bitstream.data(), &length, &timestamp, &type) < 0) {
        state.SkipWithError("encode failed");
        return;
      }
    }
    int16_t speech;
    benchmark::DoNotOptimize(def.funcDecode(def.codec_state, bitstream.data(), length, out.data(), &speech));
  }
}

void BM_FdkAacDirect(benchmark::State& state) {
  HANDLE_AACENCODER enc = nullptr;
  aacEncOpen(&enc, 0, 1);
  aacEncoder_SetParam(enc, AACENC_AOT, 2);
  aacEncoder_SetParam(enc, AACENC_SAMPLERATE, 16000);
  aacEncoder_SetParam(enc, AACENC_CHANNELMODE, MODE_1);
  aacEncoder_SetParam(enc, AACENC_CHANNELORDER, 1);
  aacEncoder_SetParam(enc, AACENC_BITRATE, 25600);
  aacEncoder_SetParam(enc, AACENC_TRANSMUX, TT_MP4_ADTS);
  aacEncoder_SetParam(enc, AACENC_AFTERBURNER, 1);
  HANDLE_AACDECODER dec = aacDecoder_Open(TT_MP4_ADTS, 1);
  // With null descriptors this call encodes nothing: it makes the encoder apply the parameters, so
  // it must follow them and precede the first frame.
  if (aacEncEncode(enc, nullptr, nullptr, nullptr, nullptr) != AACENC_OK || dec == nullptr) {
    state.SkipWithError("set-up failed");
    return;
  }
  const std::vector<int16_t> tone = testing_audio::Sine(16000, 1, 160 * kBlocks, 440);
  std::vector<uint8_t> bitstream(15360);
  std::vector<int16_t> out(11520);
  int frame = 0;
  for (auto _ : state) {
    // The modulus is 51,200 / 1,024 = 50, so the last frame starts at sample 50,176 and ends
    // exactly where the tone does.
    void* in_buf = const_cast<int16_t*>(tone.data()) + (frame++ % (160 * kBlocks / 1024)) * 1024;
    INT in_id = IN_AUDIO_DATA, in_size = 2048, in_el = 2;
    AACENC_BufDesc in_desc = {1, &in_buf, &in_id, &in_size, &in_el};
    void* out_buf = bitstream.data();
    INT out_id = OUT_BITSTREAM_DATA, out_size = 15360, out_el = 1;
    AACENC_BufDesc out_desc = {1, &out_buf, &out_id, &out_size, &out_el};
    AACENC_InArgs in_args = {1024, 0};
    AACENC_OutArgs out_args = {};
    if (aacEncEncode(enc, &in_desc, &out_desc, &in_args, &out_args) != AACENC_OK) {
      state.SkipWithError("encode failed");
      // Leaves only the loop, so both handles are still closed below.
      break;
    }
    UCHAR* data = bitstream.data();
    UINT size = static_cast<UINT>(out_args.numOutBytes), left = size;
    aacDecoder_Fill(dec, &data, &size, &left);
    benchmark::DoNotOptimize(aacDecoder_DecodeFrame(dec, out.data(), static_cast<INT>(out.size()), 0));
  }
  aacDecoder_Close(dec);
  aacEncClose(&enc);
}

BENCHMARK(BM_EngineAac)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FdkAacDirect)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace webrtc
