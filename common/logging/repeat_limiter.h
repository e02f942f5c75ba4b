// Keeps a flood of log lines from one place out of the log: once a call site
// has written 50 lines within one second, its further lines in that second
// are only counted; when the second is over the last line written is written
// once more with " ... repeated N times" for the N left out.
//
// A place is the call site's context (file, line, function, category) with
// the message type; the text is not compared, so a line that carries a
// changing number still counts as the same line. The time comes from the
// caller. Thread-safe (one internal lock, never held while writing).
#ifndef COMMON_LOGGING_REPEAT_LIMITER_H_
#define COMMON_LOGGING_REPEAT_LIMITER_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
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
  bool admit(int type, const MessageLogContext& context, const String& text, int64_t now_ms,
             std::vector<Summary>* due);
  // text + " ... repeated N times".
  static String summaryText(const Summary& summary);

 private:
  using Key = std::tuple<const char*, int, const char*, const char*, int>;
  struct Place {
    int64_t window_start_ms = 0;
    int count = 0;        // lines in this window
    int64_t left_out = 0; // lines of this window that were not written
    MessageLogContext context;
    String last_text;
  };

  // Under mutex_: moves summaries of ended windows to `due` and forgets
  // places that have been quiet for a whole window.
  void collect(int64_t now_ms, std::vector<Summary>* due);

  std::mutex mutex_;
  std::map<Key, Place> places_;
  int64_t next_check_ms_ = 0;
};

}  // namespace VKX

#endif  // COMMON_LOGGING_REPEAT_LIMITER_H_
