/*
 * Stores each sent packet in a ring slot chosen by its sequence number counted across wraps, so a
 * 16-bit number from a resend request leads back to one slot. A stored packet becomes the
 * reference for later unwrapping, and a lookup counts only if the slot still holds exactly the
 * number asked for. Fetching a packet does not mark it as resent: the resend interval runs from
 * the last UpdateResendTime call.
 */
#include "webrtc/modules/rtp_rtcp/rtp_packet_history.h"

#include <cstring>

#include "webrtc/modules/rtp_rtcp/wire/byte_io.h"
#include "webrtc/modules/rtp_rtcp/wire/rtp_header.h"

namespace webrtc {

RTPPacketHistory::RTPPacketHistory(Clock* clock)
    : clock_(clock), lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

RTPPacketHistory::~RTPPacketHistory() = default;

void RTPPacketHistory::SetStorePacketsStatus(bool enable, uint16_t number_to_store) {
  CriticalSectionScoped cs(lock_.get());
  store_ = enable && number_to_store > 0;
  // Changing the setting drops all stored packets and restarts the numbering, so the next packet
  // is taken at its plain 16-bit value.
  ring_.clear();
  have_newest_ = false;
  newest_ = 0;
  if (store_) ring_.resize(number_to_store);
}

bool RTPPacketHistory::StorePackets() const {
  CriticalSectionScoped cs(lock_.get());
  return store_;
}

int32_t RTPPacketHistory::PutRTPPacket(const uint8_t* packet, uint16_t length,
                                       int64_t capture_time_ms, StorageType type) {
  if (type == kDontStore) return 0;
  // A packet shorter than the fixed header is refused too, so the sequence number at bytes 2 and 3
  // can be read.
  if (length < kRtpHeaderSize || length > kRtpMaxPacketSize) return -1;
  CriticalSectionScoped cs(lock_.get());
  if (!store_) return 0;
  const int64_t unwrapped = Unwrap(ReadBE16(packet + 2));
  newest_ = unwrapped;  // packets are stored in sending order
  have_newest_ = true;
  Entry& e = Slot(unwrapped);
  e.used = true;
  e.unwrapped = unwrapped;
  e.data.assign(packet, packet + length);
  e.capture_time_ms = capture_time_ms;
  e.store_time_ms = clock_->TimeInMilliseconds();
  e.resend_time_ms = -1;
  e.type = type;
  return 0;
}

int64_t RTPPacketHistory::Unwrap(uint16_t sequence_number) const {
  if (!have_newest_) return sequence_number;
  // With newest_ at 65535, number 1 becomes 65537, and 65534 stays 65534.
  return newest_ + SequenceNumberDistance(sequence_number, static_cast<uint16_t>(newest_));
}

RTPPacketHistory::Entry& RTPPacketHistory::Slot(int64_t unwrapped) {
  // Unwrapped numbers may go below 0 right after the first packet.
  const int64_t size = static_cast<int64_t>(ring_.size());
  // In a ring of 8, -1 % 8 is -1; adding 8 gives slot 7.
  return ring_[static_cast<size_t>(((unwrapped % size) + size) % size)];
}

RTPPacketHistory::Entry* RTPPacketHistory::Find(uint16_t sequence_number) {
  if (!store_ || !have_newest_) return nullptr;
  const int64_t unwrapped = Unwrap(sequence_number);
  Entry& e = Slot(unwrapped);
  // In a ring of 8, numbers 3 and 11 share slot 3, so the full number decides.
  return e.used && e.unwrapped == unwrapped ? &e : nullptr;
}

bool RTPPacketHistory::GetPacketAndSetSendTime(uint16_t sequence_number,
                                               uint32_t min_resend_time_ms, bool retransmit,
                                               uint8_t* buffer, uint16_t* length,
                                               int64_t* time_ms) {
  CriticalSectionScoped cs(lock_.get());
  const uint16_t capacity = *length;
  *length = 0;
  Entry* e = Find(sequence_number);
  if (e == nullptr) return false;
  *time_ms = e->capture_time_ms > 0 ? e->capture_time_ms : e->store_time_ms;
  const int64_t now = clock_->TimeInMilliseconds();
  if (retransmit && e->type == kDontRetransmit) return true;
  if (retransmit && e->resend_time_ms >= 0 && now - e->resend_time_ms < min_resend_time_ms) {
    return true;
  }
  // A packet larger than the buffer also gives true with length 0.
  if (e->data.size() > capacity) return true;
  std::memcpy(buffer, e->data.data(), e->data.size());
  *length = static_cast<uint16_t>(e->data.size());
  return true;
}

void RTPPacketHistory::UpdateResendTime(uint16_t sequence_number) {
  CriticalSectionScoped cs(lock_.get());
  if (Entry* e = Find(sequence_number)) e->resend_time_ms = clock_->TimeInMilliseconds();
}

}  // namespace webrtc
