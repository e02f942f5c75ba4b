// VKX::Debug: the stream form of one log message.
//
//   VKX_LOGGER("kzpc_rte").info() << "bitrate" << kbps;   // "bitrate 300 "
//
// Items are appended with a blank after each (spacingOff() stops that); when
// the last copy of a Debug ends, the text goes to messageOutput as one message
// (below the threshold it is dropped there; critical ends the process). A
// Debug and its copies belong to the thread that created them.
#ifndef COMMON_LOGGING_DEBUG_H_
#define COMMON_LOGGING_DEBUG_H_

#include <cstdint>

#include "common/logging/message_logger.h"
#include "common/text/string.h"

namespace VKX {

class Debug {
 public:
  enum number_flag_op {
    showBase = 0,
    forceSign = 1,
    forcePoint = 2,
    noShowBase = 3,
    noForceSign = 4,
    noForcePoint = 5,
    upperCaseBase = 6,
    upperCaseDigits = 7,
    lowerCaseBase = 8,
    lowerCaseDigits = 9,
  };

  Debug(VkLoggingMessageType type, const MessageLogContext& context);
  Debug(const Debug& other) : stream_(other.stream_) { ++stream_->ref; }
  Debug& operator=(const Debug& other);
  ~Debug();

  Debug& spacingOn() {
    stream_->space = true;
    stream_->buffer.append(UnicodeChar(' '));
    return *this;
  }
  Debug& spacingOff() {
    stream_->space = false;
    return *this;
  }
  Debug& autoSpace() {
    if (stream_->space) stream_->buffer.append(UnicodeChar(' '));
    return *this;
  }
  // Nothing is handed on when this Debug ends.
  void discard() { stream_->messageOutput = false; }

  Debug& operator<<(const char* s);
  Debug& operator<<(const String& s) {
    putString(s, false);
    return autoSpace();
  }
  Debug& operator<<(bool b);
  Debug& operator<<(char c) { return *this << static_cast<int>(c); }
  Debug& operator<<(short v) { return signedNumber(v); }
  Debug& operator<<(int v) { return signedNumber(v); }
  Debug& operator<<(long v) { return signedNumber(v); }
  Debug& operator<<(long long v) { return signedNumber(v); }
  Debug& operator<<(unsigned short v) { return unsignedNumber(v); }
  Debug& operator<<(unsigned int v) { return unsignedNumber(v); }
  Debug& operator<<(unsigned long v) { return unsignedNumber(v); }
  Debug& operator<<(unsigned long long v) { return unsignedNumber(v); }
  Debug& operator<<(float v) { return *this << static_cast<double>(v); }
  Debug& operator<<(double v);
  Debug& operator<<(number_flag_op op);
  Debug& operator<<(const void* p) { return unsignedNumber(reinterpret_cast<uintptr_t>(p)); }

  // Output settings of this message (none of the library changes them).
  void setIntegerBase(int base) { stream_->intBase = base; }
  void setRealPrecision(int precision) { stream_->realPrecision = precision; }
  void setFieldWidth(int width) { stream_->fieldWidth = width; }
  void setPadChar(UnicodeChar c) { stream_->fillChar = c; }
  void setFieldAlignment(int alignment) { stream_->alignment = alignment; }
  void setRealNumberNotation(int notation) { stream_->realNotation = notation; }

  void putNumber(uint64_t magnitude, bool negative);
  void putString(const String& text, bool number);
  const String& textForTesting() const { return stream_->buffer; }

 private:
  struct StreamState {
    String buffer;
    int ref = 1;
    VkLoggingMessageType type = VkDebugMsg;
    MessageLogContext context;
    int realPrecision = 6;
    int intBase = 10;
    int fieldWidth = 0;
    UnicodeChar fillChar = UnicodeChar(' ');
    int alignment = 1;  // 0 left, 1 right, 2 centred, 3 sign before padding
    int realNotation = 0;  // 0 smart, 1 fixed, 2 scientific
    int numFlags = 0;
    bool space = true;
    bool messageOutput = true;
  };
  template <typename T>
  Debug& signedNumber(T v) {
    const uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    putNumber(m, v < 0);
    return autoSpace();
  }
  template <typename T>
  Debug& unsignedNumber(T v) {
    putNumber(static_cast<uint64_t>(v), false);
    return autoSpace();
  }
  void release();
  StreamState* stream_;
};

}  // namespace VKX

#endif  // COMMON_LOGGING_DEBUG_H_
