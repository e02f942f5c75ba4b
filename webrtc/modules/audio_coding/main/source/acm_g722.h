// G.722 codec wrapper of the audio coding module (rows 14 and 15: 16 kHz,
// mono and stereo, 64 kbit/s, decoder kinds 16 and 17) over codecs/g722. A
// stereo packet carries the channels' bytes interleaved (L R L R ..., one
// byte per 8 kHz tick each); the jitter buffer's master decodes the left
// bytes, the slave the right ones. The RTP clock of G.722 runs at half the
// sampling rate (the module converts the send timestamps). Runs under the
// base class's lock.
#ifndef WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_ACM_G722_H_
#define WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_ACM_G722_H_

#include "webrtc/modules/audio_coding/codecs/g722/g722_interface.h"
#include "webrtc/modules/audio_coding/main/source/acm_generic_codec.h"

namespace webrtc {

class ACMG722 : public ACMGenericCodec {
 public:
  explicit ACMG722(int16_t codec_id);
  ~ACMG722() override;

  ACMGenericCodec* CreateInstance() override;
  void SplitStereoPacket(uint8_t* payload, int32_t* payload_length) override;
  int16_t DecodeSafe(uint8_t* bitstream, int16_t bitstream_len_byte, int16_t* audio, int16_t* audio_samples,
                     int8_t* speech_type) override;
  int32_t CodecDef(WebRtcNetEQ_CodecDef& codec_def, const CodecInst& codec_inst) override;
  int16_t DestructEncoderSafe() override;
  void DestructDecoderSafe() override;
  int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) override;
  int16_t InternalInitEncoder(WebRtcACMCodecParams* codec_params) override;
  int16_t InternalInitDecoder(WebRtcACMCodecParams* codec_params) override;
  int16_t InternalCreateEncoder() override;
  int16_t InternalCreateDecoder() override;
  void InternalDestructEncoderInst(void* ptr_inst) override;

 private:
  void FreeEncoders();

  G722EncInst* encoders_[2] = {};  // one per channel
  G722DecInst* decoder_ = nullptr;  // this wrapper's channel (master or slave)
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_ACM_G722_H_
