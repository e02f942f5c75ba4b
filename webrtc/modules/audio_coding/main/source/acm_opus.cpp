/*
 * Wraps the Opus encoder and decoder for the audio coding module. InternalInitEncoder creates the
 * encoder first, because SetBitRateSafe, which turns a network rate into a codec rate through
 * ComputeMaxBitrate, applies its result to that instance. InternalEncode then consumes samples
 * from the base class's input buffer. Decoding takes another path: InternalInitDecoder prepares
 * the decoder, and CodecDef hands its pointer and a set of callbacks to the jitter buffer. Loss
 * rate and FEC setting are kept in members so that they outlast an encoder instance.
 */
#include "webrtc/modules/audio_coding/main/source/acm_opus.h"

#include <cstdlib>
#include <cstring>

#include "common/logging/debug.h"
#include "common/logging/message_logger.h"
#include "webrtc/modules/audio_coding/main/source/acm_codec_database.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {

// Limit given to the encoder in InternalEncode, whose bitstream buffer must hold this many bytes.
constexpr int kMaxEncodedBytes = 7680;
// At 20 ms, 50 packets a second cost 320 x 50 = 16000 bit/s; at 40 ms it is 8000.
constexpr int kPacketOverheadBits = 40 * 8;  // 40 bytes per packet

// The cast is valid because CodecDef stores decoder_inst_ptr_ as the codec state.
OpusDecInst* Dec(void* state) { return static_cast<OpusDecInst*>(state); }

// The jitter buffer's view of the decoder functions.
int16_t Decode(void* s, const uint8_t* p, int16_t n, int16_t* out, int16_t* type) {
  return WebRtcOpus_Decode(Dec(s), p, n, out, type);
}
int16_t DecodeSlave(void* s, const uint8_t* p, int16_t n, int16_t* out, int16_t* type) {
  return WebRtcOpus_DecodeSlave(Dec(s), p, n, out, type);
}
int16_t DecodeFec(void* s, const uint8_t* p, int16_t n, int16_t* out, int16_t* type) {
  return WebRtcOpus_DecodeFec(Dec(s), p, n, out, type);
}
int16_t DecodeFecSlave(void* s, const uint8_t* p, int16_t n, int16_t* out, int16_t* type) {
  return WebRtcOpus_DecodeFecSlave(Dec(s), p, n, out, type);
}
int16_t DecodePlcMaster(void* s, int16_t* out, int16_t frames) { return WebRtcOpus_DecodePlcMaster(Dec(s), out, frames); }
int16_t DecodePlcSlave(void* s, int16_t* out, int16_t frames) { return WebRtcOpus_DecodePlcSlave(Dec(s), out, frames); }
int16_t DecoderInit(void* s) { return WebRtcOpus_DecoderInit(Dec(s)); }
int16_t DecoderInitSlave(void* s) { return WebRtcOpus_DecoderInitSlave(Dec(s)); }
int DurationEst(void* s, const uint8_t* p, int n) { return WebRtcOpus_DurationEst(Dec(s), p, n); }

// Loss steps: the step applies from `up` percent while the current rate is
// below it, and down to `down` percent once it is there (hysteresis).
const struct {
  // Largest step first: SetPacketLossRate stops at the first match, so in ascending order a loss
  // of 30 would end at 5.
  int step, up, down;
} kLossSteps[] = {{20, 22, 18}, {10, 11, 9}, {5, 6, 4}};

}  // namespace

ACMOpus::ACMOpus(int16_t codec_id) {
  codec_id_ = codec_id;
  has_internal_dtx_ = false;
  dtx_enabled_ = false;
  if (codec_id < ACMCodecDB::kOpus || codec_id > ACMCodecDB::kOpus48Mono) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "Wrong codec id[%d] for Opus.", codec_id);
    bitrate_ = -1;
  }
}

ACMOpus::~ACMOpus() {
  if (encoder_inst_ptr_ != nullptr) (void)WebRtcOpus_EncoderFree(encoder_inst_ptr_);
  if (decoder_inst_ptr_ != nullptr) (void)WebRtcOpus_DecoderFree(decoder_inst_ptr_);
}

ACMGenericCodec* ACMOpus::CreateInstance() { return nullptr; }

void ACMOpus::SplitStereoPacket(uint8_t* payload, int32_t* payload_length) {
  // Both decoders take the whole packet; the caller's buffer holds twice it.
  memcpy(payload + *payload_length, payload, *payload_length);
  *payload_length *= 2;
}

bool ACMOpus::IsTrueStereoCodec() { return true; }

// Decodes nothing; packets reach the decoder through the callbacks that CodecDef hands out.
int16_t ACMOpus::DecodeSafe(uint8_t*, int16_t, int16_t*, int16_t*, int8_t*) { return 0; }

// Describes the decoder to the jitter buffer. This object keeps ownership of codec_state, so a
// registration is usable only until the decoder is freed.
int32_t ACMOpus::CodecDef(WebRtcNetEQ_CodecDef& codec_def, const CodecInst& codec_inst) {
  if (!decoder_initialized_) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "CodeDef: Decoder uninitialized for Opus");
    return -1;
  }
  codec_def = WebRtcNetEQ_CodecDef();
  // Fixed offset between row and enum value: 16 gives 34, 19 gives 37. Both lists must keep the
  // Opus entries in the same order.
  codec_def.codec = codec_id_ >= ACMCodecDB::kOpus && codec_id_ <= ACMCodecDB::kOpus48Mono
                        ? static_cast<WebRtcNetEQDecoder>(codec_id_ + 18)
                        : kDecoderOpus_16;
  codec_def.payloadType = static_cast<int16_t>(codec_inst.pltype);
  codec_def.codec_state = decoder_inst_ptr_;
  // 48000 fits in 16 bits only when unsigned.
  codec_def.codec_fs = static_cast<uint16_t>(codec_inst.plfreq);
  if (is_master_) {
    codec_def.funcDecode = Decode;
    codec_def.funcDecodeRCU = DecodeFec;
    codec_def.funcDecodePLC = DecodePlcMaster;
    codec_def.funcDecodeInit = DecoderInit;
  } else {
    codec_def.funcDecode = DecodeSlave;
    codec_def.funcDecodeRCU = DecodeFecSlave;
    codec_def.funcDecodePLC = DecodePlcSlave;
    codec_def.funcDecodeInit = DecoderInitSlave;
  }
  codec_def.funcDurationEst = DurationEst;
  return 0;
}

int16_t ACMOpus::DestructEncoderSafe() {
  if (encoder_inst_ptr_ != nullptr) {
    (void)WebRtcOpus_EncoderFree(encoder_inst_ptr_);
    // Cleared so that neither the destructor nor the next InternalInitEncoder frees it again.
    encoder_inst_ptr_ = nullptr;
  }
  encoder_exist_ = false;
  encoder_initialized_ = false;
  return 0;
}

void ACMOpus::DestructDecoderSafe() {
  // CodecDef refuses to register from here until the decoder is initialised again.
  decoder_initialized_ = false;
  if (decoder_inst_ptr_ != nullptr) {
    (void)WebRtcOpus_DecoderFree(decoder_inst_ptr_);
    decoder_inst_ptr_ = nullptr;
  }
}

// Takes the network rate. A rising rate asks for shorter packets (step -20), a falling one for
// longer packets (step 20), and only if the change outweighs the overhead that the move adds or
// saves.
int16_t ACMOpus::SetBitRateSafe(int32_t rate) {
  const int direction = rate > network_bitrate_ ? -1 : 1;
  int candidate = ptime_ + 20 * direction;
  if (candidate < 20) candidate = 20;
  if (candidate > max_ptime_) candidate = max_ptime_;
  // Multiplying by direction keeps this from going negative. From 64000 to 20000 at 20 ms it is
  // 16000 - 8000 = 8000; the change of 44000 is larger, so step is 20. With ptime_ already at a
  // limit it is 0, and ComputeMaxBitrate has to bound the step.
  const int overhead_change = (kPacketOverheadBits * 1000 / ptime_ - kPacketOverheadBits * 1000 / candidate) * direction;
  const int step = std::abs(network_bitrate_ - rate) > overhead_change ? 20 * direction : 0;
  // Set after the comparisons with the old rate and before ComputeMaxBitrate, which reads it.
  network_bitrate_ = rate;
  VKX_LOGGER("kzpc_rte").info("opus setbitrate to %d", rate);
  bitrate_ = ComputeMaxBitrate(step);
  if (WebRtcOpus_SetBitRate(encoder_inst_ptr_, bitrate_) < 0) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "SetBitRateSafe: Setting bit-rate failed for Opus");
    return -1;
  }
  encoder_params_.codec_inst.rate = bitrate_;
  return 0;
}

int ACMOpus::ComputeMaxBitrate(int step) {
  auto bits_per_byte_per_second = [](int ptime) { return 1000.0f / ptime * 8; };
  auto codec_rate = [&](int ptime) {
    const float f = bits_per_byte_per_second(ptime);
    // Network rate minus 40 x f. At 20 ms f is 400, so 30000 gives (75 - 40) x 400 = 14000.
    return static_cast<int>((network_bitrate_ / f - 40) * f);
  };
  // The band is picked with the rate at the old ptime; the result is computed again below at the
  // new one.
  if (step != 0) {
    const int c = codec_rate(ptime_);
    bool move;
    if (c < 12000) {
      move = ptime_ < max_ptime_ || (step < 0 && ptime_ >= 41);
    } else if (c < 20000) {
      move = step < 0 || ptime_ <= 59;
    } else if (c < 40000) {
      move = step < 0 || ptime_ <= 39;
    } else {
      move = false;
    }
    if (move) ptime_ += step;
    // A step of -20 at 20 ms would leave 0, a divisor in the next lines.
    if (ptime_ < 20) ptime_ = 20;
  }
  const float f = bits_per_byte_per_second(ptime_);
  int c = codec_rate(ptime_);
  if (c < 6000) {
    // Inverse of codec_rate, so both rates agree after the clamp: at 20 ms (15 + 40) x 400 =
    // 22000.
    network_bitrate_ = static_cast<int>((6000 / f + 40) * f);
    VKX_LOGGER("kzpc_rte").warning("Opus encoder does not support bitrate [%i]. Instead set to 6kbps, network bitrate [%d]",
                                   c, network_bitrate_);
    c = 6000;
  }
  const int limit = max_average_bitrate_ > 0 ? max_average_bitrate_ : 510000;
  if (c > limit) {
    network_bitrate_ = static_cast<int>((limit / f + 40) * f);
    VKX_LOGGER("kzpc_rte")
        .warning(
            "Opus encoder cannot set codec bitrate to [%i] because of maxaveragebitrate constraint or absolute "
            "maximum bitrate value. New network bitrate is [%i]",
            c, network_bitrate_);
    c = limit;
  }
  VKX_LOGGER("kzpc_rte").info("codec bitrate set to [%i] with ptime [%i]", c, ptime_);
  return c;
}

int16_t ACMOpus::EnableDTX() { return ACMGenericCodec::EnableDTX(); }
int16_t ACMOpus::DisableDTX() { return ACMGenericCodec::DisableDTX(); }

// Encodes one frame at the read position. The frame length counts samples per channel but the
// buffer is interleaved, so 20 ms of 48 kHz stereo moves the index by 960 x 2 = 1920. On an error
// the index stays where it was.
int16_t ACMOpus::InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) {
  const int16_t result = WebRtcOpus_Encode(encoder_inst_ptr_, in_audio_.get() + in_audio_ix_read_, frame_len_smpl_,
                                           kMaxEncodedBytes, bitstream);
  if (result < 0) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "InternalEncode: Encode error for Opus");
    *bitstream_len_byte = 0;
    return -1;
  }
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + frame_len_smpl_ * channels_);
  *bitstream_len_byte = result;
  return result;
}

int16_t ACMOpus::InternalInitEncoder(WebRtcACMCodecParams* codec_params) {
  if (encoder_inst_ptr_ != nullptr) {
    (void)WebRtcOpus_EncoderFree(encoder_inst_ptr_);
    encoder_inst_ptr_ = nullptr;
  }
  const int16_t created = WebRtcOpus_EncoderCreate(&encoder_inst_ptr_, codec_params->codec_inst.channels,
                                                   codec_params->codec_inst.plfreq);
  if (created < 0) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "Encoder creation failed for Opus");
    return created;
  }
  channels_ = codec_params->codec_inst.channels;
  // Compared with the network rate held so far, 46000 in a new object, so the first call can
  // already move the ptime.
  const int16_t rate_result = SetBitRateSafe(codec_params->codec_inst.rate);
  if (rate_result < 0) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "Setting initial bitrate failed for Opus");
    return rate_result;
  }
  // A new encoder starts at 0 % expected loss with in-band FEC off: it gets
  // the settings this codec was given before.
  if (packet_loss_rate_ != 0 && WebRtcOpus_SetPacketLossRate(encoder_inst_ptr_, packet_loss_rate_) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "Setting packet loss rate failed for Opus");
    return -1;
  }
  if (fec_enabled_ && WebRtcOpus_EnableFec(encoder_inst_ptr_) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "Enabling FEC failed for Opus");
    return -1;
  }
  return 0;
}

// Reuses an existing instance, so a pointer given out by CodecDef survives re-initialisation. Both
// channel states are reset, whichever role this wrapper has.
int16_t ACMOpus::InternalInitDecoder(WebRtcACMCodecParams* codec_params) {
  if (decoder_inst_ptr_ == nullptr &&
      WebRtcOpus_DecoderCreate(&decoder_inst_ptr_, codec_params->codec_inst.channels,
                               codec_params->codec_inst.plfreq) < 0) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "Decoder creation failed for Opus");
    return -1;
  }
  if (WebRtcOpus_DecoderInit(decoder_inst_ptr_) < 0 || WebRtcOpus_DecoderInitSlave(decoder_inst_ptr_) < 0) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "Decoder init failed for Opus");
    return -1;
  }
  return 0;
}

// Creation waits for the init methods, which receive the channel count and sample rate.
int16_t ACMOpus::InternalCreateEncoder() { return 0; }
int16_t ACMOpus::InternalCreateDecoder() { return 0; }

void ACMOpus::InternalDestructEncoderInst(void* ptr_inst) {
  if (ptr_inst != nullptr) (void)WebRtcOpus_EncoderFree(static_cast<OpusEncInst*>(ptr_inst));
}

int ACMOpus::SetFEC(bool enable_fec) {
  VKX_LOGGER("kzpc_rte").info() << "ACMOpus::SetFEC(" << (enable_fec ? "true" : "false") << ")";
  const int16_t result =
      enable_fec ? WebRtcOpus_EnableFec(encoder_inst_ptr_) : WebRtcOpus_DisableFec(encoder_inst_ptr_);
  if (result != 0) return -1;
  // Recorded only once the encoder accepts it, since InternalInitEncoder replays this value.
  fec_enabled_ = enable_fec;
  return 0;
}

// Loss that reaches no step in the table gives 1, and no loss gives 0. The bound tested depends on
// the current step: 10 is entered at 11 but held down to 9.
int ACMOpus::SetPacketLossRate(int loss_rate) {
  int optimized = loss_rate > 0 ? 1 : 0;
  for (const auto& s : kLossSteps) {
    if (loss_rate >= (packet_loss_rate_ < s.step ? s.up : s.down)) {
      optimized = s.step;
      break;
    }
  }
  // An unchanged step returns before the encoder is touched, so it succeeds even without one.
  if (optimized == packet_loss_rate_) return 0;
  VKX_LOGGER("kzpc_rte").info("ACMOpus::SetPacketLossRate(loss_rate=%d)", loss_rate);
  if (WebRtcOpus_SetPacketLossRate(encoder_inst_ptr_, optimized) != 0) return -1;
  packet_loss_rate_ = optimized;
  return 0;
}

int ACMOpus::SetMaxBandwidth(int max_bandwidth) { return WebRtcOpus_SetMaxBandwidth(encoder_inst_ptr_, max_bandwidth); }

}  // namespace webrtc
