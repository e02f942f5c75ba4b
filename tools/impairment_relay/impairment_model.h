// What the impairment relay does to each datagram, without sockets or clocks:
// loss (a percentage, in bursts of a given length), a fixed delay plus
// uniform jitter, and reordering (a share of datagrams held back one extra
// jitter span so that later ones overtake them). Time is passed in, so tests
// step it by hand. Bounded: at most `max_queue` datagrams wait; a datagram
// arriving at a full queue is dropped and counted. Deterministic for a seed.
// One thread at a time; settings may change between calls.
#ifndef TOOLS_IMPAIRMENT_RELAY_IMPAIRMENT_MODEL_H_
#define TOOLS_IMPAIRMENT_RELAY_IMPAIRMENT_MODEL_H_

#include <cstdint>
#include <queue>
#include <random>
#include <vector>

namespace impairment {

struct Settings {
  double loss_percent = 0;   // 0..100: chance that a loss burst starts at a datagram
  int burst_length = 1;      // datagrams lost per burst (1..100)
  int delay_ms = 0;          // 0..10,000
  int jitter_ms = 0;         // 0..1,000, uniform on top of the delay
  double reorder_percent = 0;  // 0..100
  size_t max_queue = 4096;
};

// Clamps every field into its range.
Settings Bounded(Settings s);

class ImpairmentModel {
 public:
  explicit ImpairmentModel(const Settings& settings, uint32_t seed = 1);

  void set_settings(const Settings& settings);
  const Settings& settings() const { return settings_; }

  // One datagram arriving at `now_ms`: false when it is dropped.
  bool Admit(int64_t now_ms, std::vector<uint8_t> datagram);
  // Datagrams due at `now_ms`, in due order (arrival order among equals).
  std::vector<std::vector<uint8_t>> Due(int64_t now_ms);
  // Earliest due time, or -1 when nothing waits.
  int64_t NextDue() const;

  uint64_t received() const { return received_; }
  uint64_t lost() const { return lost_; }
  uint64_t overflowed() const { return overflowed_; }
  size_t queued() const { return queue_.size(); }

 private:
  struct Item {
    int64_t due_ms;
    uint64_t order;
    std::vector<uint8_t> data;
    bool operator>(const Item& o) const { return due_ms != o.due_ms ? due_ms > o.due_ms : order > o.order; }
  };

  Settings settings_;
  std::mt19937 rng_;
  int burst_left_ = 0;
  uint64_t order_ = 0;
  uint64_t received_ = 0;
  uint64_t lost_ = 0;
  uint64_t overflowed_ = 0;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue_;
};

}  // namespace impairment

#endif  // TOOLS_IMPAIRMENT_RELAY_IMPAIRMENT_MODEL_H_
