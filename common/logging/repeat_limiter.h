// Keeps a flood of log lines from one place out of the log: once a call site
// has written 50 lines within one second, its further lines in that second
// are only counted; when the second is over the last line written is written
// once more with " ... repeated N times" for the N left out.
//
// A place is the call site's context (file, line, function, category) with
// the message type; the text is not compared, so a line that carries a
// changing number still counts as the same line. The time comes from the
// caller. Thread-safe (one internal lock, never held while writing).
//
// RepeatSummaryTimer writes the summaries a limiter owes when their second is
// over, also when nothing else is logged: a thread of its own, started at the
// first flood, sleeps until the earliest summary falls due.
#ifndef COMMON_LOGGING_REPEAT_LIMITER_H_
#define COMMON_LOGGING_REPEAT_LIMITER_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/report/report.h"
#include "common/text/string.h"

namespace VKX {

class RepeatLimiter {
 public:
  static constexpr int kLinesPerSecond = 50;
  static constexpr int64_t kWindowMs = 1000;

  // A summary that is due: the place's context and type, its last written
  // text and the number of lines left out after it.
  struct Summary {
    int type;
    MessageLogContext context;
    String text;
    int64_t left_out;
  };

  // Whether the line from `context` may be written now. `text` is kept as
  // the last written line of its place. `due` receives the summaries of
  // places whose second has ended with lines left out; write them first.
  // *floodStarted (when given) tells whether this line was the first one
  // left out in its place's second, so that a summary is now owed.
  bool admit(int type, const MessageLogContext& context, const String& text, int64_t now_ms,
             std::vector<Summary>* due, bool* floodStarted = nullptr);
  // The summaries whose second has ended by now_ms.
  void collectDue(int64_t now_ms, std::vector<Summary>* due);
  // Every summary owed, whether its second has ended or not (exit, a fatal
  // message). The places start afresh.
  void collectAll(std::vector<Summary>* due);
  // When the earliest owed summary falls due; INT64_MAX when none is owed.
  int64_t nextDueMs();
  // text + " ... repeated N times".
  static String summaryText(const Summary& summary);

 private:
  using Key = std::tuple<const char*, int, const char*, const char*, int>;
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  struct Place {
    int64_t window_start_ms = 0;
    int count = 0;        // lines in this window
    int64_t left_out = 0; // lines of this window that were not written
    MessageLogContext context;
    String last_text;
  };

  // Under mutex_: ends the windows that are over by now_ms (all of them
  // with `all`), moving owed summaries to `due`.
  void expire(int64_t now_ms, bool all, std::vector<Summary>* due);
  // Under mutex_: ends one place's window.
  void end(std::unordered_map<Key, Place, KeyHash>::iterator it, std::vector<Summary>* due);

  std::mutex mutex_;
  std::unordered_map<Key, Place, KeyHash> places_;
  // Window ends in the order the windows began (close to time order: every
  // window lasts kWindowMs), so the ended ones are found at the front.
  std::deque<std::pair<int64_t, Key>> windows_;
  // Places with lines left out in their current window (few at a time).
  std::vector<Key> flooding_;
};

class RepeatSummaryTimer {
 public:
  using Clock = int64_t (*)();  // milliseconds of a monotonic clock
  using Write = std::function<void(const std::vector<RepeatLimiter::Summary>&)>;

  // `limiter` must outlive this object; `write` runs on the timer thread.
  RepeatSummaryTimer(RepeatLimiter* limiter, Clock now, Write write);
  ~RepeatSummaryTimer();
  RepeatSummaryTimer(const RepeatSummaryTimer&) = delete;
  RepeatSummaryTimer& operator=(const RepeatSummaryTimer&) = delete;

  // A summary became owed, or the clock moved: the thread (started on the
  // first call) looks again when the next one falls due.
  void wake();
  // Ends and joins the thread; safe to call twice. wake() starts it again.
  void stop();
  // Around fork(), from pthread_atfork handlers: the lock is held across
  // the fork; in the child the thread, which was not copied, is forgotten.
  void lockForFork();
  void unlockAfterFork(bool child);

 private:
  void run(uint64_t generation);

  RepeatLimiter* const limiter_;
  const Clock now_;
  const Write write_;
  std::mutex mutex_;
  std::condition_variable wakeup_;
  std::thread* thread_ = nullptr;  // owned; leaked in a forked child
  uint64_t generation_ = 0;        // a thread runs while it is the one it started with
  uint64_t wakes_ = 0;
};

}  // namespace VKX

#endif  // COMMON_LOGGING_REPEAT_LIMITER_H_
