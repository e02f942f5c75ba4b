// One voice channel: an audio coding module, RTP packetisation of what it
// encodes onto an external transport, and RTP reception into its jitter
// buffer for playout. Audio comes in and goes out 10 ms at a time through the
// transmit and output mixers (no sound device).
//
// Threads: EncodeAndSend runs on the caller's recording thread,
// GetAudioFrame on the playout thread, ReceivedRTPPacket on the network
// thread; settings may come from any thread. The channel manager owns the
// channel (through ChannelOwner); the registered transport must outlive its
// registration. The encoder observer is written under the callback mutex and
// read without it (one atomic word): an application keeps its observer alive
// until it has deregistered it and no frame can still be in delivery.
#ifndef WEBRTC_VOICE_ENGINE_CHANNEL_H_
#define WEBRTC_VOICE_ENGINE_CHANNEL_H_

#include <atomic>
#include <memory>

#include "common/threads/mutex.h"
#include "webrtc/modules/audio_coding/main/source/audio_coding_module.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"
#include "webrtc/transport.h"
#include "webrtc/voice_engine/audio_level.h"
#include "webrtc/voice_engine/statistics.h"
#include "webrtc/voice_engine/voe_encoder_observer.h"

namespace webrtc {
namespace VOE {

class Channel : public AudioPacketizationCallback, public AudioEncodedFrameCallback {
 public:
  // `statistics` must outlive the channel.
  Channel(int32_t channel_id, const Statistics* statistics);
  ~Channel() override;

  int32_t ChannelId() const { return channel_id_; }

  int32_t RegisterExternalTransport(Transport& transport);
  int32_t DeRegisterExternalTransport();
  // Parses one RTP datagram and hands its payload on; -1 when malformed.
  int32_t ReceivedRTPPacket(const void* data, size_t length);
  // The receive step of one RTP payload; dropped (0) while playout is off.
  int32_t OnReceivedPayloadData(const uint8_t* payload, uint16_t length, const WebRtcRTPHeader& rtp_header);

  int32_t SetSendCodec(const CodecInst& codec);
  int32_t GetSendCodec(CodecInst& codec) const;
  int32_t SetRecPayloadType(const CodecInst& codec);
  int32_t SetFECStatus(bool enable);
  int32_t SetLocalSSRC(uint32_t ssrc);
  uint32_t GetLocalSSRC() const { return local_ssrc_.load(); }
  uint32_t GetRemoteSSRC() const { return remote_ssrc_.load(); }

  int32_t StartSend();
  int32_t StopSend();
  bool Sending() const { return sending_.load(); }
  int32_t StartPlayout();
  int32_t StopPlayout();
  bool Playing() const { return playing_.load(); }

  // One 10 ms block of the recorded audio: encoded, and sent when a packet
  // is complete. The block's RTP timestamp counts on from the last one; it
  // is written into `audio` (the caller's frame, not copied).
  int32_t EncodeAndSend(AudioFrame* audio);
  // 10 ms of playout at `desired_freq_hz`.
  int32_t GetAudioFrame(int32_t desired_freq_hz, AudioFrame* audio);
  // Level of the played audio, 0 to 9.
  uint32_t GetSpeechOutputLevel() const { return output_level_.Level(); }

  // AudioPacketizationCallback: builds the RTP packet for the transport.
  int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp, const uint8_t* payload_data,
                   uint16_t payload_len_bytes) override;

  // The encoded-frame tap: -1 and error 8088 when an observer is set
  // already. Deregistering without one warns and sets 8088; both give 0.
  int32_t RegisterEncoderObserver(VoEEncoderObserver& observer);
  int32_t DeRegisterEncoderObserver();
  // AudioEncodedFrameCallback: passes the frame to the observer, if any.
  int32_t EncodedAudioFrame(FrameType frame_type, const uint8_t* payload_data, uint16_t payload_len_bytes,
                            int64_t timestamp_ms) override;
  // The RTP timestamp of the last packet received (0 before any), playout
  // on or not.
  uint32_t GetLastRemoteTimeStamp() const { return last_remote_timestamp_.load(); }

  AudioCodingModule* audio_coding() { return audio_coding_.get(); }

 private:
  const int32_t channel_id_;
  const Statistics* statistics_;
  std::unique_ptr<AudioCodingModule> audio_coding_;

  std::unique_ptr<CriticalSectionWrapper> transport_crit_sect_;
  Transport* transport_ = nullptr;  // guarded by transport_crit_sect_
  uint16_t sequence_number_;        // guarded by transport_crit_sect_

  std::atomic<bool> sending_{false};
  std::atomic<bool> playing_{false};
  std::atomic<uint32_t> local_ssrc_;
  std::atomic<uint32_t> remote_ssrc_{0};
  uint32_t send_timestamp_;  // recording thread only
  std::atomic<uint32_t> last_remote_timestamp_{0};
  VKX::Mutex callback_mutex_;
  std::atomic<VoEEncoderObserver*> encoder_observer_{nullptr};
  AudioLevel output_level_;  // playout thread computes
};

}  // namespace VOE
}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_CHANNEL_H_
