// Wrapper of the rows whose payloads the jitter buffer plays itself: comfort
// noise (rows 21 to 24, kind 20), telephone events (row 25, kind 19) and RED
// (row 26, kind 18). Registration hands the jitter buffer the kind, payload
// type and rate with no decoder functions. None of them is an encoder here:
// the send side makes comfort noise through the codec's generic DTX, and
// sends neither telephone events nor RED. Runs under the base class's lock.
#ifndef WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_ACM_PLAYOUT_PAYLOAD_H_
#define WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_ACM_PLAYOUT_PAYLOAD_H_

#include "webrtc/modules/audio_coding/main/source/acm_generic_codec.h"

namespace webrtc {

class ACMPlayoutPayload : public ACMGenericCodec {
 public:
  explicit ACMPlayoutPayload(int16_t codec_id);

  ACMGenericCodec* CreateInstance() override;
  int16_t DecodeSafe(uint8_t* bitstream, int16_t bitstream_len_byte, int16_t* audio, int16_t* audio_samples,
                     int8_t* speech_type) override;
  int32_t CodecDef(WebRtcNetEQ_CodecDef& codec_def, const CodecInst& codec_inst) override;
  int16_t DestructEncoderSafe() override;
  void DestructDecoderSafe() override;
  // No encoder: -1.
  int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) override;
  int16_t InternalInitEncoder(WebRtcACMCodecParams* codec_params) override;
  int16_t InternalInitDecoder(WebRtcACMCodecParams* codec_params) override;
  int16_t InternalCreateEncoder() override;
  int16_t InternalCreateDecoder() override;
  void InternalDestructEncoderInst(void* ptr_inst) override;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_ACM_PLAYOUT_PAYLOAD_H_
