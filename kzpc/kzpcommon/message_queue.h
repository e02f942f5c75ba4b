// Message queue of the session thread, multiplexed with a socket server.
//
// Any thread may Post / PostDelayed / PostAt / Clear / Quit; the owning
// thread calls Get (or Peek) and Dispatch. Between messages Get waits in the
// socket server, which dispatches socket events meanwhile. The server has no
// wake-up, so Get waits in slices of at most 20 ms: a post from another
// thread is picked up within about 20 ms plus the time spent on socket
// events. OnMessage runs without the queue's lock.
//
// Ownership: a dispatched message's data belongs to its handler, which
// deletes it; the queue deletes the data of messages it removes (Clear with
// no list, dispose messages, messages left at destruction) and of posts it
// refuses: because it is quitting, or because the handler is null (the error
// line "Post with a null handler refused"; only DISPOSE_MESSAGE_ID may go
// without one). Payloads are deleted outside the queue's lock, after the walk
// that removed them, so a payload's destructor may post to the same queue (a
// post made during Clear stays queued). The queue's clock is not owned and
// must outlive it; the default is the monotonic Time().
#ifndef KZPC_KZPCOMMON_MESSAGE_QUEUE_H_
#define KZPC_KZPCOMMON_MESSAGE_QUEUE_H_

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <queue>
#include <vector>

#include "kzpc/kzpcommon/os_mutex.h"
#include "kzpc/kzpcommon/sigslot.h"
#include "kzpc/kzpcommon/socket_server.h"
#include "kzpc/kzpcommon/time_utils.h"

class MessageQueue;

class MessageData {
 public:
  MessageData() = default;
  virtual ~MessageData() = default;
};

class MessageHandler;

const uint32_t ANY_MESSAGE_ID = 0xFFFFFFFF;
const uint32_t DISPOSE_MESSAGE_ID = 0xFFFFFFFE;

struct Message {
  MessageHandler* phandler = nullptr;
  uint32_t message_id = 0;
  MessageData* pdata = nullptr;
  uint32_t ts_deadline = 0;
  bool Match(MessageHandler* handler, uint32_t id) const {
    return (handler == nullptr || handler == phandler) && (id == ANY_MESSAGE_ID || id == message_id);
  }
};

typedef std::list<Message> MessageList;

class MessageHandler {
 public:
  virtual void OnMessage(Message* msg) = 0;
  // Removes every message aimed at this handler from every active queue.
  virtual ~MessageHandler();

 protected:
  MessageHandler() = default;
};

class DelayedMessage {
 public:
  DelayedMessage(int delay, uint32_t trigger, uint32_t num, const Message& msg)
      : cmsDelay_(delay), msTrigger_(trigger), num_(num), msg_(msg) {}
  // Heap order: smaller trigger first (plain unsigned comparison), then
  // smaller sequence number.
  bool operator<(const DelayedMessage& dmsg) const {
    return (dmsg.msTrigger_ < msTrigger_) || ((dmsg.msTrigger_ == msTrigger_) && (dmsg.num_ < num_));
  }
  int cmsDelay_;
  uint32_t msTrigger_;
  uint32_t num_;
  Message msg_;
};

// The registry of active queues.
class MessageQueueManager {
 public:
  static MessageQueueManager* Instance();
  static void Add(MessageQueue* message_queue);
  static void Remove(MessageQueue* message_queue);
  static void Clear(MessageHandler* handler);

 private:
  MessageQueueManager() = default;
  void AddInternal(MessageQueue* message_queue);
  // Returns true when the registry became empty.
  bool RemoveInternal(MessageQueue* message_queue);
  void ClearInternal(MessageHandler* handler);

  std::vector<MessageQueue*> message_queues_;
  OsMutex crit_;
};

class MessageQueue {
 public:
  static constexpr int kMaxSliceMs = 20;

  // ss null: the queue creates and owns a PhysicalSocketServer. clock null:
  // the monotonic clock.
  explicit MessageQueue(SocketServer* ss = nullptr, MsClock* clock = nullptr);
  virtual ~MessageQueue();

  SocketServer* socketserver() { return ss_; }
  void set_socketserver(SocketServer* ss);

  virtual void Quit();
  virtual bool IsQuitting();
  virtual void Restart();

  // Next message: false when the queue is quitting or cmsWait is over.
  virtual bool Get(Message* pmsg, int cmsWait = WAIT_FOREVER, bool process_io = true);
  virtual bool Peek(Message* pmsg, int cmsWait = 0);
  virtual void Post(MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr,
                    bool time_sensitive = false);
  virtual void PostDelayed(int cmsDelay, MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr);
  virtual void PostAt(uint32_t tstamp, MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr);
  virtual void Clear(MessageHandler* phandler, uint32_t id = ANY_MESSAGE_ID, MessageList* removed = nullptr);
  // Calls the handler; a message without one is dropped (data deleted) with
  // an error line.
  virtual void Dispatch(Message* pmsg);
  virtual void ReceiveSends();
  // 0 when a posted message waits, WAIT_FOREVER when nothing is queued, else the
  // milliseconds until the next delayed message is due.
  virtual int GetDelay();

  bool empty();
  size_t size();
  MsClock* clock() { return clock_; }

  os_sigslot::signal0<> SignalDestroyed;

 protected:
  class PriorityQueue : public std::priority_queue<DelayedMessage> {
   public:
    container_type& container() { return c; }
    void reheap() { std::make_heap(c.begin(), c.end(), comp); }
  };

  friend class MessageQueueManager;

  // What Clear does before anything is deleted: every matching message
  // moves to `taken`, payload and all, and `after` gets one step for each,
  // in the same order, to run once that message's payload is deleted (a
  // Thread releases there the sender waiting for a removed send; the step
  // is empty otherwise). Clear runs them itself (given a list, all of them
  // once the payloads are in it, before it returns); the registry, clearing
  // a destroyed handler's messages, runs them outside its lock.
  virtual void Take(MessageHandler* phandler, uint32_t id, MessageList* taken,
                    std::vector<std::function<void()>>* after);
  // Deletes each taken payload, then runs its step: a sender is released
  // right after its own payload is gone, not after every other one.
  static void DeleteTaken(MessageList* taken, const std::vector<std::function<void()>>& after);
  void EnsureActive();
  void DoDelayPost(int cmsDelay, uint32_t tstamp, MessageHandler* phandler, uint32_t id, MessageData* pdata);
  // When a delayed message is due: `cmsDelay` from now, at `tstamp`.
  struct DelayedPost {
    int cmsDelay;
    uint32_t tstamp;
  };
  // The one way into the queues: `delay` null queues at the back, otherwise
  // among the delayed messages. A refused post (null handler, quitting
  // queue) has `pdata` deleted.
  void Enqueue(MessageHandler* phandler, uint32_t id, MessageData* pdata, bool time_sensitive,
               const DelayedPost* delay);
  // The queuing under the lock; false when the queue is quitting.
  bool EnqueueLocked(MessageHandler* phandler, uint32_t id, MessageData* pdata, bool time_sensitive,
                     const DelayedPost* delay);

  SocketServer* ss_;
  std::unique_ptr<SocketServer> default_ss_;
  MsClock* clock_;
  bool fStop_ = false;
  bool fPeekKeep_ = false;
  Message msgPeek_;
  bool active_ = false;
  MessageList msgq_;
  PriorityQueue dmsgq_;
  uint32_t dmsgq_next_num_ = 0;
  OsMutex crit_;
};

#endif  // KZPC_KZPCOMMON_MESSAGE_QUEUE_H_
