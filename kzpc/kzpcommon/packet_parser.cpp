/*
 * Gathers pushed bytes in one fixed buffer and hands the sink each frame as soon as its last byte
 * is there. PushData alternates between cutting frames off the front and refilling from the input
 * still waiting, so one push may be larger than the buffer. A partial frame stays buffered for the
 * next push, and a sink must be set before any push is accepted.
 */
#include "kzpc/kzpcommon/packet_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

PacketParser::PacketParser(PacketParserSink* sink) {
  if (sink != nullptr) Initialize(sink);
}

PacketParser::~PacketParser() { UnInitialize(); }

int PacketParser::Initialize(PacketParserSink* sink) {
  initialized_ = sink != nullptr ? 1 : 0;
  sink_ = sink;
  ResetRead();
  return 0;
}

int PacketParser::UnInitialize() {
  initialized_ = 0;
  ResetRead();
  sink_ = nullptr;
  return 0;
}

void PacketParser::ResetRead() {
  start_ = 0;
  count_ = 0;
  status_ = ERsToReadHead;
}

const char* PacketParser::PrintStatus(int status, char* out) {
  const char* name = "unknown";
  switch (status) {
    case ERsToReadHead:
      name = "ERsToReadHead";
      break;
    case ERsToReadBody:
      name = "ERsToReadBody";
      break;
    case ERsCompleted:
      name = "ERsCompleted";
      break;
  }
  strcpy(out, name);
  return out;
}

bool PacketParser::PeekHead(uint32_t* msg_type, uint32_t* body_len) const {
  if (count_ < kKzpHeadLen) return false;
  const unsigned char* head = reinterpret_cast<const unsigned char*>(buffer_ + start_);
  *msg_type = KzpHeadMsgType(head);
  *body_len = KzpHeadBodyLen(head);
  return true;
}

void PacketParser::Compact() {
  if (start_ > 0) {
    memmove(buffer_, buffer_ + start_, static_cast<size_t>(count_));
    start_ = 0;
  }
}

int PacketParser::PushData(const char* data, size_t len) {
  if (len == 0 || data == nullptr || !initialized_) return -1;

  size_t pending = len;  // input not yet copied
  auto refill = [&]() {
    if (pending == 0) return;
    // The largest frame is one byte shorter than the buffer, so a full buffer with start_ at 0
    // always holds a whole frame or a bad head, and the loop cannot stall here.
    if (start_ + count_ == kBufferSize) Compact();
    size_t room = static_cast<size_t>(kBufferSize - start_ - count_);
    size_t n = std::min(pending, room);
    memcpy(buffer_ + start_ + count_, data + (len - pending), n);
    count_ += static_cast<int>(n);
    pending -= n;
  };
  Compact();
  refill();

  while (initialized_) {
    if (count_ >= kKzpHeadLen) {
      const int32_t body_len =
          static_cast<int32_t>(KzpHeadBodyLen(reinterpret_cast<const unsigned char*>(buffer_ + start_)));
      // The length is read as signed, so 0x80000001 becomes -2147483647 and fails the first test.
      if (body_len < 0 || body_len > kMaxBodyLen) {
        printf("pkt_len is invalid:%d\n", body_len);
        fflush(stdout);
        sink_->on_pars_error(-1);
        return -1;
      }
      int frame_len = body_len + kKzpHeadLen;
      if (count_ >= frame_len) {
        char* frame = buffer_ + start_;
        // The frame is taken off before the callback, so a ResetRead made by the sink is not
        // undone afterwards.
        start_ += frame_len;
        count_ -= frame_len;
        if (count_ == 0) start_ = 0;
        sink_->on_recv_packet(frame, static_cast<size_t>(frame_len));
        // The sink has shut the parser down: input still waiting is dropped, and sink_ is now
        // null.
        if (!initialized_) return 0;
        continue;
      }
    }
    // Not a whole frame buffered: take more of the input, if any is waiting.
    if (pending == 0) return 0;
    refill();
  }
  return 0;
}
