// The process ends cleanly while other threads still use the library's
// process-wide objects: thread-local storage (its destructor table), regular
// expressions (the JIT stacks), the shared-pointer registry, message handlers
// (the message-queue registry) and the global thread pool. Each case starts
// threads that use one of them, or all, in a child process started afresh,
// and calls exit() once they got a little, some or far into their work; the
// child must end with its own status every time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <new>
#include <thread>

#include "common/text/regular_expression.h"
#include "common/text/regular_expression_match.h"
#include "common/text/shared_pointer_registry.h"
#include "common/threads/semaphore.h"
#include "common/threads/thread_storage.h"
#include "common/workers/message_queue.h"
#include "common/workers/thread.h"
#include "common/workers/thread_pool.h"
#include "testing/vkx/exit_while_busy.h"
#include "testing/vkx/fn_thread.h"

namespace VKX {
namespace {

enum Kind { kStorage, kRegexp, kRegistry, kHandlers, kPool, kKinds };

// Rounds of work done by each kind of user; what the threads use lives in
// plain globals, never freed (the threads outlive every frame of the test).
std::atomic<long long> rounds[kKinds];

[[noreturn]] void Park() {
  for (;;) pause();
}

// Thread storage: one slot's value replaced over and over (each replacement
// destroys the previous value with the destructor the table holds for the
// slot), and slots taken and given back. The values are static words, so
// none is left for the leak check when the storage stops destroying them.
int tokens[2];
void ForgetValue(void*) {}
ThreadStorageData* sharedSlot = nullptr;

void UseThreadStorage() {
  for (long long n = 0;; ++n) {
    sharedSlot->set(&tokens[n % 2]);
    {
      ThreadStorageData own(&ForgetValue);
      own.set(&tokens[0]);
      own.set(nullptr);
    }
    rounds[kStorage].fetch_add(1);
  }
}

// Regular expressions: a pattern studied for the JIT, matched against a
// subject deep enough to need a JIT stack of the thread's own.
const RegularExpression* deepPattern = nullptr;
const String* deepSubject = nullptr;

void UseRegularExpressions() {
  const RegularExpression pattern = *deepPattern;
  const String subject = *deepSubject;
  for (;;) {
    if (pattern.match(subject).hasMatch()) rounds[kRegexp].fetch_add(1);
  }
}

// The shared-pointer registry: owners of the thread's own added and
// removed.
void UseSharedPointerRegistry() {
  constexpr int kOwners = 16;
  int owners[kOwners];
  int objects[kOwners];
  for (;;) {
    for (int i = 0; i < kOwners; ++i) privt::internalSafetyCheckAdd(&owners[i], &objects[i]);
    for (int i = 0; i < kOwners; ++i) privt::internalSafetyCheckRemove(&owners[i]);
    rounds[kRegistry].fetch_add(1);
  }
}

// Message handlers: a message loop is held inside a gate handler while a
// handler posts to it and is destroyed in place, which must take its
// messages out of every registered queue: once the gate opens, the loop
// would hand one left behind to the destroyed object (whose onMessage is
// then the base's pure one, which ends the process). One thread makes and
// destroys threads meanwhile, which join and leave the registry.
class Quiet : public MessageHandler {
 public:
  void onMessage(Message*) override {}
};
struct QuietRoom {
  alignas(Quiet) unsigned char bytes[sizeof(Quiet)];
};
class Gate : public MessageHandler {
 public:
  void onMessage(Message*) override {
    inside.release();
    open.acquire();
  }
  Semaphore inside;
  Semaphore open;
};

// ThreadSanitizer reports a thread that has ended but is not joined yet when
// the process ends: the thread that makes threads stops after every clean-up
// of the library has run (this object is destroyed after them).
std::atomic<bool> makingThreads{false};
std::atomic<bool> stopMakingThreads{false};
std::atomic<bool> stoppedMakingThreads{false};
struct ThreadMakerStop {
  ~ThreadMakerStop() {
    if (!makingThreads.load()) return;
    stopMakingThreads.store(true);
    while (!stoppedMakingThreads.load()) std::this_thread::yield();
  }
} threadMakerStop;

void UseMessageHandlers(int thread) {
  if (thread == 0) {
    makingThreads.store(true);
    while (!stopMakingThreads.load()) {
      FnThread passing([](FnThread*) {});
      passing.start();
      passing.wait();
      rounds[kHandlers].fetch_add(1);
    }
    stoppedMakingThreads.store(true);
    Park();
  }
  FnThread* loop = new FnThread;
  loop->start();
  Gate* gate = new Gate;
  QuietRoom* room = new QuietRoom;
  loop->post(gate, 0);
  gate->inside.acquire();
  for (;;) {
    Quiet* handler = new (room->bytes) Quiet;
    for (int i = 0; i < 4; ++i) loop->post(handler, 1);
    handler->~Quiet();
    gate->open.release();
    // Behind whatever the loop still holds: once it is inside the gate
    // again, it has handed out everything before.
    loop->post(gate, 0);
    gate->inside.acquire();
    rounds[kHandlers].fetch_add(1);
  }
}

// The global thread pool: small tasks, started through the accessor and,
// by thread 0, through a pointer fetched once and kept.
std::atomic<long long> tasksStarted{0};
std::atomic<long long> tasksRun{0};
class Tick : public Runnable {
 public:
  void run() override { tasksRun.fetch_add(1); }
};

void UseGlobalThreadPool(int thread) {
  ThreadPool* const kept = ThreadPool::globalInstance();
  for (;;) {
    ThreadPool* pool = thread == 0 ? kept : ThreadPool::globalInstance();
    if (pool == nullptr) Park();
    // A short queue: the workers keep up.
    while (tasksStarted.load() - tasksRun.load() > 64) std::this_thread::yield();
    tasksStarted.fetch_add(1);
    pool->start(new Tick);
    rounds[kPool].fetch_add(1);
  }
}

constexpr int kThreadsPerKind = 3;

void StartUsers(unsigned kinds) {
  if (kinds & (1u << kStorage)) {
    sharedSlot = new ThreadStorageData(&ForgetValue);
    for (int i = 0; i < kThreadsPerKind; ++i) std::thread(&UseThreadStorage).detach();
  }
  if (kinds & (1u << kRegexp)) {
    deepPattern = new RegularExpression(String::fromLatin1_helper("(a|b)*c"));
    String* subject = new String;
    for (int i = 0; i < 3000; ++i) subject->append(UnicodeChar(i % 2 ? 'b' : 'a'));
    subject->append(UnicodeChar('c'));
    deepSubject = subject;
    for (int i = 0; i < kThreadsPerKind; ++i) std::thread(&UseRegularExpressions).detach();
  }
  if (kinds & (1u << kRegistry)) {
    for (int i = 0; i < kThreadsPerKind; ++i) std::thread(&UseSharedPointerRegistry).detach();
  }
  if (kinds & (1u << kHandlers)) {
    for (int i = 0; i < kThreadsPerKind; ++i) std::thread(&UseMessageHandlers, i).detach();
  }
  if (kinds & (1u << kPool)) {
    for (int i = 0; i < kThreadsPerKind; ++i) std::thread(&UseGlobalThreadPool, i).detach();
  }
}

bool AllGotTo(unsigned kinds, long long target) {
  for (int k = 0; k < kKinds; ++k) {
    if ((kinds & (1u << k)) && rounds[k].load() < target) return false;
  }
  return true;
}

struct Case {
  const char* name;
  unsigned kinds;
};

class ExitWhileInUseTest : public testing::TestWithParam<Case> {};

TEST_P(ExitWhileInUseTest, EveryChildEndsWithItsOwnStatus) {
  const unsigned kinds = GetParam().kinds;
  ExpectCleanExitsWhileBusy(
      kUnderSanitizer ? 2 : 5, {1, 50, 2000}, "rounds", [kinds] { StartUsers(kinds); },
      [kinds](long long rounds) { return AllGotTo(kinds, rounds); });
}

INSTANTIATE_TEST_SUITE_P(Users, ExitWhileInUseTest,
                         testing::Values(Case{"ThreadStorage", 1u << kStorage},
                                         Case{"RegularExpressions", 1u << kRegexp},
                                         Case{"SharedPointerRegistry", 1u << kRegistry},
                                         Case{"MessageHandlers", 1u << kHandlers},
                                         Case{"GlobalThreadPool", 1u << kPool},
                                         Case{"All", (1u << kKinds) - 1}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace VKX
