// Base of the audio coding module's codec wrappers. It buffers 10 ms blocks
// of input with their RTP timestamps (one per block; one per millisecond for
// the AAC row, whose 1,024-sample frames are not whole blocks), drives the
// derived wrapper's encoder one packet at a time and keeps the encoder and
// decoder flags. With generic DTX on, a frame in which no 10 ms block holds
// speech is not encoded: a comfort-noise SID frame (RFC 3389) leaves in its
// place at the start of the pause and every 100 ms of it, and nothing else. The public operations take the codec's own write lock
// (`codec_wrapper_lock_`) and call the virtual ...Safe / Internal...
// operations under it; a derived wrapper never locks. Any thread may call;
// the module owns the wrapper.
#ifndef WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_ACM_GENERIC_CODEC_H_
#define WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_ACM_GENERIC_CODEC_H_

#include <memory>

#include "webrtc/modules/audio_coding/codecs/cng/cng.h"
#include "webrtc/modules/audio_coding/codecs/cng/vad.h"
#include "webrtc/modules/audio_coding/main/source/audio_coding_module_typedefs.h"
#include "webrtc/modules/audio_coding/neteq/webrtc_neteq.h"
#include "webrtc/system_wrappers/rw_lock_wrapper.h"

namespace webrtc {

enum { kAcmInAudioSamples = 7680, kAcmTimestampsPerBlock = 96, kAcmAacTimestamps = 960 };

class ACMGenericCodec {
 public:
  ACMGenericCodec();
  virtual ~ACMGenericCodec();

  // Virtual operations, in the engine's slot order.
  virtual ACMGenericCodec* CreateInstance() = 0;
  // Cuts a stereo payload into the master's and the slave's halves. The
  // buffer holds twice *payload_length bytes.
  virtual void SplitStereoPacket(uint8_t* payload, int32_t* payload_length);
  virtual int16_t UpdateDecoderSampFreq(int16_t codec_id);
  virtual int16_t UpdateEncoderSampFreq(uint16_t samp_freq_hz);
  virtual int16_t EncoderSampFreq(uint16_t* samp_freq_hz);
  virtual int32_t ConfigISACBandwidthEstimator(uint8_t init_frame_size_msec, uint16_t init_rate_bps,
                                               bool enforce_frame_size);
  virtual int32_t SetISACMaxPayloadSize(uint16_t max_payload_len_bytes);
  virtual int32_t SetISACMaxRate(uint32_t max_rate_bps);
  virtual int16_t REDPayloadISAC(int32_t isac_rate, int16_t isac_bw_estimate, uint8_t* payload,
                                 int16_t* payload_len_bytes);
  virtual bool IsTrueStereoCodec();
  virtual int16_t DecodeSafe(uint8_t* bitstream, int16_t bitstream_len_byte, int16_t* audio,
                             int16_t* audio_samples, int8_t* speech_type) = 0;
  virtual int32_t Add10MsDataSafe(uint32_t timestamp, const int16_t* data, uint16_t length_smpl,
                                  uint8_t audio_channel);
  // Fills the jitter-buffer registration. Called by the module while it holds
  // its receive lock; reads only decoder state.
  virtual int32_t CodecDef(WebRtcNetEQ_CodecDef& codec_def, const CodecInst& codec_inst) = 0;
  virtual int16_t DecoderParamsSafe(WebRtcACMCodecParams* dec_params, uint8_t payload_type);
  virtual int16_t DestructEncoderSafe() = 0;
  virtual void DestructDecoderSafe() = 0;
  virtual int16_t SetBitRateSafe(int32_t bitrate_bps);
  virtual int32_t GetEstimatedBandwidthSafe();
  virtual int32_t SetEstimatedBandwidthSafe(int32_t estimated_bandwidth);
  virtual int32_t GetRedPayloadSafe(uint8_t* red_payload, int16_t* payload_bytes);
  virtual int16_t ReplaceInternalDTXSafe(bool replace_internal_dtx);
  virtual int16_t IsInternalDTXReplacedSafe(bool* internal_dtx_replaced);
  // Generic comfort-noise DTX: -1 when the encoder's rate has no comfort-noise
  // row (8, 16, 32 and 48 kHz have). It stays on across re-initialisations.
  virtual int16_t EnableDTX();
  virtual int16_t DisableDTX();
  virtual int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) = 0;
  virtual int16_t InternalInitEncoder(WebRtcACMCodecParams* codec_params) = 0;
  virtual int16_t InternalInitDecoder(WebRtcACMCodecParams* codec_params) = 0;
  virtual int16_t InternalCreateEncoder() = 0;
  virtual int16_t InternalCreateDecoder() = 0;
  virtual void InternalDestructEncoderInst(void* ptr_inst) = 0;
  virtual int16_t InternalResetEncoder();
  virtual int SetFEC(bool enable_fec);
  virtual int SetPacketLossRate(int loss_rate);
  virtual int SetMaxBandwidth(int max_bandwidth);
  virtual bool CanChangeEncodingParam(CodecInst& codec_inst);
  virtual void CurrentRate(int32_t& rate_bps);
  virtual void SaveDecoderParamSafe(const WebRtcACMCodecParams* codec_params);

  // Locked operations of the module.
  // Encodes one packet when a whole one is buffered: its length (0 when
  // there is nothing to send yet), or -1. *timestamp is the packet's first
  // buffered timestamp. A SID frame of generic DTX comes with a passive-DTX
  // encoding type for the encoder's rate.
  int16_t Encode(uint8_t* bitstream, int16_t* bitstream_len_byte, uint32_t* timestamp,
                 WebRtcACMEncodingType* encoding_type);
  // 0, -1 for a wrong block, or minus the samples an overflow dropped.
  int32_t Add10MsData(uint32_t timestamp, const int16_t* data, uint16_t length_smpl, uint8_t audio_channel);
  int16_t InitEncoder(WebRtcACMCodecParams* codec_params, bool force_initialization);
  int16_t InitDecoder(WebRtcACMCodecParams* codec_params, bool force_initialization);
  int16_t ResetEncoder();
  void DestructEncoder();
  void DestructDecoder();
  int16_t SetBitRate(int32_t bitrate_bps);
  int16_t EncoderParams(WebRtcACMCodecParams* enc_params);
  int SetCodecFEC(bool enable_fec);
  int SetCodecPacketLossRate(int loss_rate);
  int16_t EnableCodecDTX();
  int16_t DisableCodecDTX();
  bool EncoderInitialized();
  bool DecoderInitialized();
  bool HasFrameToEncode();
  uint32_t NumMissedSamples();

  void SetIsMaster(bool is_master) { is_master_ = is_master; }
  bool IsMaster() const { return is_master_; }
  void SetUniqueID(uint32_t id) { unique_id_ = id; }
  int16_t codec_id() const { return codec_id_; }
  bool IsAacCodec() const { return codec_id_ == aac_codec_id_; }

  // Buffered input, for tests of the timestamp rules.
  int16_t InAudioSamplesForTesting() const { return in_audio_ix_write_; }
  int16_t InTimestampsForTesting() const { return in_timestamp_ix_write_; }
  uint32_t InTimestampForTesting(int i) const { return in_timestamp_[i]; }

 protected:
  int TimestampCapacity() const { return IsAacCodec() ? kAcmAacTimestamps : kAcmTimestampsPerBlock; }
  // AAC keeps one timestamp per millisecond of input, the others one per 10 ms.
  int TimestampsPer10Ms() const { return IsAacCodec() ? 10 : 1; }
  // Drops `count` timestamps from the front.
  void DropTimestamps(int count);
  // The registration of this row's decoder kind for `codec_inst`, without
  // functions; -1 (traced) before the decoder is initialised.
  int32_t RowCodecDef(WebRtcNetEQ_CodecDef& codec_def, const CodecInst& codec_inst);
  // Generic DTX: whether a 10 ms block of the buffered frame holds speech (or
  // the hangover after it), and the SID frame that replaces a frame without.
  bool FrameHasSpeech(int samp_freq_hz);
  int16_t EncodeComfortNoise(uint8_t* bitstream);
  // The channels of samples [start, start + count) per channel, averaged.
  void MixToMono(int start, int count, int16_t* mono) const;

  int16_t codec_id_ = -1;
  int16_t aac_codec_id_;
  uint32_t unique_id_ = 0;
  bool is_master_ = true;

  std::unique_ptr<int16_t[]> in_audio_;
  int16_t in_audio_ix_write_ = 0;
  int16_t in_audio_ix_read_ = 0;
  std::unique_ptr<uint32_t[]> in_timestamp_;
  int16_t in_timestamp_ix_write_ = 0;
  uint32_t last_timestamp_ = 0xD87F3F9F;
  uint32_t num_missed_samples_ = 0;

  int16_t frame_len_smpl_ = 0;
  int16_t num_channels_ = 1;
  WebRtcACMCodecParams encoder_params_;
  WebRtcACMCodecParams decoder_params_;
  bool encoder_exist_ = false;
  bool encoder_initialized_ = false;
  bool decoder_exist_ = false;
  bool decoder_initialized_ = false;
  bool has_internal_dtx_ = false;
  bool dtx_enabled_ = false;
  std::unique_ptr<ComfortNoiseEncoder> dtx_encoder_;
  std::unique_ptr<int16_t[]> dtx_mono_;  // one frame, mixed to mono
  VoiceActivityDetector vad_;
  bool prev_frame_cng_ = false;          // the last frame went as comfort noise

  std::unique_ptr<RWLockWrapper> codec_wrapper_lock_;

 private:
  int16_t InitEncoderSafe(WebRtcACMCodecParams* codec_params, bool force_initialization);
  DISALLOW_COPY_AND_ASSIGN(ACMGenericCodec);
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_ACM_GENERIC_CODEC_H_
