// AAC-LC codec wrapper of the audio coding module (row 20: 16 kHz mono,
// 1,024-sample frames in ADTS, payload type 125, decoder kind 38) over
// fdk-aac. The send side keeps one RTP timestamp per millisecond of input, so
// every frame gets the exact timestamp of its first sample; one encoder call
// encodes one frame. The receive side registers WebRtcNetEQ_FuncDecode_AAC
// with the jitter buffer. Runs under the base class's lock; the decode
// callback touches only the decoder handle.
#ifndef WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_ACM_AAC_H_
#define WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_ACM_AAC_H_

#include <fdk-aac/aacdecoder_lib.h>
#include <fdk-aac/aacenc_lib.h>

#include "webrtc/modules/audio_coding/main/source/acm_generic_codec.h"

namespace webrtc {

// What the jitter buffer's decode function for kind 38 is given as its
// decoder instance: the decoder (null when its open failed) and the sample
// rate and channel count of the row it was registered for. Owned by the
// ACMAAC that registered it.
struct AacDecoderState {
  HANDLE_AACDECODER decoder = nullptr;
  int sample_rate = 0;
  int channels = 0;
};

// The jitter buffer's decode function for kind 38: `state` is an
// AacDecoderState. Decodes one ADTS frame into `decoded`, writing at most
// kAacDecodedSamples samples; the samples per frame and channel, or -1
// without a decoder, for a frame the decoder refuses and for a frame whose
// output rate, channel count or length per channel is not the registered
// row's (the jitter buffer would play it as the row's audio).
enum { kAacDecodedSamples = 3840 };
int16_t WebRtcNetEQ_FuncDecode_AAC(void* state, const uint8_t* encoded, int16_t len, int16_t* decoded,
                                   int16_t* speech_type);

class ACMAAC : public ACMGenericCodec {
 public:
  explicit ACMAAC(int16_t codec_id);
  ~ACMAAC() override;

  ACMGenericCodec* CreateInstance() override;
  int16_t DecodeSafe(uint8_t* bitstream, int16_t bitstream_len_byte, int16_t* audio, int16_t* audio_samples,
                     int8_t* speech_type) override;
  int32_t CodecDef(WebRtcNetEQ_CodecDef& codec_def, const CodecInst& codec_inst) override;
  int16_t DestructEncoderSafe() override;
  void DestructDecoderSafe() override;
  // Stores the rate in the saved encoder parameters only: the running
  // encoder keeps its rate until it is initialised again.
  int16_t SetBitRateSafe(int32_t rate) override;
  int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) override;
  int16_t InternalInitEncoder(WebRtcACMCodecParams* codec_params) override;
  int16_t InternalInitDecoder(WebRtcACMCodecParams* codec_params) override;
  int16_t InternalCreateEncoder() override;
  int16_t InternalCreateDecoder() override;
  void InternalDestructEncoderInst(void* ptr_inst) override;

  // The open encoder's bit rate (0 without one), and its delay in samples.
  uint32_t RunningBitrateForTesting() const;
  int EncoderDelayForTesting() const { return encoder_delay_; }

 private:
  HANDLE_AACENCODER encoder_ = nullptr;
  AacDecoderState decoder_;
  int encoder_delay_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_ACM_AAC_H_
