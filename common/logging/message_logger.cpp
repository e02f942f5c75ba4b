#include "common/logging/message_logger.h"

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/io/file.h"
#include "common/io/time.h"
#include "common/logging/debug.h"
#include "common/logging/log_file_writer.h"
#include "common/text/string_conversion.h"
#include "common/text/string_format.h"

namespace VKX {
namespace {

std::atomic<int> maxEnabledLoggingMsgType{1};
std::atomic<VkLogMessageHandler> jlogMessageHandler{nullptr};

const char szVerbose[] = " VEBS";
const char szDebug[] = "  DBG";
const char szInfo[] = " INFO";
const char szWarning[] = " WARN";
const char szError[] = "  ERR";
const char szCrit[] = " CRIT";
const char szFatl[] = " FATL";
const char szUnknown[] = " UNKN";
const char* const kLabels[] = {szVerbose, szDebug, szInfo, szWarning, szError, szCrit, szFatl};

VkLogMessageHandler CurrentHandler() {
  VkLogMessageHandler h = jlogMessageHandler.load(std::memory_order_acquire);
  if (h != nullptr) return h;
  VkLogMessageHandler expected = nullptr;
  jlogMessageHandler.compare_exchange_strong(expected, &defaultMessageHandler, std::memory_order_acq_rel);
  return jlogMessageHandler.load(std::memory_order_acquire);
}

String FormatText(const char* fmt, va_list args) {
  String text;
  if (fmt != nullptr) privt::String_vsprintf(&text, fmt, args);
  return text;
}

// Time, label, "[category pid:0xtid] ".
String LineHead(VkLoggingMessageType type, const MessageLogContext& context) {
  String head = Time(Time::currentTimeMillis()).toString(false);
  char tail[96];
  const int n = snprintf(tail, sizeof(tail), "%s[", getLoggingMsgTypename(type));
  head.append(Latin1String(tail, n));
  if (context.category != nullptr) {
    head.append(privt::String_fromUtf8_helper(context.category, static_cast<ssize>(strlen(context.category))));
  }
  const int m = snprintf(tail, sizeof(tail), " %d:0x%llx] ", static_cast<int>(getpid()),
                         static_cast<unsigned long long>(pthread_self()));
  head.append(Latin1String(tail, m));
  return head;
}

String LineRest(const MessageLogContext& context, const String& text) {
  String rest = text;
  rest.append(logAppendContexFileInfo(context));
  return rest;
}

void WriteStderr(const String& line) {
  const ByteArray bytes = privt::String_toUtf8(line);
  fputs(bytes.constData(), stderr);
  fflush(stderr);
}

void Dispatch(VkLoggingMessageType type, const MessageLogContext& context, const String& text) {
  CurrentHandler()(type, context, text);
}

}  // namespace

const char* getLoggingMsgTypename(int type) {
  if (type < 0 || type > 6) return szUnknown;
  return kLabels[type];
}

String cleanupFuncinfo(const char* signature) {
  std::string info = signature ? signature : "";
  if (info.empty()) return privt::String_fromLatin1_helper("");
  // Bracket tail such as " [with T = int]".
  if (info.back() == ']') {
    for (size_t pos = info.size() - 2; pos >= 1; --pos) {
      if (info[pos] == '[') {
        info.resize(pos);
        break;
      }
    }
  }
  for (size_t pos = info.find("operator "); pos != std::string::npos; pos = info.find("operator ", pos)) {
    info.erase(pos + 8, 1);
  }
  auto asResult = [&info]() { return privt::String_fromLatin1_helper(info.c_str(), static_cast<ssize>(strlen(info.c_str()))); };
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
  if (context.file == nullptr) return privt::String_fromLatin1_helper("\n");
  const char* base = strrchr(context.file, '/');
  base = base ? base + 1 : context.file;
  String out = privt::String_fromLatin1_helper(" [");
  out.append(privt::String_fromUtf8_helper(base, static_cast<ssize>(strlen(base))));
  char number[32];
  const int n = snprintf(number, sizeof(number), ":%d:", context.line);
  out.append(Latin1String(number, n));
  out.append(context.function ? cleanupFuncinfo(context.function) : privt::String_fromLatin1_helper("Unknown"));
  out.append(Latin1String("]\n"));
  return out;
}

String messageFormatString(VkLoggingMessageType type, const MessageLogContext& context, const String& text) {
  String line = LineHead(type, context);
  line.append(LineRest(context, text));
  return line;
}

void defaultMessageHandler(VkLoggingMessageType type, const MessageLogContext& context, const String& text) {
  WriteStderr(messageFormatString(type, context, text));
}

void trace2fileMessageHandler(VkLoggingMessageType type, const MessageLogContext& context, const String& text) {
  TraceApender* writer = logWriter();
  if (writer == nullptr) {
    // The writer is gone (process exit): standard error still works.
    defaultMessageHandler(type, context, text);
    return;
  }
  writer->print(LineHead(type, context), LineRest(context, text));
}

VkLogMessageHandler installMessageHandler(VkLogMessageHandler handler) {
  VkLogMessageHandler old = jlogMessageHandler.exchange(handler, std::memory_order_acq_rel);
  return old != nullptr ? old : &defaultMessageHandler;
}

void messageOutput(VkLoggingMessageType type, const MessageLogContext& context, const String& text) {
  if (maxEnabledLoggingMsgType.load(std::memory_order_relaxed) > type) return;
  Dispatch(type, context, text);
  if (type >= VkCriticalMsg) vk_message_fatal(type, context, nullptr);
}

void vk_message_fatal(int, const MessageLogContext&, const char*) { abort(); }

namespace privt {
void vk_log_write(int type, const MessageLogContext& context, const char* text) {
  Dispatch(static_cast<VkLoggingMessageType>(type), context,
           text ? String_fromUtf8_helper(text, static_cast<ssize>(strlen(text))) : String());
}
}  // namespace privt

String vk_error_string(int code) {
  if (code == -1) code = errno;
  char buf[256];
  const char* s = strerror_r(code, buf, sizeof(buf));
  return privt::String_fromUtf8_helper(s, static_cast<ssize>(strlen(s)));
}

bool MessageLogger::isEnabled(int type) { return type >= maxEnabledLoggingMsgType.load(std::memory_order_relaxed); }

void MessageLogger::setMaxEnabled(int type) {
  if (type < 0) type = 1;
  if (type > 5) type = 5;
  maxEnabledLoggingMsgType.store(type, std::memory_order_relaxed);
}

void MessageLogger::setLog2file(const char* path, long long maxSize, bool echoToStderr) {
  TraceApender* writer = logWriter();
  if (writer == nullptr || !writer->open(path, maxSize, echoToStderr)) return;
  if (!writer->hasStream()) return;
  CurrentHandler();
  jlogMessageHandler.store(&trace2fileMessageHandler, std::memory_order_release);
}

#define VKX_PRINTF_FORM(name, type)                        \
  void MessageLogger::name(const char* fmt, ...) const {   \
    if (!isEnabled(type)) return;                          \
    va_list args;                                          \
    va_start(args, fmt);                                   \
    const String text = FormatText(fmt, args);             \
    va_end(args);                                          \
    Dispatch(type, context_, text);                        \
  }

VKX_PRINTF_FORM(verbose, VkVerboseMsg)
VKX_PRINTF_FORM(debug, VkDebugMsg)
VKX_PRINTF_FORM(info, VkInfoMsg)
VKX_PRINTF_FORM(warning, VkWarningMsg)
VKX_PRINTF_FORM(error, VkErrorMsg)
#undef VKX_PRINTF_FORM

void MessageLogger::debug_x(const char* fmt, va_list args) const {
  if (!isEnabled(VkDebugMsg)) return;
  Dispatch(VkDebugMsg, context_, FormatText(fmt, args));
}

void MessageLogger::critical(const char* fmt, ...) const {
  va_list args;
  va_start(args, fmt);
  const String text = FormatText(fmt, args);
  va_end(args);
  Dispatch(VkCriticalMsg, context_, text);
  vk_message_fatal(VkCriticalMsg, context_, nullptr);
}

void MessageLogger::fatal(const char* fmt, ...) const {
  va_list args;
  va_start(args, fmt);
  const String text = FormatText(fmt, args);
  va_end(args);
  Dispatch(VkFatalMsg, context_, text);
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
  if (maxEnabledLoggingMsgType.load(std::memory_order_relaxed) > VkErrorMsg) return;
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
