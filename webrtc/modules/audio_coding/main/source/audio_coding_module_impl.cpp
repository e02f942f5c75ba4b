/*
 * Implements the module as two halves that share little but the callbacks. On the send side
 * RegisterSendCodec picks a codec instance, Add10MsData fills its buffer, and Process encodes a
 * packet, maps its timestamp and passes it to the transport. On the receive side registration
 * fills receive_pt_, IncomingPacket looks the payload type up there and feeds one or two jitter
 * buffers, and PlayoutData10Ms pulls from them. stereo_stream_ links those last two steps: it is
 * set by registration and arriving packets and decides whether the slave buffer is used.
 */
#include "webrtc/modules/audio_coding/main/source/audio_coding_module_impl.h"

#include <algorithm>
#include <cstring>

#include "webrtc/modules/rtp_rtcp/wire/red.h"
#include "webrtc/system_wrappers/tick_util.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {

// Bounds both the encode buffer on the stack in Process and the payload length that IncomingPacket
// accepts.
constexpr int kMaxPacketBytes = 2 * kAcmInAudioSamples;

// The rate is left out on purpose: RegisterSendCodec handles a change of rate alone with
// SetBitRate, without a new encoder initialisation.
bool SameCodecButRate(const CodecInst& a, const CodecInst& b) {
  return a.pltype == b.pltype && a.plfreq == b.plfreq && a.pacsize == b.pacsize && a.channels == b.channels &&
         strcmp(a.plname, b.plname) == 0;
}

// Rows whose payloads the jitter buffer plays itself.
bool IsPlayedPayload(int codec_id) {
  const WebRtcNetEQDecoder kind = ACMCodecDB::neteq_decoders_[codec_id];
  return kind == kDecoderCNG || kind == kDecoderAVT || kind == kDecoderRED;
}

// Slot of a comfort-noise rate in cng_payload_types_, or -1.
int CngSlot(WebRtcACMEncodingType type) {
  switch (type) {
    case kPassiveDTXNB:
      return 0;
    case kPassiveDTXWB:
      return 1;
    case kPassiveDTXSWB:
      return 2;
    case kPassiveDTXFB:
      return 3;
    // Not a comfort-noise packet; Process then uses the send codec's own payload type.
    default:
      return -1;
  }
}

}  // namespace

AudioCodingModule* AudioCodingModule::Create(int id) { return new AudioCodingModuleImpl(id); }

int AudioCodingModule::NumberOfCodecs() { return ACMCodecDB::kNumCodecs; }

int AudioCodingModule::Codec(int list_id, CodecInst* codec) { return ACMCodecDB::Codec(list_id, codec); }

AudioCodingModuleImpl::AudioCodingModuleImpl(int id)
    : id_(id),
      acm_crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      receive_crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      callback_crit_sect_(CriticalSectionWrapper::CreateCriticalSection()) {
  // -1 marks a row with no registered payload type. Registration tests for >= 0 to see whether an
  // older entry has to be removed first.
  std::fill(std::begin(receive_pt_), std::end(receive_pt_), -1);
  // Starts with the database's payload types. The four rows from kCNNB on must stay in the order
  // of the slots that CngSlot returns.
  for (int i = 0; i < 4; ++i) cng_payload_types_[i] = ACMCodecDB::database_[ACMCodecDB::kCNNB + i].pltype;
}

AudioCodingModuleImpl::~AudioCodingModuleImpl() = default;

// The caller holds acm_crit_sect_. Null until a send codec has been registered successfully.
ACMGenericCodec* AudioCodingModuleImpl::SendCodecLocked() const {
  return current_send_codec_idx_ < 0 ? nullptr : send_codecs_[current_send_codec_idx_].get();
}

// Finds the database row, deals with rows that cannot encode, then either adjusts the running
// codec or prepares an instance and switches to it. Instances sit in the slot of their mirror row,
// so rows with the same mirror share one.
int32_t AudioCodingModuleImpl::RegisterSendCodec(const CodecInst& send_codec) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  int mirror_id = -1;
  const int codec_id = ACMCodecDB::CodecNumber(&send_codec, &mirror_id);
  if (codec_id < 0) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, id_, "Invalid codec setting for the send codec (%d)", codec_id);
    return -1;
  }
  if (ACMCodecDB::neteq_decoders_[codec_id] == kDecoderCNG) {
    // The payload type of the SID frames at this rate.
    cng_payload_types_[codec_id - ACMCodecDB::kCNNB] = send_codec.pltype;
    return 0;
  }
  if (IsPlayedPayload(codec_id)) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, id_, "%s cannot be a send codec: it is only received",
                 send_codec.plname);
    return -1;
  }
  // The running codec is registered again: the encoder is left as it is, and at most its bit rate
  // changes.
  if (codec_id == current_send_codec_idx_ && SameCodecButRate(send_codec, send_codec_inst_)) {
    if (send_codec.rate != send_codec_inst_.rate) {
      if (send_codecs_[codec_id]->SetBitRate(send_codec.rate) < 0) return -1;
      // Stored after the codec has accepted the rate, so SendCodec does not report a refused one.
      send_codec_inst_.rate = send_codec.rate;
    }
    return 0;
  }
  // Created on first use and then kept, so switching back to a codec later reuses its instance.
  if (send_codecs_[mirror_id] == nullptr) {
    send_codecs_[mirror_id].reset(ACMCodecDB::CreateCodecInstance(&send_codec));
    if (send_codecs_[mirror_id] == nullptr) {
      WEBRTC_TRACE(kTraceError, kTraceAudioCoding, id_, "Cannot create codec %s", send_codec.plname);
      return -1;
    }
    send_codecs_[mirror_id]->SetUniqueID(id_);
  }
  WebRtcACMCodecParams params;
  params.codec_inst = send_codec;
  if (send_codecs_[mirror_id]->InitEncoder(&params, true) < 0) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, id_, "Could not initialize the encoder");
    return -1;
  }
  // Both fields change only after InitEncoder succeeded; on the failures above, the recorded send
  // codec remains the previous one.
  current_send_codec_idx_ = mirror_id;
  send_codec_inst_ = send_codec;
  return 0;
}

int32_t AudioCodingModuleImpl::SendCodec(CodecInst* current_send_codec) const {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  // Without a send codec the output is left untouched.
  if (current_send_codec_idx_ < 0) return -1;
  *current_send_codec = send_codec_inst_;
  return 0;
}

int32_t AudioCodingModuleImpl::RegisterTransportCallback(AudioPacketizationCallback* transport) {
  // Process holds this lock while it calls SendData, so replacing the callback waits for a call in
  // progress on another thread.
  CriticalSectionScoped lock(callback_crit_sect_.get());
  packetization_callback_ = transport;
  return 0;
}

int32_t AudioCodingModuleImpl::Add10MsData(const AudioFrame& audio_frame) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  ACMGenericCodec* codec = SendCodecLocked();
  if (codec == nullptr) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, id_, "Add10MsData: no send codec");
    return -1;
  }
  // The block must be exactly 10 ms at the codec's rate, for example 160 samples per channel at
  // 16000 Hz. The channel count may differ from the codec's, but must be 1 or 2 for the mixing
  // below.
  if (audio_frame.sample_rate_hz_ != send_codec_inst_.plfreq ||
      audio_frame.samples_per_channel_ != audio_frame.sample_rate_hz_ / 100 || audio_frame.num_channels_ < 1 ||
      audio_frame.num_channels_ > 2) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, id_, "Add10MsData: %d Hz x %d samples, codec at %d Hz",
                 audio_frame.sample_rate_hz_, audio_frame.samples_per_channel_, send_codec_inst_.plfreq);
    return -1;
  }
  const int n = audio_frame.samples_per_channel_;
  const int16_t* data = audio_frame.data_;
  int16_t mixed[AudioFrame::kMaxDataSizeSamples];
  if (audio_frame.num_channels_ != send_codec_inst_.channels) {
    // Up- or down-mix to the codec's channels.
    for (int i = 0; i < n; ++i) {
      // The counts differ and the frame has one or two channels, so a stereo codec means a mono
      // frame here, and each sample is doubled.
      if (send_codec_inst_.channels == 2) {
        mixed[2 * i] = mixed[2 * i + 1] = data[i];
      } else {
        // The sum is formed in int, so it cannot overflow: 30000 and 30000 add up to 60000 and
        // give 30000. Odd sums round toward zero.
        mixed[i] = static_cast<int16_t>((data[2 * i] + data[2 * i + 1]) / 2);
      }
    }
    data = mixed;
  }
  const int32_t result = codec->Add10MsData(audio_frame.timestamp_, data, static_cast<uint16_t>(n),
                                            static_cast<uint8_t>(send_codec_inst_.channels));
  if (result < 0) {
    WEBRTC_TRACE(kTraceWarning, kTraceAudioCoding, id_, "Add10MsData: codec buffer refused or overflowed (%d)", result);
    return -1;
  }
  return 0;
}

// Encodes under the send lock into local variables, then delivers under the callback lock alone.
// Returns the encoded length even when no transport is registered, and ignores what SendData
// returns.
int32_t AudioCodingModuleImpl::Process() {
  uint8_t stream[kMaxPacketBytes];
  int16_t length = 0;
  uint32_t timestamp = 0;
  WebRtcACMEncodingType type = kNoEncoding;
  int payload_type;
  {
    // This scope ends before SendData is called, so the transport runs without the send lock.
    // Everything it needs has been copied into locals by then.
    CriticalSectionScoped lock(acm_crit_sect_.get());
    ACMGenericCodec* codec = SendCodecLocked();
    if (codec == nullptr) return -1;
    if (codec->Encode(stream, &length, &timestamp, &type) < 0) {
      WEBRTC_TRACE(kTraceError, kTraceAudioCoding, id_, "Process: encoding failed");
      return -1;
    }
    // Leaves before RtpTimestampLocked, so a call that yields no packet does not move the RTP
    // clock state.
    if (length <= 0 || type == kNoEncoding) return 0;
    const int cng_slot = CngSlot(type);
    // SID frames carry the payload type set for their comfort-noise rate, and other packets carry
    // the send codec's.
    payload_type = cng_slot >= 0 ? cng_payload_types_[cng_slot] : send_codec_inst_.pltype;
    timestamp = RtpTimestampLocked(timestamp);
    // The tap: normally encoded AAC frames, as they leave the encoder.
    if ((type == kActiveNormalEncoded || type == kPassiveNormalEncoded) &&
        current_send_codec_idx_ == ACMCodecDB::kAAC) {
      // The callback lock is taken here while the send lock is held. Code that takes both must
      // keep this order, or two threads could deadlock.
      CriticalSectionScoped callback_lock(callback_crit_sect_.get());
      if (length >= 2 && encoded_frame_callback_ != nullptr) {
        (void)encoded_frame_callback_->EncodedAudioFrame(kAudioFrameSpeech, stream, static_cast<uint16_t>(length),
                                                         TickTime::MillisecondTimestamp());
      }
    }
  }
  // Normally encoded audio counts as speech even when the type is passive; the remaining types are
  // comfort noise.
  const FrameType frame_type =
      type == kActiveNormalEncoded || type == kPassiveNormalEncoded ? kAudioFrameSpeech : kAudioFrameCN;
  CriticalSectionScoped lock(callback_crit_sect_.get());
  if (packetization_callback_ != nullptr) {
    (void)packetization_callback_->SendData(frame_type, static_cast<uint8_t>(payload_type), timestamp, stream,
                                            static_cast<uint16_t>(length));
  }
  return length;
}

// Turns the input timestamp, which counts samples, into one on the RTP clock by adding the scaled
// step since the last packet. With G.722, inputs 1000 and then 1320 give 1000 and 1000 + 320 / 2 =
// 1160. Adding steps keeps the RTP timestamps continuous when the send codec changes to one with
// another divisor. The unsigned difference also survives a wrap of the 32-bit input. The caller
// holds acm_crit_sect_, which guards the three state fields.
uint32_t AudioCodingModuleImpl::RtpTimestampLocked(uint32_t timestamp) {
  const int divisor =
      current_send_codec_idx_ == ACMCodecDB::kG722 || current_send_codec_idx_ == ACMCodecDB::kG722_2ch ? 2 : 1;
  const uint32_t rtp = have_rtp_timestamp_
                           ? last_rtp_timestamp_ + static_cast<uint32_t>(
                                                       static_cast<int32_t>(timestamp - last_input_timestamp_) / divisor)
                           : timestamp;
  have_rtp_timestamp_ = true;
  last_input_timestamp_ = timestamp;
  last_rtp_timestamp_ = rtp;
  return rtp;
}

int32_t AudioCodingModuleImpl::SetCodecFEC(bool enable_fec) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  ACMGenericCodec* codec = SendCodecLocked();
  // The setting goes to the current codec's instance and is not stored here; the same holds for
  // the loss rate and DTX calls below.
  return codec == nullptr ? -1 : codec->SetCodecFEC(enable_fec);
}

int32_t AudioCodingModuleImpl::SetPacketLossRate(int loss_rate) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  ACMGenericCodec* codec = SendCodecLocked();
  return codec == nullptr ? -1 : codec->SetCodecPacketLossRate(loss_rate);
}

int32_t AudioCodingModuleImpl::EnableCodecDtx() {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  ACMGenericCodec* codec = SendCodecLocked();
  return codec == nullptr ? -1 : codec->EnableCodecDTX();
}

int32_t AudioCodingModuleImpl::DisableCodecDtx() {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  ACMGenericCodec* codec = SendCodecLocked();
  return codec == nullptr ? -1 : codec->DisableCodecDTX();
}

// Empties both jitter buffers and returns to mono playout. Registered codecs, their payload types
// and the call statistics are kept.
int32_t AudioCodingModuleImpl::InitializeReceiver() {
  CriticalSectionScoped lock(receive_crit_sect_.get());
  neteq_master_.Flush();
  neteq_slave_.Flush();
  stereo_stream_ = false;
  return 0;
}

// Registers the codec with the master buffer and, for stereo, a second instance with the slave.
// The row's payload type is recorded last, because IncomingPacket accepts packets by that entry.
int32_t AudioCodingModuleImpl::RegisterReceiveCodec(const CodecInst& receive_codec) {
  CriticalSectionScoped lock(receive_crit_sect_.get());
  int mirror_id = -1;
  const int codec_id = ACMCodecDB::ReceiverCodecNumber(&receive_codec, &mirror_id);
  if (codec_id < 0 || !ACMCodecDB::ValidPayloadType(receive_codec.pltype) ||
      receive_codec.channels > ACMCodecDB::codec_settings_[codec_id].channel_support) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, id_, "Wrong codec params to be registered as receive codec");
    return -1;
  }
  if (IsPlayedPayload(codec_id)) return RegisterPlayedPayloadLocked(receive_codec, codec_id);
  const bool stereo = receive_codec.channels == 2;
  // Creates the instance if the slot is empty, and initialises the decoder on every registration.
  // The master flag is set once, at creation, since a slot belongs to one side for good.
  auto make = [&](std::unique_ptr<ACMGenericCodec>& slot, bool master) {
    if (slot == nullptr) {
      slot.reset(ACMCodecDB::CreateCodecInstance(&receive_codec));
      if (slot == nullptr) {
        WEBRTC_TRACE(kTraceError, kTraceAudioCoding, id_, "Cannot create codec %s", receive_codec.plname);
        return false;
      }
      slot->SetUniqueID(id_);
      slot->SetIsMaster(master);
    }
    WebRtcACMCodecParams params;
    params.codec_inst = receive_codec;
    return slot->InitDecoder(&params, true) >= 0;
  };
  auto register_with = [&](NetEq& neteq, ACMGenericCodec* codec) {
    WebRtcNetEQ_CodecDef def;
    if (codec->CodecDef(def, receive_codec) < 0) return false;
    // The old entry has to go before the row is registered again, perhaps under another payload
    // type. The result is ignored: after a mono registration, for instance, the slave was given no
    // entry for this row.
    if (receive_pt_[codec_id] >= 0) (void)neteq.RemoveCodec(def.codec);
    const int result = neteq.RegisterCodec(def);
    if (result != 0) {
      WEBRTC_TRACE(kTraceError, kTraceAudioCoding, id_, "jitter buffer refused payload type %d (%d)",
                   receive_codec.pltype, result);
    }
    return result == 0;
  };
  if (!make(receive_codecs_[mirror_id], true) || !register_with(neteq_master_, receive_codecs_[mirror_id].get())) {
    return -1;
  }
  // A mono codec stops at the master; the slave is neither created nor changed.
  if (stereo && (!make(slave_codecs_[mirror_id], false) ||
                 !register_with(neteq_slave_, slave_codecs_[mirror_id].get()))) {
    return -1;
  }
  receive_pt_[codec_id] = receive_codec.pltype;
  receive_stereo_[codec_id] = stereo;
  // Becomes the rate of the silence in PlayoutData10Ms when the caller accepts any rate.
  last_receive_freq_ = receive_codec.plfreq;
  // Until packets arrive, play out as the newest receive codec would.
  stereo_stream_ = stereo;
  return 0;
}

// Registers a played payload with both jitter buffers, whatever the stream is now, since a later
// stereo stream makes InsertPlayedPayloadLocked feed both. One wrapper instance serves the two.
// The caller holds receive_crit_sect_.
int32_t AudioCodingModuleImpl::RegisterPlayedPayloadLocked(const CodecInst& receive_codec, int codec_id) {
  // Repeating a registration with the same payload type changes nothing.
  if (receive_pt_[codec_id] == receive_codec.pltype) return 0;
  std::unique_ptr<ACMGenericCodec>& slot = receive_codecs_[codec_id];
  if (slot == nullptr) {
    slot.reset(ACMCodecDB::CreateCodecInstance(&receive_codec));
    if (slot == nullptr) return -1;
    slot->SetUniqueID(id_);
  }
  WebRtcACMCodecParams params;
  params.codec_inst = receive_codec;
  WebRtcNetEQ_CodecDef def;
  if (slot->InitDecoder(&params, true) < 0 || slot->CodecDef(def, receive_codec) < 0) return -1;
  for (NetEq* neteq : {&neteq_master_, &neteq_slave_}) {
    // Comfort noise keeps one registration for all its rates: a new rate or
    // payload type is added to it, never removed first.
    if (receive_pt_[codec_id] >= 0 && def.codec != kDecoderCNG) (void)neteq->RemoveCodec(def.codec);
    const int result = neteq->RegisterCodec(def);
    if (result != 0) {
      WEBRTC_TRACE(kTraceError, kTraceAudioCoding, id_, "jitter buffer refused payload type %d (%d)",
                   receive_codec.pltype, result);
      return -1;
    }
  }
  receive_pt_[codec_id] = receive_codec.pltype;
  return 0;
}

// Comfort noise and telephone events say nothing about channels, so they follow stereo_stream_ as
// the last stream packet or registration left it. RED can change it, because it carries a block of
// a stream codec. The caller holds receive_crit_sect_.
int32_t AudioCodingModuleImpl::InsertPlayedPayloadLocked(int codec_id, const uint8_t* payload, int32_t length,
                                                         uint16_t seq, uint32_t ts) {
  const uint8_t pt = static_cast<uint8_t>(receive_pt_[codec_id]);
  if (ACMCodecDB::neteq_decoders_[codec_id] == kDecoderRED) {
    // The stream is the primary block's: stereo when that codec is, and then
    // both decoders need the whole packet.
    uint8_t primary_pt = 0;
    size_t offset = 0;
    if (!red::ParsePrimary(payload, static_cast<size_t>(length), &primary_pt, &offset)) return -1;
    int primary_id = -1;
    for (int id = 0; id < ACMCodecDB::kNumCodecs && primary_id < 0; ++id) {
      // Played rows are skipped, so the primary block is matched to a stream codec. If none has
      // its payload type, stereo_stream_ keeps its value.
      if (receive_pt_[id] == primary_pt && !IsPlayedPayload(id)) primary_id = id;
    }
    if (primary_id >= 0) {
      // Both buffers get the same RED bytes below, which works for a codec whose decoders each
      // take the whole packet. A codec such as stereo PCM needs its payload split between the
      // buffers, which is not done inside RED.
      if (receive_stereo_[primary_id] && !receive_codecs_[ACMCodecDB::MirrorID(primary_id)]->IsTrueStereoCodec()) {
        WEBRTC_TRACE(kTraceWarning, kTraceAudioCoding, id_,
                     "IncomingPacket: RED of payload type %d, whose channels share its bytes, is not played",
                     primary_pt);
        return -1;
      }
      stereo_stream_ = receive_stereo_[primary_id];
    }
  }
  const int master = neteq_master_.InsertPacket(pt, seq, ts, payload, length);
  if (!stereo_stream_) return master;
  // The slave gets the same bytes under the same sequence number and timestamp, and the packet
  // counts as inserted when both buffers took it.
  const int slave = neteq_slave_.InsertPacket(pt, seq, ts, payload, length);
  return master == 0 && slave == 0 ? 0 : -1;
}

int32_t AudioCodingModuleImpl::IncomingPacket(const uint8_t* incoming_payload, int32_t payload_length,
                                              const WebRtcRTPHeader& rtp_info) {
  if (incoming_payload == nullptr || payload_length <= 0 || payload_length > kMaxPacketBytes) return -1;
  CriticalSectionScoped lock(receive_crit_sect_.get());
  const int pt = rtp_info.header.payloadType;
  int codec_id = -1;
  // The first row with this payload type wins if several rows were registered under the same one.
  for (int id = 0; id < ACMCodecDB::kNumCodecs && codec_id < 0; ++id) {
    if (receive_pt_[id] == pt) codec_id = id;
  }
  if (codec_id < 0) {
    WEBRTC_TRACE(kTraceWarning, kTraceAudioCoding, id_, "IncomingPacket: payload type %d not registered", pt);
    return -1;
  }
  const uint16_t seq = rtp_info.header.sequenceNumber;
  const uint32_t ts = rtp_info.header.timestamp;
  if (IsPlayedPayload(codec_id)) return InsertPlayedPayloadLocked(codec_id, incoming_payload, payload_length, seq, ts);
  // Each stream packet sets the mode anew, so a change between a mono and a stereo codec takes
  // effect with the first packet of the new one.
  stereo_stream_ = receive_stereo_[codec_id];
  if (!stereo_stream_) return neteq_master_.InsertPacket(static_cast<uint8_t>(pt), seq, ts, incoming_payload, payload_length);
  // The payload is const and the split works in place with a copy behind it, hence a buffer of
  // twice the length. A PCM payload of 320 bytes uses 640, and each jitter buffer then gets 160.
  stereo_buffer_.assign(incoming_payload, incoming_payload + payload_length);
  stereo_buffer_.resize(2 * payload_length);
  int32_t length = payload_length;
  receive_codecs_[ACMCodecDB::MirrorID(codec_id)]->SplitStereoPacket(stereo_buffer_.data(), &length);
  // Computed after the split, which may have shortened length by dropping a partial sample pair.
  const int half = length / 2;
  const int master = neteq_master_.InsertPacket(static_cast<uint8_t>(pt), seq, ts, stereo_buffer_.data(), half);
  const int slave = neteq_slave_.InsertPacket(static_cast<uint8_t>(pt), seq, ts, stereo_buffer_.data() + half, half);
  return master == 0 && slave == 0 ? 0 : -1;
}

int32_t AudioCodingModuleImpl::SetMinimumPlayoutDelay(int time_ms) {
  if (time_ms < 0 || time_ms > 10000) return -1;
  CriticalSectionScoped lock(receive_crit_sect_.get());
  // Both buffers get the same delay, so that left and right stay together.
  neteq_master_.SetFixedDelay(time_ms);
  neteq_slave_.SetFixedDelay(time_ms);
  return 0;
}

// Pulls 10 ms from the master and, for a stereo stream, from the slave, and interleaves the two.
// The frame's timestamp is not set here.
int32_t AudioCodingModuleImpl::PlayoutData10Ms(int32_t desired_freq_hz, AudioFrame* audio_frame) {
  CriticalSectionScoped lock(receive_crit_sect_.get());
  // The rate for silence while there is no stream: the one asked for, else that of the last
  // receive codec, else 16000.
  const int idle = desired_freq_hz > 0 ? desired_freq_hz : (last_receive_freq_ > 0 ? last_receive_freq_ : 16000);
  // 960 samples per channel hold 10 ms at up to 96 kHz; GetAudio is given the same limit.
  int16_t left[960];
  int samples = 0, rate = 0;
  NetEqOutputType type;
  if (neteq_master_.GetAudio(idle, left, 960, &samples, &rate, &type) < 0) return -1;
  if (desired_freq_hz > 0 && rate != desired_freq_hz) {
    WEBRTC_TRACE(kTraceError, kTraceAudioCoding, id_, "PlayoutData10Ms: stream at %d Hz, %d Hz asked (no resampling)",
                 rate, desired_freq_hz);
    return -1;
  }
  audio_frame->sample_rate_hz_ = rate;
  audio_frame->samples_per_channel_ = samples;
  if (stereo_stream_) {
    int16_t right[960];
    int right_samples = 0, right_rate = 0;
    NetEqOutputType right_type;
    // Interleaving pairs the samples by index, so a different count from the slave fails the call.
    if (neteq_slave_.GetAudio(idle, right, 960, &right_samples, &right_rate, &right_type) < 0 ||
        right_samples != samples) {
      return -1;
    }
    for (int i = 0; i < samples; ++i) {
      audio_frame->data_[2 * i] = left[i];
      audio_frame->data_[2 * i + 1] = right[i];
    }
    audio_frame->num_channels_ = 2;
  } else {
    std::copy(left, left + samples, audio_frame->data_);
    audio_frame->num_channels_ = 1;
  }
  // The master's output type alone labels the frame, so a stereo pull counts once. Pulls that
  // failed above are not counted.
  switch (type) {
    case kOutputNormal:
      audio_frame->speech_type_ = AudioFrame::kNormalSpeech;
      ++decoding_stats_.decoded_normal;
      break;
    case kOutputPLC:
      audio_frame->speech_type_ = AudioFrame::kPLC;
      ++decoding_stats_.decoded_plc;
      break;
    case kOutputCNG:
      audio_frame->speech_type_ = AudioFrame::kCNG;
      ++decoding_stats_.decoded_cng;
      break;
    case kOutputSilence:
      audio_frame->speech_type_ = AudioFrame::kUndefined;
      ++decoding_stats_.calls_to_silence_generator;
      break;
  }
  audio_frame->id_ = id_;
  return 0;
}

void AudioCodingModuleImpl::GetDecodingCallStatistics(AudioDecodingCallStats* stats) const {
  // PlayoutData10Ms updates the counters under this lock, so the copy is consistent.
  CriticalSectionScoped lock(receive_crit_sect_.get());
  *stats = decoding_stats_;
}

int32_t AudioCodingModuleImpl::RegisterEncodedFrameCallback(AudioEncodedFrameCallback* encoded_frame) {
  WEBRTC_TRACE(kTraceDebug, kTraceAudioCoding, id_, "encodedFrame=%p", static_cast<void*>(encoded_frame));
  // Process holds this lock during EncodedAudioFrame, so once this returns no other thread is
  // still inside the replaced callback.
  CriticalSectionScoped lock(callback_crit_sect_.get());
  encoded_frame_callback_ = encoded_frame;
  return 0;
}

int32_t AudioCodingModuleImpl::DeregisterEncodedFrameCallback() {
  // Waits in the same way for a running call; afterwards the former callback object may be
  // destroyed.
  CriticalSectionScoped lock(callback_crit_sect_.get());
  encoded_frame_callback_ = nullptr;
  return 0;
}

}  // namespace webrtc
