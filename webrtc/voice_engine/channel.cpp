/*
 * Connects one audio coding module to the network in both directions. On the send side,
 * EncodeAndSend stamps a 10 ms block and feeds the module, which calls back into SendData with
 * each finished payload to be wrapped in RTP and passed to the transport. On the receive side,
 * ReceivedRTPPacket parses a datagram and OnReceivedPayloadData feeds the module, from which
 * GetAudioFrame later pulls the decoded audio. Two atomic flags, set by the start and stop calls,
 * gate sending and reception, and a lock covers the transport and the sequence number.
 */
#include "webrtc/voice_engine/channel.h"

#include <random>

#include "common/logging/message_logger.h"
#include "webrtc/modules/rtp_rtcp/wire/rtp_header.h"
#include "webrtc/voice_engine/voice_engine_defines.h"

namespace webrtc {
namespace VOE {
namespace {

// SSRC, first sequence number and first timestamp start at random values
// (RFC 3550).
uint32_t RandomWord() {
  // One generator serves all channels and is seeded once, on first use. It changes state with each
  // draw and channels may be created on different threads, hence the lock.
  static std::mt19937 generator{std::random_device{}()};
  static VKX::BasicMutex lock;
  lock.lock();
  const uint32_t value = generator();
  lock.unlock();
  return value;
}

// Room for the fixed header and 15360 payload bytes. SendData builds the packet in a stack buffer
// of this size and refuses longer payloads.
constexpr int kMaxRtpPacketBytes = kRtpHeaderSize + 2 * 7680;

}  // namespace

Channel::Channel(int32_t channel_id, const Statistics* statistics)
    : channel_id_(channel_id),
      statistics_(statistics),
      audio_coding_(AudioCodingModule::Create(channel_id)),
      transport_crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      sequence_number_(static_cast<uint16_t>(RandomWord())),
      local_ssrc_(RandomWord()),
      send_timestamp_(RandomWord()) {
  (void)audio_coding_->RegisterTransportCallback(this);
}

// The module holds raw pointers to this channel, so both callbacks are removed before any member
// is destroyed.
Channel::~Channel() {
  (void)audio_coding_->DeregisterEncodedFrameCallback();
  (void)audio_coding_->RegisterTransportCallback(nullptr);
}

// A transport is never replaced silently: the old one must be deregistered first.
int32_t Channel::RegisterExternalTransport(Transport& transport) {
  CriticalSectionScoped lock(transport_crit_sect_.get());
  if (transport_ != nullptr) {
    statistics_->SetLastError(VE_INVALID_OPERATION, "RegisterExternalTransport: transport already registered");
    return -1;
  }
  transport_ = &transport;
  return 0;
}

// SendData holds the same lock while it uses the transport, so this waits for a packet in
// progress. Once it returns, the channel no longer touches the old transport. Calling it with none
// registered also succeeds.
int32_t Channel::DeRegisterExternalTransport() {
  CriticalSectionScoped lock(transport_crit_sect_.get());
  transport_ = nullptr;
  return 0;
}

int32_t Channel::ReceivedRTPPacket(const void* data, size_t length) {
  if (data == nullptr) return -1;
  WebRtcRTPHeader rtp;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (!ModuleRTPUtility::RTPHeaderParser(bytes, length).Parse(&rtp.header)) {
    VKX_LOGGER("kzpc_rte").warning("Channel#%d: malformed RTP packet of %zu bytes dropped", channel_id_, length);
    return -1;
  }
  const size_t payload_length = length - rtp.header.headerLength - rtp.header.paddingLength;
  // The subtraction is unsigned, so a header and padding longer than the datagram would wrap to a
  // huge value and be refused here as well. The limit also makes the cast to 16 bits below
  // lossless.
  if (payload_length > 0xFFFF) return -1;
  remote_ssrc_.store(rtp.header.ssrc);
  return OnReceivedPayloadData(bytes + rtp.header.headerLength, static_cast<uint16_t>(payload_length), rtp);
}

int32_t Channel::OnReceivedPayloadData(const uint8_t* payload, uint16_t length, const WebRtcRTPHeader& rtp_header) {
  // Stored before the playout check, so the timestamp keeps moving while payloads are being
  // dropped.
  last_remote_timestamp_.store(rtp_header.header.timestamp);
  if (!playing_.load()) return 0;  // nothing plays: drop
  // A packet without payload, such as one holding only padding, counts as received but gives the
  // module nothing to decode.
  if (length == 0) return 0;
  if (audio_coding_->IncomingPacket(payload, length, rtp_header) != 0) {
    VKX_LOGGER("kzpc_rte").warning("Channel#%d: payload type %d not taken by the coding module", channel_id_,
                                   rtp_header.header.payloadType);
    return -1;
  }
  return 0;
}

int32_t Channel::SetSendCodec(const CodecInst& codec) {
  if (audio_coding_->RegisterSendCodec(codec) != 0) {
    statistics_->SetLastError(VE_CODEC_ERROR, "SetSendCodec: failed to set the send codec");
    return -1;
  }
  return 0;
}

int32_t Channel::GetSendCodec(CodecInst& codec) const { return audio_coding_->SendCodec(&codec); }

int32_t Channel::SetRecPayloadType(const CodecInst& codec) {
  if (audio_coding_->RegisterReceiveCodec(codec) != 0) {
    statistics_->SetLastError(VE_CODEC_ERROR, "SetRecPayloadType: failed to register the receive codec");
    return -1;
  }
  return 0;
}

int32_t Channel::SetFECStatus(bool enable) {
  if (audio_coding_->SetCodecFEC(enable) != 0) {
    statistics_->SetLastError(VE_CODEC_ERROR, "SetFECStatus: the send codec refused");
    return -1;
  }
  return 0;
}

int32_t Channel::SetLocalSSRC(uint32_t ssrc) {
  // Receivers identify the stream by its SSRC, so it stays fixed while packets are going out.
  if (sending_.load()) {
    statistics_->SetLastError(VE_INVALID_OPERATION, "SetLocalSSRC: already sending");
    return -1;
  }
  local_ssrc_.store(ssrc);
  return 0;
}

int32_t Channel::StartSend() {
  CodecInst codec;
  // Used only as a test for a registered send codec; the codec description itself is discarded.
  if (audio_coding_->SendCodec(&codec) != 0) {
    statistics_->SetLastError(VE_CODEC_ERROR, "StartSend: no send codec");
    return -1;
  }
  sending_.store(true);
  return 0;
}

int32_t Channel::StopSend() {
  sending_.store(false);
  return 0;
}

int32_t Channel::StartPlayout() {
  playing_.store(true);
  return 0;
}

int32_t Channel::StopPlayout() {
  playing_.store(false);
  // The output mixer stops pulling from a stopped channel, so without this the last level would
  // remain on display.
  output_level_.Clear();
  return 0;
}

int32_t Channel::EncodeAndSend(AudioFrame* audio) {
  if (!sending_.load()) return 0;
  audio->timestamp_ = send_timestamp_;
  // The clock advances by samples per channel, so a 48 kHz block adds 480 whether mono or stereo.
  // It wraps at 32 bits as RTP expects, and stands still while the channel is not sending.
  send_timestamp_ += static_cast<uint32_t>(audio->samples_per_channel_);
  if (audio_coding_->Add10MsData(*audio) != 0) return -1;
  // Process may complete a packet, in which case SendData runs inside this call. A positive result
  // is not an error.
  return audio_coding_->Process() < 0 ? -1 : 0;
}

int32_t Channel::GetAudioFrame(int32_t desired_freq_hz, AudioFrame* audio) {
  if (audio_coding_->PlayoutData10Ms(desired_freq_hz, audio) != 0) return -1;
  audio->id_ = channel_id_;
  // The level covers the interleaved samples of all channels, hence the product.
  output_level_.ComputeLevel(audio->data_, audio->samples_per_channel_ * audio->num_channels_);
  return 0;
}

int32_t Channel::SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp, const uint8_t* payload_data,
                          uint16_t payload_len_bytes) {
  uint8_t packet[kMaxRtpPacketBytes];
  if (payload_len_bytes > kMaxRtpPacketBytes - kRtpHeaderSize) return -1;
  // Held through SendPacket, so packets leave in sequence number order and the transport cannot be
  // deregistered in the middle of a send.
  CriticalSectionScoped lock(transport_crit_sect_.get());
  if (transport_ == nullptr) return -1;
  const size_t header = ModuleRTPUtility::WriteRtpFixedHeader(packet, sizeof(packet), false, payload_type,
                                                              sequence_number_++, timestamp, local_ssrc_.load(),
                                                              nullptr, 0);
  if (header == 0) return -1;
  memcpy(packet + header, payload_data, payload_len_bytes);
  const int sent = transport_->SendPacket(channel_id_, packet, static_cast<int>(header + payload_len_bytes));
  return sent < 0 ? -1 : 0;
}

int32_t Channel::RegisterEncoderObserver(VoEEncoderObserver& observer) {
  VKX_LOGGER("kzpc_rte").debug("Channel#%d::RegisterEncoderObserver=%p", channel_id_, static_cast<void*>(&observer));
  callback_mutex_.lock();
  // Check and store happen under one mutex, so of two threads registering at once only one
  // succeeds.
  if (encoder_observer_.load() != nullptr) {
    callback_mutex_.unlock();
    VKX_LOGGER("kzpc_rte").error("Channel#%d::RegisterEncoderObserver: observer already enabled", channel_id_);
    statistics_->SetLastError(VE_INVALID_OPERATION);
    return -1;
  }
  // The observer is stored before the module gets its callback, so the first frame delivered
  // already finds it.
  encoder_observer_.store(&observer);
  (void)audio_coding_->RegisterEncodedFrameCallback(this);
  callback_mutex_.unlock();
  return 0;
}

int32_t Channel::DeRegisterEncoderObserver() {
  VKX_LOGGER("kzpc_rte").debug("Channel#%d::DeRegisterEncoderObserver", channel_id_);
  callback_mutex_.lock();
  // Only the pointer is cleared. The module's callback stays registered until the destructor, so
  // EncodedAudioFrame can still run and has to cope with a null observer.
  const bool was_set = encoder_observer_.exchange(nullptr) != nullptr;
  callback_mutex_.unlock();
  if (!was_set) {
    VKX_LOGGER("kzpc_rte").warning("Channel#%d::DeRegisterEncoderObserver: observer already disabled", channel_id_);
    statistics_->SetLastError(VE_INVALID_OPERATION);
  }
  return 0;
}

int32_t Channel::EncodedAudioFrame(FrameType frame_type, const uint8_t* payload_data, uint16_t payload_len_bytes,
                                   int64_t timestamp_ms) {
  VKX_LOGGER("kzpc_rte").verbose(
      "Channel#%d::EncodedAudioFrame(frameType=%u, payload_data=%p, payload_len_bytes=%u, timeStamp=%lld)",
      channel_id_, static_cast<unsigned>(frame_type), static_cast<const void*>(payload_data),
      static_cast<unsigned>(payload_len_bytes), static_cast<long long>(timestamp_ms));
  // Loaded once into a local, so the null check and the call see the same pointer even if another
  // thread deregisters in between.
  VoEEncoderObserver* observer = encoder_observer_.load();
  if (observer != nullptr) observer->OnEncodedAudioFrame(frame_type, payload_data, payload_len_bytes, timestamp_ms);
  return 0;
}

}  // namespace VOE
}  // namespace webrtc
