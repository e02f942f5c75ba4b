// Sample-codec wrapper of the audio coding module: the L16, PCMU and PCMA
// rows, mono and stereo (channels interleaved per sample on the wire; the
// jitter buffer's master takes the left half, the slave the right half).
// No codec state. Runs under the base class's lock.
#ifndef WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_ACM_PCM_H_
#define WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_ACM_PCM_H_

#include "webrtc/modules/audio_coding/codecs/pcm/pcm.h"
#include "webrtc/modules/audio_coding/main/source/acm_generic_codec.h"

namespace webrtc {

// Stereo payload of samples `width` bytes wide, interleaved per sample (L R L
// R ...), into the left channel's samples followed by the right one's. The
// buffer holds twice *payload_length bytes; a trailing part of a sample pair
// is dropped.
void SplitInterleavedStereo(uint8_t* payload, int32_t* payload_length, int width);

class ACMPcm : public ACMGenericCodec {
 public:
  ACMPcm(int16_t codec_id, PcmLaw law);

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
  const PcmLaw law_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_ACM_PCM_H_
