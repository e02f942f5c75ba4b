// Private part of VKX::Thread: state, message queue and wake-up pipe.
//
// Locks: stateMutex guards the state fields; queueMutex the queues and
// `receiving`; wakeMutex the pipe, wakePending and the send states of this
// thread's own sends. Order: registry mutex -> queueMutex -> (any thread's)
// wakeMutex; stateMutex -> wakeMutex.
#ifndef COMMON_WORKERS_THREAD_P_H_
#define COMMON_WORKERS_THREAD_P_H_

#include <pthread.h>

#include <atomic>
#include <list>
#include <vector>

#include "common/threads/mutex.h"
#include "common/threads/thread_data.h"
#include "common/threads/wait_condition.h"
#include "common/tools/list.h"
#include "common/workers/thread.h"

namespace VKX {

class WaitableEvent;

// The outcome of one send, on the sender's stack; guarded by the sender's
// wakeMutex.
struct SendState {
  bool ready = false;
  bool handled = false;
};

// `sender`: the private part of the sending thread, which outlives the send
// even when a handler the sender runs meanwhile deletes its object.
struct SendEntry {
  ThreadPrivate* sender;
  SendState* state;
  Message message;
};

class ThreadPrivate {
 public:
  explicit ThreadPrivate(ThreadData* record);
  ~ThreadPrivate();

  // Holders of this part: the object, or its thread once the object was
  // deleted on it, and every call under way (ThreadPrivateHold). The last
  // release deletes it.
  std::atomic<int> holders{1};
  void release();

  static constexpr int kApplyPriorityMark = static_cast<int>(0x80000000u);

  Mutex stateMutex;
  Mutex queueMutex;
  bool running = false;
  bool done = false;
  bool finishing = false;
  std::atomic<bool> stopRequested{false};
  bool peekHeld = false;
  std::atomic<bool> queueActive{false};
  bool receiving = false;  // sends are taken (queueMutex)
  bool wakePending = false;
  int exitCode = -1;
  unsigned int stackSize = 0;
  int priority = Thread::PriorityInherit;
  Message peekedMessage;
  std::list<Message> posted;
  std::vector<DelayedMessage> delayed;  // a max-heap
  std::list<SendEntry> sendList;
  uint64_t delayedSequence = 0;
  pthread_t threadId = 0;
  pthread_t joinHandle = 0;  // the last thread started, until joined
  bool joinable = false;
  bool joining = false;  // a caller joins it, without stateMutex
  WaitCondition doneCondition;
  int wakeFds[2] = {-1, -1};
  Mutex wakeMutex;
  WaitableEvent* startEvent = nullptr;
  ThreadData* data;
  String name;
  // The object this is the private part of; null once it was deleted on its
  // own thread (`orphaned`), while that thread's frames still run on this
  // part, which the thread's finish then releases. Both are written and read
  // on that thread only.
  Thread* owner = nullptr;
  bool orphaned = false;

  static void* start(void* thread);
  // The end of the thread's run (`priv`: its ThreadPrivate). Releases the
  // private part when the object was deleted on the thread meanwhile.
  static void finish(void* priv);
  // Gives `record` its thread object and the calls that end and delete it.
  static void attach(ThreadData* record, Thread* thread);
  void setPriority(Thread::Priority p);
  static ThreadPrivate* getImplementation(Thread* thread) { return thread->d; }
  static void clearMainThread();
  // When `thread` is the main thread: there is none any more, and the
  // calling thread's record is no longer found under the key.
  static void forgetMainThread(Thread* thread);
  // Gives the record of a thread just adopted its AdoptedThread; the first
  // thread adopted becomes the main thread.
  static void adopt(ThreadData* record);
  // Joins the thread of the previous start() (it has finished, but may still
  // run its thread-local clean-up, which may call anything). Called with
  // stateMutex held, which it leaves while it joins, or while it waits for
  // the join of another caller.
  void joinPrevious();
  // Joins the thread of the last start(), once it has finished; takes
  // stateMutex, and leaves it while it joins.
  void join();
  // Without waiting: true when the thread of the last start() has left its
  // last line (joined here when it has), or none was started. Takes
  // stateMutex.
  bool hasEnded();

  // Message queue.
  void ensureActive(Thread* self);
  // For the object's destruction: leaves the registry, refuses posts from
  // now on (also those of the payloads it deletes) and deletes what is
  // queued.
  void deactivateQueue(Thread* self);
  bool ensureWakePipe();
  void closeWakePipe();
  void wakeUp();
  void wakeUpLocked();
  bool wait(int waitMs, bool processIO);
  void receiveSends();
  // Thread::get and Thread::exec. They read nothing of the object after a
  // handler or a payload's destructor deleted it (`orphaned`): get returns
  // false and exec ends at once.
  bool get(Message* msg, int waitMs, bool processIO);
  int32_t exec();
  // Takes the entries of the matching sends into `senders`, and the other
  // matching messages (peeked, posted, delayed) into `out`. Outside every
  // lock, the caller deletes or hands over each send's payload and then
  // releases its sender (unhandled), one send after the other. Called with
  // queueMutex held.
  void takeMatching(MessageHandler* h, uint32_t id, std::list<Message>* out, std::list<SendEntry>* senders);
  // Ends the sends of a finishing thread: later ones are refused, queued ones
  // return unhandled.
  void stopReceiving();
  static void releaseSender(const SendEntry& entry, bool handled);
};

// Holds a thread's private part for the length of a call on the object: a
// thread that deletes its object while another thread's call is under way
// frees the part once that call is over. The object must exist when the
// call takes it.
class ThreadPrivateHold {
 public:
  explicit ThreadPrivateHold(ThreadPrivate* d) : d_(d) { d_->holders.fetch_add(1, std::memory_order_relaxed); }
  ~ThreadPrivateHold() { d_->release(); }
  ThreadPrivateHold(const ThreadPrivateHold&) = delete;
  ThreadPrivateHold& operator=(const ThreadPrivateHold&) = delete;

  ThreadPrivate* operator->() const { return d_; }
  ThreadPrivate* get() const { return d_; }

 private:
  ThreadPrivate* const d_;
};

// Threads whose queues are active, so that a dying handler can purge them.
// One process-wide instance, never destroyed.
class MessageQueueManager {
 public:
  void add(Thread* thread);
  void remove(Thread* thread);

  List<Thread*> threads;
  Mutex mutex;
};
MessageQueueManager* messageQueueManager();

namespace privt {
// The scheduler value of `priority` in [min, max]: min + (max - min) p / 6,
// clamped to the range.
int vk_scheduler_priority(int priority, int min, int max);
// How many of the `size` UTF-8 bytes at `name` fit in `limit` bytes without
// cutting a character.
int vk_utf8_prefix_length(const char* name, int size, int limit);
}  // namespace privt

}  // namespace VKX

#endif  // COMMON_WORKERS_THREAD_P_H_
