// Opus codec wrapper of the audio coding module (rows 16 to 19: 48 kHz
// stereo, 8 kHz, 16 kHz, 48 kHz mono). Encoder and decoder run at the row's
// own rate. The encoder's bit rate comes from a network bit rate through a
// per-packet overhead model (40 bytes per packet at the modelled ptime); the
// packet-loss setting is steered in steps of 0, 1, 5, 10 and 20 percent. A
// re-initialised encoder (a new packet size, a reset) gets the loss rate and
// in-band FEC setting again. A master wrapper registers the decoder's left
// channel with the jitter buffer, a slave wrapper the right one. DTX is the
// base class's generic comfort noise. Runs under the base class's lock.
#ifndef WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_ACM_OPUS_H_
#define WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_ACM_OPUS_H_

#include "webrtc/modules/audio_coding/codecs/opus/opus_interface.h"
#include "webrtc/modules/audio_coding/main/source/acm_generic_codec.h"

namespace webrtc {

class ACMOpus : public ACMGenericCodec {
 public:
  // `codec_id` must be 16 to 19; another id is traced and gives a codec bit
  // rate of -1.
  explicit ACMOpus(int16_t codec_id);
  ~ACMOpus() override;

  ACMGenericCodec* CreateInstance() override;
  void SplitStereoPacket(uint8_t* payload, int32_t* payload_length) override;
  bool IsTrueStereoCodec() override;
  int16_t DecodeSafe(uint8_t* bitstream, int16_t bitstream_len_byte, int16_t* audio, int16_t* audio_samples,
                     int8_t* speech_type) override;
  int32_t CodecDef(WebRtcNetEQ_CodecDef& codec_def, const CodecInst& codec_inst) override;
  int16_t DestructEncoderSafe() override;
  void DestructDecoderSafe() override;
  int16_t SetBitRateSafe(int32_t rate) override;
  int16_t EnableDTX() override;
  int16_t DisableDTX() override;
  int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) override;
  int16_t InternalInitEncoder(WebRtcACMCodecParams* codec_params) override;
  int16_t InternalInitDecoder(WebRtcACMCodecParams* codec_params) override;
  int16_t InternalCreateEncoder() override;
  int16_t InternalCreateDecoder() override;
  void InternalDestructEncoderInst(void* ptr_inst) override;
  int SetFEC(bool enable_fec) override;
  int SetPacketLossRate(int loss_rate) override;
  int SetMaxBandwidth(int max_bandwidth) override;

  // The codec bit rate that the network bit rate leaves after the packet
  // overhead at the modelled ptime, first moving the ptime by `step` ms
  // where the rate band allows; clamps to 6 kbit/s and the maximum.
  int ComputeMaxBitrate(int step);

  int codec_bitrate() const { return bitrate_; }
  int network_bitrate() const { return network_bitrate_; }
  int ptime() const { return ptime_; }
  int packet_loss_rate() const { return packet_loss_rate_; }
  void SetNetworkBitrateForTesting(int bps) { network_bitrate_ = bps; }

 private:
  OpusEncInst* encoder_inst_ptr_ = nullptr;
  OpusDecInst* decoder_inst_ptr_ = nullptr;
  int bitrate_ = 20000;
  int channels_ = 1;
  int packet_loss_rate_ = 0;
  bool fec_enabled_ = false;  // in-band FEC as last set
  int network_bitrate_ = 46000;
  int max_average_bitrate_ = -1;
  int max_ptime_ = 120;
  int ptime_ = 20;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_ACM_OPUS_H_
