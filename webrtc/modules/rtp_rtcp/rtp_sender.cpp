/*
 * Builds the headers of one RTP stream, sends its packets and answers requests to resend them. A
 * packet gets its header from BuildRTPheader, then SendToNetwork stores it in the history and
 * offers it to the pacer. It leaves at once if the pacer lets it through; otherwise
 * TimeToSendPacket later fetches it from the history by sequence number. OnReceivedNACK runs each
 * requested number through ReSendPacket, which reads the same history and applies the spacing,
 * budget and age rules. Byte totals gathered along these paths become bit rates only when
 * ProcessBitrate runs.
 */
#include "webrtc/modules/rtp_rtcp/rtp_sender.h"

#include <cstdlib>
#include <cstring>
#include <random>

#include "webrtc/modules/rtp_rtcp/rtp_sender_video.h"
#include "webrtc/modules/rtp_rtcp/wire/byte_io.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {

// One generator per thread, seeded on that thread's first call, so concurrent constructors need no
// lock here.
uint32_t RandomU32() {
  static thread_local std::mt19937 rng(std::random_device{}());
  return rng();
}

// Leaves bits 13 to 15 clear, among others: the two flag bits and the key-frame bit, which
// SetVideoFrameProperty sets anew for each packet.
constexpr uint32_t kSizeBits = 0x0F1FFF;  // width units, width term, height term

}  // namespace

// The sequence number starts in the lower half of its range, 0 to 32767, so at least 32,768
// packets go out before the first wrap to 0. `last_rate_ms_` starts at the current time, which
// makes the first ProcessBitrate measure from construction and not from the clock's zero.
RTPSender::RTPSender(int32_t id, Clock* clock, Transport* transport, PacedSender* pacer)
    : id_(id),
      clock_(clock),
      transport_(transport),
      pacer_(pacer),
      send_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      history_(clock),
      ssrc_(RandomU32()),
      sequence_number_(static_cast<uint16_t>(RandomU32() & 0x7FFF)),
      start_timestamp_(RandomU32()),
      last_rate_ms_(clock->TimeInMilliseconds()) {
  // Created in the body, not the initialiser list, because it receives `this`: by now the lock and
  // all counters exist.
  video_.reset(new RTPSenderVideo(id, this));
}

// Defined here, where RTPSenderVideo is a complete type. The header only forward-declares it, and
// the unique_ptr could not delete it there.
RTPSender::~RTPSender() = default;

void RTPSender::SetSSRC(uint32_t ssrc) {
  CriticalSectionScoped cs(send_lock_.get());
  ssrc_ = ssrc;
}
uint32_t RTPSender::SSRC() const {
  CriticalSectionScoped cs(send_lock_.get());
  return ssrc_;
}
void RTPSender::SetSequenceNumber(uint16_t seq) {
  CriticalSectionScoped cs(send_lock_.get());
  sequence_number_ = seq;
}
uint16_t RTPSender::SequenceNumber() const {
  CriticalSectionScoped cs(send_lock_.get());
  return sequence_number_;
}
// Affects only packets built afterwards with a provided timestamp; `timestamp_` keeps its value
// until then.
void RTPSender::SetStartTimestamp(uint32_t timestamp) {
  CriticalSectionScoped cs(send_lock_.get());
  start_timestamp_ = timestamp;
}
uint32_t RTPSender::StartTimestamp() const {
  CriticalSectionScoped cs(send_lock_.get());
  return start_timestamp_;
}
uint32_t RTPSender::Timestamp() const {
  CriticalSectionScoped cs(send_lock_.get());
  return timestamp_;
}
void RTPSender::SetCSRCs(const uint32_t* csrcs, uint8_t count) {
  CriticalSectionScoped cs(send_lock_.get());
  // Entries beyond the RTP limit are dropped without an error. The clamp also keeps the loop
  // inside `csrcs_`.
  num_csrcs_ = count > uint8_t{kRtpMaxCsrcs} ? uint8_t{kRtpMaxCsrcs} : count;
  for (uint8_t i = 0; i < num_csrcs_; ++i) csrcs_[i] = csrcs[i];
}
void RTPSender::SetSendingMediaStatus(bool sending) {
  CriticalSectionScoped cs(send_lock_.get());
  sending_media_ = sending;
}
bool RTPSender::SendingMedia() const {
  CriticalSectionScoped cs(send_lock_.get());
  return sending_media_;
}

// A length outside 100..kIpPacketSize returns -1 and leaves both old values in place.
int32_t RTPSender::SetMaxPayloadLength(uint16_t length, uint16_t packet_overhead) {
  if (length < 100 || length > kIpPacketSize) return -1;
  CriticalSectionScoped cs(send_lock_.get());
  max_payload_length_ = length;
  packet_overhead_ = packet_overhead;
  return 0;
}
uint16_t RTPSender::MaxPayloadLength() const {
  CriticalSectionScoped cs(send_lock_.get());
  return max_payload_length_;
}
uint16_t RTPSender::PacketOverHead() const {
  CriticalSectionScoped cs(send_lock_.get());
  return packet_overhead_;
}

// Grows with the CSRC count and the registered extensions: two CSRCs add 8 bytes to the fixed
// header. Changing either one changes the room that MaxDataPayloadLength reports, so a payload
// size computed earlier no longer holds.
uint16_t RTPSender::RTPHeaderLength() const {
  CriticalSectionScoped cs(send_lock_.get());
  return static_cast<uint16_t>(kRtpHeaderSize + 4 * num_csrcs_ + extensions_.TotalLengthInBytes());
}

uint16_t RTPSender::MaxDataPayloadLength() const {
  // Both values are fetched before the lock is taken: RTPHeaderLength locks for itself, and asking
  // the video sender under the send lock would add another place where the two locks nest.
  const uint16_t header = RTPHeaderLength();
  const uint16_t overhead = video_->FECPacketOverhead();
  CriticalSectionScoped cs(send_lock_.get());
  return static_cast<uint16_t>(max_payload_length_ - header - overhead);
}

int32_t RTPSender::RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
  CriticalSectionScoped cs(send_lock_.get());
  return extensions_.Register(type, id);
}
int32_t RTPSender::DeregisterRtpHeaderExtension(RTPExtensionType type) {
  CriticalSectionScoped cs(send_lock_.get());
  return extensions_.Deregister(type);
}

// Sets the value that later headers carry in their frame-property extension. Returns 0 only when
// this size could be encoded. A -1 does not always mean that nothing changed: with an earlier size
// to fall back on, the per-packet bits are still refreshed.
int32_t RTPSender::SetVideoFrameProperty(int width, int height, bool is_key, bool first_packet,
                                         int flag_value) {
  // The flag has two bits, 13 and 14. A value of 4 would shift to 0x8000, which is the key-frame
  // bit.
  if (flag_value < 0 || flag_value > 3) return -1;
  uint32_t value = 0;
  const bool ok = EncodeVideoFramePropertyExt(&value, width, height, is_key, first_packet,
                                              static_cast<uint32_t>(flag_value));
  CriticalSectionScoped cs(send_lock_.get());
  // The extension element carries three bytes, so a value above 24 bits could not be written
  // whole.
  if (ok && value <= 0xFFFFFF) {
    video_frame_property_ = value;
    return 0;
  }
  // No aspect-ratio code for this size: keep the size fields last sent, but
  // the packet's own valid, first-packet and key-frame bits must be right.
  // Before any size was sent there is none to keep: the value stays unset
  // (a receiver would read zero size terms and divide by them).
  if ((video_frame_property_ & kSizeBits) == 0) return -1;
  // Rebuilt from the size bits alone, so first-packet, key-frame and flag bits of the previous
  // packet cannot linger. A flag of 2 adds 0x4000.
  video_frame_property_ = (video_frame_property_ & kSizeBits) | kFramePropertyValid |
                          (first_packet ? uint32_t{kFramePropertyFirstPacket} : 0u) |
                          (is_key ? uint32_t{kFramePropertyKeyFrame} : 0u) |
                          static_cast<uint32_t>(flag_value) << 13;
  return -1;
}

uint32_t RTPSender::VideoFrameProperty() const {
  CriticalSectionScoped cs(send_lock_.get());
  return video_frame_property_;
}

// Writes the whole extension block at `data` and returns its length. The caller must set the X bit
// in the real first byte when the result is above 0, as BuildRTPheader does, or a receiver would
// take the block for payload.
uint16_t RTPSender::BuildRTPHeaderExtension(uint8_t* data) const {
  CriticalSectionScoped cs(send_lock_.get());
  RtpExtensionValues values;
  values.video_frame_property = video_frame_property_;
  // 6.18 fixed point seconds, 24 bits.
  values.absolute_send_time =
      static_cast<uint32_t>(((clock_->TimeInMilliseconds() << 18) / 1000) & 0xFFFFFF);
  // `data` is the block position inside a packet whose first byte gets the X bit.
  uint8_t dummy = 0;
  // The limit of 60 bytes is the 4-byte block header plus 14 elements of 4 bytes, one for each
  // usable one-byte id.
  return static_cast<uint16_t>(
      ModuleRTPUtility::WriteExtensionBlock(&dummy, data, 4 + 4 * 14, extensions_, values));
}

// Writes just the one element, without the block header. Returns 0 and leaves `data` untouched
// when the extension is not registered.
uint8_t RTPSender::BuildVideoFramePropertyExtension(uint8_t* data) const {
  CriticalSectionScoped cs(send_lock_.get());
  uint8_t id;
  if (!extensions_.GetId(kRtpExtensionVideoFrameProperty, &id)) return 0;
  // In a one-byte element header the low four bits hold the data length minus one, so 2 stands for
  // three bytes. With id 3 the byte is 0x32.
  data[0] = static_cast<uint8_t>(id << 4 | 2);
  WriteBE24(data + 1, video_frame_property_);
  return 4;
}

// `buffer` needs room for the fixed header, the CSRCs and the extension block. The fields are
// copied under one lock and written after it is released, so a packet never mixes old and new
// header state.
int32_t RTPSender::BuildRTPheader(uint8_t* buffer, int8_t payload_type, bool marker_bit,
                                  uint32_t capture_timestamp, bool timestamp_provided,
                                  bool increment_sequence_number) {
  uint16_t seq;
  uint32_t ssrc, ts;
  uint32_t csrcs[kRtpMaxCsrcs];
  uint8_t num_csrcs;
  {
    CriticalSectionScoped cs(send_lock_.get());
    // Unsigned addition, so the RTP timestamp wraps modulo 2^32. Without a provided timestamp the
    // last one is reused, as for further packets of the same frame.
    if (timestamp_provided) timestamp_ = start_timestamp_ + capture_timestamp;
    ts = timestamp_;
    seq = sequence_number_;
    // Read and advanced under the same lock, so two threads building packets cannot draw the same
    // number.
    if (increment_sequence_number) ++sequence_number_;
    ssrc = ssrc_;
    num_csrcs = num_csrcs_;
    std::memcpy(csrcs, csrcs_, sizeof(csrcs));
  }
  size_t len = ModuleRTPUtility::WriteRtpFixedHeader(
      buffer, kRtpHeaderSize + 4 * kRtpMaxCsrcs, marker_bit, static_cast<uint8_t>(payload_type),
      seq, ts, ssrc, csrcs, num_csrcs);
  if (len == 0) return -1;
  const uint16_t ext = BuildRTPHeaderExtension(buffer + len);
  if (ext > 0) buffer[0] |= 0x10;
  return static_cast<int32_t>(len + ext);
}

void RTPSender::SetStorePacketsStatus(bool enable, uint16_t number_to_store) {
  history_.SetStorePacketsStatus(enable, number_to_store);
}
bool RTPSender::StorePackets() const { return history_.StorePackets(); }

void RTPSender::TraceSent(const uint8_t* packet, int length, int64_t capture_time_ms,
                          StorageType storage) const {
  // Leaves early so that the header is not parsed for every packet when this trace level is off.
  if (!(Trace::level_filter() & kTraceForParse)) return;
  RtpHeaderExtensionMap map;
  {
    CriticalSectionScoped cs(send_lock_.get());
    // A copy of the map lets the parser run without the send lock.
    map = extensions_;
  }
  RTPHeader h;
  if (!ModuleRTPUtility::RTPHeaderParser(packet, length).Parse(&h, &map)) return;
  const int key = (h.extension.videoFrameProperty >> 15) & 1;
  WEBRTC_TRACE(kTraceForParse, kTraceRtpRtcp, id_,
               "%s, timestamp:%u, seq:%u, keyFrame:%d, payload_length:%d, payloadType:%d, "
               "markerBit:%d, capture_time_ms:%lld, paced_sender_:%x, storage:%d, rtx_:%d",
               "SendToNetwork", h.timestamp, h.sequenceNumber, key, length - h.headerLength,
               h.payloadType, h.markerBit ? 1 : 0, static_cast<long long>(capture_time_ms),
               pacer_ != nullptr ? 1u : 0u, static_cast<int>(storage), 0);
}

// A return of 0 means sent or queued. Queued packets are counted later, in TimeToSendPacket, so
// each first transmission enters the statistics once.
int32_t RTPSender::SendToNetwork(uint8_t* buffer, int payload_length, int rtp_header_length,
                                 int64_t capture_time_ms, StorageType storage) {
  const int length = payload_length + rtp_header_length;
  if (length > kRtpMaxPacketSize || length < kRtpHeaderSize) return -1;
  // Storing must come before the pacer call: the pacer is given only the sequence number, and
  // TimeToSendPacket finds the bytes in the history. If storing fails, nothing is sent.
  if (history_.PutRTPPacket(buffer, static_cast<uint16_t>(length), capture_time_ms, storage) != 0) {
    return -1;
  }
  TraceSent(buffer, length, capture_time_ms, storage);
  if (pacer_ != nullptr &&
      !pacer_->SendPacket(PacedSender::kNormalPriority, SSRC(), ReadBE16(buffer + 2),
                          capture_time_ms, payload_length)) {
    return 0;  // queued; TimeToSendPacket sends it from the history
  }
  if (SendPacketToNetwork(buffer, length) < 0) return -1;
  UpdateSent(length, rtp_header_length, false);
  return 0;
}

// Returns false only when the transport fails. A packet that has left the history, or that does
// not parse, gives true because there is nothing left to send.
bool RTPSender::TimeToSendPacket(uint16_t sequence_number, int64_t capture_time_ms) {
  uint8_t buffer[kRtpMaxPacketSize];
  // Goes in as the buffer's capacity and comes back as the packet's size.
  uint16_t length = sizeof(buffer);
  int64_t stored_time_ms = 0;
  if (!history_.GetPacketAndSetSendTime(sequence_number, 0, false, buffer, &length,
                                        &stored_time_ms) ||
      length == 0) {
    return true;  // nothing to send for this number
  }
  RTPHeader h;
  if (!ModuleRTPUtility::RTPHeaderParser(buffer, length).Parse(&h)) return true;
  if (SendPacketToNetwork(buffer, length) < 0) return false;
  UpdateSent(length, h.headerLength, false);
  return true;
}

// Folds a missing transport and a result of 0 or less into -1, so callers need only test for a
// negative value.
int32_t RTPSender::SendPacketToNetwork(const uint8_t* packet, int length) {
  if (transport_ == nullptr) return -1;
  const int sent = transport_->SendPacket(id_, packet, length);
  return sent <= 0 ? -1 : sent;
}

void RTPSender::UpdateSent(int length, int header_length, bool is_resend) {
  CriticalSectionScoped cs(send_lock_.get());
  ++packets_sent_;
  total_bytes_sent_ += static_cast<uint64_t>(length);
  // A resend repeats payload already counted, so it adds to the total but not to the payload
  // octets. A first send of 1000 bytes with a 20-byte header adds 1000 and 980.
  if (!is_resend) payload_bytes_sent_ += static_cast<uint32_t>(length - header_length);
}

// Returns the bytes sent, -1 when the transport fails, or 0 when nothing was sent. With 0,
// `retired` tells the cases apart: true means the packet is gone or too old and will not come;
// false means it was asked for too soon, may not be resent, or did not fit in the budget.
int32_t RTPSender::ReSendPacket(uint16_t sequence_number, uint32_t min_resend_time_ms,
                                bool& retired) {
  retired = false;
  uint8_t buffer[kRtpMaxPacketSize];
  uint16_t length = sizeof(buffer);
  int64_t stored_time_ms = 0;
  if (!history_.GetPacketAndSetSendTime(sequence_number, min_resend_time_ms, true, buffer,
                                        &length, &stored_time_ms)) {
    WEBRTC_TRACE(kTraceError, kTraceRtpRtcp, id_, "%s not found seqnum#%u in packet_history_",
                 "ReSendPacket", sequence_number);
    retired = true;
    return 0;
  }
  // The history knows the packet but withholds it, so it is not retired and a later request may
  // still succeed.
  if (length == 0) {
    WEBRTC_TRACE(kTraceWarning, kTraceRtpRtcp, id_,
                 "%s not resend packet length == 0 || type == kDontRetransmit", "ReSendPacket");
    return 0;
  }
  const int64_t now_ms = clock_->TimeInMilliseconds();
  {
    CriticalSectionScoped cs(send_lock_.get());
    // Only checks for room. The bytes are booked further down, just before sending, so a packet
    // found too old in between uses none of the budget.
    if (!ResendBudgetAllows(now_ms, length)) {
      ++nack_requests_dropped_;
      return 0;
    }
  }
  history_.UpdateResendTime(sequence_number);
  {
    CriticalSectionScoped cs(send_lock_.get());
    ++packets_sent_;
    total_bytes_sent_ += length;
  }
  uint16_t newest_seq = 0;
  int64_t newest_capture_ms = 0;
  // The age test needs a packet the pacer has already sent; without one, the history alone
  // decides. With newest 1601, number 1001 is 600 behind and still goes out, while 1000 is 601
  // behind and is retired. Capture times more than 3000 ms apart retire it as well.
  if (pacer_ != nullptr && pacer_->GetLastestSendOutPacket(newest_seq, newest_capture_ms) == 0) {
    const int64_t elapsed_time_ms = newest_capture_ms - stored_time_ms;
    const int elapsed_sequence = SequenceNumberDistance(newest_seq, sequence_number);
    if (elapsed_time_ms > 3000 || elapsed_sequence > 600) {
      WEBRTC_TRACE(kTraceWarning, kTraceRtpRtcp, id_,
                   "%s not resend packet elapsed_time_ms:%d, elapsed_sequence:%d", "ReSendPacket",
                   static_cast<int>(elapsed_time_ms), elapsed_sequence);
      retired = true;
      return 0;
    }
  }
  WEBRTC_TRACE(kTraceInfo, kTraceRtpRtcp, id_, "resending timestamp %u seq %u size %d",
               ReadBE32(buffer + 4), sequence_number, length);
  TraceSent(buffer, length, stored_time_ms, kAllowRetransmission);
  {
    CriticalSectionScoped cs(send_lock_.get());
    // Uses the same `now_ms` as the budget check, which keeps the queue in time order; the expiry
    // loop looks only at its front.
    resends_last_second_.emplace_back(now_ms, length);
    resend_bytes_last_second_ += length;
  }
  return SendPacketToNetwork(buffer, length) < 0 ? -1 : length;
}

// The queue and its byte sum must change together. With a target of 40,000 bit/s and 1000-byte
// packets, the fifth resend reaches 5000 * 8 = 40,000 and fits; the sixth would make 48,000 and is
// refused.
bool RTPSender::ResendBudgetAllows(int64_t now_ms, int bytes) {
  // An entry expires when it is exactly 1000 ms old. This runs before the test for no limit, so
  // the queue stays short without a target, and a target set later counts the resends of the past
  // second.
  while (!resends_last_second_.empty() && resends_last_second_.front().first <= now_ms - 1000) {
    resend_bytes_last_second_ -= resends_last_second_.front().second;
    resends_last_second_.pop_front();
  }
  if (target_send_bitrate_bps_ == 0) return true;
  return (resend_bytes_last_second_ + bytes) * 8 <= static_cast<int64_t>(target_send_bitrate_bps_);
}

void RTPSender::SetTargetSendBitrate(uint32_t bitrate_bps) {
  CriticalSectionScoped cs(send_lock_.get());
  target_send_bitrate_bps_ = bitrate_bps;
}

uint32_t RTPSender::NackRequestsDropped() const {
  CriticalSectionScoped cs(send_lock_.get());
  return nack_requests_dropped_;
}

uint16_t RTPSender::OnReceivedNACK(const std::list<uint16_t>& sequence_numbers,
                                   uint16_t avg_rtt_ms, bool* any_retired) {
  WEBRTC_TRACE(kTraceStream, kTraceRtpRtcp, id_, "%s: recv nack list size %d, avg_rtt %u",
               "OnReceivedNACK", static_cast<int>(sequence_numbers.size()), avg_rtt_ms);
  if (any_retired != nullptr) *any_retired = false;
  uint16_t last_retired = 0;
  int64_t bytes_resent = 0;
  for (uint16_t seq : sequence_numbers) {
    bool retired = false;
    // The spacing is the average round trip plus 5 ms, so a repeated request is not answered while
    // the first resend may still be on its way. At 100 ms, a repeat after 60 ms brings nothing and
    // one after 110 ms is served.
    const int32_t bytes = ReSendPacket(seq, avg_rtt_ms + 5u, retired);
    if (retired) {
      // Overwritten each time, so the last retired number in list order wins, not the highest.
      last_retired = seq;
      if (any_retired != nullptr) *any_retired = true;
      WEBRTC_TRACE(kTraceError, kTraceRtpRtcp, id_, "get retired seqnum:%d, avg_rtt:%d, bytes_sent:%d",
                   seq, avg_rtt_ms, bytes);
    }
    if (bytes > 0) bytes_resent += bytes;
  }
  if (bytes_resent > 0) {
    CriticalSectionScoped cs(send_lock_.get());
    const int64_t now = clock_->TimeInMilliseconds();
    if (now == 0) {
      nack_byte_count_[0] += static_cast<uint32_t>(bytes_resent);
    } else {
      for (int i = kNackWindowSize - 1; i > 0; --i) {
        nack_byte_count_[i] = nack_byte_count_[i - 1];
        nack_byte_count_times_[i] = nack_byte_count_times_[i - 1];
      }
      nack_byte_count_[0] = static_cast<uint32_t>(bytes_resent);
      nack_byte_count_times_[0] = now;
    }
    // Feeds NackOverheadRate through ProcessBitrate. Failed resends returned -1 and are not in the
    // sum.
    nack_bytes_total_ += static_cast<uint64_t>(bytes_resent);
  }
  return last_retired;
}

int32_t RTPSender::SetSendVideoWithStartCode(bool enable) {
  CriticalSectionScoped cs(send_lock_.get());
  return video_->EnableSendingH264StartCode(enable);
}

uint32_t RTPSender::Packets() const {
  CriticalSectionScoped cs(send_lock_.get());
  return packets_sent_;
}
uint32_t RTPSender::Bytes() const {
  CriticalSectionScoped cs(send_lock_.get());
  return payload_bytes_sent_;
}
// Like the other two rates, this is the figure from the latest ProcessBitrate call, and 0 before
// the first.
uint32_t RTPSender::NackOverheadRate() const {
  CriticalSectionScoped cs(send_lock_.get());
  return nack_bitrate_bps_;
}
uint32_t RTPSender::FecOverheadRate() const {
  CriticalSectionScoped cs(send_lock_.get());
  return fec_bitrate_bps_;
}

void RTPSender::UpdateFecSent(int length) {
  CriticalSectionScoped cs(send_lock_.get());
  fec_bytes_total_ += static_cast<uint64_t>(length);
}

uint32_t RTPSender::BitrateSent() const {
  CriticalSectionScoped cs(send_lock_.get());
  return bitrate_sent_bps_;
}

// Turns the bytes added since the previous call into bit/s, so the caller's interval sets the
// averaging window. The factor 8000 is 8 bits times 1000 ms: 125,000 bytes in 1000 ms give
// 1,000,000 bit/s.
void RTPSender::ProcessBitrate() {
  CriticalSectionScoped cs(send_lock_.get());
  const int64_t now = clock_->TimeInMilliseconds();
  const int64_t elapsed = now - last_rate_ms_;
  // Avoids a division by zero when called twice in the same millisecond. The marks stay as they
  // are, so those bytes count in the next interval.
  if (elapsed <= 0) return;
  bitrate_sent_bps_ = static_cast<uint32_t>((total_bytes_sent_ - bytes_at_last_rate_) * 8000 / elapsed);
  nack_bitrate_bps_ =
      static_cast<uint32_t>((nack_bytes_total_ - nack_bytes_at_last_rate_) * 8000 / elapsed);
  fec_bitrate_bps_ = static_cast<uint32_t>((fec_bytes_total_ - fec_bytes_at_last_rate_) * 8000 / elapsed);
  // All marks move together with `last_rate_ms_`; one left behind would count its bytes again next
  // time.
  bytes_at_last_rate_ = total_bytes_sent_;
  fec_bytes_at_last_rate_ = fec_bytes_total_;
  nack_bytes_at_last_rate_ = nack_bytes_total_;
  last_rate_ms_ = now;
}

}  // namespace webrtc
