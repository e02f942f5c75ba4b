// Copies of sent RTP packets for resends: the newest `number_to_store`
// sequence numbers (counted across the 16-bit wrap) in a ring of that size.
// Guarded by its own lock; any thread. `clock` must outlive it.
#ifndef WEBRTC_MODULES_RTP_RTCP_RTP_PACKET_HISTORY_H_
#define WEBRTC_MODULES_RTP_RTCP_RTP_PACKET_HISTORY_H_

#include <memory>
#include <vector>

#include "webrtc/modules/rtp_rtcp/rtp_rtcp_defines.h"
#include "webrtc/system_wrappers/clock.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"

namespace webrtc {

class RTPPacketHistory {
 public:
  explicit RTPPacketHistory(Clock* clock);
  ~RTPPacketHistory();

  void SetStorePacketsStatus(bool enable, uint16_t number_to_store);
  bool StorePackets() const;

  // Stores a copy unless `type` is kDontStore. -1 when the packet is too big.
  int32_t PutRTPPacket(const uint8_t* packet, uint16_t length, int64_t capture_time_ms,
                       StorageType type);

  // False when `sequence_number` is not stored. True otherwise; `*length`
  // is then 0 when the packet may not be resent (kDontRetransmit, or resent
  // less than `min_resend_time_ms` ago). Copies into `buffer` (capacity in
  // `*length` on entry). `*time_ms` is the capture time, or the store time.
  bool GetPacketAndSetSendTime(uint16_t sequence_number, uint32_t min_resend_time_ms,
                               bool retransmit, uint8_t* buffer, uint16_t* length,
                               int64_t* time_ms);
  void UpdateResendTime(uint16_t sequence_number);

 private:
  struct Entry {
    bool used = false;
    int64_t unwrapped = 0;  // sequence number counted across wraps
    std::vector<uint8_t> data;
    int64_t capture_time_ms = 0;
    int64_t store_time_ms = 0;
    int64_t resend_time_ms = -1;
    StorageType type = kDontStore;
  };
  Entry* Find(uint16_t sequence_number);
  // `sequence_number` counted across wraps, taken as the one nearest the
  // number stored last.
  int64_t Unwrap(uint16_t sequence_number) const;
  Entry& Slot(int64_t unwrapped);

  Clock* const clock_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  bool store_ = false;
  std::vector<Entry> ring_;
  bool have_newest_ = false;
  int64_t newest_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_RTP_PACKET_HISTORY_H_
