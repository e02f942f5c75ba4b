/*
 * Buffers captured audio and turns it into packets through a derived wrapper's encoder.
 * Add10MsData appends a block and its timestamps; Encode takes one frame from the front, sends it
 * to comfort noise or to InternalEncode, then shifts the rest down by what in_audio_ix_read_ says
 * was consumed. Audio indices count interleaved samples over all channels, while frame_len_smpl_
 * counts per channel. InitEncoder must succeed first, since it allocates the buffers and sets the
 * frame length and channel count that the other steps divide and multiply by.
 */
#include "webrtc/modules/audio_coding/main/source/acm_generic_codec.h"

#include <algorithm>
#include <cstring>

#include "webrtc/modules/audio_coding/main/source/acm_codec_database.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {

constexpr int kCngSidIntervalMs = 100;
constexpr int kCngOrder = 8;

// The passive-DTX encoding type of a rate, or kNoEncoding for a rate without
// a comfort-noise row.
WebRtcACMEncodingType DtxEncodingType(int samp_freq_hz) {
  switch (samp_freq_hz) {
    case 8000:
      return kPassiveDTXNB;
    case 16000:
      return kPassiveDTXWB;
    case 32000:
      return kPassiveDTXSWB;
    case 48000:
      return kPassiveDTXFB;
    default:
      return kNoEncoding;
  }
}

}  // namespace

// The AAC row is looked up once, so that IsAacCodec, used for each block, is a plain integer
// comparison.
ACMGenericCodec::ACMGenericCodec()
    : aac_codec_id_(static_cast<int16_t>(ACMCodecDB::CodecId("AAC", 16000, 1))),
      codec_wrapper_lock_(RWLockWrapper::CreateRWLock()) {}

ACMGenericCodec::~ACMGenericCodec() = default;

// Defaults for wrappers that lack a feature: -1 refuses the operation, while 0 or an empty body
// accepts it without effect.
void ACMGenericCodec::SplitStereoPacket(uint8_t*, int32_t*) {}
int16_t ACMGenericCodec::UpdateDecoderSampFreq(int16_t) { return 0; }
int16_t ACMGenericCodec::UpdateEncoderSampFreq(uint16_t) { return -1; }

int16_t ACMGenericCodec::EncoderSampFreq(uint16_t* samp_freq_hz) {
  const int freq = ACMCodecDB::CodecFreq(codec_id_);
  // The error must be caught before narrowing, as -1 would become 65535 Hz in the unsigned result.
  if (freq < 0) return -1;
  *samp_freq_hz = static_cast<uint16_t>(freq);
  return 0;
}

int32_t ACMGenericCodec::ConfigISACBandwidthEstimator(uint8_t, uint16_t, bool) { return -1; }
int32_t ACMGenericCodec::SetISACMaxPayloadSize(uint16_t) { return -1; }
int32_t ACMGenericCodec::SetISACMaxRate(uint32_t) { return -1; }
int16_t ACMGenericCodec::REDPayloadISAC(int32_t, int16_t, uint8_t*, int16_t*) { return -1; }
bool ACMGenericCodec::IsTrueStereoCodec() { return false; }

void ACMGenericCodec::DropTimestamps(int count) {
  if (count <= 0) return;
  // Clamping keeps the remaining count from going negative when fewer timestamps are stored than
  // the audio implies.
  if (count > in_timestamp_ix_write_) count = in_timestamp_ix_write_;
  memmove(in_timestamp_.get(), in_timestamp_.get() + count, (in_timestamp_ix_write_ - count) * sizeof(uint32_t));
  in_timestamp_ix_write_ = static_cast<int16_t>(in_timestamp_ix_write_ - count);
}

// Expects the lock to be held, as Add10MsData does. Audio and timestamps are moved together
// throughout, so that the first timestamp keeps describing the first sample.
int32_t ACMGenericCodec::Add10MsDataSafe(uint32_t timestamp, const int16_t* data, uint16_t length_smpl,
                                         uint8_t audio_channel) {
  uint16_t freq = 0;
  if (EncoderSampFreq(&freq) < 0 || freq == 0) return -1;
  const int stamps = TimestampsPer10Ms();
  // Stamps within the 10 ms lie `step` RTP units apart; a codec stamping more
  // than once needs at least one unit between them.
  const uint32_t step = freq / (100u * stamps);
  if (stamps > 1 && step == 0) return -1;
  // The block must be exactly 10 ms per channel. The buffer is null until InitEncoder, and zero
  // channels would later divide by zero.
  if (length_smpl != freq / 100 || in_audio_ == nullptr || audio_channel == 0) return -1;
  const int n = length_smpl * audio_channel;
  // With n no larger than the buffer, an overflow never drops more than is stored, so the move
  // below keeps a valid size.
  if (n > kAcmInAudioSamples) return -1;
  // A repeated timestamp replaces the previous block by stepping both indices back. If Encode has
  // already consumed part of it, there is not enough to step back over and the block is appended
  // instead.
  if (timestamp == last_timestamp_) {
    if (in_audio_ix_write_ >= n && in_timestamp_ix_write_ >= stamps) {
      in_audio_ix_write_ = static_cast<int16_t>(in_audio_ix_write_ - n);
      in_timestamp_ix_write_ = static_cast<int16_t>(in_timestamp_ix_write_ - stamps);
      WEBRTC_TRACE(kTraceDebug, kTraceAudioCoding, unique_id_,
                   "Adding 10ms with previous timestamp, overwriting the previous 10ms");
    } else {
      WEBRTC_TRACE(kTraceDebug, kTraceAudioCoding, unique_id_, "Adding 10ms with previous timestamp, this will sound bad");
    }
  }
  last_timestamp_ = timestamp;
  int32_t result = 0;
  // Example for AAC at 16 kHz mono: 7616 samples stored plus 160 new exceed 7680 by 96, so 96
  // samples go, and 96 * 1000 / 16000 = 6 timestamps with them.
  if (in_audio_ix_write_ + n > kAcmInAudioSamples) {
    // Drop the oldest audio and its timestamps.
    const int missed = in_audio_ix_write_ + n - kAcmInAudioSamples;
    memmove(in_audio_.get(), in_audio_.get() + missed, (in_audio_ix_write_ - missed) * sizeof(int16_t));
    in_audio_ix_write_ = static_cast<int16_t>(in_audio_ix_write_ - missed);
    DropTimestamps(missed / audio_channel * (100 * stamps) / freq);
    num_missed_samples_ += missed;
    // The loss is counted over all channels; the new block is still stored in full.
    result = -missed;
  }
  memcpy(in_audio_.get() + in_audio_ix_write_, data, n * sizeof(int16_t));
  in_audio_ix_write_ = static_cast<int16_t>(in_audio_ix_write_ + n);
  const int capacity = TimestampCapacity();
  // Timestamps beyond the capacity are left out while the audio stays. The 32-bit sum wraps around
  // as RTP timestamps do.
  for (int i = 0; i < stamps && in_timestamp_ix_write_ < capacity; ++i) {
    in_timestamp_[in_timestamp_ix_write_++] = timestamp + static_cast<uint32_t>(i) * step;
  }
  return result;
}

int32_t ACMGenericCodec::RowCodecDef(WebRtcNetEQ_CodecDef& codec_def, const CodecInst& codec_inst) {
  // The row is checked before it indexes the decoder table.
  if (!decoder_initialized_ || codec_id_ < 0 || codec_id_ >= ACMCodecDB::kNumCodecs) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "CodecDef: decoder not initialized for %s",
                 codec_inst.plname);
    return -1;
  }
  // Clearing first leaves no function or state pointer from an earlier use; the derived CodecDef
  // fills those in afterwards.
  codec_def = WebRtcNetEQ_CodecDef();
  codec_def.codec = ACMCodecDB::neteq_decoders_[codec_id_];
  codec_def.payloadType = static_cast<int16_t>(codec_inst.pltype);
  codec_def.codec_fs = static_cast<uint16_t>(codec_inst.plfreq);
  return 0;
}

int16_t ACMGenericCodec::DecoderParamsSafe(WebRtcACMCodecParams* dec_params, uint8_t payload_type) {
  // Only the payload type of the last successful InitDecoder matches.
  if (!decoder_initialized_ || decoder_params_.codec_inst.pltype != payload_type) return -1;
  *dec_params = decoder_params_;
  return 0;
}

int16_t ACMGenericCodec::SetBitRateSafe(int32_t bitrate_bps) {
  // Without an override the rate is fixed, so just the configured value is accepted.
  return bitrate_bps == encoder_params_.codec_inst.rate ? 0 : -1;
}

int32_t ACMGenericCodec::GetEstimatedBandwidthSafe() { return -1; }
int32_t ACMGenericCodec::SetEstimatedBandwidthSafe(int32_t) { return -1; }
int32_t ACMGenericCodec::GetRedPayloadSafe(uint8_t*, int16_t*) { return -1; }
int16_t ACMGenericCodec::ReplaceInternalDTXSafe(bool) { return -1; }

int16_t ACMGenericCodec::IsInternalDTXReplacedSafe(bool* internal_dtx_replaced) {
  *internal_dtx_replaced = false;
  return 0;
}

// Calling it again starts afresh: a new comfort-noise encoder, a reset detector and a cleared
// pause flag, so the next silent frame counts as the start of a pause.
int16_t ACMGenericCodec::EnableDTX() {
  uint16_t freq = 0;
  // A failed rate lookup leaves freq at 0, which is then what the trace prints.
  if (EncoderSampFreq(&freq) < 0 || DtxEncodingType(freq) == kNoEncoding) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "EnableDTX: no comfort noise at %d Hz", freq);
    return -1;
  }
  dtx_encoder_.reset(new ComfortNoiseEncoder(freq, kCngSidIntervalMs, kCngOrder));
  if (dtx_mono_ == nullptr) dtx_mono_.reset(new int16_t[kAcmInAudioSamples]);
  vad_.Reset();
  prev_frame_cng_ = false;
  dtx_enabled_ = true;
  return 0;
}

int16_t ACMGenericCodec::DisableDTX() {
  dtx_enabled_ = false;
  dtx_encoder_.reset();
  return 0;
}

// Sums in int, since two 16-bit samples can overflow: 30000 and 20000 add up to 50000 and average
// to 25000.
void ACMGenericCodec::MixToMono(int start, int count, int16_t* mono) const {
  const int16_t* in = in_audio_.get() + start * num_channels_;
  for (int i = 0; i < count; ++i) {
    int sum = 0;
    for (int c = 0; c < num_channels_; ++c) sum += in[i * num_channels_ + c];
    mono[i] = static_cast<int16_t>(sum / num_channels_);
  }
}

bool ACMGenericCodec::FrameHasSpeech(int samp_freq_hz) {
  const int block = samp_freq_hz / 100;
  bool speech = false;
  for (int start = 0; start < frame_len_smpl_; start += block) {
    // The last block may be short: 1024 samples at 16 kHz are six blocks of 160 and one of 64.
    const int n = std::min(block, frame_len_smpl_ - start);
    // Each block lands at its own offset, so after the loop the whole mono frame is ready for
    // EncodeComfortNoise.
    MixToMono(start, n, dtx_mono_.get() + start);
    // Every block goes through the detector, for its hangover.
    speech = vad_.Process(dtx_mono_.get() + start, n) || speech;
  }
  return speech;
}

int16_t ACMGenericCodec::EncodeComfortNoise(uint8_t* bitstream) {
  // FrameHasSpeech left the frame's mono mix in dtx_mono_.
  const int bytes = dtx_encoder_->Encode(dtx_mono_.get(), frame_len_smpl_, !prev_frame_cng_, bitstream);
  // Set only after the call above has used the old value to tell the start of a pause from its
  // continuation.
  prev_frame_cng_ = true;
  // The frame counts as consumed even when no bytes came out; otherwise Encode would meet the same
  // silent frame again.
  in_audio_ix_read_ = static_cast<int16_t>(frame_len_smpl_ * num_channels_);
  return static_cast<int16_t>(bytes);
}

// Runs the normal initialisation again with the stored parameters.
int16_t ACMGenericCodec::InternalResetEncoder() { return InternalInitEncoder(&encoder_params_); }
int ACMGenericCodec::SetFEC(bool) { return -1; }
int ACMGenericCodec::SetPacketLossRate(int) { return 0; }
int ACMGenericCodec::SetMaxBandwidth(int) { return -1; }
bool ACMGenericCodec::CanChangeEncodingParam(CodecInst&) { return true; }
void ACMGenericCodec::CurrentRate(int32_t& rate_bps) { rate_bps = encoder_params_.codec_inst.rate; }
void ACMGenericCodec::SaveDecoderParamSafe(const WebRtcACMCodecParams* codec_params) {
  decoder_params_ = *codec_params;
}

int16_t ACMGenericCodec::Encode(uint8_t* bitstream, int16_t* bitstream_len_byte, uint32_t* timestamp,
                                WebRtcACMEncodingType* encoding_type) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  *bitstream_len_byte = 0;
  *encoding_type = kNoEncoding;
  if (!encoder_initialized_) return -1;
  // Too little input is not an error: 0 tells the caller to add more blocks.
  if (in_audio_ix_write_ < frame_len_smpl_ * num_channels_ || frame_len_smpl_ <= 0) return 0;
  uint16_t freq = 0;
  if (EncoderSampFreq(&freq) < 0 || freq == 0) return -1;
  *timestamp = in_timestamp_ix_write_ > 0 ? in_timestamp_[0] : last_timestamp_;
  // InternalEncode reads from this index and advances it, so it has to start at the front of the
  // buffer.
  in_audio_ix_read_ = 0;
  // FrameHasSpeech comes last because it needs the mono buffer that EnableDTX allocates, and is
  // skipped while DTX is off.
  const bool comfort_noise = dtx_enabled_ && dtx_encoder_ != nullptr && !FrameHasSpeech(freq);
  int16_t status;
  if (comfort_noise) {
    status = EncodeComfortNoise(bitstream);
    *bitstream_len_byte = status;
  } else {
    // Speech ends the pause, so the next silent frame sends a SID frame at once.
    prev_frame_cng_ = false;
    status = InternalEncode(bitstream, bitstream_len_byte);
  }
  if (status < 0) {
    *bitstream_len_byte = 0;
    // Never retry the same input: skip the frame the encoder refused.
    if (in_audio_ix_read_ == 0) in_audio_ix_read_ = static_cast<int16_t>(frame_len_smpl_ * num_channels_);
  } else if (*bitstream_len_byte > 0) {
    *encoding_type = comfort_noise ? DtxEncodingType(freq) : kActiveNormalEncoded;
  }
  int read = in_audio_ix_read_;
  // Limits what a wrapper reports as consumed to what is stored, so the move below cannot get a
  // negative size.
  if (read > in_audio_ix_write_) read = in_audio_ix_write_;
  // Converts consumed samples to timestamps: 960 mono samples at 48 kHz drop 960 * 100 / 48000 =
  // 2, and an AAC frame of 1024 at 16 kHz drops 1024 * 1000 / 16000 = 64.
  DropTimestamps(read / num_channels_ * (100 * TimestampsPer10Ms()) / freq);
  memmove(in_audio_.get(), in_audio_.get() + read, (in_audio_ix_write_ - read) * sizeof(int16_t));
  in_audio_ix_write_ = static_cast<int16_t>(in_audio_ix_write_ - read);
  in_audio_ix_read_ = 0;
  // Zero can also mean that a silent frame was consumed with no SID frame due; the encoding type
  // then stays kNoEncoding.
  return status < 0 ? -1 : *bitstream_len_byte;
}

int32_t ACMGenericCodec::Add10MsData(uint32_t timestamp, const int16_t* data, uint16_t length_smpl,
                                     uint8_t audio_channel) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  // The channel count must match the last initialisation, because the buffer holds samples
  // interleaved for that count.
  if (!encoder_initialized_ || audio_channel != num_channels_) return -1;
  return Add10MsDataSafe(timestamp, data, length_smpl, audio_channel);
}

int16_t ACMGenericCodec::InitEncoder(WebRtcACMCodecParams* codec_params, bool force_initialization) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return InitEncoderSafe(codec_params, force_initialization);
}

int16_t ACMGenericCodec::InitEncoderSafe(WebRtcACMCodecParams* codec_params, bool force_initialization) {
  // The wrapper judges the channel count; the buffer must hold one packet.
  if (codec_params->codec_inst.pacsize <= 0 ||
      codec_params->codec_inst.pacsize * codec_params->codec_inst.channels > kAcmInAudioSamples) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "InitEncoderSafe: invalid codec parameters");
    return -1;
  }
  if (!encoder_exist_) {
    if (InternalCreateEncoder() < 0) {
      WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "InitEncoderSafe: cannot create encoder");
      return -1;
    }
    encoder_exist_ = true;
  }
  // Without force, a running encoder keeps its old parameters and the new ones are ignored.
  if (encoder_initialized_ && !force_initialization) return 0;
  if (in_audio_ == nullptr) in_audio_.reset(new int16_t[kAcmInAudioSamples]());
  // Allocated here rather than in the constructor, because the capacity depends on codec_id_,
  // which the derived constructor sets after the base is built.
  if (in_timestamp_ == nullptr) in_timestamp_.reset(new uint32_t[TimestampCapacity()]());
  encoder_params_ = *codec_params;
  // The wrapper gets the stored copy, not the caller's structure. The channel test keeps zero out
  // of later divisions by num_channels_.
  if (InternalInitEncoder(&encoder_params_) < 0 || codec_params->codec_inst.channels < 1) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "InitEncoderSafe: error in init encoder");
    // A failed re-initialisation also stops an encoder that was running, so Encode refuses until a
    // later attempt succeeds.
    encoder_initialized_ = false;
    return -1;
  }
  frame_len_smpl_ = static_cast<int16_t>(codec_params->codec_inst.pacsize);
  num_channels_ = static_cast<int16_t>(codec_params->codec_inst.channels);
  vad_.Reset();
  prev_frame_cng_ = false;
  // Audio still buffered is discarded, as it may have another frame length or channel count.
  in_audio_ix_write_ = 0;
  in_audio_ix_read_ = 0;
  in_timestamp_ix_write_ = 0;
  encoder_initialized_ = true;
  return 0;
}

int16_t ACMGenericCodec::InitDecoder(WebRtcACMCodecParams* codec_params, bool force_initialization) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  if (!decoder_exist_) {
    if (InternalCreateDecoder() < 0) {
      WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "InitDecoder: cannot create decoder");
      return -1;
    }
    decoder_exist_ = true;
  }
  if (decoder_initialized_ && !force_initialization) return 0;
  if (InternalInitDecoder(codec_params) < 0) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "InitDecoder: error in init decoder");
    decoder_initialized_ = false;
    return -1;
  }
  // Saved only after success, so DecoderParamsSafe does not report parameters the decoder refused.
  SaveDecoderParamSafe(codec_params);
  decoder_initialized_ = true;
  return 0;
}

int16_t ACMGenericCodec::ResetEncoder() {
  WriteLockScoped lock(*codec_wrapper_lock_);
  // The buffers cleared below exist only once the encoder has been initialised, so this test also
  // guards against null.
  if (!encoder_initialized_) return 0;
  memset(in_audio_.get(), 0, kAcmInAudioSamples * sizeof(int16_t));
  memset(in_timestamp_.get(), 0, TimestampCapacity() * sizeof(uint32_t));
  in_audio_ix_write_ = 0;
  in_audio_ix_read_ = 0;
  in_timestamp_ix_write_ = 0;
  vad_.Reset();
  prev_frame_cng_ = false;
  return InternalResetEncoder();
}

// The derived operation frees the encoder and clears the flags; the input buffers stay allocated
// for a later InitEncoder.
void ACMGenericCodec::DestructEncoder() {
  WriteLockScoped lock(*codec_wrapper_lock_);
  (void)DestructEncoderSafe();
}

void ACMGenericCodec::DestructDecoder() {
  WriteLockScoped lock(*codec_wrapper_lock_);
  DestructDecoderSafe();
}

// This and the similar operations below add the lock around a virtual call, so an override must
// not call back into them.
int16_t ACMGenericCodec::SetBitRate(int32_t bitrate_bps) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return SetBitRateSafe(bitrate_bps);
}

int16_t ACMGenericCodec::EncoderParams(WebRtcACMCodecParams* enc_params) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  if (!encoder_initialized_) return -1;
  *enc_params = encoder_params_;
  return 0;
}

int ACMGenericCodec::SetCodecFEC(bool enable_fec) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return SetFEC(enable_fec);
}

int ACMGenericCodec::SetCodecPacketLossRate(int loss_rate) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return SetPacketLossRate(loss_rate);
}

int16_t ACMGenericCodec::EnableCodecDTX() {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return EnableDTX();
}

int16_t ACMGenericCodec::DisableCodecDTX() {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return DisableDTX();
}

// Takes the lock itself; code already running under it reads the flag directly.
bool ACMGenericCodec::EncoderInitialized() {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return encoder_initialized_;
}

bool ACMGenericCodec::DecoderInitialized() {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return decoder_initialized_;
}

bool ACMGenericCodec::HasFrameToEncode() {
  WriteLockScoped lock(*codec_wrapper_lock_);
  // Matches the condition in Encode, so the two must change together.
  return encoder_initialized_ && frame_len_smpl_ > 0 && in_audio_ix_write_ >= frame_len_smpl_ * num_channels_;
}

uint32_t ACMGenericCodec::NumMissedSamples() {
  WriteLockScoped lock(*codec_wrapper_lock_);
  // A running total over all channels that neither InitEncoder nor ResetEncoder clears.
  return num_missed_samples_;
}

}  // namespace webrtc
