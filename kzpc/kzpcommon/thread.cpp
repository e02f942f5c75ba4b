#include "kzpc/kzpcommon/thread.h"

#include <errno.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "kzpc/kzpcommon/daily_log.h"

namespace {

struct ThreadInit {
  Thread* thread;
  Runnable* runnable;
};

}  // namespace

// ---- ThreadManager ----

namespace {
std::atomic<ThreadManager*> g_manager{nullptr};

// A thread that ends while still wrapped by the manager (a plain thread that
// asked for a wrapper, say) takes that wrapper with it. Threads the caller
// made to stand for a thread are the caller's: they are never touched here.
void DeleteManagerWrapperAtThreadExit(void* value) { delete static_cast<Thread*>(value); }
}  // namespace

ThreadManager* ThreadManager::Instance() {
  static ThreadManager* instance = new ThreadManager();
  return instance;
}

ThreadManager* ThreadManager::Existing() { return g_manager.load(std::memory_order_acquire); }

ThreadManager::ThreadManager() {
  pthread_key_create(&key_, nullptr);
  pthread_key_create(&made_key_, &DeleteManagerWrapperAtThreadExit);
  g_manager.store(this, std::memory_order_release);
  // The first user is wrapped so that it can Send to other threads.
  WrapCurrentThread();
}

Thread* ThreadManager::CurrentThread() { return static_cast<Thread*>(pthread_getspecific(key_)); }

void ThreadManager::SetCurrentThread(Thread* thread) { pthread_setspecific(key_, thread); }

Thread* ThreadManager::WrapCurrentThread() {
  Thread* result = CurrentThread();
  if (result == nullptr) {
    result = new Thread();
    result->WrapCurrentWithThreadManager(this);
    pthread_setspecific(made_key_, result);
  }
  return result;
}

void ThreadManager::UnwrapCurrentThread() {
  Thread* t = CurrentThread();
  if (t == nullptr || t->IsOwned()) return;
  t->UnwrapCurrent();
  if (pthread_getspecific(made_key_) == t) {
    pthread_setspecific(made_key_, nullptr);
    delete t;
  }
}

void ThreadManager::Forget(Thread* thread) {
  if (CurrentThread() == thread) SetCurrentThread(nullptr);
  if (pthread_getspecific(made_key_) == thread) pthread_setspecific(made_key_, nullptr);
}

// ---- Thread ----

Thread::Thread(SocketServer* ss, MsClock* clock) : MessageQueue(ss, clock) {
  SetName("Thread", this);
}

Thread::~Thread() {
  if (owned_ && running_ && OnOwnThread()) {
    // A handler deleting its own thread: nothing can join the thread, and its
    // loop would go on over the freed object.
    KZP_LOG(ERROR) << "Thread deleted on its own thread";
    fprintf(stderr, "Thread deleted on its own thread\n");
    abort();
  }
  Stop();
  // Out of the queue registry before this object's own members go: a
  // handler destroyed on another thread clears every registered queue
  // through the virtual Clear, which must not reach a half-destroyed Thread.
  // (The thread is joined, so nothing is dispatched to a handler from here.)
  if (active_) MessageQueueManager::Remove(this);
  // Releases every sender still waiting (they read nothing of this object
  // afterwards) and deletes what was queued.
  Clear(nullptr);
  // A Thread that stands for the calling thread leaves the registry with it,
  // so that nothing finds it there afterwards.
  if (ThreadManager* manager = ThreadManager::Existing()) manager->Forget(this);
}

bool Thread::SleepMs(int milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = (milliseconds % 1000) * 1000000;
  if (nanosleep(&ts, nullptr) != 0) {
    KZP_LOG(ERROR) << "nanosleep() returning early";
    return false;
  }
  return true;
}

bool Thread::SetName(const std::string& name, const void* obj) {
  if (running_) return false;
  name_ = name;
  if (obj != nullptr) {
    char buf[16];
    snprintf(buf, sizeof(buf), " 0x%p", obj);
    name_ += buf;
  }
  return true;
}

bool Thread::SetPriority(ThreadPriority priority) {
  if (running_) return false;
  priority_ = priority;
  return true;
}

bool Thread::Start(Runnable* runnable) {
  // Never joins or waits: a thread that runs, or has ended and is not joined
  // yet, is refused (from its own handler too, after that handler's Stop).
  if (!owned_ || running_) return false;
  ThreadManager::Instance();
  // A stopped and joined thread runs its queue again (before the new thread
  // looks).
  const bool was_quitting = IsQuitting();
  Restart();

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (priority_ == PRIORITY_IDLE) {
    KZP_LOG(WARNING) << "PRIORITY_IDLE not supported";
  } else if (priority_ != PRIORITY_NORMAL) {
    if (pthread_attr_setschedpolicy(&attr, SCHED_RR) != 0) {
      KZP_LOG(ERROR) << "pthread_attr_setschedpolicy";
    }
    struct sched_param param;
    if (pthread_attr_getschedparam(&attr, &param) != 0) {
      KZP_LOG(ERROR) << "pthread_attr_getschedparam";
    } else {
      param.sched_priority = priority_ == PRIORITY_HIGH ? 6 : 4;
      if (pthread_attr_setschedparam(&attr, &param) != 0) KZP_LOG(ERROR) << "pthread_attr_setschedparam";
    }
  }
  ThreadInit* init = new ThreadInit{this, runnable};
  running_ = true;  // before the thread runs: a Stop it makes sees it started
  pthread_t handle;
  int error_code = pthread_create(&handle, &attr, PreRun, init);
  pthread_attr_destroy(&attr);
  if (error_code != 0) {
    KZP_LOG(ERROR) << "Unable to create pthread, error " << error_code;
    running_ = false;
    if (was_quitting) Quit();
    delete init;
    return false;
  }
  thread_.store(handle);
  return true;
}

void* Thread::PreRun(void* pv) {
  ThreadInit* init = static_cast<ThreadInit*>(pv);
  init->thread->thread_.store(pthread_self());  // Start may not have stored it yet
  ThreadManager::Instance()->SetCurrentThread(init->thread);
  if (init->runnable != nullptr) {
    init->runnable->Run(init->thread);
  } else {
    init->thread->Run();
  }
  if (init->thread->delete_self_when_complete_) {
    init->thread->running_ = false;
    delete init->thread;
  }
  delete init;
  return nullptr;
}

bool Thread::OnOwnThread() const {
  // Not the registry's view: a Thread registered for the thread that made it
  // (an AutoThread) and then started runs on the pthread it started.
  return running_ && pthread_equal(thread_.load(), pthread_self()) != 0;
}

bool Thread::Join() {
  if (!owned_) return true;
  if (OnOwnThread()) {
    // Only another thread can wait for this one; it keeps running.
    KZP_LOG(ERROR) << "Thread cannot join itself";
    return false;
  }
  std::lock_guard<std::mutex> lock(join_mutex_);
  if (!running_) return true;
  int error_code = pthread_join(thread_.load(), nullptr);
  if (error_code != 0) {
    // Not joinable (never started by us, or detached): nothing left to wait for.
    KZP_LOG(ERROR) << "pthread_join failed, error " << error_code;
    running_ = false;
    thread_.store(pthread_t{});
    return false;
  }
  running_ = false;
  // The handle may name a thread made later: nothing of this object's is it.
  thread_.store(pthread_t{});
  return true;
}

void Thread::Stop() {
  Quit();
  // On the thread itself the loop ends after the running message; whoever
  // destroys this object (or Stops or Joins it from another thread) joins it
  // then.
  if (owned_ && !OnOwnThread()) Join();
}

void Thread::Run() { ProcessMessages(WAIT_FOREVER); }

bool Thread::ProcessMessages(int cmsLoop) {
  uint32_t msEnd = cmsLoop == WAIT_FOREVER ? 0 : clock_->Now() + static_cast<uint32_t>(cmsLoop);
  int cmsNext = cmsLoop;
  while (true) {
    Message msg;
    if (!Get(&msg, cmsNext)) return !IsQuitting();
    Dispatch(&msg);
    if (cmsLoop != WAIT_FOREVER) {
      cmsNext = TimeDiff(msEnd, clock_->Now());
      if (cmsNext < 0) return true;
    }
  }
}

void Thread::Send(MessageHandler* phandler, uint32_t id, MessageData* pdata) {
  if (phandler == nullptr) {
    KZP_LOG(ERROR) << "Send with a null handler refused";
    delete pdata;
    return;
  }
  if (IsQuitting()) {
    delete pdata;
    return;
  }
  Message msg;
  msg.phandler = phandler;
  msg.message_id = id;
  msg.pdata = pdata;
  // On this thread: the pthread this object runs, or, while it runs none,
  // the thread it is registered for (an AutoThread not started).
  if (OnOwnThread() || (!running_ && IsCurrent())) {
    phandler->OnMessage(&msg);
    return;
  }

  // The caller waits in, and runs the sends addressed to, a Thread of its
  // own: a temporary one when it has none, or when the one registered for it
  // is this very object, started on another pthread (which runs this send).
  std::unique_ptr<AutoThread> auto_thread;
  Thread* current_thread = Thread::Current();
  if (current_thread == nullptr || current_thread == this) {
    auto_thread.reset(new AutoThread());
    current_thread = auto_thread.get();
  }
  auto state = std::make_shared<_SendState>();
  auto is_ready = [&state] {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->ready;
  };
  EnsureActive();
  if (!Queue(_SendMessage{current_thread, msg, state})) {
    delete msg.pdata;
    return;
  }
  // From here on this object may be destroyed by another thread (its
  // destructor releases us through `state`): nothing below reads it.
  while (true) {
    if (is_ready()) break;
    current_thread->ReceiveSends();
    if (is_ready()) break;
    // The target sets `ready` without waking us (WakeUp does nothing): poll
    // in short slices so the hand-off costs the target's delay, not ours too.
    current_thread->socketserver()->Wait(kSendPollMs, false);
  }
}

bool Thread::Queue(const _SendMessage& send) {
  OsMutexLock lock(&crit_);
  // Checked under the lock that Clear takes: a send queued after the
  // destructor's Clear would never be released.
  if (fStop_) return false;
  sendlist_.push_back(send);
  has_sends_ = true;
  ss_->WakeUp();
  return true;
}

namespace {

// Ends a sender's wait. The sender's thread object lives until it sees
// `ready`, so it is woken under the same lock.
void Release(const _SendMessage& send) {
  std::lock_guard<std::mutex> lock(send.state->mutex);
  send.state->ready = true;
  send.thread->socketserver()->WakeUp();
}

}  // namespace

void Thread::ReceiveSends() {
  crit_.lock();
  while (has_sends_ && !sendlist_.empty()) {
    _SendMessage smsg = sendlist_.front();
    sendlist_.pop_front();
    crit_.unlock();
    smsg.msg.phandler->OnMessage(&smsg.msg);
    Release(smsg);
    crit_.lock();
  }
  has_sends_ = false;
  crit_.unlock();
}

void Thread::Take(MessageHandler* phandler, uint32_t id, MessageList* taken,
                  std::vector<std::function<void()>>* after) {
  {
    OsMutexLock lock(&crit_);
    for (auto it = sendlist_.begin(); it != sendlist_.end();) {
      if (it->msg.Match(phandler, id)) {
        taken->push_back(it->msg);
        // The sender stops waiting, its handler not run, once its payload
        // is deleted.
        const _SendMessage send = *it;
        after->push_back([send] { Release(send); });
        it = sendlist_.erase(it);
      } else {
        ++it;
      }
    }
  }
  MessageQueue::Take(phandler, id, taken, after);
}

bool Thread::WrapCurrent() { return WrapCurrentWithThreadManager(ThreadManager::Instance()); }

bool Thread::WrapCurrentWithThreadManager(ThreadManager* thread_manager) {
  if (running_) return false;
  thread_.store(pthread_self());
  owned_ = false;
  running_ = true;
  thread_manager->SetCurrentThread(this);
  return true;
}

void Thread::UnwrapCurrent() {
  ThreadManager::Instance()->SetCurrentThread(nullptr);
  running_ = false;
}

// ---- AutoThread ----

AutoThread::AutoThread(SocketServer* ss) : Thread(ss) {
  if (ThreadManager::Instance()->CurrentThread() == nullptr) ThreadManager::Instance()->SetCurrentThread(this);
}

// Like every class deriving from Thread: a started AutoThread's loop makes
// virtual calls on it until it is joined.
AutoThread::~AutoThread() { Stop(); }
