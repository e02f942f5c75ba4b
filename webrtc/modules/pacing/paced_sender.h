// Pacer of the RTP module. Pacing (transmission smoothing) is off unless
// SetStatus(true): until then SendPacket answers "send now", nothing is
// queued and the pacer asks the process thread for no calls (whoever switches
// it on wakes the process thread, ProcessThread::WakeUp). When on, packets
// wait in a high-priority and a normal queue and leave from Process()
// ("ProcessThread") through Callback::TimeToSendPacket, within a byte budget of the target rate times the pace multiplier per
// elapsed time (high priority first). When the budget is spent, the oldest
// packet still leaves once the queue holds more than the queue limit (ms; -1:
// no limit). While paused nothing leaves; packets keep queueing.
//
// It also remembers the newest packet that left a queue (sequence number in
// RTP order and capture time), which the resend rule reads; with pacing off
// those stay "none". All state is guarded by one lock; the callback is called
// without it. `callback` and `clock` must outlive the pacer.
#ifndef WEBRTC_MODULES_PACING_PACED_SENDER_H_
#define WEBRTC_MODULES_PACING_PACED_SENDER_H_

#include <deque>
#include <functional>
#include <memory>

#include "webrtc/modules/interface/module.h"
#include "webrtc/system_wrappers/clock.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"

namespace webrtc {

class PacedSender : public Module {
 public:
  enum Priority { kHighPriority = 0, kNormalPriority = 1, kLowPriority = 2 };

  class Callback {
   public:
    virtual bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number,
                                  int64_t capture_time_ms) = 0;

   protected:
    virtual ~Callback() = default;
  };

  static constexpr int kDefaultMaxQueueLengthMs = 2000;

  // `sleep_ms` replaces the real sleep of the burst spacing (tests).
  PacedSender(Clock* clock, Callback* callback, int target_bitrate_kbps, float pace_multiplier = 1.0f,
              std::function<void(int)> sleep_ms = nullptr);
  ~PacedSender() override;

  void SetStatus(bool enable);
  bool Enabled() const;
  void UpdateBitrate(int target_bitrate_kbps);
  void set_max_queue_length_ms(int max_queue_length_ms);
  void Pause();
  void Resume();

  // True: send now (pacing off). False: queued; TimeToSendPacket follows.
  bool SendPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number,
                  int64_t capture_time_ms, int bytes);
  int QueueInMs() const;
  // Newest packet that left a queue; -1 while none has.
  int GetLastestSendOutPacket(uint16_t& sequence_number, int64_t& capture_time_ms) const;

  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

 private:
  struct Packet {
    uint32_t ssrc;
    uint16_t sequence_number;
    int64_t capture_time_ms;
    int bytes;
    int64_t enqueue_ms;
  };
  void SendPacketFromList(std::deque<Packet>* list, bool high_priority);
  // The queue the next packet leaves from, or null (lock held).
  std::deque<Packet>* NextList();
  int QueueInMsLocked() const;

  Clock* const clock_;
  Callback* const callback_;
  const std::function<void(int)> sleep_ms_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  bool enabled_ = false;
  bool paused_ = false;
  int target_bitrate_kbps_;
  const float pace_multiplier_;
  int max_queue_length_ms_ = kDefaultMaxQueueLengthMs;
  int64_t budget_bytes_ = 0;  // negative after an overuse
  int64_t last_process_ms_;
  std::deque<Packet> high_priority_;
  std::deque<Packet> normal_priority_;
  bool has_newest_ = false;  // sequence number 0 is a real number
  uint16_t newest_sequence_number_ = 0;
  int64_t newest_capture_time_ms_ = 0;
  int64_t previous_send_ticks_ = 0;  // nanoseconds of the monotonic clock
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_PACING_PACED_SENDER_H_
