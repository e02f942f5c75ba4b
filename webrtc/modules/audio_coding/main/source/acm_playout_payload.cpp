/*
 * Gives payload kinds that need no decoder function a place among the codec wrappers, so that they
 * can be registered for receiving like a codec. CodecDef passes on the row's description
 * unchanged, the decoder hooks succeed without doing anything, and the encoder hooks that would
 * produce data fail.
 */
#include "webrtc/modules/audio_coding/main/source/acm_playout_payload.h"

#include "webrtc/system_wrappers/trace.h"

namespace webrtc {

ACMPlayoutPayload::ACMPlayoutPayload(int16_t codec_id) { codec_id_ = codec_id; }

ACMGenericCodec* ACMPlayoutPayload::CreateInstance() { return nullptr; }

int16_t ACMPlayoutPayload::DecodeSafe(uint8_t*, int16_t, int16_t*, int16_t*, int8_t*) { return 0; }

int32_t ACMPlayoutPayload::CodecDef(WebRtcNetEQ_CodecDef& codec_def, const CodecInst& codec_inst) {
  return RowCodecDef(codec_def, codec_inst);
}

int16_t ACMPlayoutPayload::DestructEncoderSafe() {
  encoder_exist_ = false;
  encoder_initialized_ = false;
  return 0;
}

void ACMPlayoutPayload::DestructDecoderSafe() {
  decoder_exist_ = false;
  decoder_initialized_ = false;
}

// Zeroes the length before failing, so a caller that looks at it finds no bytes to send.
int16_t ACMPlayoutPayload::InternalEncode(uint8_t*, int16_t* bitstream_len_byte) {
  *bitstream_len_byte = 0;
  return -1;
}

// Refuses for every parameter set; the trace names the payload that was asked for.
int16_t ACMPlayoutPayload::InternalInitEncoder(WebRtcACMCodecParams* codec_params) {
  WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "%s is played on the receive side only, not encoded",
               codec_params->codec_inst.plname);
  return -1;
}

int16_t ACMPlayoutPayload::InternalInitDecoder(WebRtcACMCodecParams*) { return 0; }
int16_t ACMPlayoutPayload::InternalCreateEncoder() { return 0; }
int16_t ACMPlayoutPayload::InternalCreateDecoder() { return 0; }
void ACMPlayoutPayload::InternalDestructEncoderInst(void*) {}

}  // namespace webrtc
