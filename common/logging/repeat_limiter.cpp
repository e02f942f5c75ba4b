#include "common/logging/repeat_limiter.h"

#include <algorithm>
#include <climits>
#include <string>


namespace VKX {

String RepeatLimiter::summaryText(const Summary& summary) {
  const std::string tail = " ... repeated " + std::to_string(summary.left_out) + " times";
  String out = summary.text;
  out.append(Latin1String(tail.c_str()));
  return out;
}

void RepeatLimiter::collect(int64_t now_ms, std::vector<Summary>* due) {
  int64_t next = INT64_MAX;
  for (auto it = places_.begin(); it != places_.end();) {
    Place& p = it->second;
    const int64_t end = p.window_start_ms + kWindowMs;
    if (now_ms < end) {
      next = std::min(next, end);
      ++it;
      continue;
    }
    if (p.left_out > 0 && due != nullptr) {
      due->push_back({std::get<4>(it->first), p.context, p.last_text, p.left_out});
    }
    it = places_.erase(it);
  }
  next_check_ms_ = next;
}

bool RepeatLimiter::admit(int type, const MessageLogContext& context, const String& text, int64_t now_ms,
                          std::vector<Summary>* due) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (now_ms >= next_check_ms_) collect(now_ms, due);
  const Key key(context.file, context.line, context.function, context.category, type);
  auto it = places_.find(key);
  if (it == places_.end()) {
    Place& p = places_[key];
    p.window_start_ms = now_ms;
    p.context = context;
    if (now_ms + kWindowMs < next_check_ms_) next_check_ms_ = now_ms + kWindowMs;
    it = places_.find(key);
  }
  Place& p = it->second;
  if (++p.count > kLinesPerSecond) {
    ++p.left_out;
    return false;
  }
  p.last_text = text;
  return true;
}

}  // namespace VKX
