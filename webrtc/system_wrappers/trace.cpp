/*
 * Turns a trace call into one text line and passes it to the core logger. The macro builds a Trace
 * that holds the call site; its Add goes through AddV, which tests the level filter, formats the
 * message and has FormatLine put the label and the module column in front. The level is read
 * twice, by exact value for the label and by bits for the logger's severity. The filter and the
 * counter sink are the state shared between callers; both are atomic, so no lock is taken here.
 */
#include "webrtc/system_wrappers/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace webrtc {

namespace {

const int kMessageBufferSize = 255;  // 254 characters and the NUL
const int kModuleColumn = 25;
// Label and message share these characters, so a line is at most 25 + 228 = 253 long whichever
// label it has.
const int kMaxMessageAndLabel = 228;

// Matches the whole value, not single bits: a level made of two bits, such as 0x3, gets no label
// and its line starts with the module column.
const char* LevelLabel(int level) {
  switch (level) {
    case kTraceStateInfo:
      return "STATEINFO ; ";
    case kTraceWarning:
      return "WARNING   ; ";
    case kTraceError:
      return "ERROR     ; ";
    case kTraceCritical:
      return "CRITICAL  ; ";
    case kTraceApiCall:
      return "APICALL   ; ";
    case kTraceModuleCall:
      return "MODULECALL; ";
    case kTraceMemory:
      return "MEMORY    ; ";
    case kTraceTimer:
      return "TIMER     ; ";
    case kTraceStream:
      return "STREAM    ; ";
    case kTraceDebug:
      return "DEBUG     ; ";
    case kTraceInfo:
      return "DEBUGINFO ; ";
    case kTraceTerseInfo:
      return "            ";
    case kTraceForParse:
      return "FORPARSE  ; ";
    default:
      return "";
  }
}

// Each name fills 13 characters; with the 12 that AddModuleAndId prints for the id they make up
// the column of 25. A new name must keep this width.
const char* ModuleName(int module) {
  switch (module) {
    case kTraceVoice:
      return "       VOICE:";
    case kTraceVideo:
      return "       VIDEO:";
    case kTraceUtility:
      return "     UTILITY:";
    case kTraceRtpRtcp:
      return "    RTP/RTCP:";
    case kTraceTransport:
      return "   TRANSPORT:";
    case kTraceSrtp:
      return "        SRTP:";
    case kTraceAudioCoding:
      return "AUDIO CODING:";
    case kTraceAudioMixerServer:
      return " AUDIO MIX/S:";
    case kTraceAudioMixerClient:
      return " AUDIO MIX/C:";
    case kTraceFile:
      return "        FILE:";
    case kTraceAudioProcessing:
      return "  AUDIO PROC:";
    case kTraceVideoCoding:
      return "VIDEO CODING:";
    case kTraceVideoMixer:
      return "   VIDEO MIX:";
    case kTraceAudioDevice:
      return "AUDIO DEVICE:";
    case kTraceVideoRenderer:
      return "VIDEO RENDER:";
    case kTraceVideoCapture:
      return "VIDEO CAPTUR:";
    case kTraceVideoPreocessing:
      return "  VIDEO PROC:";
    case kTraceRemoteBitrateEstimator:
      return "     BWE RBE:";
    default:
      return nullptr;  // module 0 (and any unknown number): blank column
  }
}

// Tests bits, gravest first, so a combined level takes the severity of its gravest bit.
int Severity(int level) {
  if (level & (kTraceError | kTraceCritical)) return VKX::VkErrorMsg;
  if (level & kTraceWarning) return VKX::VkWarningMsg;
  if (level & kTraceInfo) return VKX::VkInfoMsg;
  return VKX::VkDebugMsg;
}

}  // namespace

const char* const Trace::tag = "kzpc_rte";
std::atomic<uint32_t> Trace::level_filter_{0};
std::atomic<TraceCounterSink*> Trace::counter_sink_{nullptr};

Trace::Trace(const char* file, int line, const char* function) {
  context_.line = line;
  context_.file = file;
  context_.function = function;
  context_.category = tag;
}

int Trace::AddModuleAndId(char* out, TraceModule module, int id) {
  const char* name = ModuleName(module);
  if (name == nullptr) {
    memset(out, ' ', kModuleColumn);
    out[kModuleColumn] = '\0';
    return kModuleColumn;
  }
  const long id_l = id;
  int n;
  // -1 is printed as one number; split like other ids it would read as engine -1, channel 65535.
  // An id of (2 << 16) | 7 prints engine 2 and channel 7.
  if (id == -1) {
    n = snprintf(out, kModuleColumn + 1, "%s%11ld;", name, id_l);
  } else {
    const long engine = static_cast<long>(id >> 16);
    const long channel = static_cast<long>(id & 0xffff);
    n = snprintf(out, kModuleColumn + 1, "%s%5ld %5ld;", name, engine, channel);
  }
  // snprintf returns the length it wanted: an engine of -32768 takes six characters and gives 26,
  // while the buffer holds 25 and the NUL.
  return n > kModuleColumn ? kModuleColumn : n;
}

std::string Trace::FormatLine(int level, int module, int id, const char* message) {
  const char* label = LevelLabel(level);
  const int label_len = static_cast<int>(strlen(label));
  std::string line(label);
  char column[kModuleColumn + 16];
  const int column_len = AddModuleAndId(column, static_cast<TraceModule>(module), id);
  line.append(column, static_cast<size_t>(column_len));
  // A 12-character label leaves 216 for the message, an empty one all 228.
  const size_t max_message = static_cast<size_t>(kMaxMessageAndLabel - label_len);
  const size_t message_len = strnlen(message, max_message);
  line.append(message, message_len);
  return line;
}

void Trace::AddV(const TraceCtx& ctx, const VKX::MessageLogContext& context, const char* format, va_list args) {
  if ((static_cast<uint32_t>(ctx.level) & level_filter()) == 0 || format == nullptr) return;
  char message[kMessageBufferSize];
  // A longer message is cut to 254 characters here. A failed conversion leaves it empty, and the
  // line still goes out with label and column.
  if (vsnprintf(message, sizeof(message), format, args) < 0) message[0] = '\0';
  const std::string line = FormatLine(ctx.level, ctx.module, ctx.id, message);
  const VKX::MessageLogger logger(context.file, context.line, context.function, context.category);
  // The finished line is passed as an argument of "%s", so a percent sign in it is not read as a
  // conversion.
  switch (Severity(ctx.level)) {
    case VKX::VkErrorMsg:
      logger.error("%s", line.c_str());
      break;
    case VKX::VkWarningMsg:
      logger.warning("%s", line.c_str());
      break;
    case VKX::VkInfoMsg:
      logger.info("%s", line.c_str());
      break;
    default:
      logger.debug("%s", line.c_str());
      break;
  }
}

void Trace::Add(TraceLevel level, TraceModule module, int id, const char* format, ...) const {
  // The same test as in AddV, made before the argument list is opened. AddV still needs its own,
  // because the static Add does not test.
  if ((static_cast<uint32_t>(level) & level_filter()) == 0 || format == nullptr) return;
  va_list args;
  va_start(args, format);
  AddV(TraceCtx{level, module, id}, context_, format, args);
  va_end(args);
}

void Trace::Add(const TraceCtx& ctx, const VKX::MessageLogContext& context, const char* format, ...) {
  va_list args;
  va_start(args, format);
  AddV(ctx, context, format, args);
  va_end(args);
}

int32_t Trace::SetTraceFile(const char*, bool) { return -1; }
int32_t Trace::SetTraceCallback(TraceCallback*) { return -1; }

}  // namespace webrtc
