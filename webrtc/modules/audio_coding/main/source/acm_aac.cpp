/*
 * Connects fdk-aac to the audio coding module for encoding and to NetEQ for decoding.
 * InternalInitEncoder opens and configures an encoder, which InternalEncode then feeds from the
 * input buffer one frame at a time. InternalCreateDecoder opens the decoder, and CodecDef passes
 * NetEQ a callback together with a pointer to the decoder state in this object. Since that state
 * is shared, closing the decoder here is visible to the callback, which then returns -1.
 */
#include "webrtc/modules/audio_coding/main/source/acm_aac.h"

#include <cstring>

#include "webrtc/modules/audio_coding/main/source/acm_codec_database.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {

// InternalEncode reports this as the size of the output buffer, so its caller must supply at least
// this many bytes.
constexpr int kBitstreamBytes = 15360;

// fdk-aac 2.0.2 names. Its public API has no transportDec_FillData and no
// CAacDecoder_GetStreamInfo (internal to the library): the decoder is fed
// through aacDecoder_Fill and read through aacDecoder_GetStreamInfo, and the
// encoder reports its delay as nDelay. These three are the only places that
// know it.
AAC_DECODER_ERROR FillDecoder(HANDLE_AACDECODER decoder, const uint8_t* data, UINT size, UINT* bytes_left) {
  // The fdk-aac call takes pointers to non-const data, hence the cast.
  UCHAR* buffers[1] = {const_cast<UCHAR*>(data)};
  const UINT sizes[1] = {size};
  return aacDecoder_Fill(decoder, buffers, sizes, bytes_left);
}

// The AAC core's samples per frame of the frame just decoded, or -1 when its
// output is not audio of the registered rate and channel count with one
// output sample per core sample (no spectral band replication).
int CoreSamplesPerFrame(HANDLE_AACDECODER decoder, int sample_rate, int channels) {
  const CStreamInfo* info = aacDecoder_GetStreamInfo(decoder);
  if (info == nullptr || info->sampleRate != sample_rate || info->numChannels != channels ||
      info->frameSize != info->aacSamplesPerFrame) {
    return -1;
  }
  return info->aacSamplesPerFrame;
}

int EncoderDelay(const AACENC_InfoStruct& info) { return static_cast<int>(info.nDelay); }

// Encoder settings in their order; `value` says which come from the codec
// parameters.
enum class Value { kConstant, kSampleRate, kChannelMode, kBitrate };
// InternalInitEncoder applies the rows from top to bottom and stops at the first failure.
// `constant` counts only in kConstant rows. Each error text is formatted with the encoder pointer
// and then the value; texts that already spell out the value use just the pointer.
const struct {
  AACENC_PARAM param;
  Value value;
  UINT constant;
  const char* error;
} kEncoderSettings[] = {
    {AACENC_AOT, Value::kConstant, 2, "aacEncoder_SetParam(hAacEncoder:%p,AACENC_AOT:2) failed!"},
    {AACENC_SAMPLERATE, Value::kSampleRate, 0, "aacEncoder_SetParam(hAacEncoder:%p,AACENC_SAMPLERATE:%d) failed!"},
    {AACENC_CHANNELMODE, Value::kChannelMode, 0, "aacEncoder_SetParam(hAacEncoder:%p,AACENC_CHANNELMODE:%d) failed!"},
    {AACENC_CHANNELORDER, Value::kConstant, 1, "aacEncoder_SetParam(hAacEncoder:%p,AACENC_CHANNELORDER:1) failed!"},
    {AACENC_BITRATE, Value::kBitrate, 0, "aacEncoder_SetParam(hAacEncoder:%p,AACENC_BITRATE:%d) failed!"},
    {AACENC_TRANSMUX, Value::kConstant, 2, "aacEncoder_SetParam(hAacEncoder:%p,AACENC_TRANSMUX:2) failed!"},
    {AACENC_AFTERBURNER, Value::kConstant, 1, "aacEncoder_SetParam(hAacEncoder:%p,AACENC_AFTERBURNER:1) failed!"},
};

// Channel count -> fdk-aac channel mode.
const CHANNEL_MODE kChannelModes[7] = {MODE_INVALID, MODE_1, MODE_2, MODE_1_2, MODE_1_2_1, MODE_1_2_2, MODE_1_2_2_1};

}  // namespace

// NetEQ's decode callback: fills the decoder with the whole payload, decodes one frame and returns
// the samples per channel, or -1. Audio whose rate or channel count differs from what CodecDef
// registered is refused even though it decoded, because NetEQ would otherwise treat it as the
// registered format.
int16_t WebRtcNetEQ_FuncDecode_AAC(void* state, const uint8_t* encoded, int16_t len, int16_t* decoded,
                                   int16_t* speech_type) {
  const auto* registered = static_cast<const AacDecoderState*>(state);
  // No decoder (its open failed): no samples.
  if (registered == nullptr || registered->decoder == nullptr || encoded == nullptr || len <= 0) return -1;
  HANDLE_AACDECODER decoder = registered->decoder;
  UINT left = static_cast<UINT>(len);
  // `left` is updated to the bytes not yet taken, so len - left is the offset of the next unread
  // byte.
  while (left != 0) {
    const UINT before = left;
    if (FillDecoder(decoder, encoded + (len - left), left, &left) != AAC_DEC_OK) return -1;
    // Without this exit a full decoder buffer would keep the loop running forever.
    if (left == before) break;  // the decoder took nothing more
  }
  if (aacDecoder_DecodeFrame(decoder, decoded, kAacDecodedSamples, 0) != AAC_DEC_OK) return -1;
  const int samples = CoreSamplesPerFrame(decoder, registered->sample_rate, registered->channels);
  // kAacDecodedSamples counts samples over all channels: a 1024-sample stereo frame needs 2048.
  if (samples <= 0 || samples * registered->channels > kAacDecodedSamples) return -1;
  *speech_type = 1;
  return static_cast<int16_t>(samples);
}

ACMAAC::ACMAAC(int16_t codec_id) { codec_id_ = codec_id; }

ACMAAC::~ACMAAC() {
  if (encoder_ != nullptr) (void)aacEncClose(&encoder_);
  if (decoder_.decoder != nullptr) aacDecoder_Close(decoder_.decoder);
}

ACMGenericCodec* ACMAAC::CreateInstance() { return nullptr; }

int16_t ACMAAC::DecodeSafe(uint8_t*, int16_t, int16_t*, int16_t*, int8_t*) { return 0; }

int32_t ACMAAC::CodecDef(WebRtcNetEQ_CodecDef& codec_def, const CodecInst& codec_inst) {
  // Registration needs an initialized decoder, so this has to come after the decoder setup.
  if (!decoder_initialized_) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "CodeDef: decoder not initialized for AAC");
    return -1;
  }
  // Starts from default values so that no field keeps what the caller's struct held before.
  codec_def = WebRtcNetEQ_CodecDef();
  codec_def.codec = kDecoderAAC;
  codec_def.payloadType = static_cast<int16_t>(codec_inst.pltype);
  // The callback compares each decoded frame with these two values, so they are set before the
  // state is handed over.
  decoder_.sample_rate = codec_inst.plfreq;
  decoder_.channels = codec_inst.channels;
  // Points into this object, which must therefore outlive NetEQ's use of the definition.
  codec_def.codec_state = &decoder_;
  codec_def.codec_fs = static_cast<uint16_t>(codec_inst.plfreq);
  codec_def.funcDecode = WebRtcNetEQ_FuncDecode_AAC;
  return 0;
}

// The pointer and flags are reset even when closing reports an error; the error still reaches the
// caller as the return value. Without an encoder the result is AACENC_OK.
int16_t ACMAAC::DestructEncoderSafe() {
  const AACENC_ERROR result = encoder_ != nullptr ? aacEncClose(&encoder_) : AACENC_OK;
  encoder_ = nullptr;
  encoder_exist_ = false;
  encoder_initialized_ = false;
  return static_cast<int16_t>(result);
}

void ACMAAC::DestructDecoderSafe() {
  if (decoder_.decoder != nullptr) aacDecoder_Close(decoder_.decoder);
  // Cleared because the callback tests this pointer through the shared state, and because
  // InternalCreateDecoder opens a new decoder only when it is null.
  decoder_.decoder = nullptr;
  decoder_exist_ = false;
  decoder_initialized_ = false;
}

int16_t ACMAAC::SetBitRateSafe(int32_t rate) {
  // Only the stored parameters change here; an encoder that is already open is not told.
  encoder_params_.codec_inst.rate = rate;
  return 0;
}

// Encodes one frame from the current read position and returns the byte count, or -1. It needs an
// encoder opened by InternalInitEncoder. For 1024 samples per channel in stereo, the buffer size
// is 4096 bytes and the input count 2048 samples.
int16_t ACMAAC::InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) {
  const int channels = num_channels_;
  void* in_buffer = in_audio_.get() + in_audio_ix_read_;
  INT in_id = IN_AUDIO_DATA;
  // Interleaved 16-bit samples: fdk-aac takes an element size above 2 for
  // 32-bit samples.
  INT in_size = static_cast<INT>(sizeof(int16_t)) * channels * frame_len_smpl_;
  INT in_element = static_cast<INT>(sizeof(int16_t));
  // The descriptors hold pointers to the locals above, so they are valid only during this call.
  AACENC_BufDesc in_desc = {1, &in_buffer, &in_id, &in_size, &in_element};
  void* out_buffer = bitstream;
  INT out_id = OUT_BITSTREAM_DATA;
  INT out_size = kBitstreamBytes;
  INT out_element = 1;
  AACENC_BufDesc out_desc = {1, &out_buffer, &out_id, &out_size, &out_element};
  // fdk-aac counts input samples over all channels.
  AACENC_InArgs in_args = {frame_len_smpl_ * channels, 0};
  AACENC_OutArgs out_args = {};
  const AACENC_ERROR result = aacEncEncode(encoder_, &in_desc, &out_desc, &in_args, &out_args);
  if (result != AACENC_OK) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "aacEncEncode() failed! ret=%d", static_cast<int>(result));
    // Skips the whole frame after an error, so the next call moves on instead of failing on the
    // same samples.
    in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + frame_len_smpl_ * channels);
    *bitstream_len_byte = 0;
    return -1;
  }
  // Advances by what the encoder actually consumed, which can be less than the amount offered.
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + out_args.numInSamples);
  *bitstream_len_byte = static_cast<int16_t>(out_args.numOutBytes);
  // Can be 0 when the encoder has taken input but has no finished frame yet.
  return *bitstream_len_byte;
}

// Replaces any open encoder with a new one for the given parameters. The order is fixed: open, set
// the parameters, make the all-null encode call that applies them, then read the encoder info.
// Returns 0, or -1 with no encoder left open.
int16_t ACMAAC::InternalInitEncoder(WebRtcACMCodecParams* codec_params) {
  const CodecInst& codec = codec_params->codec_inst;
  WEBRTC_TRACE(kTraceInfo, kTraceAudioCoding, unique_id_,
               "aac enc param:enable_dtx:%d, enable_vad:%d, vad_mode:%d, channels=%d, samplerate=%d, bitrate=%d, "
               "pt:%d, pacsize:%d",
               codec_params->enable_dtx, codec_params->enable_vad, codec_params->vad_mode, codec.channels,
               codec.plfreq, codec.rate, codec.pltype, codec.pacsize);
  auto close_encoder = [&]() {
    if (encoder_ != nullptr) (void)aacEncClose(&encoder_);
    encoder_ = nullptr;
  };
  // Every failure from here on leaves no encoder open, a previous one included.
  auto fail = [&]() {
    close_encoder();
    return static_cast<int16_t>(-1);
  };
  // The channel count also indexes kChannelModes, whose seven entries cover 0 to 6, so this check
  // has to come before the settings loop.
  if (codec.channels < 1 || codec.channels > 6) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "Unsupported WAV channels %d\n", codec.channels);
    return fail();
  }
  // Closes the encoder of an earlier initialization, whose handle aacEncOpen would otherwise
  // overwrite and leak.
  close_encoder();
  if (aacEncOpen(&encoder_, 0, static_cast<UINT>(codec.channels)) != AACENC_OK) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "aacEncOpen() failed!");
    return fail();
  }
  for (const auto& s : kEncoderSettings) {
    // Takes the constant first and replaces it when the row names a codec parameter as its source.
    UINT value = s.constant;
    if (s.value == Value::kSampleRate) value = static_cast<UINT>(codec.plfreq);
    if (s.value == Value::kChannelMode) value = static_cast<UINT>(kChannelModes[codec.channels]);
    if (s.value == Value::kBitrate) value = static_cast<UINT>(codec.rate);
    if (aacEncoder_SetParam(encoder_, s.param, value) != AACENC_OK) {
      WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, s.error, static_cast<void*>(encoder_),
                   static_cast<int>(value));
      return fail();
    }
  }
  // With null arguments fdk-aac encodes nothing but initializes itself from the parameters set
  // above, so incompatible settings can first show up here.
  if (aacEncEncode(encoder_, nullptr, nullptr, nullptr, nullptr) != AACENC_OK) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "aacEncEncode(hAacEncoder:%p) failed!",
                 static_cast<void*>(encoder_));
    return fail();
  }
  AACENC_InfoStruct info = {};
  if (aacEncInfo(encoder_, &info) != AACENC_OK) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, unique_id_, "aacEncInfo(hAacEncoder:%p) failed!",
                 static_cast<void*>(encoder_));
    return fail();
  }
  // Known only after the initialization above, since the delay depends on the applied settings.
  encoder_delay_ = EncoderDelay(info);
  WEBRTC_TRACE(kTraceInfo, kTraceAudioCoding, unique_id_, "info.frameLength:%d, info.encoderDelay:%d",
               static_cast<int>(info.frameLength), encoder_delay_);
  return 0;
}

int16_t ACMAAC::InternalInitDecoder(WebRtcACMCodecParams*) { return 0; }

int16_t ACMAAC::InternalCreateEncoder() { return 0; }

// Keeps a decoder that is already open, so repeated calls neither leak nor reset it. The result is
// 0 even when the open fails.
int16_t ACMAAC::InternalCreateDecoder() {
  // A failed open leaves no decoder; decoding then reports -1.
  if (decoder_.decoder == nullptr) decoder_.decoder = aacDecoder_Open(TT_MP4_ADTS, 1);
  return 0;
}

void ACMAAC::InternalDestructEncoderInst(void*) {}

// Asks the encoder itself rather than the stored parameters, so it shows the bitrate in effect; 0
// means that no encoder is open.
uint32_t ACMAAC::RunningBitrateForTesting() const {
  return encoder_ == nullptr ? 0 : aacEncoder_GetParam(encoder_, AACENC_BITRATE);
}

}  // namespace webrtc
