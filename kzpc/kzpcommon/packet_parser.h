// Cuts the byte stream of one signalling connection into whole frames: the
// 10-byte head (body length in bytes 6..9, little-endian) and the body.
// Every complete frame goes to the sink in arrival order; a body length
// outside 0..65,512 is reported once per PushData (the bad head stays at the
// front until ResetRead).
//
// No lock and no thread: the owner calls it on one thread, and the sink is
// called synchronously from PushData (it may re-enter its owner, and may call
// UnInitialize or ResetRead). The sink is not owned and must outlive the
// parser.
#ifndef KZPC_KZPCOMMON_PACKET_PARSER_H_
#define KZPC_KZPCOMMON_PACKET_PARSER_H_

#include <cstddef>
#include <cstdint>

#include "kzpc/kzpcommon/frame_head.h"

class PacketParserSink {
 public:
  // One complete frame; valid only during the call. len = 10 + body length.
  virtual void on_recv_packet(char* data, size_t len) = 0;
  // The stream cannot be framed; code is -1.
  virtual void on_pars_error(int code) = 0;
  virtual ~PacketParserSink() = default;
};

enum EReadStatus { ERsToReadHead = 0, ERsToReadBody = 1, ERsCompleted = 2 };

class PacketParser {
 public:
  static constexpr int kBufferSize = kKzpFrameBufferLen;
  static constexpr int kMaxBodyLen = kBufferSize - kKzpHeadLen - 1;  // 65,512

  explicit PacketParser(PacketParserSink* sink);
  ~PacketParser();
  PacketParser(const PacketParser&) = delete;
  PacketParser& operator=(const PacketParser&) = delete;

  int Initialize(PacketParserSink* sink);
  int UnInitialize();
  void ResetRead();
  void SetStatus(EReadStatus status) { status_ = status; }
  EReadStatus status() const { return status_; }
  // Writes the status name into out (at least 14 bytes) and returns out.
  static const char* PrintStatus(int status, char* out);
  // 0, or -1 for a bad call or a stream that cannot be framed.
  int PushData(const char* data, size_t len);

  int buffered() const { return count_; }
  // The message type (bytes 1..4) and body length (bytes 6..9) of the head at
  // the front of the buffer; false while fewer than 10 bytes are buffered.
  bool PeekHead(uint32_t* msg_type, uint32_t* body_len) const;

 private:
  void Compact();

  int initialized_ = 0;
  EReadStatus status_ = ERsToReadHead;
  char buffer_[kBufferSize];
  // Buffered bytes are buffer_[start_, start_ + count_): frames are consumed
  // by moving start_, and the remainder moves to the front only when room is
  // needed, so a block of many frames costs linear time.
  int start_ = 0;
  int count_ = 0;
  PacketParserSink* sink_ = nullptr;
};

#endif  // KZPC_KZPCOMMON_PACKET_PARSER_H_
