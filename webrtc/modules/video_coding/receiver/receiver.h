// VCMReceiver: the coding module's receiver, a jitter buffer with its NACK
// mode. Pass-through for the retired-NACK notice and the RTT source. The
// module keeps a second one for dual decoding, passive between recoveries.
// Threads as the jitter buffer's. `clock` must outlive it.
#ifndef WEBRTC_MODULES_VIDEO_CODING_RECEIVER_RECEIVER_H_
#define WEBRTC_MODULES_VIDEO_CODING_RECEIVER_RECEIVER_H_

#include <utility>

#include "webrtc/modules/video_coding/receiver/jitter_buffer.h"

namespace webrtc {

enum VCMNackMode { kNack = 0, kNoNack = 1 };

class VCMReceiver {
 public:
  explicit VCMReceiver(Clock* clock) : jitter_buffer_(clock) {}

  int InsertPacket(VCMPacket packet) { return jitter_buffer_.InsertPacket(std::move(packet)); }
  // `dual`: the dual receiver while dual decoding is on (see
  // VCMJitterBuffer::FrameForDecoding).
  bool FrameForDecoding(uint32_t max_wait_ms, VCMEncodedFrame* frame, VCMReceiver* dual = nullptr) {
    return jitter_buffer_.FrameForDecoding(max_wait_ms, frame, dual != nullptr ? &dual->jitter_buffer_ : nullptr);
  }
  bool NextCompleteTimestamp(uint32_t max_wait_ms, uint32_t* timestamp) {
    return jitter_buffer_.NextCompleteTimestamp(max_wait_ms, timestamp);
  }
  void SetPassive(bool passive) { jitter_buffer_.SetPassive(passive); }
  bool Passive() const { return jitter_buffer_.Passive(); }
  void SetFallbackRttMs(int64_t rtt_ms) { jitter_buffer_.SetFallbackRttMs(rtt_ms); }
  void SetNackMode(VCMNackMode mode) { jitter_buffer_.SetNackMode(mode == kNack); }
  VCMNackMode NackMode() const { return jitter_buffer_.NackMode() ? kNack : kNoNack; }
  const uint16_t* NackList(uint16_t* size, bool* request_key_frame) {
    return jitter_buffer_.GetNackList(size, request_key_frame);
  }
  void OnReceiveNackPacketRetired(uint16_t seq) { jitter_buffer_.OnReceiveNackPacketRetired(seq); }
  void SetRtpRtcpModule(VCMRttSource* module) { jitter_buffer_.SetRtpRtcpModule(module); }
  bool SetNackSettings(size_t max_nack_list_size, int max_incomplete_time_ms) {
    if (!jitter_buffer_.SetMaxNackListSize(max_nack_list_size)) return false;
    jitter_buffer_.SetMaxIncompleteTimeMs(max_incomplete_time_ms);
    return true;
  }
  void SetWaitForFirstKeyFrame(bool wait) { jitter_buffer_.SetWaitForFirstKeyFrame(wait); }
  void ReceiveStatistics(uint32_t* bit_rate, uint32_t* frame_rate) {
    jitter_buffer_.IncomingRateStatistics(frame_rate, bit_rate);
  }
  void Start() { jitter_buffer_.Start(); }
  void Stop() { jitter_buffer_.Stop(); }
  void Flush() { jitter_buffer_.Flush(); }
  VCMJitterBuffer& jitter_buffer() { return jitter_buffer_; }
  const VCMJitterBuffer& jitter_buffer() const { return jitter_buffer_; }

 private:
  VCMJitterBuffer jitter_buffer_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_RECEIVER_RECEIVER_H_
