#include "common/workers/thread.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/clock/monotonic_clock.h"
#include "common/io/time.h"
#include "common/threads/semaphore.h"
#include "common/threads/thread_storage.h"
#include "common/workers/thread_p.h"
#include "testing/vkx/fn_thread.h"
#include "testing/vkx/report_collector.h"
#include "testing/vkx/utf8_strings.h"
#include "testing/watchdog/finish_within.h"

namespace VKX {
namespace {

String Name(const char* latin1) {
  String s;
  s.append(Latin1String(latin1));
  return s;
}

TEST(VkxThreadTest, SchedulerValueOfEveryPriority) {
  struct Case {
    int min, max;
    int expected[8];  // priorities 0..7
  } cases[] = {
      {15, 47, {15, 20, 25, 31, 36, 41, 47, 47}},
      {0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
      {1, 99, {1, 17, 33, 50, 66, 82, 99, 99}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.min << ", " << c.max << "]");
    for (int p = 0; p < 8; ++p) {
      SCOPED_TRACE(p);
      EXPECT_EQ(privt::vk_scheduler_priority(p, c.min, c.max), c.expected[p]);
    }
    EXPECT_EQ(privt::vk_scheduler_priority(-1, c.min, c.max), c.min);
    EXPECT_EQ(privt::vk_scheduler_priority(1000, c.min, c.max), c.max);
  }
}

TEST(VkxThreadTest, SystemNameIsCutAtACharacterBoundary) {
  struct Case {
    const char* name;
    int expected;
  } cases[] = {
      {"short", 5},
      {"exactly15bytes!", 15},
      {"sixteen-bytes-xx", 15},
      {"abcdefghijklmn\xC3\xA9", 14},          // a 2-byte character across the cut
      {"abcdefghijklm\xE2\x82\xAC" "x", 13},  // a 3-byte one
      {"abcdefghijklmno\xC3\xA9", 15},         // a character right after the cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(privt::vk_utf8_prefix_length(c.name, static_cast<int>(strlen(c.name)), 15), c.expected);
  }
}

TEST(VkxThreadTest, StartsRunsAndIsNamed) {
  std::atomic<bool> ran{false};
  char seenName[16] = {};
  Thread* seenSelf = nullptr;
  FnThread t(
      [&](FnThread* self) {
        seenSelf = Thread::currentThread();
        pthread_getname_np(pthread_self(), seenName, sizeof(seenName));
        ran.store(self->isRunning());
      },
      Name("worker-thread-with-a-long-name"));
  EXPECT_FALSE(t.isRunning());
  EXPECT_TRUE(t.wait());  // never started
  t.start();
  EXPECT_TRUE(t.wait());
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(seenSelf, &t);
  EXPECT_STREQ(seenName, "worker-thread-w");
  EXPECT_TRUE(t.isFinished());
  EXPECT_FALSE(t.isRunning());
  EXPECT_EQ(Utf8(t.getThreadName()), "worker-thread-with-a-long-name");
  EXPECT_TRUE(t.wait(0));  // finished
}

TEST(VkxThreadTest, TimedWaitOnABusyThreadGivesUp) {
  Semaphore release(0);
  FnThread t([&](FnThread*) { release.acquire(); });
  t.start();
  ElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(t.wait(200));
  EXPECT_GE(timer.elapsed(), 199);
  EXPECT_TRUE(t.isRunning());
  release.release();
  EXPECT_TRUE(t.wait());
}

TEST(VkxThreadTest, WaitOnItselfIsRefused) {
  ReportCollector log;
  bool result = true;
  FnThread t([&](FnThread* self) { result = self->wait(); });
  t.start();
  EXPECT_TRUE(t.wait());
  EXPECT_FALSE(result);
  EXPECT_TRUE(log.contains("Thread::wait: Thread tried to wait on itself"));
}

TEST(VkxThreadTest, RefusedStackSizeLeavesTheThreadStopped) {
  ReportCollector log;
  FnThread t([](FnThread*) {});
  t.setStackSize(1);
  EXPECT_EQ(t.getStackSize(), 1u);
  t.start();
  EXPECT_FALSE(t.isRunning());
  EXPECT_FALSE(t.isFinished());
  EXPECT_TRUE(log.contains("Thread::start: Thread stack size error: Invalid argument"));
  // A size the system takes works.
  t.setStackSize(1 << 20);
  t.start();
  EXPECT_TRUE(t.wait());
  EXPECT_TRUE(t.isFinished());
}

TEST(VkxThreadTest, StartTwiceAndRestart) {
  Semaphore release(0);
  std::atomic<int> runs{0};
  FnThread t([&](FnThread*) {
    runs.fetch_add(1);
    release.acquire();
  });
  t.start();
  t.start();  // running: nothing happens
  release.release();
  EXPECT_TRUE(t.wait());
  EXPECT_EQ(runs.load(), 1);
  t.start();  // finished: runs anew
  release.release();
  EXPECT_TRUE(t.wait());
  EXPECT_EQ(runs.load(), 2);
}

// A thread-local value whose destructor calls the thread's object: it runs
// after the finish sequence, while the thread still ends.
struct CallsItsThreadAtThreadEnd {
  Thread* thread = nullptr;
  Semaphore* ending = nullptr;
  ~CallsItsThreadAtThreadEnd() {
    if (thread == nullptr) return;
    ending->release();
    // Long enough for the restart or the destruction to reach the join.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    (void)thread->isRunning();
  }
};
thread_local CallsItsThreadAtThreadEnd itsThreadAtThreadEnd;

// A restart or the destruction waits for the previous thread's end, its
// thread-local clean-up included, without holding the thread's lock: that
// clean-up may call the object.
TEST(VkxThreadTest, ThreadLocalCleanUpMayCallTheThreadBeingRestartedOrDestroyed) {
  struct Case {
    const char* name;
    bool destroy;
  } cases[] = {{"restart", false}, {"destruction", true}};
  for (const Case& c : cases) {
    testing_watchdog::FinishWithin(std::chrono::seconds(60), c.name, [&] {
      SCOPED_TRACE(c.name);  // on the watchdog's thread
      Semaphore ending(0);
      std::atomic<int> runs{0};
      auto body = [&](FnThread* self) {
        runs.fetch_add(1);
        itsThreadAtThreadEnd.thread = self;
        itsThreadAtThreadEnd.ending = &ending;
      };
      std::unique_ptr<FnThread> t(new FnThread(body));
      for (int round = 0; round < 50; ++round) {
        t->start();
        ending.acquire();
        if (c.destroy) {
          t.reset();
          t.reset(new FnThread(body));
        } else {
          EXPECT_TRUE(t->wait());
        }
      }
      t->start();
      ending.acquire();
      t.reset();
      EXPECT_EQ(runs.load(), 51);
    });
  }
}

// Starts its thread again when deleted: a thread-local value of that thread.
struct StartsItsThreadWhenDeleted {
  Thread* thread;
  ~StartsItsThreadWhenDeleted() { thread->start(); }
};

// start() from the thread's own finish (a slot of threadFinished, its
// thread-local clean-up) is refused with a warning, where it waited for
// itself for ever; the thread ends, and a later start() runs it again.
TEST(VkxThreadTest, StartFromItsOwnFinishIsRefused) {
  struct Restarts {
    Thread* thread = nullptr;
    void slot() { thread->start(); }
  };
  struct Case {
    const char* name;
    bool threadLocal;
  } cases[] = {{"threadFinished slot", false}, {"thread-local clean-up", true}};
  for (const Case& c : cases) {
    testing_watchdog::FinishWithin(std::chrono::seconds(60), c.name, [&] {
      SCOPED_TRACE(c.name);
      ReportCollector log;
      ThreadStorage<StartsItsThreadWhenDeleted*> storage;
      Restarts restarts;
      std::atomic<int> runs{0};
      FnThread t([&](FnThread* self) {
        if (runs.fetch_add(1) == 0 && c.threadLocal) storage.setLocalData(new StartsItsThreadWhenDeleted{self});
      });
      restarts.thread = &t;
      const Delegate0<void> slot(&restarts, &Restarts::slot);
      if (!c.threadLocal) t.threadFinished.connect(slot);
      t.start();
      EXPECT_TRUE(t.wait());
      EXPECT_EQ(log.count("Thread::start: Thread tried to start itself while finishing"), 1);
      t.threadFinished.disconnect(slot);
      t.start();
      EXPECT_TRUE(t.wait());
      EXPECT_EQ(runs.load(), 2);
    });
  }
}

TEST(VkxThreadTest, PriorityIsKeptWhileRunning) {
  ReportCollector log;
  Semaphore release(0);
  FnThread t([&](FnThread*) { release.acquire(); });
  t.setPriority(Thread::PriorityHigh);
  EXPECT_TRUE(log.contains("Thread::setPriority: Cannot set priority, thread is not running"));
  EXPECT_EQ(t.getPriority(), Thread::PriorityInherit);
  t.start(Thread::PriorityNormal);
  EXPECT_EQ(t.getPriority(), Thread::PriorityNormal);
  t.setPriority(Thread::PriorityLow);
  EXPECT_EQ(t.getPriority(), Thread::PriorityLow);
  release.release();
  EXPECT_TRUE(t.wait());
  EXPECT_EQ(t.getPriority(), Thread::PriorityInherit);
}

struct Counted {
  explicit Counted(std::atomic<int>* c) : count(c) {}
  ~Counted() { count->fetch_add(1); }
  std::atomic<int>* count;
};

struct FinishProbe {
  void onFinished() { finished.fetch_add(1); }
  void onStarted() { started.fetch_add(1); }
  std::atomic<int> finished{0};
  std::atomic<int> started{0};
};

TEST(VkxThreadTest, SignalsAreEmittedOnTheThread) {
  FinishProbe probe;
  FnThread t([](FnThread*) {});
  t.threadStarted.connect(Delegate0<void>(&probe, &FinishProbe::onStarted));
  t.threadFinished.connect(Delegate0<void>(&probe, &FinishProbe::onFinished));
  t.threadFinished.connect(Delegate0<void>(&probe, &FinishProbe::onFinished));  // a set: once
  t.start();
  EXPECT_TRUE(t.wait());
  EXPECT_EQ(probe.started.load(), 1);
  EXPECT_EQ(probe.finished.load(), 1);
  t.threadFinished.disconnect(Delegate0<void>(&probe, &FinishProbe::onFinished));
  t.start();
  EXPECT_TRUE(t.wait());
  EXPECT_EQ(probe.started.load(), 2);
  EXPECT_EQ(probe.finished.load(), 1);
}

// An adopted thread's object deleted in a slot of its threadFinished, which
// its end emits: the finish sequence reads nothing of it afterwards (it read
// the freed private part and record).
TEST(VkxThreadTest, AdoptedThreadDeletedInItsThreadFinishedSlot) {
  struct DeletesCurrent {
    std::atomic<int> calls{0};
    void slot() {
      calls.fetch_add(1);
      delete Thread::currentThread();
    }
  } deleter;
  std::thread foreign([&] {
    Thread* self = Thread::currentThread();
    self->threadFinished.connect(Delegate0<void>(&deleter, &DeletesCurrent::slot));
  });
  foreign.join();
  EXPECT_EQ(deleter.calls.load(), 1);
}

// An empty delegate (default-constructed, or made from a null object or
// member) is refused by connect() with a warning and calls nothing; it
// called a null function when emitted.
TEST(VkxThreadTest, EmptyDelegatesAreRefusedAndNeverCalled) {
  ReportCollector log;
  FinishProbe probe;
  struct Case {
    const char* name;
    Delegate0<void> delegate;
  } cases[] = {{"default-constructed", Delegate0<void>()},
               {"null object", Delegate0<void>(static_cast<FinishProbe*>(nullptr), &FinishProbe::onFinished)},
               {"null member", Delegate0<void>(&probe, static_cast<void (FinishProbe::*)()>(nullptr))}};
  Signal<void()> signal;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    signal.connect(c.delegate);
    EXPECT_EQ(signal.size(), 0);
    signal();
    c.delegate();  // calls nothing
  }
  EXPECT_EQ(log.count("Signal::connect: empty delegate refused"), 3);
  signal.connect(Delegate0<void>(&probe, &FinishProbe::onFinished));
  signal();
  EXPECT_EQ(probe.finished.load(), 1);
  EXPECT_EQ(Delegate<int(int)>()(5), 0);
}

// A thread the library did not start is adopted; its record, thread object
// and storage go when it ends.
TEST(VkxThreadTest, ForeignThreadIsAdoptedAndCleanedUp) {
  std::atomic<int> destroyed{0};
  FinishProbe probe;
  ThreadStorage<Counted*> storage;
  std::thread foreign([&] {
    Thread* self = Thread::currentThread();
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(Thread::currentThread(), self);
    EXPECT_NE(dynamic_cast<AdoptedThread*>(self), nullptr);
    EXPECT_EQ(Utf8(self->getThreadName()), "AdoptedThread");
    EXPECT_TRUE(self->isRunning());
    self->threadFinished.connect(Delegate0<void>(&probe, &FinishProbe::onFinished));
    storage.setLocalData(new Counted(&destroyed));
  });
  foreign.join();
  EXPECT_EQ(probe.finished.load(), 1);
  EXPECT_EQ(destroyed.load(), 1);
}

// The process's main thread, adopted first (here by enabling its
// termination, which gives it its record), gets its thread object at once
// and is the main thread from then on: a second thread adopted later, and
// its end, change nothing. Run in a child process of its own, where nothing
// adopted the main thread before.
TEST(VkxThreadTest, TheMainThreadAdoptedFirstStaysTheMainThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(120);
        if (ThreadData::current(false) != nullptr) {
          fprintf(stderr, "the main thread was adopted before the test\n");
          _exit(2);
        }
        Thread::setTerminationEnabled(true);
        Thread* object = ThreadData::current(false)->thread.load();
        const bool mainBefore = Thread::theMainThread.load() == object;
        Thread* second = nullptr;
        bool mainSeenBySecond = false;
        std::thread t([&] {
          second = Thread::currentThread();
          mainSeenBySecond = Thread::theMainThread.load() == object;
        });
        t.join();
        auto yes = [](bool b) { return b ? "yes" : "no"; };
        fprintf(stderr, "object %s, main before %s, main seen by the second %s, second distinct %s, main after %s, current %s\n",
                yes(object != nullptr), yes(mainBefore), yes(mainSeenBySecond),
                yes(second != nullptr && second != object), yes(Thread::theMainThread.load() == object),
                yes(Thread::currentThread() == object));
        exit(0);
      },
      testing::ExitedWithCode(0),
      "object yes, main before yes, main seen by the second yes, second distinct yes, main after yes, current yes");
}

// The first thread adopted is the main thread; threads adopted or started
// later are not.
TEST(VkxThreadTest, TheFirstAdoptedThreadIsTheMainThread) {
  Thread* self = Thread::currentThread();
  EXPECT_EQ(Thread::theMainThread.load(), self);
  std::thread foreign([self] {
    Thread* other = Thread::currentThread();
    EXPECT_NE(other, self);
    EXPECT_EQ(Thread::theMainThread.load(), self);
  });
  foreign.join();
  FnThread started([self](FnThread*) { EXPECT_EQ(Thread::theMainThread.load(), self); });
  started.start();
  EXPECT_TRUE(started.wait());
}

// Destroying a running thread asks it to exit and, when it does not, cancels
// it; the destructor returns only after the thread's finish sequence.
class Stuck : public MessageHandler {
 public:
  void onMessage(Message*) override {
    entered.release();
    for (;;) {  // deaf to exit(); acts on a cancellation
      pthread_testcancel();
      Thread::yield();
    }
  }
  Semaphore entered;
};

TEST(VkxThreadTest, DestroyingARunningThread) {
  ReportCollector log;
  {
    Thread* loop = new Thread(Name("loop"));
    loop->start();
    delete loop;  // exec() ends on exit(-1)
  }
  FinishProbe probe;
  Stuck stuck;
  Thread* stubborn = new Thread(Name("stubborn"));
  stubborn->threadFinished.connect(Delegate0<void>(&probe, &FinishProbe::onFinished));
  stubborn->start();
  stubborn->post(&stuck, 1);
  stuck.entered.acquire();
  delete stubborn;
  EXPECT_EQ(probe.finished.load(), 1);
  int warnings = 0;
  for (const std::string& text : log.texts()) warnings += text == "Thread: Destroyed while thread is still running";
  EXPECT_EQ(warnings, 2);
}

// Deletes `thread` from its own thread: from a handler, a slot of one of its
// signals or a payload's destructor.
struct DeletesItsThread : MessageHandler {
  Thread* thread = nullptr;
  Semaphore* deleted = nullptr;
  void onMessage(Message* msg) override {
    delete msg->data;
    slot();
  }
  void slot() {
    Semaphore* done = deleted;
    tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
    delete thread;
    done->release();
  }
  std::atomic<pid_t> tid{0};
};
struct DeletesItsThreadWhenDeleted : MessageData {
  DeletesItsThread* deleter;
  explicit DeletesItsThreadWhenDeleted(DeletesItsThread* d) : deleter(d) {}
  ~DeletesItsThreadWhenDeleted() override { deleter->slot(); }
};

bool ThreadGone(pid_t tid) {
  char path[64];
  snprintf(path, sizeof(path), "/proc/self/task/%d", static_cast<int>(tid));
  return access(path, F_OK) != 0;
}

// A Thread deleted on its own thread waits for nothing (it would wait for
// itself and cancel itself, ending the process), and its loop and finish
// read nothing of it afterwards; the thread ends on its own. Each case runs
// in a child process, which must go on and exit 0.
TEST(VkxThreadTest, DeletedOnItsOwnThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  enum Where { kOnMessage, kThreadFinished, kThreadStarted, kPayload };
  struct Case {
    const char* name;
    Where where;
  } cases[] = {{"onMessage", kOnMessage},
               {"threadFinished slot", kThreadFinished},
               {"threadStarted slot", kThreadStarted},
               {"payload destructor", kPayload}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          alarm(120);
          Semaphore deleted;
          DeletesItsThread deleter;
          deleter.deleted = &deleted;
          Thread* thread = new Thread(Name("self-deleting"));
          deleter.thread = thread;
          const Delegate0<void> slot(&deleter, &DeletesItsThread::slot);
          if (c.where == kThreadFinished) thread->threadFinished.connect(slot);
          if (c.where == kThreadStarted) thread->threadStarted.connect(slot);
          thread->start();
          if (c.where == kOnMessage) thread->post(&deleter, 1);
          if (c.where == kThreadFinished) thread->exit(0);
          if (c.where == kPayload) thread->post(&deleter, DisposeMessageId, new DeletesItsThreadWhenDeleted(&deleter));
          if (!deleted.tryAcquire(1, 30000)) _exit(3);
          const long long deadline = vk_monotonic_ms() + 30000;
          while (!ThreadGone(deleter.tid.load())) {  // it ends on its own
            if (vk_monotonic_ms() > deadline) _exit(4);
            Thread::msleep(2);
          }
          fprintf(stderr, "went on\n");
          exit(0);
        },
        testing::ExitedWithCode(0), "went on");
  }
}

// The first processor the calling thread may run on.
int FirstAllowedCpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) return cpu;
  }
  return 0;
}

void RunOn(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

// `thread`, from now on, runs as soon as it is woken and until it sleeps
// again, ahead of every thread of normal priority on its processor: a thread
// of normal priority sharing that processor that wakes it stops at once, and
// resumes only once `thread` is done or sleeps. Threads already waiting for
// a lock keep their turn. False
// where the system refuses real-time scheduling (the tests then run without
// that order).
bool RunAheadOfOthers(pthread_t thread = pthread_self()) {
  struct sched_param param = {};
  param.sched_priority = 1;
  return pthread_setschedparam(thread, SCHED_FIFO, &param) == 0;
}

// The thread's state letter in /proc ('S': sleeping, here on a lock).
char ThreadState(pid_t tid) {
  char path[64];
  snprintf(path, sizeof(path), "/proc/self/task/%d/stat", static_cast<int>(tid));
  FILE* f = fopen(path, "r");
  if (f == nullptr) return '?';
  char line[512] = {};
  const size_t n = fread(line, 1, sizeof(line) - 1, f);
  fclose(f);
  const char* close = strrchr(line, ')');
  return n > 0 && close != nullptr && close[1] == ' ' ? close[2] : '?';
}

bool SleepsWithin(const std::atomic<pid_t>& tid, long long ms) {
  const long long deadline = vk_monotonic_ms() + ms;
  while (tid.load() == 0 || ThreadState(tid.load()) != 'S') {
    if (vk_monotonic_ms() > deadline) return false;
    Thread::usleep(200);
  }
  return true;
}

bool GoneWithin(const std::atomic<pid_t>& tid, long long ms) {
  const long long deadline = vk_monotonic_ms() + ms;
  while (!ThreadGone(tid.load())) {
    if (vk_monotonic_ms() > deadline) return false;
    Thread::msleep(1);
  }
  return true;
}

// A thread whose handler `deleter` deletes it, on its own thread.
struct DeletedByItsHandler {
  explicit DeletedByItsHandler(const char* name) : thread(new Thread(Name(name))) {
    deleter.deleted = &deleted;
    deleter.thread = thread;
  }
  // Once the handler has run: the object was deleted and the thread ended.
  bool ended() { return deleted.tryAcquire(1, 30000) && GoneWithin(deleter.tid, 30000); }

  Semaphore deleted;
  DeletesItsThread deleter;
  Thread* const thread;
};

// Another thread posts the message whose handler deletes the thread's
// object: the post reads nothing of the thread once the message is queued
// (it woke the thread through the freed object). The poster and then the
// thread wait for the queue's lock, in that order; the thread, sharing the
// poster's processor, is then made to run ahead of it. The poster takes the
// lock first, and as it leaves it the thread takes the message and ends
// before the poster goes on.
TEST(VkxThreadTest, PostWhoseHandlerDeletesTheThread) {
  struct Case {
    const char* name;
    bool delayed;
  } cases[] = {{"post", false}, {"delayed post", true}};
  for (const Case& c : cases) {
    testing_watchdog::FinishWithin(std::chrono::seconds(60), c.name, [&] {
      SCOPED_TRACE(c.name);
      const int cpu = FirstAllowedCpu();
      DeletedByItsHandler deleted("deleted by a post");
      Thread* thread = deleted.thread;
      // On the thread: asks for the queue's size once told to, and returns
      // once the message is there.
      struct WaitsForTheNext : MessageHandler {
        Thread* thread;
        int cpu;
        pthread_t self;
        Semaphore entered;
        Semaphore go;
        std::atomic<pid_t> tid{0};
        void onMessage(Message*) override {
          RunOn(cpu);
          self = pthread_self();
          entered.release();
          go.acquire();
          tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
          while (thread->getMessageQueueSize() == 0) {
          }
        }
      } waits;
      waits.thread = thread;
      waits.cpu = cpu;
      thread->start();
      thread->post(&waits, 1);
      waits.entered.acquire();
      Mutex& queueLock = ThreadPrivate::getImplementation(thread)->queueMutex;
      queueLock.lock();
      std::atomic<pid_t> posterTid{0};
      std::thread poster([&] {
        RunOn(cpu);
        posterTid.store(static_cast<pid_t>(syscall(SYS_gettid)));
        if (c.delayed) {
          thread->doDelayPost(0, Time::getMillisecondCounter(), &deleted.deleter, 2);
        } else {
          thread->post(&deleted.deleter, 2);
        }
      });
      EXPECT_TRUE(SleepsWithin(posterTid, 30000));  // on the queue's lock
      waits.go.release();
      EXPECT_TRUE(SleepsWithin(waits.tid, 30000));  // behind the poster
      RunAheadOfOthers(waits.self);
      queueLock.unlock();
      poster.join();
      EXPECT_TRUE(deleted.ended());
    });
  }
}

// Another thread waits for a thread that then deletes its object: the wait
// holds what it reads and returns true once the thread has ended (it woke
// on the freed object). The thread runs ahead of the waiter on one
// processor, so the waiter goes on only after the thread has ended.
TEST(VkxThreadTest, WaitForAThreadThatDeletesItself) {
  testing_watchdog::FinishWithin(std::chrono::seconds(60), "wait", [] {
    const int cpu = FirstAllowedCpu();
    DeletedByItsHandler deleted("deletes itself");
    Thread* thread = deleted.thread;
    struct Pins : MessageHandler {
      int cpu;
      Semaphore done;
      void onMessage(Message*) override {
        RunOn(cpu);
        RunAheadOfOthers();
        done.release();
      }
    } pins;
    pins.cpu = cpu;
    thread->start();
    thread->post(&pins, 1);
    pins.done.acquire();
    std::atomic<pid_t> waiterTid{0};
    std::atomic<int> waited{-1};
    std::thread waiter([&] {
      RunOn(cpu);
      waiterTid.store(static_cast<pid_t>(syscall(SYS_gettid)));
      waited.store(thread->wait() ? 1 : 0);
    });
    EXPECT_TRUE(SleepsWithin(waiterTid, 30000));
    thread->post(&deleted.deleter, 2);
    waiter.join();
    EXPECT_EQ(waited.load(), 1);
    EXPECT_TRUE(deleted.ended());
  });
}

// A thread that ends holding a value of a storage object destroyed before
// is reported with the slot; the value is left alone, and a later object
// reusing the slot never sees it.
TEST(VkxThreadTest, ValuesOfDestroyedStorageAreReported) {
  ReportCollector log;
  std::atomic<int> destroyed{0};
  Counted* kept = new Counted(&destroyed);
  auto storage = std::make_unique<ThreadStorage<Counted*>>();
  std::unique_ptr<ThreadStorage<int>> reused;
  Semaphore stored(0);
  Semaphore release(0);
  bool reusedSawValue = true;
  FnThread t([&](FnThread*) {
    storage->setLocalData(kept);
    stored.release();
    release.acquire();
    reusedSawValue = reused->hasLocalData();
    stored.release();
    release.acquire();
  });
  t.start();
  stored.acquire();
  storage.reset();
  reused = std::make_unique<ThreadStorage<int>>();
  release.release();
  stored.acquire();
  reused.reset();
  release.release();
  EXPECT_TRUE(t.wait());
  EXPECT_FALSE(reusedSawValue);
  EXPECT_EQ(destroyed.load(), 0);
  int reports = 0;
  for (const std::string& text : log.texts()) reports += text.find("ThreadStorage: Thread ") == 0;
  EXPECT_EQ(reports, 1);  // seen once, when the reusing object looked
  delete kept;
}

void DeleteCounted(void* x) { delete static_cast<Counted*>(x); }

// A thread that ends holding a value of a storage object destroyed before
// is reported with its thread object and the slot, whether the library
// started it or adopted it (here through the storage alone, never asking
// for its thread object); the value is left alone.
TEST(VkxThreadTest, ThreadEndingAfterItsStorageIsReported) {
  struct Case {
    const char* name;
    bool adopted;
  } cases[] = {{"a thread the library started", false}, {"a thread adopted by its storage", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportCollector log;
    std::atomic<int> destroyed{0};
    Counted* kept = new Counted(&destroyed);
    auto storage = std::make_unique<ThreadStorageData>(&DeleteCounted);
    const int id = storage->id();
    Semaphore stored(0);
    Semaphore release(0);
    Thread* object = nullptr;
    auto body = [&] {
      storage->set(kept);
      object = ThreadData::current(false)->thread.load();
      stored.release();
      release.acquire();
    };
    FnThread started([&](FnThread*) { body(); });
    std::thread foreign;
    if (c.adopted) {
      foreign = std::thread(body);
    } else {
      started.start();
    }
    stored.acquire();
    storage.reset();
    release.release();
    if (c.adopted) {
      foreign.join();
    } else {
      EXPECT_TRUE(started.wait());
    }
    EXPECT_EQ(destroyed.load(), 0);
    ASSERT_NE(object, nullptr);
    char expected[128];
    snprintf(expected, sizeof(expected), "ThreadStorage: Thread %p exited after ThreadStorage %d destroyed",
             static_cast<void*>(object), id);
    EXPECT_TRUE(log.contains(expected)) << expected;
    delete kept;
  }
}

TEST(VkxThreadTest, IdealThreadCountAndSleeps) {
  EXPECT_GT(Thread::idealThreadCount(), 0);
  Thread::yield();
  Thread::usleep(10);
  Thread::msleep(1);
  Thread::sleep(0);
  EXPECT_EQ(Thread::currentThreadId(), reinterpret_cast<void*>(pthread_self()));
}

}  // namespace
}  // namespace VKX
