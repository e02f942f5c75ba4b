#include "common/logging/message_logger.h"

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/clock/monotonic_clock.h"
#include "common/io/file.h"
#include "common/io/time.h"
#include "common/logging/debug.h"
#include "common/logging/log_file_writer.h"
#include "common/logging/repeat_limiter.h"
#include "common/report/formatted_text.h"
#include "common/text/string_conversion.h"
#include "common/text/string_format.h"
#include "common/text/text_codec.h"
#include "common/threads/error_text.h"
#include "common/tools/var_length_array.h"

namespace VKX {
namespace {

std::atomic<VkLogMessageHandler> jlogMessageHandler{nullptr};

VkLogMessageHandler CurrentHandler() {
  VkLogMessageHandler h = jlogMessageHandler.load(std::memory_order_acquire);
  if (h != nullptr) return h;
  VkLogMessageHandler expected = nullptr;
  jlogMessageHandler.compare_exchange_strong(expected, &defaultMessageHandler, std::memory_order_acq_rel);
  return jlogMessageHandler.load(std::memory_order_acquire);
}

String FormatText(const char* fmt, va_list args) {
  String text;
  if (fmt != nullptr) text.vsprintf(fmt, args);
  return text;
}

// The process id, taken again in a forked child.
std::atomic<int> cachedPid{0};
void ResetPidAfterFork() { cachedPid.store(static_cast<int>(getpid()), std::memory_order_relaxed); }
int ProcessId() {
  int pid = cachedPid.load(std::memory_order_relaxed);
  if (pid == 0) {
    static const int registered = pthread_atfork(nullptr, nullptr, &ResetPidAfterFork);
    (void)registered;
    pid = static_cast<int>(getpid());
    cachedPid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

// One line being built, on the stack (on the heap only when it is long).
using LineBuffer = VarLengthArray<char, 1024>;

void AppendText(LineBuffer* out, const char* s) { out->append(s, static_cast<ssize>(strlen(s))); }

// "yyyy-mm-dd hh:mm:ss" of the current second, kept per thread so that only
// the first line of each second converts to local time.
struct SecondCache {
  long long second = -1;
  char text[32];
  int length = 0;
};

void AppendTime(LineBuffer* out) {
  thread_local SecondCache cache;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  const long long ms = static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  const long long second = ms / 1000;
  if (second != cache.second) {
    const Time now(ms);
    const String text = now.toString(false);
    const ByteArray bytes = text.toUtf8();
    // Everything but ":mmm".
    cache.length = static_cast<int>(bytes.size()) - 4;
    if (cache.length < 0 || cache.length >= static_cast<int>(sizeof(cache.text))) cache.length = 0;
    memcpy(cache.text, bytes.constData(), static_cast<size_t>(cache.length));
    cache.second = second;
  }
  out->append(cache.text, static_cast<size_t>(cache.length));
  const int milli = static_cast<int>(ms % 1000);
  const char digits[4] = {':', static_cast<char>('0' + milli / 100), static_cast<char>('0' + milli / 10 % 10),
                          static_cast<char>('0' + milli % 10)};
  out->append(digits, 4);
}

void AppendDecimal(LineBuffer* out, unsigned long long v) {
  char buf[24];
  int i = sizeof(buf);
  do {
    buf[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  out->append(buf + i, sizeof(buf) - static_cast<size_t>(i));
}

void AppendHex(LineBuffer* out, unsigned long long v) {
  static const char kDigits[] = "0123456789abcdef";
  char buf[20];
  int i = sizeof(buf);
  do {
    buf[--i] = kDigits[v & 15];
    v >>= 4;
  } while (v != 0);
  out->append(buf + i, sizeof(buf) - static_cast<size_t>(i));
}

// "pid:0xtid] " of the calling thread, kept per thread (and made again in a
// forked child, whose process id differs).
struct IdCache {
  int pid = 0;
  pthread_t thread = 0;
  char text[48];
  size_t length = 0;
};

void AppendIds(LineBuffer* out) {
  thread_local IdCache cache;
  const int pid = ProcessId();
  const pthread_t self = pthread_self();
  if (cache.length == 0 || cache.pid != pid || cache.thread != self) {
    LineBuffer ids;
    if (pid < 0) ids.append('-');
    AppendDecimal(&ids, static_cast<unsigned long long>(pid < 0 ? -static_cast<long long>(pid) : pid));
    ids.append(":0x", 3);
    AppendHex(&ids, static_cast<unsigned long long>(self));
    ids.append("] ", 2);
    memcpy(cache.text, ids.data(), ids.size());  // at most 11 + 3 + 16 + 2 bytes
    cache.length = ids.size();
    cache.pid = pid;
    cache.thread = self;
  }
  out->append(cache.text, cache.length);
}

// Time, label, "[category pid:0xtid] " as UTF-8.
void AppendLineHead(LineBuffer* out, VkLoggingMessageType type, const MessageLogContext& context) {
  AppendTime(out);
  out->append(getLoggingMsgTypename(type), 5);
  out->append('[');
  if (context.category != nullptr) AppendText(out, context.category);
  out->append(' ');
  AppendIds(out);
}

// The cleaned-up name of the last signature seen on this thread (call sites
// pass the same static literal again and again). Plain storage: lines may be
// logged while thread-local objects are being destroyed.
struct FunctionNameCache {
  const char* signature = nullptr;
  char name[256];
  size_t length = 0;
};

void AppendFunctionName(LineBuffer* out, const char* function) {
  thread_local FunctionNameCache cache;
  if (function == cache.signature) {
    out->append(cache.name, cache.length);
    return;
  }
  const ByteArray name = cleanupFuncinfo(function).toUtf8();
  out->append(name.constData(), static_cast<size_t>(name.size()));
  if (static_cast<size_t>(name.size()) <= sizeof(cache.name)) {
    memcpy(cache.name, name.constData(), static_cast<size_t>(name.size()));
    cache.length = static_cast<size_t>(name.size());
    cache.signature = function;
  }
}

// The base name of the last file seen on this thread (call sites pass the
// same static literal again and again).
struct BaseNameCache {
  const char* file = nullptr;
  const char* base = nullptr;
  size_t length = 0;
};

void AppendFileInfo(LineBuffer* out, const MessageLogContext& context) {
  if (context.file == nullptr) {
    out->append('\n');
    return;
  }
  thread_local BaseNameCache cache;
  if (context.file != cache.file) {
    const char* slash = strrchr(context.file, '/');
    cache.base = slash ? slash + 1 : context.file;
    cache.length = strlen(cache.base);
    cache.file = context.file;
  }
  out->append(" [", 2);
  out->append(cache.base, cache.length);
  out->append(':');
  if (context.line < 0) out->append('-');
  AppendDecimal(out, static_cast<unsigned long long>(context.line < 0 ? -static_cast<long long>(context.line)
                                                                      : context.line));
  out->append(':');
  if (context.function == nullptr) {
    AppendText(out, "Unknown");
  } else {
    AppendFunctionName(out, context.function);
  }
  out->append("]\n", 2);
}

// The whole line, UTF-8 text given as UTF-8.
void BuildLine(LineBuffer* line, VkLoggingMessageType type, const MessageLogContext& context, const char* text,
               size_t size) {
  AppendLineHead(line, type, context);
  line->append(text, size);
  AppendFileInfo(line, context);
}

void WriteStderr(const char* line, size_t size) { vk_write_stderr(line, size); }

void Dispatch(VkLoggingMessageType type, const MessageLogContext& context, const String& text) {
  CurrentHandler()(type, context, text);
}

}  // namespace

String cleanupFuncinfo(const char* signature) {
  std::string info = signature ? signature : "";
  if (info.empty()) return String::fromLatin1_helper("");
  // Bracket tail such as " [with T = int]": cut at its first "[", the one
  // that opens the group the last "]" closes. The tail may hold brackets of
  // its own ("T = int [2]"), and so may the signature before it (an array
  // parameter "(&)[3]", an "operator[]"), which a cut there would lose.
  // Without a matching "[" from position 1 on, the first "[" from 1 on.
  if (info.back() == ']' && info.size() >= 3) {
    size_t cut = std::string::npos;
    int depth = 0;
    for (size_t pos = info.size() - 1; pos >= 1; --pos) {
      if (info[pos] == ']') ++depth;
      if (info[pos] == '[' && --depth == 0) {
        cut = pos;
        break;
      }
    }
    if (cut == std::string::npos) cut = info.find('[', 1);
    if (cut <= info.size() - 2) info.resize(cut);
  }
  for (size_t pos = info.find("operator "); pos != std::string::npos; pos = info.find("operator ", pos)) {
    info.erase(pos + 8, 1);
  }
  auto asResult = [&info]() { return String::fromLatin1_helper(info.c_str(), static_cast<ssize>(strlen(info.c_str()))); };
  auto endsWithFirst = [&info](const char* what, size_t endPos) {
    const size_t at = info.find(what);
    return at != std::string::npos && at + strlen(what) - 1 == endPos;
  };
  // Parameter list.
  for (;;) {
    const size_t q = info.rfind(')');
    if (q == std::string::npos) return asResult();
    int depth = 1;
    size_t pos = q;
    bool found = false;
    while (pos > 1) {
      --pos;
      if (info[pos] == ')') ++depth;
      if (info[pos] == '(') --depth;
      if (depth == 0) {
        found = true;
        break;
      }
    }
    if (!found) return asResult();
    info.resize(pos);
    if (!info.empty() && info.back() == ')') {
      if (endsWithFirst("operator()", info.size() - 1)) break;
      // A function returning a function pointer: "void (*name(args))(args)".
      const size_t open = info.find('(');
      if (open != std::string::npos && open > 0) info.erase(0, open);
      info.pop_back();
      continue;
    }
    break;
  }
  if (info.empty()) return asResult();
  // Operator names that end in a bracket or comparison character.
  long pos = static_cast<long>(info.size()) - 1;
  const char last = info[static_cast<size_t>(pos)];
  if (last == ')' && endsWithFirst("operator()", static_cast<size_t>(pos))) {
    pos -= 2;
  } else if (last == '<' && endsWithFirst("operator<", static_cast<size_t>(pos))) {
    pos -= 1;
  } else if (last == '>' && endsWithFirst("operator>", static_cast<size_t>(pos))) {
    pos -= 1;
  } else if (last == '=' &&
             (endsWithFirst("operator<=", static_cast<size_t>(pos)) || endsWithFirst("operator>=", static_cast<size_t>(pos)))) {
    pos -= 2;
  }
  // Start of the name: the last blank outside parentheses and templates.
  int parens = 0;
  int templates = 0;
  long start = -1;
  for (long i = pos; i >= 0; --i) {
    if (parens < 0 || templates < 0) return asResult();
    const char c = info[static_cast<size_t>(i)];
    if (c == ')') ++parens;
    if (c == '(') --parens;
    if (c == '>') ++templates;
    if (c == '<') --templates;
    if (c == ' ' && parens == 0 && templates == 0) {
      start = i;
      break;
    }
  }
  info.erase(0, static_cast<size_t>(start + 1));
  while (!info.empty() && (info[0] == '*' || info[0] == '&')) info.erase(0, 1);
  // Template arguments with their nested ones.
  while (info.rfind('>') != std::string::npos && info.find('<') != std::string::npos) {
    const size_t end = info.rfind('>');
    int count = 1;
    size_t from = 1;
    for (size_t i = end; i > 1;) {
      --i;
      if (info[i] == '>') ++count;
      if (info[i] == '<') --count;
      if (count == 0) {
        from = i;
        break;
      }
    }
    info.erase(from, end - from + 1);
  }
  return asResult();
}

String logAppendContexFileInfo(const MessageLogContext& context) {
  if (context.file == nullptr) return String::fromLatin1_helper("\n");
  const char* base = strrchr(context.file, '/');
  base = base ? base + 1 : context.file;
  String out = String::fromLatin1_helper(" [");
  out.append(String::fromUtf8_helper(base, static_cast<ssize>(strlen(base))));
  char number[32];
  const int n = snprintf(number, sizeof(number), ":%d:", context.line);
  out.append(Latin1String(number, n));
  out.append(context.function ? cleanupFuncinfo(context.function) : String::fromLatin1_helper("Unknown"));
  out.append(Latin1String("]\n"));
  return out;
}

String messageFormatString(VkLoggingMessageType type, const MessageLogContext& context, const String& text) {
  const ByteArray bytes = text.toUtf8();
  LineBuffer line;
  BuildLine(&line, type, context, bytes.constData(), static_cast<size_t>(bytes.size()));
  return String::fromUtf8_helper(line.data(), static_cast<ssize>(line.size()));
}

namespace {

// The library's handlers write a line only when its place is not flooding
// (repeat_limiter.h); summaries of floods that ended go out first, and the
// summary timer writes those that fall due while nothing else is logged.
RepeatLimiter& Limiter() {
  static RepeatLimiter* limiter = new RepeatLimiter;  // outlives every thread's last line
  return *limiter;
}

int64_t MonotonicMs() { return vk_monotonic_ms(); }

std::atomic<int64_t (*)()> logClock{&MonotonicMs};

int64_t NowMs() { return logClock.load(std::memory_order_acquire)(); }

// The log file (and its echo); standard error once the writer closed its
// file at process exit. A thread that fetched the writer just before goes on
// with it (it is never deleted): its line reaches the file while it is open,
// else only the echo.
void WriteToLog(const char* line, size_t size) {
  TraceApender* writer = logWriter();
  if (writer == nullptr) {
    WriteStderr(line, size);
    return;
  }
  writer->printUtf8(line, size);
}

using LineWriter = void (*)(const char* line, size_t size);

// Where the installed library handler sends lines.
void WriteLine(const char* line, size_t size) {
  if (jlogMessageHandler.load(std::memory_order_acquire) == &trace2fileMessageHandler) {
    WriteToLog(line, size);
  } else {
    WriteStderr(line, size);
  }
}

void WriteSummary(const RepeatLimiter::Summary& s, LineWriter write) {
  const std::string text = RepeatLimiter::summaryText(s);
  LineBuffer line;
  BuildLine(&line, static_cast<VkLoggingMessageType>(s.type), s.context, text.data(), text.size());
  write(line.data(), line.size());
}

void WriteSummaries(const std::vector<RepeatLimiter::Summary>& due) {
  for (const RepeatLimiter::Summary& s : due) WriteSummary(s, &WriteLine);
}

std::atomic<RepeatSummaryTimer*> summaryTimer{nullptr};  // created with the first flood, never destroyed
std::once_flag summaryTimerCreated;

void TimerLockForFork() {
  if (RepeatSummaryTimer* t = summaryTimer.load()) t->lockForFork();
}
void TimerUnlockInParent() {
  if (RepeatSummaryTimer* t = summaryTimer.load()) t->unlockAfterFork(false);
}
void TimerUnlockInChild() {
  if (RepeatSummaryTimer* t = summaryTimer.load()) t->unlockAfterFork(true);
}

RepeatSummaryTimer& SummaryTimer();

// At a normal exit no summary is left owed. The timer stays stopped: a flood
// during the rest of the exit has its summary written with a later line, or
// not at all, and starts no thread.
void FlushSummariesAtExit() {
  SummaryTimer().shutDown();
  std::vector<RepeatLimiter::Summary> due;
  Limiter().collectAll(&due);
  WriteSummaries(due);
}

// Exit handlers run in the reverse order of their registration, so the flush
// is registered once at the first flood and once more after the log file was
// opened: then it runs while the writer still exists. A second run finds
// nothing owed.
void RegisterExitFlush(std::once_flag* once) {
  std::call_once(*once, [] { atexit(&FlushSummariesAtExit); });
}
std::once_flag exitFlushAtFlood;
std::once_flag exitFlushAtOpen;

RepeatSummaryTimer& SummaryTimer() {
  std::call_once(summaryTimerCreated, [] {
    summaryTimer.store(new RepeatSummaryTimer(&Limiter(), &NowMs, &WriteSummaries));
    pthread_atfork(&TimerLockForFork, &TimerUnlockInParent, &TimerUnlockInChild);
  });
  return *summaryTimer.load();
}

// What the library's handlers do with one text (UTF-8).
void WriteLimited(VkLoggingMessageType type, const MessageLogContext& context, const char* text, size_t size,
                  LineWriter write) {
  std::vector<RepeatLimiter::Summary> due;
  bool floodStarted = false;
  const bool admitted = Limiter().admit(type, context, text, size, NowMs(), &due, &floodStarted);
  // The process ends after a critical or fatal line: every owed summary first.
  if (type >= VkCriticalMsg) Limiter().collectAll(&due);
  for (const RepeatLimiter::Summary& s : due) WriteSummary(s, write);
  if (admitted) {
    LineBuffer line;
    BuildLine(&line, type, context, text, size);
    write(line.data(), line.size());
  }
  if (floodStarted) {
    RegisterExitFlush(&exitFlushAtFlood);
    SummaryTimer().wake();
  }
}

void WriteLimited(VkLoggingMessageType type, const MessageLogContext& context, const String& text,
                  LineWriter write) {
  const ByteArray bytes = text.toUtf8();
  WriteLimited(type, context, bytes.constData(), static_cast<size_t>(bytes.size()), write);
}

// The writer of a library handler; null for any other handler.
LineWriter LibraryWriter(VkLogMessageHandler handler) {
  if (handler == &trace2fileMessageHandler) return &WriteToLog;
  if (handler == &defaultMessageHandler) return &WriteStderr;
  return nullptr;
}

bool IsAscii(const char* text, size_t size) {
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    memcpy(&word, text + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) return false;
  }
  for (; i < size; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

// A UTF-8 text to the installed handler. The library's handlers take ASCII
// as it is: its round trip through a String gives back the same bytes.
// Other texts become a String first (invalid sequences and a leading byte
// order mark as String's UTF-8 decoder takes them).
void DispatchUtf8(VkLoggingMessageType type, const MessageLogContext& context, const char* text, size_t size) {
  const VkLogMessageHandler handler = CurrentHandler();
  const LineWriter write = LibraryWriter(handler);
  if (write != nullptr && IsAscii(text, size)) {
    WriteLimited(type, context, text, size, write);
    return;
  }
  handler(type, context, String::fromUtf8_helper(text, static_cast<ssize>(size)));
}

// A printf-form message to the installed handler. For the library's
// handlers the text is formatted on the stack and, when it is ASCII, never
// becomes a String; another text is decoded from the same bytes, as
// String::vsprintf decodes them. Any other handler, or a text the stack
// formatter could not give whole, gets String::vsprintf's.
void DispatchFormatted(VkLoggingMessageType type, const MessageLogContext& context, const char* fmt,
                       va_list args) {
  const VkLogMessageHandler handler = CurrentHandler();
  if (const LineWriter write = LibraryWriter(handler)) {
    va_list copy;
    va_copy(copy, args);
    const FormattedText text(fmt, copy);
    va_end(copy);
    if (text.ok() && IsAscii(text.data(), text.size())) {
      WriteLimited(type, context, text.data(), text.size(), write);
      return;
    }
    if (text.ok()) {
      handler(type, context, Utf8::convertToUnicode(text.data(), static_cast<ssize>(text.size()), nullptr));
      return;
    }
  }
  handler(type, context, FormatText(fmt, args));
}

}  // namespace

void defaultMessageHandler(VkLoggingMessageType type, const MessageLogContext& context, const String& text) {
  WriteLimited(type, context, text, &WriteStderr);
}

void trace2fileMessageHandler(VkLoggingMessageType type, const MessageLogContext& context, const String& text) {
  WriteLimited(type, context, text, &WriteToLog);
}

VkLogMessageHandler installMessageHandler(VkLogMessageHandler handler) {
  VkLogMessageHandler old = jlogMessageHandler.exchange(handler, std::memory_order_acq_rel);
  return old != nullptr ? old : &defaultMessageHandler;
}

void messageOutput(VkLoggingMessageType type, const MessageLogContext& context, const String& text) {
  if (!vk_report_enabled(type)) return;
  Dispatch(type, context, text);
  if (type >= VkCriticalMsg) vk_message_fatal(type, context, nullptr);
}

namespace {
// Reports of the layers below, as log messages (the threshold was tested).
void ReportToLog(int type, const MessageLogContext& context, const char* text, size_t size) {
  DispatchUtf8(static_cast<VkLoggingMessageType>(type), context, text, size);
}
[[maybe_unused]] const bool reportsConnected = (connectReports(), true);
}  // namespace

void connectReports() { vk_set_report_handler(&ReportToLog); }

namespace privt {
void setLogClockForTesting(int64_t (*now)()) { logClock.store(now ? now : &MonotonicMs, std::memory_order_release); }

void wakeRepeatSummariesForTesting() { SummaryTimer().wake(); }

void vk_log_write(int type, const MessageLogContext& context, const char* text) {
  if (text == nullptr) {
    Dispatch(static_cast<VkLoggingMessageType>(type), context, String());
    return;
  }
  DispatchUtf8(static_cast<VkLoggingMessageType>(type), context, text, strlen(text));
}
}  // namespace privt

String vk_error_string(int code) {
  if (code == -1) code = errno;
  if (code == 0) return String();
  const ErrorText text(code);
  return String::fromUtf8_helper(text.c_str(), static_cast<ssize>(strlen(text.c_str())));
}

bool MessageLogger::isEnabled(int type) { return vk_report_enabled(type); }

bool MessageLogger::admits(int type) const {
  if (!vk_report_enabled(type)) return false;
  if (LibraryWriter(CurrentHandler()) == nullptr) return true;
  return Limiter().wouldAdmit(type, context_, NowMs());
}

void MessageLogger::setMaxEnabled(int type) { vk_set_report_threshold(type); }

void MessageLogger::setLog2file(const char* path, long long maxSize, bool echoToStderr) {
  TraceApender* writer = logWriter();
  if (writer == nullptr || !writer->open(path, maxSize, echoToStderr)) return;
  if (!writer->hasStream()) return;
  RegisterExitFlush(&exitFlushAtOpen);
  CurrentHandler();
  jlogMessageHandler.store(&trace2fileMessageHandler, std::memory_order_release);
}

#define VKX_PRINTF_FORM(name, type)                      \
  void MessageLogger::name(const char* fmt, ...) const { \
    if (!isEnabled(type)) return;                        \
    va_list args;                                        \
    va_start(args, fmt);                                 \
    DispatchFormatted(type, context_, fmt, args);        \
    va_end(args);                                        \
  }

VKX_PRINTF_FORM(verbose, VkVerboseMsg)
VKX_PRINTF_FORM(debug, VkDebugMsg)
VKX_PRINTF_FORM(info, VkInfoMsg)
VKX_PRINTF_FORM(warning, VkWarningMsg)
VKX_PRINTF_FORM(error, VkErrorMsg)
#undef VKX_PRINTF_FORM

void MessageLogger::debug_x(const char* fmt, va_list args) const {
  if (!isEnabled(VkDebugMsg)) return;
  va_list copy;
  va_copy(copy, args);
  DispatchFormatted(VkDebugMsg, context_, fmt, copy);
  va_end(copy);
}

void MessageLogger::critical(const char* fmt, ...) const {
  va_list args;
  va_start(args, fmt);
  DispatchFormatted(VkCriticalMsg, context_, fmt, args);
  va_end(args);
  vk_message_fatal(VkCriticalMsg, context_, nullptr);
}

void MessageLogger::fatal(const char* fmt, ...) const {
  va_list args;
  va_start(args, fmt);
  DispatchFormatted(VkFatalMsg, context_, fmt, args);
  va_end(args);
  vk_message_fatal(VkFatalMsg, context_, nullptr);
}

Debug MessageLogger::verbose() const { return Debug(VkVerboseMsg, context_); }
Debug MessageLogger::debug() const { return Debug(VkDebugMsg, context_); }
Debug MessageLogger::info() const { return Debug(VkInfoMsg, context_); }
Debug MessageLogger::warning() const { return Debug(VkWarningMsg, context_); }
Debug MessageLogger::error() const { return Debug(VkErrorMsg, context_); }
Debug MessageLogger::critical() const { return Debug(VkCriticalMsg, context_); }

namespace {
void ErrnoWarningV(int code, const char* fmt, va_list args) {
  const int saved = errno;
  String text = FormatText(fmt, args);
  text.append(Latin1String(" ("));
  text.append(vk_error_string(code == -1 ? saved : code));
  text.append(Latin1String(")"));
  if (!vk_report_enabled(VkErrorMsg)) return;
  MessageLogContext context;
  Dispatch(VkErrorMsg, context, text);
}
}  // namespace

void errnoWarning(int code, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  ErrnoWarningV(code, fmt, args);
  va_end(args);
}

void errnoWarning(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  ErrnoWarningV(-1, fmt, args);
  va_end(args);
}

}  // namespace VKX

extern "C" void jdebug_vkx(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  VKX::MessageLogger(__FILE__, __LINE__, __PRETTY_FUNCTION__, nullptr).debug_x(fmt, args);
  va_end(args);
}
