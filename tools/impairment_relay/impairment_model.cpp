/*
 * Decides the fate of each datagram on arrival: Admit loses it, refuses it for lack of room, or
 * queues it under a due time that Due later compares with the caller's clock. Settings pass
 * through Bounded on both ways in, so the arithmetic here can rely on their ranges.
 */
#include "tools/impairment_relay/impairment_model.h"

#include <algorithm>

namespace impairment {

Settings Bounded(Settings s) {
  s.loss_percent = std::clamp(s.loss_percent, 0.0, 100.0);
  s.burst_length = std::clamp(s.burst_length, 1, 100);
  s.delay_ms = std::clamp(s.delay_ms, 0, 10000);
  s.jitter_ms = std::clamp(s.jitter_ms, 0, 1000);
  s.reorder_percent = std::clamp(s.reorder_percent, 0.0, 100.0);
  s.max_queue = std::clamp<size_t>(s.max_queue, 1, 65536);
  return s;
}

ImpairmentModel::ImpairmentModel(const Settings& settings, uint32_t seed)
    : settings_(Bounded(settings)), rng_(seed) {}

// Waiting datagrams keep the due times they were given, and a burst under way keeps its remaining
// length.
void ImpairmentModel::set_settings(const Settings& settings) { settings_ = Bounded(settings); }

bool ImpairmentModel::Admit(int64_t now_ms, std::vector<uint8_t> datagram) {
  ++received_;
  std::uniform_real_distribution<double> percent(0.0, 100.0);
  // No draw is made inside a burst, so its length stays exact; the datagram that starts it is the
  // first one lost.
  if (burst_left_ == 0 && settings_.loss_percent > 0 && percent(rng_) < settings_.loss_percent) {
    burst_left_ = settings_.burst_length;
  }
  if (burst_left_ > 0) {
    --burst_left_;
    ++lost_;
    return false;
  }
  if (queue_.size() >= settings_.max_queue) {
    ++overflowed_;
    return false;
  }
  int64_t due = now_ms + settings_.delay_ms;
  if (settings_.jitter_ms > 0) {
    due += std::uniform_int_distribution<int>(0, settings_.jitter_ms)(rng_);
  }
  if (settings_.reorder_percent > 0 && percent(rng_) < settings_.reorder_percent) {
    // With delay 100 and jitter 20 this adds 21, giving 121 to 141 ms, past the 120 an ordinary
    // datagram can reach.
    due += std::max(1, settings_.jitter_ms) + 1;  // held back: the next datagrams overtake it
  }
  queue_.push(Item{due, order_++, std::move(datagram)});
  return true;
}

std::vector<std::vector<uint8_t>> ImpairmentModel::Due(int64_t now_ms) {
  std::vector<std::vector<uint8_t>> out;
  while (!queue_.empty() && queue_.top().due_ms <= now_ms) {
    // top() gives const access; moving only the bytes leaves the sort keys intact for pop().
    out.push_back(std::move(const_cast<Item&>(queue_.top()).data));
    queue_.pop();
  }
  return out;
}

int64_t ImpairmentModel::NextDue() const { return queue_.empty() ? -1 : queue_.top().due_ms; }

}  // namespace impairment
