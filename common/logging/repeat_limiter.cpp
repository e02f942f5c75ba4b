/*
 * Counts lines per place and window, and hands out the counts of those left out as summaries.
 * admit first ends the floods whose window is over, then finds or makes the line's slot and counts
 * the line; the first line left out puts the place's key on flooding_, from which the collecting
 * methods work. The timer's thread loops through collectDue, the write callback and nextDueMs,
 * then sleeps. It needs a wake after admit reports a started flood, or it sleeps on with its old
 * deadline.
 */
#include "common/logging/repeat_limiter.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <string>

namespace VKX {

namespace {

// A power of two, because probes wrap with size - 1 as a mask; rebuild only doubles from here,
// which keeps it one.
constexpr size_t kMinimumSlots = 64;
// A place whose window has ended (or was summarised) starts a new one with
// its next line.
constexpr int64_t kNoWindow = INT64_MIN / 2;

}  // namespace

RepeatLimiter::RepeatLimiter() : places_(kMinimumSlots) {}

std::string RepeatLimiter::summaryText(const Summary& summary) {
  return summary.text + " ... repeated " + std::to_string(summary.left_out) + " times";
}

// Hashes the addresses of the strings, as Key compares them: equal text at two addresses makes two
// places.
size_t RepeatLimiter::hashOf(const Key& key) {
  uint64_t h = reinterpret_cast<uintptr_t>(key.file) * 0x9e3779b97f4a7c15ULL;
  h ^= reinterpret_cast<uintptr_t>(key.function) * 0xc2b2ae3d27d4eb4fULL;
  h ^= reinterpret_cast<uintptr_t>(key.category) * 0x165667b19e3779f9ULL;
  h ^= (static_cast<uint64_t>(static_cast<uint32_t>(key.line)) << 8 | static_cast<uint8_t>(key.type)) *
       0xd6e8feb86659fd93ULL;
  // The mask takes low bits, so the high bits, where the products mix best, are folded down.
  return static_cast<size_t>(h ^ (h >> 29) ^ (h >> 43));
}

RepeatLimiter::Place& RepeatLimiter::placeOf(const Key& key, int64_t now_ms) {
  for (;;) {
    const size_t mask = places_.size() - 1;
    for (size_t i = hashOf(key) & mask;; i = (i + 1) & mask) {
      Place& p = places_[i];
      if (p.used && p.key == key) return p;
      if (p.used) continue;
      // A free slot: the place is new. The table stays at most 3/4 full.
      if ((used_ + 1) * 4 > places_.size() * 3) break;
      p.used = true;
      p.key = key;
      // Adding kWindowMs to this still gives a time long past, so admit opens a window with the
      // place's first line.
      p.window_start_ms = kNoWindow;
      ++used_;
      return p;
    }
    // With 64 slots the 48th place still fits (192 is not above 192), the 49th (196) leads here.
    // Size and mask may change, so the probe starts over.
    rebuild(now_ms);
  }
}

// Re-inserts the places worth keeping into a new table, since clearing single slots would cut the
// probe chains that run through them. With 40 such places 82 slots are asked for and 128 made.
// References to slots do not survive this.
void RepeatLimiter::rebuild(int64_t now_ms) {
  std::vector<Place> old;
  old.swap(places_);
  size_t live = 0;
  for (const Place& p : old) {
    // A place that owes a summary must stay: floodingPlace would probe forever for a missing key.
    // The test in the second loop has to drop exactly what is not counted here.
    if (p.used && (p.left_out > 0 || p.window_start_ms + kWindowMs > now_ms)) ++live;
  }
  size_t slots = kMinimumSlots;
  while (slots < 2 * live + 2) slots *= 2;  // at most half full after the rebuild
  places_.resize(slots);
  used_ = 0;
  const size_t mask = slots - 1;
  for (Place& p : old) {
    if (!p.used || (p.left_out == 0 && p.window_start_ms + kWindowMs <= now_ms)) continue;
    size_t i = hashOf(p.key) & mask;
    while (places_[i].used) i = (i + 1) & mask;
    places_[i] = std::move(p);
    ++used_;
  }
}

RepeatLimiter::Place& RepeatLimiter::floodingPlace(const Key& key) {
  const size_t mask = places_.size() - 1;
  size_t i = hashOf(key) & mask;
  while (!(places_[i].used && places_[i].key == key)) i = (i + 1) & mask;
  return places_[i];
}

// Leaves flooding_ alone; the caller takes the key off it. With a null due the count is reset all
// the same and its summary is lost.
void RepeatLimiter::endFlood(Place* place, std::vector<Summary>* due) {
  MessageLogContext context;
  // These are the caller's pointers, not copies, so the strings must outlive the place and its
  // summary.
  context.file = place->key.file;
  context.line = place->key.line;
  context.function = place->key.function;
  context.category = place->key.category;
  if (due != nullptr) {
    due->push_back({place->key.type, context, place->last_text ? *place->last_text : std::string(), place->left_out});
  }
  place->left_out = 0;
  place->count = 0;
  place->window_start_ms = kNoWindow;
}

void RepeatLimiter::collectDueLocked(int64_t now_ms, std::vector<Summary>* due) {
  if (now_ms < earliestFloodEnd_) return;
  earliestFloodEnd_ = INT64_MAX;
  for (size_t i = 0; i < flooding_.size();) {
    Place& p = floodingPlace(flooding_[i]);
    const int64_t end = p.window_start_ms + kWindowMs;
    if (end <= now_ms) {
      endFlood(&p, due);
      // The last key moves into the gap and i stays, so that key is looked at next.
      flooding_[i] = flooding_.back();
      flooding_.pop_back();
    } else {
      earliestFloodEnd_ = std::min(earliestFloodEnd_, end);
      ++i;
    }
  }
}

bool RepeatLimiter::admit(int type, const MessageLogContext& context, const char* text, size_t size,
                          int64_t now_ms, std::vector<Summary>* due, bool* floodStarted) {
  if (floodStarted != nullptr) *floodStarted = false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Floods whose second has ended are summarised first, whichever place
  // this line comes from.
  collectDueLocked(now_ms, due);
  Place& p = placeOf(Key{context.file, context.function, context.category, context.line, type}, now_ms);
  // An ended window owes nothing at this point, because collectDueLocked has just summarised it
  // with the same now_ms.
  if (p.window_start_ms + kWindowMs <= now_ms) {
    p.window_start_ms = now_ms;
    p.count = 0;
  }
  if (++p.count > kLinesPerSecond) {
    // True once per window, so a key is listed once. Of 1,000 lines at one time the 50th is kept
    // as text, the 51st starts the flood and left_out ends at 950.
    if (p.left_out++ == 0) {
      flooding_.push_back(p.key);
      earliestFloodEnd_ = std::min(earliestFloodEnd_, p.window_start_ms + kWindowMs);
      if (floodStarted != nullptr) *floodStarted = true;
    }
    return false;
  }
  // Only the window's last written line can be summarised: the earlier
  // ones need not be kept.
  if (p.count == kLinesPerSecond) {
    if (!p.last_text) p.last_text.reset(new std::string);
    p.last_text->assign(text, size);
  }
  return true;
}

bool RepeatLimiter::wouldAdmit(int type, const MessageLogContext& context, int64_t now_ms) {
  const Key key{context.file, context.function, context.category, context.line, type};
  std::lock_guard<std::mutex> lock(mutex_);
  // The table always has a free slot (at most 3/4 full), so the probe ends.
  const size_t mask = places_.size() - 1;
  for (size_t i = hashOf(key) & mask;; i = (i + 1) & mask) {
    const Place& p = places_[i];
    if (!p.used) return true;
    // admit counts before it compares, so a count of 49 still lets the 50th line through.
    if (p.key == key) return p.window_start_ms + kWindowMs <= now_ms || p.count < kLinesPerSecond;
  }
}

void RepeatLimiter::collectDue(int64_t now_ms, std::vector<Summary>* due) {
  std::lock_guard<std::mutex> lock(mutex_);
  collectDueLocked(now_ms, due);
}

void RepeatLimiter::collectAll(std::vector<Summary>* due) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Key& key : flooding_) endFlood(&floodingPlace(key), due);
  flooding_.clear();
  earliestFloodEnd_ = INT64_MAX;
  // Every place starts afresh.
  std::vector<Place>(kMinimumSlots).swap(places_);
  used_ = 0;
}

int64_t RepeatLimiter::nextDueMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return flooding_.empty() ? INT64_MAX : earliestFloodEnd_;
}

RepeatSummaryTimer::RepeatSummaryTimer(RepeatLimiter* limiter, Clock now, Write write)
    : limiter_(limiter), now_(now), write_(std::move(write)) {}

RepeatSummaryTimer::~RepeatSummaryTimer() { stop(); }

void RepeatSummaryTimer::wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shutDown_) return;
    // Counted under the lock, so a wake that arrives while run is collecting is not lost: run
    // compares with the value it saw before.
    ++wakes_;
    if (thread_ == nullptr) thread_ = new std::thread(&RepeatSummaryTimer::run, this, generation_);
  }
  wakeup_.notify_all();
}

void RepeatSummaryTimer::stop() {
  std::thread* thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    thread = thread_;
    thread_ = nullptr;
    ++generation_;  // the running thread, if any, ends
  }
  wakeup_.notify_all();
  // Joined without the lock, which run needs in order to end. The write callback must not call
  // stop(), as its thread would join itself.
  if (thread != nullptr) {
    thread->join();
    delete thread;
  }
}

void RepeatSummaryTimer::shutDown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before stop(), so that no wake can start another thread once this one is taken.
    shutDown_ = true;
  }
  stop();
}

void RepeatSummaryTimer::lockForFork() { mutex_.lock(); }

void RepeatSummaryTimer::unlockAfterFork(bool child) {
  if (child) {
    thread_ = nullptr;  // not copied into the child
    ++generation_;
  }
  mutex_.unlock();
}

void RepeatSummaryTimer::run(uint64_t generation) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (generation_ == generation) {
    const uint64_t seen = wakes_;
    // Released so that wake() need not wait for a slow write.
    lock.unlock();
    const int64_t now = now_();
    std::vector<RepeatLimiter::Summary> due;
    limiter_->collectDue(now, &due);
    if (!due.empty()) write_(due);
    const int64_t next = limiter_->nextDueMs();
    lock.lock();
    auto woken = [this, generation, seen] { return generation_ != generation || wakes_ != seen; };
    // No deadline here, since INT64_MAX milliseconds would overflow the clock. Otherwise now 400
    // and next 1100 sleep 700 ms, and a summary already due loops at once.
    if (next == INT64_MAX) {
      wakeup_.wait(lock, woken);
    } else if (next > now) {
      wakeup_.wait_for(lock, std::chrono::milliseconds(next - now), woken);
    }
  }
}

}  // namespace VKX
