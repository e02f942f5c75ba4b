// The audio coding module (see audio_coding_module.h for the contract).
// Lock order: the send lock, then the callback lock; the receive lock is
// never held with another.
//
// Comfort noise, telephone events and RED are payloads of a stream rather
// than streams of their own: on the receive side they go to both jitter
// buffers of a stereo stream and leave its channel count alone; on the send
// side a comfort-noise row only sets the payload type of the codec's DTX SID
// frames at its rate, and telephone events and RED are not sent.
#ifndef WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_AUDIO_CODING_MODULE_IMPL_H_
#define WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_AUDIO_CODING_MODULE_IMPL_H_

#include <memory>
#include <vector>

#include "webrtc/modules/audio_coding/main/source/acm_codec_database.h"
#include "webrtc/modules/audio_coding/main/source/acm_generic_codec.h"
#include "webrtc/modules/audio_coding/main/source/audio_coding_module.h"
#include "webrtc/modules/audio_coding/neteq/neteq.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"

namespace webrtc {

class AudioCodingModuleImpl : public AudioCodingModule {
 public:
  explicit AudioCodingModuleImpl(int id);
  ~AudioCodingModuleImpl() override;

  int32_t RegisterSendCodec(const CodecInst& send_codec) override;
  int32_t SendCodec(CodecInst* current_send_codec) const override;
  int32_t RegisterTransportCallback(AudioPacketizationCallback* transport) override;
  int32_t Add10MsData(const AudioFrame& audio_frame) override;
  int32_t Process() override;
  int32_t SetCodecFEC(bool enable_fec) override;
  int32_t SetPacketLossRate(int loss_rate) override;
  int32_t EnableCodecDtx() override;
  int32_t DisableCodecDtx() override;

  int32_t InitializeReceiver() override;
  int32_t RegisterReceiveCodec(const CodecInst& receive_codec) override;
  int32_t IncomingPacket(const uint8_t* incoming_payload, int32_t payload_length,
                         const WebRtcRTPHeader& rtp_info) override;
  int32_t SetMinimumPlayoutDelay(int time_ms) override;
  int32_t PlayoutData10Ms(int32_t desired_freq_hz, AudioFrame* audio_frame) override;
  void GetDecodingCallStatistics(AudioDecodingCallStats* stats) const override;
  int32_t RegisterEncodedFrameCallback(AudioEncodedFrameCallback* encoded_frame) override;
  int32_t DeregisterEncodedFrameCallback() override;

 private:
  // The send codec under the send lock, or null.
  ACMGenericCodec* SendCodecLocked() const;
  // The RTP timestamp of a packet whose first sample has `timestamp`, on the
  // send codec's RTP clock (half the sampling rate for G.722), continuing
  // from the previous packet. Under the send lock.
  uint32_t RtpTimestampLocked(uint32_t timestamp);
  // Registers a row played by the jitter buffer itself with both of them.
  int32_t RegisterPlayedPayloadLocked(const CodecInst& receive_codec, int codec_id);
  // A comfort-noise, telephone-event or RED packet. Under the receive lock.
  int32_t InsertPlayedPayloadLocked(int codec_id, const uint8_t* payload, int32_t length, uint16_t seq,
                                    uint32_t ts);

  const int id_;
  std::unique_ptr<CriticalSectionWrapper> acm_crit_sect_;  // send side
  std::unique_ptr<CriticalSectionWrapper> receive_crit_sect_;
  std::unique_ptr<CriticalSectionWrapper> callback_crit_sect_;

  std::unique_ptr<ACMGenericCodec> send_codecs_[ACMCodecDB::kNumCodecs];
  int current_send_codec_idx_ = -1;
  CodecInst send_codec_inst_;
  AudioPacketizationCallback* packetization_callback_ = nullptr;      // guarded by callback_crit_sect_
  AudioEncodedFrameCallback* encoded_frame_callback_ = nullptr;      // guarded by callback_crit_sect_
  int cng_payload_types_[4];  // SID frames at 8, 16, 32 and 48 kHz
  bool have_rtp_timestamp_ = false;
  uint32_t last_input_timestamp_ = 0;
  uint32_t last_rtp_timestamp_ = 0;

  NetEq neteq_master_;
  NetEq neteq_slave_;
  std::unique_ptr<ACMGenericCodec> receive_codecs_[ACMCodecDB::kNumCodecs];
  std::unique_ptr<ACMGenericCodec> slave_codecs_[ACMCodecDB::kNumCodecs];
  int receive_pt_[ACMCodecDB::kNumCodecs];
  bool receive_stereo_[ACMCodecDB::kNumCodecs] = {};
  bool stereo_stream_ = false;
  int last_receive_freq_ = 0;
  std::vector<uint8_t> stereo_buffer_;
  AudioDecodingCallStats decoding_stats_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_AUDIO_CODING_MODULE_IMPL_H_
