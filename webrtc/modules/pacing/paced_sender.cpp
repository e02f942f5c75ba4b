/*
 * Holds packets in two queues and releases them against a byte budget that refills with elapsed
 * time. SendPacket either tells the caller to send at once or queues the packet; Process refills
 * the budget, then repeatedly asks NextList for a queue and has SendPacketFromList hand its front
 * packet to the callback. The queues, the budget and the newest-packet record share one lock.
 * Process takes it afresh for each packet and it is dropped around the callback, so other threads
 * can queue, pause or change the rate during a pass.
 */
#include "webrtc/modules/pacing/paced_sender.h"

#include <algorithm>

#include "webrtc/modules/rtp_rtcp/wire/rtp_header.h"
#include "webrtc/system_wrappers/sleep.h"

namespace webrtc {
namespace {
constexpr int kProcessIntervalMs = 5;
constexpr int kMaxIntervalMs = 30;  // budget added for one pass at most
// Counted in nanoseconds like previous_send_ticks_, hence the factor of 1000 on the microsecond
// clock.
constexpr int64_t kMinSpacingTicks = 50000;  // 50 microseconds
constexpr size_t kMaxPacketsPerProcess = 512;
}  // namespace

PacedSender::PacedSender(Clock* clock, Callback* callback, int target_bitrate_kbps, float pace_multiplier,
                         std::function<void(int)> sleep_ms)
    : clock_(clock),
      callback_(callback),
      sleep_ms_(sleep_ms ? std::move(sleep_ms) : std::function<void(int)>(SleepMs)),
      lock_(CriticalSectionWrapper::CreateCriticalSection()),
      target_bitrate_kbps_(target_bitrate_kbps),
      pace_multiplier_(pace_multiplier),
      last_process_ms_(clock->TimeInMilliseconds()) {}

PacedSender::~PacedSender() = default;

void PacedSender::SetStatus(bool enable) {
  CriticalSectionScoped cs(lock_.get());
  enabled_ = enable;
}

bool PacedSender::Enabled() const {
  CriticalSectionScoped cs(lock_.get());
  return enabled_;
}

void PacedSender::UpdateBitrate(int target_bitrate_kbps) {
  CriticalSectionScoped cs(lock_.get());
  target_bitrate_kbps_ = target_bitrate_kbps;
}

void PacedSender::set_max_queue_length_ms(int max_queue_length_ms) {
  CriticalSectionScoped cs(lock_.get());
  max_queue_length_ms_ = max_queue_length_ms;
}

void PacedSender::Pause() {
  CriticalSectionScoped cs(lock_.get());
  paused_ = true;
}

void PacedSender::Resume() {
  CriticalSectionScoped cs(lock_.get());
  paused_ = false;
}

bool PacedSender::SendPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number,
                             int64_t capture_time_ms, int bytes) {
  CriticalSectionScoped cs(lock_.get());
  if (!enabled_) return true;
  // Whatever is not kHighPriority, kLowPriority included, joins the normal queue. Stamping under
  // the lock keeps the front of each queue its oldest packet, which QueueInMsLocked relies on.
  Packet p{ssrc, sequence_number, capture_time_ms, bytes, clock_->TimeInMilliseconds()};
  (priority == kHighPriority ? high_priority_ : normal_priority_).push_back(p);
  return false;
}

int PacedSender::QueueInMs() const {
  CriticalSectionScoped cs(lock_.get());
  return QueueInMsLocked();
}

int PacedSender::QueueInMsLocked() const {
  int64_t oldest = -1;
  for (const auto* q : {&high_priority_, &normal_priority_}) {
    if (!q->empty() && (oldest < 0 || q->front().enqueue_ms < oldest)) oldest = q->front().enqueue_ms;
  }
  return oldest < 0 ? 0 : static_cast<int>(clock_->TimeInMilliseconds() - oldest);
}

int PacedSender::GetLastestSendOutPacket(uint16_t& sequence_number,
                                         int64_t& capture_time_ms) const {
  CriticalSectionScoped cs(lock_.get());
  // A capture time of 0 or less also counts as none; on -1 the output arguments are left
  // untouched.
  if (!has_newest_ || newest_capture_time_ms_ <= 0) return -1;
  sequence_number = newest_sequence_number_;
  capture_time_ms = newest_capture_time_ms_;
  return 0;
}

int32_t PacedSender::TimeUntilNextProcess() {
  CriticalSectionScoped cs(lock_.get());
  // Off: nothing is ever queued, so there is no work to be called for.
  if (!enabled_) return kNotDue;
  const int64_t elapsed = clock_->TimeInMilliseconds() - last_process_ms_;
  return elapsed >= kProcessIntervalMs ? 0 : static_cast<int32_t>(kProcessIntervalMs - elapsed);
}

int32_t PacedSender::Process() {
  {
    CriticalSectionScoped cs(lock_.get());
    const int64_t now = clock_->TimeInMilliseconds();
    // A late call earns at most 30 ms: at 1000 kbit/s and multiplier 1 that is 3750 bytes, even
    // after a gap of 200 ms.
    const int64_t elapsed = std::min<int64_t>(now - last_process_ms_, kMaxIntervalMs);
    // Moved on even while paused, so paused time earns no budget for a burst after Resume.
    last_process_ms_ = now;
    if (paused_) return 0;
    if (elapsed > 0) {
      // An overuse is paid back; an underuse is not carried over.
      const int64_t bytes =
          static_cast<int64_t>(static_cast<float>(target_bitrate_kbps_) * pace_multiplier_ * elapsed / 8);
      // Kilobits per second times milliseconds gives bits. At 1000 kbit/s and multiplier 1, 5 ms
      // adds 625 bytes: a budget of -1000 becomes -375 and still blocks, while a leftover 400 is
      // replaced by 625.
      budget_bytes_ = budget_bytes_ < 0 ? budget_bytes_ + bytes : bytes;
    }
  }
  for (size_t i = 0; i < kMaxPacketsPerProcess; ++i) {
    CriticalSectionScoped cs(lock_.get());
    std::deque<Packet>* list = NextList();
    if (list == nullptr) break;
    SendPacketFromList(list, list == &high_priority_);
  }
  return 0;
}

std::deque<PacedSender::Packet>* PacedSender::NextList() {
  if (paused_) return nullptr;
  // The packet size is not compared: a budget of 1 byte still releases a whole packet and then
  // goes negative.
  if (budget_bytes_ > 0) {
    if (!high_priority_.empty()) return &high_priority_;
    if (!normal_priority_.empty()) return &normal_priority_;
    return nullptr;
  }
  // Budget spent: only a queue older than the limit lets its oldest packet go.
  if (max_queue_length_ms_ < 0 || QueueInMsLocked() <= max_queue_length_ms_) return nullptr;
  if (high_priority_.empty()) return normal_priority_.empty() ? nullptr : &normal_priority_;
  if (normal_priority_.empty()) return &high_priority_;
  return normal_priority_.front().enqueue_ms < high_priority_.front().enqueue_ms ? &normal_priority_
                                                                                 : &high_priority_;
}

// Called with the lock held; releases it around the callback.
void PacedSender::SendPacketFromList(std::deque<Packet>* list, bool high_priority) {
  const int64_t now_ticks = clock_->TimeInMicroseconds() * 1000;
  if (now_ticks - previous_send_ticks_ < kMinSpacingTicks) sleep_ms_(2);
  // Copied because the queue may grow while the lock is free. The packet itself stays at the front
  // during the callback, so QueueInMs still counts it.
  const Packet p = list->front();
  previous_send_ticks_ = clock_->TimeInMicroseconds() * 1000;
  budget_bytes_ -= p.bytes;
  lock_->Leave();
  callback_->TimeToSendPacket(p.ssrc, p.sequence_number, p.capture_time_ms);
  lock_->Enter();
  if (!list->empty()) list->pop_front();
  if (high_priority) return;
  // Capture time and sequence number advance by separate tests; in RTP order 5 is newer than
  // 65530, across the wrap.
  if (p.capture_time_ms > newest_capture_time_ms_) newest_capture_time_ms_ = p.capture_time_ms;
  if (!has_newest_ || IsNewerSequenceNumber(p.sequence_number, newest_sequence_number_)) {
    newest_sequence_number_ = p.sequence_number;
    has_newest_ = true;
  }
}

}  // namespace webrtc
