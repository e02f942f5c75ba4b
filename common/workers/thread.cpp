#include "common/workers/thread.h"

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "common/clock/monotonic_clock.h"
#include "common/io/time.h"
#include "common/report/report.h"
#include "common/text/string_conversion.h"
#include "common/threads/error_text.h"
#include "common/threads/thread_storage.h"
#include "common/threads/wait_condition.h"
#include "common/threads/waitable_event.h"
#include "common/tools/byte_array.h"
#include "common/workers/thread_p.h"

namespace VKX {

std::atomic<Thread*> Thread::theMainThread{nullptr};

namespace privt {

int vk_scheduler_priority(int priority, int min, int max) {
  const int value = min + ((max - min) * priority) / 6;
  return value < min ? min : (value > max ? max : value);
}

int vk_utf8_prefix_length(const char* name, int size, int limit) {
  if (size <= limit) return size;
  int n = limit;
  // name[n] is the first byte left out: when it continues a character, that
  // character began inside the prefix and goes too.
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace privt

namespace {

void SetSystemName(const String& name) {
  if (name.isEmpty()) return;
  const ByteArray utf8 = name.toUtf8();
  // The system keeps 15 bytes and a terminator.
  const int n = privt::vk_utf8_prefix_length(utf8.constData(), static_cast<int>(utf8.size()), 15);
  char buf[16];
  memcpy(buf, utf8.constData(), static_cast<size_t>(n));
  buf[n] = '\0';
  pthread_setname_np(pthread_self(), buf);
}

}  // namespace

ThreadPrivate::ThreadPrivate(ThreadData* record) : data(record) {}

ThreadPrivate::~ThreadPrivate() {
  if (data != nullptr) data->deref();
}

void ThreadPrivate::release() {
  if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

namespace {

void FinishAdopted(Thread* thread) { ThreadPrivate::finish(ThreadPrivate::getImplementation(thread)); }

// The record goes: its thread object goes with it.
void DeleteThread(Thread* thread) {
  ThreadPrivate::forgetMainThread(thread);
  ThreadPrivate::getImplementation(thread)->data = nullptr;
  delete thread;
}

}  // namespace

void ThreadPrivate::attach(ThreadData* record, Thread* thread) {
  record->finishThread = &FinishAdopted;
  record->deleteThread = &DeleteThread;
  record->thread.store(thread);
}

void ThreadPrivate::adopt(ThreadData* record) {
  // The object's reference stands in for the key's, which the thread's end
  // drops.
  AdoptedThread* adopted = new AdoptedThread(record);
  record->deref();
  adopted->init();
  Thread* none = nullptr;
  Thread::theMainThread.compare_exchange_strong(none, adopted);
}

void connectThreadAdoption() { ThreadData::setAdopter(&ThreadPrivate::adopt); }

namespace {
// Also where the library's start-up does not run (it connects first there).
[[maybe_unused]] const bool adoptionConnected = (connectThreadAdoption(), true);
}  // namespace

void ThreadPrivate::joinPrevious() {
  while (joining) doneCondition.wait(&stateMutex);
  if (!joinable) return;
  joinable = false;
  if (pthread_equal(joinHandle, pthread_self())) {
    pthread_detach(joinHandle);  // a thread destroying its own object
    return;
  }
  // The ending thread's clean-up may call this object (and take stateMutex).
  joining = true;
  const pthread_t handle = joinHandle;
  stateMutex.unlock();
  pthread_join(handle, nullptr);
  stateMutex.lock();
  joining = false;
  doneCondition.wakeAll();
}

void ThreadPrivate::join() {
  stateMutex.lock();
  joinPrevious();
  stateMutex.unlock();
}

bool ThreadPrivate::hasEnded() {
  stateMutex.lock();
  bool ended = !running && !finishing && !joining;
  if (ended && joinable) {
    if (!pthread_equal(joinHandle, pthread_self()) && pthread_tryjoin_np(joinHandle, nullptr) == 0) {
      joinable = false;
    } else {
      ended = false;
    }
  }
  stateMutex.unlock();
  return ended;
}

void ThreadPrivate::forgetMainThread(Thread* thread) {
  if (Thread::theMainThread.load() != thread) return;
  Thread::theMainThread.store(nullptr);
  ThreadData::clearCurrentThreadData();
}

void ThreadPrivate::clearMainThread() {
  Thread* main = Thread::theMainThread.load();
  if (main != nullptr && main->d->data != nullptr && main->d->data->adopted) delete main;
}

void* ThreadPrivate::start(void* arg) {
  Thread* thr = static_cast<Thread*>(arg);
  ThreadPrivate* d = thr->d;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  // From here on the object is read only while it is not deleted
  // (`orphaned`): a slot or a handler may delete it on this thread.
  pthread_cleanup_push(&ThreadPrivate::finish, d);
  {
    d->stateMutex.lock();
    if (d->priority & kApplyPriorityMark) d->setPriority(static_cast<Thread::Priority>(d->priority & 0xFFFF));
    d->threadId = pthread_self();
    d->data->threadId = pthread_self();
    pthread_once(&current_thread_data_once, create_current_thread_data_key);
    pthread_setspecific(current_thread_data_key, d->data);
    d->data->ref();  // held by the key
    // start() reads nothing of the object once it is signalled: a slot of
    // threadStarted may delete it.
    WaitableEvent* started = d->startEvent;
    d->startEvent = nullptr;
    d->stateMutex.unlock();

    SetSystemName(d->name);
    d->ensureActive(thr);
    started->signal();
    thr->threadStarted();
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    pthread_testcancel();
    if (!d->orphaned) thr->run();
  }
  pthread_cleanup_pop(1);
  return nullptr;
}

void ThreadPrivate::finish(void* arg) {
  ThreadPrivate* d = static_cast<ThreadPrivate*>(arg);
  d->stateMutex.lock();
  d->finishing = true;
  d->priority = Thread::PriorityInherit;
  ThreadData* record = d->data;
  d->stateMutex.unlock();

  d->stopReceiving();
  if (!d->orphaned) d->owner->threadFinished();
  ThreadStorageData::finish(record);

  d->stateMutex.lock();
  d->threadId = 0;
  d->running = false;
  d->done = true;
  d->finishing = false;
  d->doneCondition.wakeAll();
  const bool orphaned = d->orphaned;
  d->stateMutex.unlock();
  if (!orphaned) return;
  // The object was deleted on this thread: nobody joins it, and this part
  // goes with the last call still holding it (a wait() of another thread
  // wakes now). An adopted thread's record is still under the key, whose end
  // drops the reference the object held.
  if (record != nullptr && record->adopted) d->data = nullptr;
  if (d->joinable) {
    d->joinable = false;
    pthread_detach(d->joinHandle);
  }
  d->closeWakePipe();
  d->release();
}

void ThreadPrivate::setPriority(Thread::Priority p) {
  priority = p;
  int policy;
  struct sched_param param;
  if (pthread_getschedparam(threadId, &policy, &param) != 0) {
    VKX_REPORT(nullptr).warning("Thread::setPriority: Cannot get scheduler parameters");
    return;
  }
  const int min = sched_get_priority_min(policy);
  const int max = sched_get_priority_max(policy);
  if (min == -1 || max == -1) {
    VKX_REPORT(nullptr).warning("Thread::setPriority: Cannot determine scheduler priority range");
    return;
  }
  param.sched_priority = privt::vk_scheduler_priority(p, min, max);
  // The scheduler may refuse; the thread runs on as it was.
  (void)pthread_setschedparam(threadId, policy, &param);
}

Thread::Thread(const String& name) : d(new ThreadPrivate(new ThreadData(1))) {
  ThreadPrivate::attach(d->data, this);
  d->owner = this;
  d->name = name;
}

Thread::Thread(ThreadPrivate& dd) : d(&dd) {
  ThreadPrivate::attach(d->data, this);
  d->owner = this;
  d->data->ref();
}

Thread::~Thread() {
  d->stateMutex.lock();
  const bool libraryThread = d->data != nullptr && !d->data->adopted;
  const bool inOwnFrames = libraryThread ? d->running || d->finishing : d->data != nullptr && d->finishing;
  if (inOwnFrames && pthread_equal(d->threadId, pthread_self())) {
    // Deleted on its own thread (a handler, a slot, its thread-local
    // clean-up; an adopted one in a slot of threadFinished): it cannot wait
    // for itself. Its frames still to return (the message loop, the finish
    // sequence) read only the private part, which the finish releases; the
    // loop ends when the call returns.
    d->orphaned = true;
    d->owner = nullptr;
    d->stopRequested.store(true);
    ThreadPrivate::forgetMainThread(this);
    d->data->thread.store(nullptr);
    d->stateMutex.unlock();
    if (libraryThread) d->deactivateQueue(this);
    return;
  }
  if (d->finishing) {
    d->stateMutex.unlock();
    wait();
    d->stateMutex.lock();
  }
  const bool adopted = d->data == nullptr || d->data->adopted;
  if (d->running && !d->done && !adopted) {
    VKX_REPORT(nullptr).warning("Thread: Destroyed while thread is still running");
    d->stateMutex.unlock();
    exit(-1);
    wait(500);
    d->stateMutex.lock();
    if (d->running) {
      d->stateMutex.unlock();
      terminate();
      // The cancelled thread still runs its finish sequence on this object.
      wait();
      d->stateMutex.lock();
    }
  }
  ThreadPrivate::forgetMainThread(this);
  if (d->data != nullptr) d->data->thread.store(nullptr);
  d->stateMutex.unlock();

  if (!adopted) d->deactivateQueue(this);
  d->join();
  d->closeWakePipe();
  d->release();
}

void Thread::start(Priority priority) {
  const ThreadPrivateHold p(d);
  p->stateMutex.lock();
  if (p->finishing && pthread_equal(p->threadId, pthread_self())) {
    // From its own finish (a slot of threadFinished, its thread-local
    // clean-up): the old run cannot end while this call waits for it.
    p->stateMutex.unlock();
    VKX_REPORT(nullptr).warning("Thread::start: Thread tried to start itself while finishing");
    return;
  }
  // The previous thread, its clean-up included, is over before a new one
  // takes the record; the lock is left while waiting for it.
  for (;;) {
    while (p->finishing) p->doneCondition.wait(&p->stateMutex);
    if (p->running) {
      p->stateMutex.unlock();
      return;
    }
    if (!p->joinable && !p->joining) break;
    p->joinPrevious();
  }
  p->running = true;
  p->done = false;
  p->exitCode = 0;
  p->stopRequested.store(false);

  WaitableEvent started(false, false);
  p->startEvent = &started;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Joinable: the next start() or the destructor joins it, so that nothing
  // of this object is freed before the thread has left its last line.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  p->priority = priority;
  if (priority == PriorityInherit) {
    pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
  } else {
    int policy;
    if (pthread_attr_getschedpolicy(&attr, &policy) != 0) {
      VKX_REPORT(nullptr).warning("Thread::start: Cannot determine default scheduler policy");
    } else {
      const int min = sched_get_priority_min(policy);
      const int max = sched_get_priority_max(policy);
      if (min == -1 || max == -1) {
        VKX_REPORT(nullptr).warning("Thread::start: Cannot determine scheduler priority range");
      } else {
        struct sched_param param;
        param.sched_priority = privt::vk_scheduler_priority(priority, min, max);
        if (pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED) != 0 ||
            pthread_attr_setschedpolicy(&attr, policy) != 0 || pthread_attr_setschedparam(&attr, &param) != 0) {
          // The new thread applies it to itself.
          pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
          p->priority = priority | ThreadPrivate::kApplyPriorityMark;
        }
      }
    }
  }

  int code = 0;
  if (p->stackSize != 0) {
    code = pthread_attr_setstacksize(&attr, p->stackSize);
    if (code != 0) {
      VKX_REPORT(nullptr).warning("Thread::start: Thread stack size error: %s", ErrorText(code).c_str());
      p->running = false;
      p->done = false;
    }
  }
  if (code == 0) {
    code = pthread_create(&p->threadId, &attr, &ThreadPrivate::start, this);
    if (code == EPERM) {
      // Not allowed to choose the scheduling: take the creator's.
      pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
      code = pthread_create(&p->threadId, &attr, &ThreadPrivate::start, this);
    }
    if (code != 0) {
      VKX_REPORT(nullptr).warning("Thread::start: Thread creation error: %s", ErrorText(code).c_str());
      p->running = false;
      p->done = false;
      p->threadId = 0;
    } else {
      p->joinHandle = p->threadId;
      p->joinable = true;
    }
  }
  pthread_attr_destroy(&attr);

  if (code == 0) {
    // The new thread takes startEvent before it signals it.
    p->stateMutex.unlock();
    started.wait(-1);
    return;
  }
  p->startEvent = nullptr;
  p->stateMutex.unlock();
}

bool Thread::wait(unsigned long time) {
  // Held until the call returns: the thread may delete its object meanwhile.
  const ThreadPrivateHold p(d);
  p->stateMutex.lock();
  if (p->threadId == pthread_self()) {
    p->stateMutex.unlock();
    VKX_REPORT(nullptr).warning("Thread::wait: Thread tried to wait on itself");
    return false;
  }
  bool finished = true;
  // One deadline for the whole call.
  const long long limit = time == ULONG_MAX ? -1 : static_cast<int>(time);
  const long long start = vk_monotonic_ms();
  while (p->running && !p->done) {
    unsigned long left = ULONG_MAX;
    if (limit >= 0) {
      const long long remaining = limit - (vk_monotonic_ms() - start);
      left = remaining > 0 ? static_cast<unsigned long>(remaining) : 0;
    } else if (time != ULONG_MAX) {
      left = 0;  // a negative timeout expires at once
    }
    if (!p->doneCondition.wait(&p->stateMutex, left)) {
      finished = false;
      break;
    }
  }
  p->stateMutex.unlock();
  return finished;
}

void Thread::terminate() {
  const ThreadPrivateHold p(d);
  p->stateMutex.lock();
  if (p->threadId != 0) {
    const int code = pthread_cancel(p->threadId);
    if (code != 0) {
      VKX_REPORT(nullptr).warning("Thread::start: Thread termination error: %s", ErrorText(code).c_str());
    }
  }
  p->stateMutex.unlock();
}

void Thread::setTerminationEnabled(bool enabled) {
  ThreadData::current(true);
  pthread_setcancelstate(enabled ? PTHREAD_CANCEL_ENABLE : PTHREAD_CANCEL_DISABLE, nullptr);
  if (enabled) pthread_testcancel();
}

bool Thread::isRunning() const {
  const ThreadPrivateHold p(d);
  p->stateMutex.lock();
  const bool r = p->running && !p->finishing;
  p->stateMutex.unlock();
  return r;
}

bool Thread::isFinished() const {
  const ThreadPrivateHold p(d);
  p->stateMutex.lock();
  const bool r = p->done || p->finishing;
  p->stateMutex.unlock();
  return r;
}

bool Thread::shouldExit() const { return d->stopRequested.load(std::memory_order_relaxed); }

void Thread::setStackSize(unsigned int size) {
  const ThreadPrivateHold p(d);
  p->stateMutex.lock();
  p->stackSize = size;
  p->stateMutex.unlock();
}

unsigned int Thread::getStackSize() const {
  const ThreadPrivateHold p(d);
  p->stateMutex.lock();
  const unsigned int size = p->stackSize;
  p->stateMutex.unlock();
  return size;
}

void Thread::setPriority(Priority priority) {
  const ThreadPrivateHold p(d);
  p->stateMutex.lock();
  if (!p->running) {
    p->stateMutex.unlock();
    VKX_REPORT(nullptr).warning("Thread::setPriority: Cannot set priority, thread is not running");
    return;
  }
  p->setPriority(priority);
  p->stateMutex.unlock();
}

Thread::Priority Thread::getPriority() const {
  const ThreadPrivateHold p(d);
  p->stateMutex.lock();
  const Priority priority = static_cast<Priority>(p->priority & 0xFFFF);
  p->stateMutex.unlock();
  return priority;
}

String Thread::getThreadName() const {
  const ThreadPrivateHold p(d);
  return p->name;
}

Thread* Thread::currentThread() {
  ThreadData* data = ThreadData::current(true);
  Thread* thread = data->thread.load();
  if (thread == nullptr && data->adopted) {
    // Adopted before the adopter was connected, or its object was deleted.
    ThreadPrivate::adopt(data);
    thread = data->thread.load();
  }
  return thread;
}

int Thread::idealThreadCount() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 1) {
    perror("sysconf");
    return -1;
  }
  return static_cast<int>(n);
}

void Thread::sleep(unsigned long seconds) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = 0;
  vk_nanosleep(ts);
}

void Thread::msleep(unsigned long ms) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  vk_nanosleep(ts);
}

void Thread::usleep(unsigned long us) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(us / 1000000);
  ts.tv_nsec = static_cast<long>(us % 1000000) * 1000L;
  vk_nanosleep(ts);
}

void Thread::yield() { sched_yield(); }

void Thread::run() { (void)exec(); }

AdoptedThread::AdoptedThread(ThreadData* data) : Thread(*new ThreadPrivate(data)) {
  ThreadPrivate* d = ThreadPrivate::getImplementation(this);
  d->running = true;
  d->done = false;
  d->name.append(Latin1String("AdoptedThread"));
  d->threadId = pthread_self();
}

void AdoptedThread::init() { ThreadPrivate::getImplementation(this)->data->threadId = pthread_self(); }

void AdoptedThread::run() {
  VKX_REPORT(nullptr).fatal("AdoptedThread::run(): Internal error, this implementation should never be called.");
}

}  // namespace VKX
