// Named worker thread that runs a message queue (the session thread
// "P2PDsClientSession"), and the registry that maps pthreads to Thread
// objects.
//
// Life cycle: construct, SetName / SetPriority, Start, Stop (quit and join;
// safe to call twice), destroy. Start never joins or waits: it is refused
// (false) while the thread runs or has ended without being joined, a
// handler's Start after its own Stop among them; on a thread never started,
// or stopped and joined, it clears the quitting flag and starts, so a thread
// started again runs its queue anew. Stop from a handler on the thread itself
// only quits, since a thread cannot join itself: the loop ends once the
// running message returns, and the owner's Stop, Join or destruction joins it
// then (a thread its own handler stopped is started again by the owner's Stop
// then Start). Stop or Join from another thread joins. "The thread itself" is
// the pthread this object started (or wraps), whatever the registry says.
// The destructor always quits and joins a thread this object started;
// destroying a Thread on its own thread (from one of its handlers) is a
// programming error that ends the process with the error line "Thread
// deleted on its own thread", since nothing could join it and its loop would
// run on over the freed object.
//
// Start, Stop and destruction are the owner's calls. Another thread's Start
// is refused at once while the thread runs (during the owner's Stop or
// destruction too, until their join returns); it must not race the owner's
// Start, nor come after the destructor's join. Not allowed either: Stop or
// Join from a handler that runs a Send the joined thread waits in (the join
// would wait for ever).
//
// A class deriving from Thread calls Stop() in its own destructor: the loop
// makes virtual calls on the object until it is joined.
//
// Other threads Post to it or hand work over with Send, which waits until the
// handler has run on this thread. A Thread object may also stand for an
// existing thread (WrapCurrent); those are not started or joined.
#ifndef KZPC_KZPCOMMON_THREAD_H_
#define KZPC_KZPCOMMON_THREAD_H_

#include <pthread.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kzpc/kzpcommon/message_queue.h"

class Thread;

class ThreadManager {
 public:
  // Created on first use (which wraps the calling thread); never destroyed.
  static ThreadManager* Instance();

  Thread* CurrentThread();
  void SetCurrentThread(Thread* thread);
  // The calling thread's Thread; when it has none, a new wrapper that the
  // manager owns and deletes when the thread ends.
  Thread* WrapCurrentThread();
  // Unregisters the calling thread's wrapped Thread, and deletes it when the
  // manager made it. Threads the caller owns are never deleted here.
  void UnwrapCurrentThread();

 private:
  friend class Thread;
  ThreadManager();
  // The manager when it exists, without creating it.
  static ThreadManager* Existing();
  // Drops `thread` from the calling thread's registration (it is going away).
  void Forget(Thread* thread);

  pthread_key_t key_;        // the Thread standing for each thread; not owned
  pthread_key_t made_key_;   // the wrapper the manager made for a thread; owned
};

// What a waiting sender and the thread that runs its send share. It lives as
// long as either holds it, so a sender released by a Clear (the destructor's
// among them) never reads the Thread again.
struct _SendState {
  std::mutex mutex;
  bool ready = false;  // the handler ran, or the send was cleared
};

struct _SendMessage {
  Thread* thread;  // the sender's; alive while `state->ready` is false
  Message msg;
  std::shared_ptr<_SendState> state;
};

enum ThreadPriority {
  PRIORITY_IDLE = -1,
  PRIORITY_NORMAL = 0,
  PRIORITY_ABOVE_NORMAL = 1,
  PRIORITY_HIGH = 2,
};

class Runnable {
 public:
  virtual ~Runnable() = default;
  virtual void Run(Thread* thread) = 0;
};

class Thread : public MessageQueue {
 public:
  // Slice in which a Send caller waits for its handler to have run.
  static constexpr int kSendPollMs = 1;

  explicit Thread(SocketServer* ss = nullptr, MsClock* clock = nullptr);
  ~Thread() override;

  static Thread* Current() { return ThreadManager::Instance()->CurrentThread(); }
  bool IsCurrent() const { return Current() == this; }

  // Sleeps ms; false, with the error line "nanosleep() returning early", when
  // a signal cut the sleep short (the rest is not slept).
  static bool SleepMs(int ms);

  const std::string& name() const { return name_; }
  bool SetName(const std::string& name, const void* obj);
  ThreadPriority priority() const { return priority_; }
  bool SetPriority(ThreadPriority priority);

  bool started() const { return running_; }
  // Clears the quitting flag and runs the thread; false on a wrapped thread,
  // or while started (running, or ended and not joined yet; see above).
  bool Start(Runnable* runnable = nullptr);
  // Quit, then Join when this object started the thread. On the thread
  // itself only quits (the loop ends after the running message).
  virtual void Stop();
  // Waits for the thread this object started to end; true when it has ended
  // (or there is nothing to wait for). False, with an error line, on the
  // thread itself ("Thread cannot join itself", the thread keeps running) or
  // when pthread_join fails.
  bool Join();
  virtual void Run();
  // Runs up to cms (WAIT_FOREVER: until quit); false when ended by quitting.
  bool ProcessMessages(int cms);

  // Runs phandler->OnMessage on this thread and waits for it. Nothing runs,
  // and pdata is deleted, when the queue is quitting or phandler is null (the
  // error line "Send with a null handler refused"). A send that Clear removes
  // (the destructor clears them all, and so does the handler's destruction)
  // returns without its handler having run, right after pdata has been
  // deleted (a Clear given a list hands pdata over and returns first). The
  // removed sends go in queue order (the handler's destruction takes them
  // thread by thread, in the order the threads' queues became active: at
  // the first post, or send from another thread, not refused at once for a
  // quitting queue or a null handler; a send run directly on the queue's own
  // thread does not count), so a payload's destructor may wait for a sender
  // removed before it, never for one removed after it. Once queued the sender reads nothing
  // of this object again, so this object may be destroyed by another thread
  // while it waits.
  virtual void Send(MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr);
  void ReceiveSends() override;

  bool IsOwned() const { return owned_; }
  pthread_t GetPThread() const { return thread_.load(); }
  bool WrapCurrent();
  bool WrapCurrentWithThreadManager(ThreadManager* thread_manager);
  void UnwrapCurrent();
  void SetQZAppInProjection(bool in_projection) { in_projection_ = in_projection; }

 private:
  static void* PreRun(void* pv);
  // Appends a send under the lock; false when the queue is quitting.
  bool Queue(const _SendMessage& send);
  // The queue's, and first the matching sends: each sender is released by
  // its step in `after`, right after its own payload is deleted.
  void Take(MessageHandler* phandler, uint32_t id, MessageList* taken,
            std::vector<std::function<void()>>* after) override;

  std::list<_SendMessage> sendlist_;
  std::string name_;
  ThreadPriority priority_ = PRIORITY_NORMAL;
  // Whether the calling thread is the pthread this object runs: the one it
  // started, or the one it wraps.
  bool OnOwnThread() const;

  std::atomic<bool> running_{false};
  bool has_sends_ = false;
  // Written by Start and by the started thread itself (the same value), so
  // that the thread's first steps already know it is their own.
  std::atomic<pthread_t> thread_{};
  std::mutex join_mutex_;  // one Join at a time
  bool owned_ = true;
  bool delete_self_when_complete_ = false;
  bool in_projection_ = false;

  friend class ThreadManager;
};

// Registers itself for the calling thread when that thread has none; like
// every Thread, it leaves the registration when it is destroyed.
class AutoThread : public Thread {
 public:
  explicit AutoThread(SocketServer* ss = nullptr);
  ~AutoThread() override;
};

#endif  // KZPC_KZPCOMMON_THREAD_H_
