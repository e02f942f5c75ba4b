// Trace bridge of the media engine. Every trace whose level has a bit in the
// process-wide filter becomes one line (level label, 25-character module
// column, message) written at once through the core logger with the caller's
// file, line and function and the category "kzpc_rte". There is no trace file,
// thread or callback. Trace counters (TRACE_COUNTER1) go to a counter sink
// when one is set. The filter is 0 at start: nothing is traced until the
// desktop capture sets it. Any thread may trace; formatting uses the caller's
// stack only.
#ifndef WEBRTC_SYSTEM_WRAPPERS_TRACE_H_
#define WEBRTC_SYSTEM_WRAPPERS_TRACE_H_

#include <atomic>
#include <string>

#include "common/logging/message_logger.h"
#include "webrtc/common_types.h"

namespace webrtc {

struct TraceCtx {
  int level;
  int module;
  int id;
};

// Receives the engine's trace counters: named values recorded where they
// change (the encoder's "EncodedFrameSize", category "webrtc", argument
// "value"). Called on the recording thread; must be thread-safe.
class TraceCounterSink {
 public:
  virtual void AddCounter(const char* category, const char* name, const char* arg_name, int64_t value) = 0;

 protected:
  virtual ~TraceCounterSink() = default;
};

// Kept for the engine's API shape; never called.
class TraceCallback {
 public:
  virtual void Print(TraceLevel level, const char* message, int length) = 0;

 protected:
  virtual ~TraceCallback() = default;
};

class Trace {
 public:
  static const char* const tag;  // "kzpc_rte"

  // The log context of one call site (made by WEBRTC_TRACE).
  Trace(const char* file, int line, const char* function);

  void Add(TraceLevel level, TraceModule module, int id, const char* format, ...) const
      __attribute__((format(printf, 5, 6)));
  static void Add(const TraceCtx& ctx, const VKX::MessageLogContext& context, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  // Counters go to the sink set here, if any (none at start: a counter then
  // costs one atomic load). The sink must outlive its setting and the
  // threads that record while it is set; null removes it.
  static void SetCounterSink(TraceCounterSink* sink) { counter_sink_.store(sink, std::memory_order_release); }
  static void AddCounter(const char* category, const char* name, const char* arg_name, int64_t value) {
    if (TraceCounterSink* sink = counter_sink_.load(std::memory_order_acquire)) {
      sink->AddCounter(category, name, arg_name, value);
    }
  }

  static void set_level_filter(uint32_t filter) { level_filter_.store(filter, std::memory_order_relaxed); }
  static uint32_t level_filter() { return level_filter_.load(std::memory_order_relaxed); }

  // No trace file and no callback in this client: both report failure.
  static int32_t SetTraceFile(const char* file_name, bool add_file_counter = false);
  static int32_t SetTraceCallback(TraceCallback* callback);
  static void CreateTrace() {}
  static void ReturnTrace() {}

  // Writes the 25-character module column into `out` (26 bytes at least) and
  // returns its length.
  static int AddModuleAndId(char* out, TraceModule module, int id);
  // The whole line for one trace (label, module column, cut message).
  static std::string FormatLine(int level, int module, int id, const char* message);

 private:
  static void AddV(const TraceCtx& ctx, const VKX::MessageLogContext& context, const char* format, va_list args);

  static std::atomic<uint32_t> level_filter_;
  static std::atomic<TraceCounterSink*> counter_sink_;
  VKX::MessageLogContext context_;
};

}  // namespace webrtc

#define WEBRTC_TRACE(level, module, id, ...) \
  ::webrtc::Trace(__FILE__, __LINE__, __PRETTY_FUNCTION__).Add(level, module, id, __VA_ARGS__)

// One counter value, its argument named "value".
#define TRACE_COUNTER1(category, name, value) \
  ::webrtc::Trace::AddCounter(category, name, "value", static_cast<int64_t>(value))

#endif  // WEBRTC_SYSTEM_WRAPPERS_TRACE_H_
