// Trace bridge of the media engine. Every trace whose level has a bit in the
// process-wide filter becomes one line (level label, 25-character module
// column, message) written at once through the core logger with the caller's
// file, line and function and the category "kzpc_rte". There is no trace file,
// thread or callback. The filter is 0 at start: nothing is traced until the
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
  VKX::MessageLogContext context_;
};

}  // namespace webrtc

#define WEBRTC_TRACE(level, module, id, ...) \
  ::webrtc::Trace(__FILE__, __LINE__, __PRETTY_FUNCTION__).Add(level, module, id, __VA_ARGS__)

#endif  // WEBRTC_SYSTEM_WRAPPERS_TRACE_H_
