/*
 * Connects the G.722 library to the generic wrapper, which buffers input and holds the lock.
 * Encoding happens here: InternalEncode takes one frame from the base's buffer, runs one encoder
 * per channel and advances the read index. Decoding does not: CodecDef hands the decoder and two
 * plain functions to the jitter buffer, which calls them itself. InternalInitDecoder has to
 * succeed before CodecDef, and a registration must no longer be used once DestructDecoderSafe has
 * freed the decoder it points to.
 */
#include "webrtc/modules/audio_coding/main/source/acm_g722.h"

#include "webrtc/modules/audio_coding/main/source/acm_pcm.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {

// The largest packet: 60 ms at 16 kHz.
constexpr int kMaxFrameSamples = 960;

G722DecInst* Dec(void* state) { return static_cast<G722DecInst*>(state); }

int16_t Decode(void* state, const uint8_t* encoded, int16_t len, int16_t* decoded, int16_t* speech_type) {
  // Each byte decodes to two samples, so 480 bytes need room for 960. The check comes first
  // because the decoder writes straight into the caller's buffer.
  if (2 * len > kNetEqMaxDecodedSamples) return -1;
  return WebRtcG722_Decode(Dec(state), encoded, len, decoded, speech_type);
}

int16_t DecoderInit(void* state) { return WebRtcG722_DecoderInit(Dec(state)); }

}  // namespace

ACMG722::ACMG722(int16_t codec_id) { codec_id_ = codec_id; }

// The base destructor frees no codec instances, so both sides are released here.
ACMG722::~ACMG722() {
  FreeEncoders();
  if (decoder_ != nullptr) (void)WebRtcG722_FreeDecoder(decoder_);
}

void ACMG722::FreeEncoders() {
  // Iterating by reference clears the member itself, so a second call does nothing and
  // InternalInitEncoder knows to create the encoder again.
  for (G722EncInst*& encoder : encoders_) {
    if (encoder != nullptr) (void)WebRtcG722_FreeEncoder(encoder);
    encoder = nullptr;
  }
}

ACMGenericCodec* ACMG722::CreateInstance() { return nullptr; }

void ACMG722::SplitStereoPacket(uint8_t* payload, int32_t* payload_length) {
  // The unit of 1 byte matches the layout that InternalEncode writes for stereo.
  SplitInterleavedStereo(payload, payload_length, 1);
}

int16_t ACMG722::DecodeSafe(uint8_t*, int16_t, int16_t*, int16_t*, int8_t*) { return 0; }

int32_t ACMG722::CodecDef(WebRtcNetEQ_CodecDef& codec_def, const CodecInst& codec_inst) {
  // This comes first because it resets the whole structure and would wipe the fields set below.
  if (RowCodecDef(codec_def, codec_inst) < 0) return -1;
  codec_def.codec_state = decoder_;
  codec_def.funcDecode = Decode;
  codec_def.funcDecodeInit = DecoderInit;
  return 0;
}

int16_t ACMG722::DestructEncoderSafe() {
  FreeEncoders();
  encoder_exist_ = false;
  encoder_initialized_ = false;
  return 0;
}

void ACMG722::DestructDecoderSafe() {
  if (decoder_ != nullptr) (void)WebRtcG722_FreeDecoder(decoder_);
  decoder_ = nullptr;
  decoder_exist_ = false;
  decoder_initialized_ = false;
}

int16_t ACMG722::InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) {
  const int n = frame_len_smpl_;
  const int16_t* in = in_audio_.get() + in_audio_ix_read_;
  *bitstream_len_byte = 0;
  // Two samples make one byte, hence the even count; the upper limit protects the stack arrays
  // below. Failing here leaves the read index alone, and Encode then skips the frame.
  if (n > kMaxFrameSamples || n % 2 != 0) return -1;
  if (num_channels_ == 1) {
    if (WebRtcG722_Encode(encoders_[0], in, static_cast<int16_t>(n), bitstream) != n / 2) return -1;
  } else {
    // Each channel on its own, then their bytes interleaved.
    int16_t channel[kMaxFrameSamples];
    uint8_t bytes[2][kMaxFrameSamples / 2];
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < n; ++i) channel[i] = in[2 * i + c];
      if (WebRtcG722_Encode(encoders_[c], channel, static_cast<int16_t>(n), bytes[c]) != n / 2) return -1;
    }
    for (int i = 0; i < n / 2; ++i) {
      bitstream[2 * i] = bytes[0][i];
      bitstream[2 * i + 1] = bytes[1][i];
    }
  }
  // Both totals count all channels: a stereo frame of n = 320 consumes 640 samples and yields 320
  // bytes.
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + n * num_channels_);
  *bitstream_len_byte = static_cast<int16_t>(n / 2 * num_channels_);
  return *bitstream_len_byte;
}

int16_t ACMG722::InternalInitEncoder(WebRtcACMCodecParams* codec_params) {
  const int channels = codec_params->codec_inst.channels;
  if (channels < 1 || channels > 2) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "G722: unsupported channels %d", channels);
    return -1;
  }
  for (int c = 0; c < 2; ++c) {
    // Going from stereo to mono frees the second encoder.
    if (c >= channels) {
      if (encoders_[c] != nullptr) (void)WebRtcG722_FreeEncoder(encoders_[c]);
      encoders_[c] = nullptr;
      continue;
    }
    // A missing encoder is created, while an existing one is only reset.
    if (encoders_[c] == nullptr ? WebRtcG722_CreateEncoder(&encoders_[c]) < 0
                                : WebRtcG722_EncoderInit(encoders_[c]) < 0) {
      WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "G722: encoder creation failed");
      // A failure on either channel drops both, so no half-built stereo pair remains.
      FreeEncoders();
      return -1;
    }
  }
  return 0;
}

int16_t ACMG722::InternalInitDecoder(WebRtcACMCodecParams*) {
  if (decoder_ == nullptr && WebRtcG722_CreateDecoder(&decoder_) < 0) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "G722: decoder creation failed");
    return -1;
  }
  return WebRtcG722_DecoderInit(decoder_);
}

// Creation waits for InternalInitEncoder, because the channel count is not known here.
int16_t ACMG722::InternalCreateEncoder() { return 0; }
int16_t ACMG722::InternalCreateDecoder() { return 0; }
void ACMG722::InternalDestructEncoderInst(void*) {}

}  // namespace webrtc
