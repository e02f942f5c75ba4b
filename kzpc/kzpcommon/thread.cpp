#include "kzpc/kzpcommon/thread.h"

#include <errno.h>
#include <time.h>

#include <atomic>
#include <cstdio>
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
  Stop();
  if (active_) Clear(nullptr);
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
  if (!owned_ || running_) return false;
  ThreadManager::Instance();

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
  int error_code = pthread_create(&thread_, &attr, PreRun, init);
  pthread_attr_destroy(&attr);
  if (error_code != 0) {
    KZP_LOG(ERROR) << "Unable to create pthread, error " << error_code;
    delete init;
    return false;
  }
  running_ = true;
  return true;
}

void* Thread::PreRun(void* pv) {
  ThreadInit* init = static_cast<ThreadInit*>(pv);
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

void Thread::Join() {
  if (running_) {
    pthread_join(thread_, nullptr);
    running_ = false;
  }
}

void Thread::Stop() {
  Quit();
  if (owned_) Join();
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
  if (IsQuitting()) {
    delete pdata;
    return;
  }
  Message msg;
  msg.phandler = phandler;
  msg.message_id = id;
  msg.pdata = pdata;
  if (IsCurrent()) {
    phandler->OnMessage(&msg);
    return;
  }

  std::unique_ptr<AutoThread> auto_thread;
  if (Thread::Current() == nullptr) auto_thread.reset(new AutoThread());
  Thread* current_thread = Thread::Current();
  bool ready = false;
  EnsureActive();
  {
    OsMutexLock lock(&crit_);
    sendlist_.push_back(_SendMessage{current_thread, msg, &ready});
    has_sends_ = true;
  }
  ss_->WakeUp();

  while (true) {
    {
      OsMutexLock lock(&crit_);
      if (ready) break;
    }
    current_thread->ReceiveSends();
    {
      OsMutexLock lock(&crit_);
      if (ready) break;
    }
    // The target sets `ready` without waking us (WakeUp does nothing): poll
    // in short slices so the hand-off costs the target's delay, not ours too.
    current_thread->socketserver()->Wait(kSendPollMs, false);
  }
}

void Thread::ReceiveSends() {
  {
    OsMutexLock lock(&crit_);
    if (!has_sends_) return;
  }
  crit_.lock();
  while (!sendlist_.empty()) {
    _SendMessage smsg = sendlist_.front();
    sendlist_.pop_front();
    crit_.unlock();
    smsg.msg.phandler->OnMessage(&smsg.msg);
    crit_.lock();
    *smsg.ready = true;
    smsg.thread->socketserver()->WakeUp();
  }
  has_sends_ = false;
  crit_.unlock();
}

void Thread::Clear(MessageHandler* phandler, uint32_t id, MessageList* removed) {
  {
    OsMutexLock lock(&crit_);
    for (auto it = sendlist_.begin(); it != sendlist_.end();) {
      if (it->msg.Match(phandler, id)) {
        if (removed != nullptr) {
          removed->push_back(it->msg);
        } else {
          delete it->msg.pdata;
        }
        *it->ready = true;  // the sender stops waiting; its handler did not run
        it = sendlist_.erase(it);
      } else {
        ++it;
      }
    }
  }
  MessageQueue::Clear(phandler, id, removed);
}

bool Thread::WrapCurrent() { return WrapCurrentWithThreadManager(ThreadManager::Instance()); }

bool Thread::WrapCurrentWithThreadManager(ThreadManager* thread_manager) {
  if (running_) return false;
  thread_ = pthread_self();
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

AutoThread::~AutoThread() = default;
