/*
 * Bridges the PCM formats to the audio coding module, on the encode side and on the receive side.
 * Sending goes through InternalEncode, which reads interleaved samples from the base class's input
 * buffer. Receiving does not use DecodeSafe: CodecDef hands the jitter buffer a plain decode
 * function picked by law_, and SplitStereoPacket sorts a stereo payload into two halves
 * beforehand. There is no codec instance, so create, init and destruct have little more to do than
 * report success or clear flags.
 */
#include "webrtc/modules/audio_coding/main/source/acm_pcm.h"

#include <cstring>


namespace webrtc {
namespace {

// The law is a template argument because the function is called through a plain pointer and its
// state argument is ignored.
template <PcmLaw kLaw>
int16_t Decode(void*, const uint8_t* encoded, int16_t len, int16_t* decoded, int16_t* speech_type) {
  *speech_type = 1;
  // len counts bytes but the limit counts samples, so 16-bit input is held to half as many
  // samples.
  if (len > kNetEqMaxDecodedSamples) return -1;
  return static_cast<int16_t>(PcmDecode(kLaw, encoded, len, decoded));
}

WebRtcNetEQ_FuncDecode DecoderFor(PcmLaw law) {
  switch (law) {
    case PcmLaw::kLinear16:
      return Decode<PcmLaw::kLinear16>;
    case PcmLaw::kMuLaw:
      return Decode<PcmLaw::kMuLaw>;
    case PcmLaw::kALaw:
      return Decode<PcmLaw::kALaw>;
  }
  return nullptr;
}

}  // namespace

void SplitInterleavedStereo(uint8_t* payload, int32_t* payload_length, int width) {
  // Read from a copy in the second half of the caller's buffer.
  const int frames = *payload_length / (2 * width);
  // The writes below stay under the original *payload_length, so they never reach this copy.
  const uint8_t* copy = static_cast<const uint8_t*>(memcpy(payload + *payload_length, payload, *payload_length));
  for (int i = 0; i < frames; ++i) {
    for (int b = 0; b < width; ++b) {
      payload[i * width + b] = copy[(2 * i) * width + b];
      payload[(frames + i) * width + b] = copy[(2 * i + 1) * width + b];
    }
  }
  *payload_length = frames * 2 * width;
}

ACMPcm::ACMPcm(int16_t codec_id, PcmLaw law) : law_(law) { codec_id_ = codec_id; }

ACMGenericCodec* ACMPcm::CreateInstance() { return nullptr; }

void ACMPcm::SplitStereoPacket(uint8_t* payload, int32_t* payload_length) {
  SplitInterleavedStereo(payload, payload_length, PcmBytesPerSample(law_));
}

int16_t ACMPcm::DecodeSafe(uint8_t*, int16_t, int16_t*, int16_t*, int8_t*) { return 0; }

int32_t ACMPcm::CodecDef(WebRtcNetEQ_CodecDef& codec_def, const CodecInst& codec_inst) {
  if (RowCodecDef(codec_def, codec_inst) < 0) return -1;
  // Set after RowCodecDef, so this value is the one that stays.
  codec_def.funcDecode = DecoderFor(law_);
  return 0;
}

int16_t ACMPcm::DestructEncoderSafe() {
  encoder_exist_ = false;
  encoder_initialized_ = false;
  return 0;
}

void ACMPcm::DestructDecoderSafe() {
  decoder_exist_ = false;
  decoder_initialized_ = false;
}

int16_t ACMPcm::InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) {
  const int samples = frame_len_smpl_ * num_channels_;
  *bitstream_len_byte = static_cast<int16_t>(PcmEncode(law_, in_audio_.get() + in_audio_ix_read_, samples, bitstream));
  // The read index counts interleaved samples: 160 per channel in stereo moves it by 320.
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + samples);
  return *bitstream_len_byte;
}

int16_t ACMPcm::InternalInitEncoder(WebRtcACMCodecParams* codec_params) {
  return codec_params->codec_inst.channels == 1 || codec_params->codec_inst.channels == 2 ? 0 : -1;
}

int16_t ACMPcm::InternalInitDecoder(WebRtcACMCodecParams*) { return 0; }
int16_t ACMPcm::InternalCreateEncoder() { return 0; }
int16_t ACMPcm::InternalCreateDecoder() { return 0; }
void ACMPcm::InternalDestructEncoderInst(void*) {}

}  // namespace webrtc
