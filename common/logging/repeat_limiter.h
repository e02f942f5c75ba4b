// Keeps a flood of log lines from one place out of the log: once a call site
// has written 50 lines within one second, its further lines in that second
// are only counted; when the second is over the last line written is written
// once more with " ... repeated N times" for the N left out.
//
// A place is the call site's context (file, line, function, category) with
// the message type; the text is not compared, so a line that carries a
// changing number still counts as the same line. The time comes from the
// caller. Thread-safe (one internal lock, never held while writing). Places
// live in one open-addressed table (a lookup touches one slot); a place whose
// second is over starts a new one when it is seen again, and places quiet for
// a second are dropped when the table would grow, so it holds about the
// places of the last second.
//
// RepeatSummaryTimer writes the summaries a limiter owes when their second is
// over, also when nothing else is logged: a thread of its own, started at the
// first flood, sleeps until the earliest summary falls due; once shut down
// (at exit) it starts no more.
#ifndef COMMON_LOGGING_REPEAT_LIMITER_H_
#define COMMON_LOGGING_REPEAT_LIMITER_H_

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/report/report.h"

namespace VKX {

class RepeatLimiter {
 public:
  static constexpr int kLinesPerSecond = 50;
  static constexpr int64_t kWindowMs = 1000;

  // A summary that is due: the place's context and type, its last written
  // text (UTF-8) and the number of lines left out after it.
  struct Summary {
    int type;
    MessageLogContext context;
    std::string text;
    int64_t left_out;
  };

  RepeatLimiter();

  // Whether the line from `context` may be written now. `text` (UTF-8,
  // `size` bytes) is kept when it is the last line its place may write in
  // this second. `due` receives the summaries of places whose second has
  // ended with lines left out; write them first. *floodStarted (when given)
  // tells whether this line was the first one left out in its place's
  // second, so that a summary is now owed.
  bool admit(int type, const MessageLogContext& context, const char* text, size_t size, int64_t now_ms,
             std::vector<Summary>* due, bool* floodStarted = nullptr);
  // Whether a line from `context` would be written now, without counting
  // it: lets a caller skip building a costly text that admit() would leave
  // out. The line itself still goes through admit().
  bool wouldAdmit(int type, const MessageLogContext& context, int64_t now_ms);
  // The summaries whose second has ended by now_ms.
  void collectDue(int64_t now_ms, std::vector<Summary>* due);
  // Every summary owed, whether its second has ended or not (exit, a fatal
  // message). The places start afresh.
  void collectAll(std::vector<Summary>* due);
  // When the earliest owed summary falls due; INT64_MAX when none is owed.
  int64_t nextDueMs();
  // text + " ... repeated N times" (UTF-8).
  static std::string summaryText(const Summary& summary);

 private:
  struct Key {
    const char* file;
    const char* function;
    const char* category;
    int line;
    int type;
    bool operator==(const Key& o) const {
      return file == o.file && function == o.function && category == o.category && line == o.line &&
             type == o.type;
    }
  };
  // One slot of the table: one cache line.
  struct alignas(64) Place {
    Key key;
    int64_t window_start_ms = 0;
    int64_t left_out = 0;  // lines of this window that were not written
    int count = 0;         // lines in this window
    bool used = false;
    // The last line this window may write, kept once it is reached.
    std::unique_ptr<std::string> last_text;
  };

  static size_t hashOf(const Key& key);
  // Under mutex_: the slot of `key`, made (with an ended window) when it has
  // none; the table may be rebuilt meanwhile.
  Place& placeOf(const Key& key, int64_t now_ms);
  // Under mutex_: the table again with the places still in a window or owing
  // a summary, in room for twice as many.
  void rebuild(int64_t now_ms);
  // Under mutex_: the slot of a flooding place (it is always there).
  Place& floodingPlace(const Key& key);
  // Under mutex_: ends a flooding place's window, moving its summary to `due`.
  void endFlood(Place* place, std::vector<Summary>* due);
  // Under mutex_: the summaries whose second has ended by now_ms.
  void collectDueLocked(int64_t now_ms, std::vector<Summary>* due);

  std::mutex mutex_;
  std::vector<Place> places_;  // a power of two in size, linear probing
  size_t used_ = 0;
  // Places with lines left out in their current window (few at a time),
  // and the earliest end of their windows.
  std::vector<Key> flooding_;
  int64_t earliestFloodEnd_ = INT64_MAX;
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
  // As stop(), for good: wake() starts no thread any more (the process is
  // ending).
  void shutDown();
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
  bool shutDown_ = false;
};

}  // namespace VKX

#endif  // COMMON_LOGGING_REPEAT_LIMITER_H_
