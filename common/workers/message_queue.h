// Messages of a VKX::Thread's queue (the queue operations are members of
// Thread, thread.h).
//
// A Message names its receiver (a MessageHandler, not owned), an id and an
// optional payload. The queue owns the payload while the message is queued;
// once handed to onMessage the receiver owns it. Payloads of messages that
// are refused, dropped, cleared or have no handler are deleted by the queue,
// never under one of its locks: a payload's destructor may post to or clear
// its own queue.
// A MessageHandler's destructor removes its messages from every thread's
// queue, so it must not be destroyed while one of them is being handled.
// The sends it removes end as those of Thread::clear(): one after the other,
// each send's payload deleted before its send() returns.
#ifndef COMMON_WORKERS_MESSAGE_QUEUE_H_
#define COMMON_WORKERS_MESSAGE_QUEUE_H_

#include <cstdint>

namespace VKX {

class MessageHandler;

class MessageData {
 public:
  MessageData() = default;
  virtual ~MessageData();
  MessageData(const MessageData&) = delete;
  MessageData& operator=(const MessageData&) = delete;
};

// Matches every id in Thread::clear().
constexpr uint32_t AnyMessageId = 0xFFFFFFFF;
// A message only there to delete its payload on the receiving thread; never
// handed out.
constexpr uint32_t DisposeMessageId = 0xFFFFFFFE;

struct Message {
  MessageHandler* handler = nullptr;
  MessageData* data = nullptr;
  uint32_t id = 0;
  // Millisecond-counter value by which the message should have been taken;
  // 0 = not time-sensitive.
  uint32_t latencyDeadline = 0;
};

class MessageHandler {
 public:
  MessageHandler() = default;
  virtual void onMessage(Message* msg) = 0;
  virtual ~MessageHandler();
  MessageHandler(const MessageHandler&) = delete;
  MessageHandler& operator=(const MessageHandler&) = delete;
};

// A message that becomes due at `triggerTime` (millisecond counter). The
// earliest trigger time is the greatest element (the top of a max-heap);
// equal times keep posting order. Times compare as a signed 32-bit
// difference, so the order holds across the counter's wrap as long as the
// due times lie within 24 days of each other.
struct DelayedMessage {
  int32_t delay;
  uint32_t triggerTime;
  uint64_t sequence;
  Message message;

  bool operator<(const DelayedMessage& o) const {
    const int32_t diff = static_cast<int32_t>(o.triggerTime - triggerTime);
    return diff < 0 || (diff == 0 && o.sequence < sequence);
  }
};

}  // namespace VKX

#endif  // COMMON_WORKERS_MESSAGE_QUEUE_H_
