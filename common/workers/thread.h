// VKX::Thread: a named POSIX thread with a start handshake, a priority, a
// waitable end and a message queue of its own.
//
// Life cycle: create, start() (returns once the new thread has set itself up
// and its queue is active), run() on the new thread (default: the message
// loop exec()), finish (threadFinished, thread-local values destroyed),
// wait() from another thread, destroy. A finished thread may be started
// again; start() on a running one does nothing, and start() from the
// thread's own finish (a slot of threadFinished, its thread-local clean-up)
// is refused with a warning, since the old run cannot end while it waits
// for it. The destructor of a running
// thread warns, asks it to exit, cancels it after 500 ms and always waits for
// its finish before freeing anything. The object may also be deleted on its
// own thread (from a handler's onMessage, a slot of its signals, a payload's
// destructor or its thread-local clean-up): nothing then waits for itself;
// the message loop ends when that call returns, threadFinished is not
// emitted any more, and the thread releases what is left and ends detached. A
// run() of a subclass must not touch the object after deleting it. Another
// thread's call on such an object (wait(), isRunning(), exit(), a post...)
// must begin while the object exists; once begun, it holds what it reads
// until it returns, however the thread deletes the object meanwhile, and a
// wait() returns true once the thread has ended. A post or send reads
// nothing of the object once its message is queued.
//
// Queue: any thread may post(), doDelayPost(), send(), clear(), exit(); only
// the owning thread takes messages (get, peek, exec). Posts before start()
// or after exit() are dropped (payload deleted). send() blocks until the
// receiver handled the message; it returns false at once when the receiver
// is not running or stopping, and when it ends before handling it.
//
// A thread the library did not start is adopted when it first needs its
// record (currentThread(), thread storage, setTerminationEnabled()): it gets
// an AdoptedThread there and then, running, whose queue stays inactive; the
// first thread adopted is the main thread. That object belongs to the
// thread's record and goes when the thread ends; a slot of its
// threadFinished (emitted then) may delete it, nothing else may.
#ifndef COMMON_WORKERS_THREAD_H_
#define COMMON_WORKERS_THREAD_H_

#include <atomic>
#include <climits>
#include <cstdint>
#include <list>

#include "common/text/string.h"
#include "common/threads/thread_data.h"
#include "common/workers/message_queue.h"
#include "common/workers/signal.h"

namespace VKX {

class ThreadPrivate;

class Thread {
 public:
  enum Priority {
    PriorityMinimum = 0,
    PriorityVeryLow = 1,
    PriorityLow = 2,
    PriorityNormal = 3,
    PriorityHigh = 4,
    PriorityVeryHigh = 5,
    PriorityMaximum = 6,
    PriorityInherit = 7,
  };

  explicit Thread(const String& name = String());
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void start(Priority priority = PriorityInherit);
  // Milliseconds, ULONG_MAX without limit; false on timeout or self-wait.
  bool wait(unsigned long time = ULONG_MAX);
  void terminate();
  static void setTerminationEnabled(bool enabled);
  bool isRunning() const;
  bool isFinished() const;
  bool shouldExit() const;
  void setStackSize(unsigned int size);
  unsigned int getStackSize() const;
  void setPriority(Priority priority);
  Priority getPriority() const;
  String getThreadName() const;

  static Thread* currentThread();
  static void* currentThreadId() { return ThreadData::currentThreadId(); }
  // Processors online, -1 when unknown.
  static int idealThreadCount();
  static void sleep(unsigned long seconds);
  static void msleep(unsigned long ms);
  static void usleep(unsigned long us);
  static void yield();

  // Message queue (message_queue.cpp).
  void post(MessageHandler* h, uint32_t id, MessageData* data = nullptr, bool timeSensitive = false);
  // Due when the millisecond counter reaches `triggerTime`; `delayMs` is
  // carried along.
  void doDelayPost(int delayMs, uint32_t triggerTime, MessageHandler* h, uint32_t id, MessageData* data = nullptr);
  // True when the handler ran; false when refused or removed unhandled.
  bool send(MessageHandler* h, uint32_t id, MessageData* data = nullptr);
  // Owning thread only. waitMs -1 waits without limit; processIO is unused.
  [[nodiscard]] bool get(Message* msg, int waitMs = -1, bool processIO = true);
  [[nodiscard]] bool peek(Message* msg, int waitMs = -1);
  // Removes messages of `h` (null: any) with `id` (AnyMessageId: any), into
  // `removed` when given, else deleting their payloads once the queue's lock
  // is left (a payload's destructor may post to or clear this thread). Sends
  // removed end first, one after the other in queue order: the payload is
  // deleted (or put into `removed`), then its sender is released, and that
  // send() returns false. A payload's destructor may wait for a send
  // removed before its own, not for a later one, which is released only
  // after it. The caller holds `removed` only once clear returns, when every
  // send removed has been released; clear does not wait for those send()
  // calls to return, so a payload there may no longer use its sender's
  // frame.
  void clear(MessageHandler* h, uint32_t id = AnyMessageId, std::list<Message>* removed = nullptr);
  int64_t getMessageQueueSize() const;
  int32_t getDelay() const;
  int32_t exec();
  void exit(int code = 0);

  Signal<void()> threadStarted;   // emitted on the new thread before run()
  Signal<void()> threadFinished;  // emitted on the ending thread

  // The first thread that was adopted, while its object lives; null before
  // that and after it. Written by the library only.
  static std::atomic<Thread*> theMainThread;

 protected:
  // For subclasses that bring their own private part (owned from here on).
  explicit Thread(ThreadPrivate& d);
  virtual void run();

 private:
  friend class ThreadPrivate;
  friend class ThreadData;
  ThreadPrivate* d;
};

// The record of a thread the library did not start.
class AdoptedThread : public Thread {
 public:
  explicit AdoptedThread(class ThreadData* data);
  void init();

 protected:
  void run() override;
};

// Makes adoption (ThreadData::current(true), common/threads) give a thread
// its AdoptedThread at once. Run before main: by this layer's own
// initialiser, and first thing by the library's start-up.
void connectThreadAdoption();

}  // namespace VKX

#endif  // COMMON_WORKERS_THREAD_H_
