#include "common/logging/repeat_limiter.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <string>

namespace VKX {

size_t RepeatLimiter::KeyHash::operator()(const Key& k) const {
  size_t h = std::hash<const void*>()(std::get<0>(k));
  auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<int>()(std::get<1>(k)));
  mix(std::hash<const void*>()(std::get<2>(k)));
  mix(std::hash<const void*>()(std::get<3>(k)));
  mix(std::hash<int>()(std::get<4>(k)));
  return h;
}

String RepeatLimiter::summaryText(const Summary& summary) {
  const std::string tail = " ... repeated " + std::to_string(summary.left_out) + " times";
  String out = summary.text;
  out.append(Latin1String(tail.c_str()));
  return out;
}

void RepeatLimiter::end(std::unordered_map<Key, Place, KeyHash>::iterator it, std::vector<Summary>* due) {
  const Place& p = it->second;
  if (p.left_out > 0) {
    if (due != nullptr) due->push_back({std::get<4>(it->first), p.context, p.last_text, p.left_out});
    flooding_.erase(std::find(flooding_.begin(), flooding_.end(), it->first));
  }
  places_.erase(it);
}

void RepeatLimiter::expire(int64_t now_ms, bool all, std::vector<Summary>* due) {
  while (!windows_.empty() && (all || windows_.front().first <= now_ms)) {
    const std::pair<int64_t, Key> window = windows_.front();
    windows_.pop_front();
    // A place whose summary was taken early has gone, or began a new window.
    auto it = places_.find(window.second);
    if (it != places_.end() && it->second.window_start_ms + kWindowMs == window.first) end(it, due);
  }
}

bool RepeatLimiter::admit(int type, const MessageLogContext& context, const String& text, int64_t now_ms,
                          std::vector<Summary>* due, bool* floodStarted) {
  if (floodStarted != nullptr) *floodStarted = false;
  std::lock_guard<std::mutex> lock(mutex_);
  expire(now_ms, false, due);
  const Key key(context.file, context.line, context.function, context.category, type);
  auto it = places_.find(key);
  if (it == places_.end()) {
    it = places_.emplace(key, Place()).first;
    it->second.window_start_ms = now_ms;
    it->second.context = context;
    windows_.emplace_back(now_ms + kWindowMs, key);
  }
  Place& p = it->second;
  if (++p.count > kLinesPerSecond) {
    if (p.left_out++ == 0) {
      flooding_.push_back(key);
      if (floodStarted != nullptr) *floodStarted = true;
    }
    return false;
  }
  p.last_text = text;
  return true;
}

void RepeatLimiter::collectDue(int64_t now_ms, std::vector<Summary>* due) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < flooding_.size();) {
    auto it = places_.find(flooding_[i]);
    if (it->second.window_start_ms + kWindowMs <= now_ms) {
      end(it, due);  // takes flooding_[i] out
    } else {
      ++i;
    }
  }
}

void RepeatLimiter::collectAll(std::vector<Summary>* due) {
  std::lock_guard<std::mutex> lock(mutex_);
  expire(0, true, due);
}

int64_t RepeatLimiter::nextDueMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t next = INT64_MAX;
  for (const Key& key : flooding_) next = std::min(next, places_.find(key)->second.window_start_ms + kWindowMs);
  return next;
}

RepeatSummaryTimer::RepeatSummaryTimer(RepeatLimiter* limiter, Clock now, Write write)
    : limiter_(limiter), now_(now), write_(std::move(write)) {}

RepeatSummaryTimer::~RepeatSummaryTimer() { stop(); }

void RepeatSummaryTimer::wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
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
  if (thread != nullptr) {
    thread->join();
    delete thread;
  }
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
    lock.unlock();
    const int64_t now = now_();
    std::vector<RepeatLimiter::Summary> due;
    limiter_->collectDue(now, &due);
    if (!due.empty()) write_(due);
    const int64_t next = limiter_->nextDueMs();
    lock.lock();
    auto woken = [this, generation, seen] { return generation_ != generation || wakes_ != seen; };
    if (next == INT64_MAX) {
      wakeup_.wait(lock, woken);
    } else if (next > now) {
      wakeup_.wait_for(lock, std::chrono::milliseconds(next - now), woken);
    }
  }
}

}  // namespace VKX
