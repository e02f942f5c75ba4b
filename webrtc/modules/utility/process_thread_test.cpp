#include "webrtc/modules/utility/process_thread.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "testing/watchdog/finish_within.h"
#include "testing/watchdog/thread_state.h"

namespace webrtc {
namespace {

// Due every `period_ms` of a hand-stepped time; counts Process calls.
class FakeModule : public Module {
 public:
  FakeModule(int64_t* now_ms, int32_t period_ms) : now_ms_(now_ms), period_ms_(period_ms), next_ms_(*now_ms) {}
  int32_t TimeUntilNextProcess() override {
    return not_due ? kNotDue : static_cast<int32_t>(next_ms_ - *now_ms_);
  }
  int32_t Process() override {
    ++calls;
    next_ms_ = *now_ms_ + period_ms_;
    if (on_process) on_process();
    return 0;
  }
  std::atomic<int> calls{0};
  std::atomic<bool> not_due{false};
  std::function<void()> on_process;

 private:
  int64_t* now_ms_;
  int32_t period_ms_;
  int64_t next_ms_;
};

TEST(ProcessThreadTest, CallsDueModulesAndReportsTheShortestWait) {
  int64_t now = 0;
  ProcessThread pt;
  FakeModule fast(&now, 5), slow(&now, 40);
  ASSERT_EQ(0, pt.RegisterModule(&fast));
  ASSERT_EQ(0, pt.RegisterModule(&slow));
  EXPECT_EQ(-1, pt.RegisterModule(&fast));
  EXPECT_EQ(-1, pt.RegisterModule(nullptr));

  EXPECT_EQ(5, pt.ProcessOnceForTesting());
  EXPECT_EQ(1, fast.calls);
  EXPECT_EQ(1, slow.calls);
  now = 5;
  EXPECT_EQ(5, pt.ProcessOnceForTesting());
  EXPECT_EQ(2, fast.calls);
  EXPECT_EQ(1, slow.calls);

  EXPECT_EQ(0, pt.DeRegisterModule(&fast));
  EXPECT_EQ(-1, pt.DeRegisterModule(&fast));
  EXPECT_EQ(35, pt.ProcessOnceForTesting());
  now = 1000;
  EXPECT_EQ(40, pt.ProcessOnceForTesting());
  EXPECT_EQ(2, fast.calls);
  EXPECT_EQ(2, slow.calls);
}

// With nothing due the thread sleeps without a limit: no wake-ups for
// modules that want no calls.
TEST(ProcessThreadTest, NoLimitOnTheWaitWhenNothingIsDue) {
  int64_t now = 0;
  ProcessThread pt;
  EXPECT_EQ(Module::kNotDue, pt.ProcessOnceForTesting());
  FakeModule idle(&now, 10);
  idle.not_due = true;
  ASSERT_EQ(0, pt.RegisterModule(&idle));
  EXPECT_EQ(Module::kNotDue, pt.ProcessOnceForTesting());
  EXPECT_EQ(0, idle.calls);
  FakeModule slow(&now, 4000);
  ASSERT_EQ(0, pt.RegisterModule(&slow));
  EXPECT_EQ(4000, pt.ProcessOnceForTesting());  // not capped
}

// A running thread asleep without a limit picks up a module whose work moved
// earlier once woken, and still stops at once.
TEST(ProcessThreadTest, WakeUpAndStopReachASleepingThread) {
  int64_t now = 0;
  ProcessThread pt;
  FakeModule m(&now, 1 << 30);
  m.not_due = true;
  std::unique_ptr<EventWrapper> ran(EventWrapper::Create());
  m.on_process = [&] { ran->Set(); };
  ASSERT_EQ(0, pt.RegisterModule(&m));
  ASSERT_EQ(0, pt.Start());
  m.not_due = false;
  pt.WakeUp(&m);
  EXPECT_EQ(kEventSignaled, ran->Wait(WEBRTC_EVENT_INFINITE));
  EXPECT_EQ(0, pt.Stop());  // the thread sleeps without a limit again; Stop must wake it
  EXPECT_EQ(1, m.calls);
}

TEST(ProcessThreadTest, ModuleMayDeregisterItselfAndOthersFromProcess) {
  int64_t now = 0;
  ProcessThread pt;
  FakeModule a(&now, 10), b(&now, 10);
  a.on_process = [&] {
    pt.DeRegisterModule(&a);
    pt.DeRegisterModule(&b);
  };
  pt.RegisterModule(&a);
  pt.RegisterModule(&b);
  pt.ProcessOnceForTesting();
  EXPECT_EQ(1, a.calls);
  EXPECT_EQ(0, b.calls);
}

TEST(ProcessThreadTest, ThreadRunsModulesAndStopsTwice) {
  int64_t now = 0;
  std::unique_ptr<ProcessThread> pt(ProcessThread::CreateProcessThread());
  FakeModule m(&now, 1 << 30);
  std::unique_ptr<EventWrapper> ran(EventWrapper::Create());
  m.on_process = [&] { ran->Set(); };
  ASSERT_EQ(0, pt->Start());
  EXPECT_EQ(-1, pt->Start());
  ASSERT_EQ(0, pt->RegisterModule(&m));
  EXPECT_EQ(kEventSignaled, ran->Wait(WEBRTC_EVENT_INFINITE));
  EXPECT_EQ(0, pt->Stop());
  EXPECT_EQ(0, pt->Stop());
  EXPECT_EQ(0, pt->DeRegisterModule(&m));
  EXPECT_EQ(1, m.calls);
}

// Deregistered from its own Process (and deleted there, in one case): not
// asked TimeUntilNextProcess after it, where the pass asked it once more (a
// read of the deleted module in the sanitizer tree).
class SelfRemovingModule : public Module {
 public:
  SelfRemovingModule(ProcessThread* pt, bool delete_itself, std::atomic<int>* asked_after)
      : pt_(pt), delete_itself_(delete_itself), asked_after_(asked_after) {}
  int32_t TimeUntilNextProcess() override {
    if (deregistered_) ++*asked_after_;
    return 0;
  }
  int32_t Process() override {
    EXPECT_EQ(0, pt_->DeRegisterModule(this));
    deregistered_ = true;
    if (delete_itself_) delete this;
    return 0;
  }

 private:
  ProcessThread* pt_;
  bool delete_itself_;
  std::atomic<int>* asked_after_;
  bool deregistered_ = false;
};

TEST(ProcessThreadTest, ModuleDeregisteredInItsProcessIsNotAskedAgain) {
  for (bool delete_itself : {false, true}) {
    SCOPED_TRACE(delete_itself ? "deletes itself" : "stays");
    int64_t now = 0;
    ProcessThread pt;
    std::atomic<int> asked_after{0};
    auto* module = new SelfRemovingModule(&pt, delete_itself, &asked_after);
    std::unique_ptr<SelfRemovingModule> owned(delete_itself ? nullptr : module);
    FakeModule other(&now, 10);
    ASSERT_EQ(0, pt.RegisterModule(module));
    ASSERT_EQ(0, pt.RegisterModule(&other));
    EXPECT_EQ(10, pt.ProcessOnceForTesting());
    EXPECT_EQ(0, asked_after.load());
    EXPECT_EQ(1, other.calls) << "the modules after it are still called";
  }
}

// Stop, and Stop then Start, from a module's Process on "ProcessThread": the
// call returns, the stopped thread ends without its wrapper being deleted
// under it (a read of the freed wrapper in the sanitizer tree), and a new
// thread goes on calling the modules.
TEST(ProcessThreadTest, StopAndStartFromAModulesProcess) {
  for (bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "Stop then Start" : "Stop");
    int64_t now = 0;
    ProcessThread pt;
    FakeModule m(&now, 0);  // due at every pass
    std::unique_ptr<EventWrapper> switched(EventWrapper::Create());
    std::unique_ptr<EventWrapper> again(EventWrapper::Create());
    std::atomic<int> start_result{1};
    pid_t first_thread = 0;  // kernel ids: a joined thread's pthread_t is reused
    std::atomic<bool> other_thread{false};
    m.on_process = [&] {
      if (m.calls == 1) {
        first_thread = static_cast<pid_t>(syscall(SYS_gettid));
        EXPECT_EQ(0, pt.Stop());
        if (restart) start_result = pt.Start();
        switched->Set();
      } else if (m.calls == 2) {
        other_thread = static_cast<pid_t>(syscall(SYS_gettid)) != first_thread;
        again->Set();
      }
    };
    ASSERT_EQ(0, pt.RegisterModule(&m));
    testing_watchdog::FinishWithin(std::chrono::seconds(30), "Stop and Start from Process", [&] {
      ASSERT_EQ(0, pt.Start());
      ASSERT_EQ(kEventSignaled, switched->Wait(30000));
      if (!restart) {
        EXPECT_EQ(0, pt.Start()) << "a start on another thread joins the stopped one";
      } else {
        EXPECT_EQ(0, start_result.load());
      }
      ASSERT_EQ(kEventSignaled, again->Wait(30000));
      EXPECT_TRUE(other_thread.load()) << "the stopped thread made no more passes";
      EXPECT_EQ(0, pt.Stop());
    });
  }
}

// Stop and Start from inside a pass that is not the running thread's own (a
// test pass here) while that thread waits for the list lock the pass holds:
// they join nothing, where Stop joined the waiting thread under the lock and
// both stopped for good. The waiting thread makes no pass after its stop,
// and the thread started last goes on with the passes.
TEST(ProcessThreadTest, StopAndStartInsideAnotherPassJoinNothing) {
  int64_t now = 0;
  ProcessThread pt;
  FakeModule m(&now, 0);  // due at every pass: the thread always wants the lock
  std::atomic<pid_t> test_thread{0};
  std::atomic<pid_t> running{0};
  std::atomic<pid_t> last_caller{0};
  std::atomic<int> passes_of_stopped{0};
  std::atomic<bool> stopped{false};
  m.on_process = [&] {
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    if (self != test_thread) {
      if (stopped && self == running) ++passes_of_stopped;
      if (!stopped) running = self;
      last_caller = self;
      return;
    }
    // On the test's pass, holding the list lock: the running thread is
    // asleep on it before the calls below.
    ASSERT_TRUE(testing_watchdog::WaitUntilAsleepOrGone(running));
    stopped = true;
    EXPECT_EQ(0, pt.Stop());
    EXPECT_EQ(0, pt.Start());
    EXPECT_EQ(0, pt.Stop());
    EXPECT_EQ(0, pt.Start());
  };
  ASSERT_EQ(0, pt.RegisterModule(&m));
  testing_watchdog::FinishWithin(std::chrono::seconds(60), "Stop and Start inside another pass", [&] {
    test_thread = static_cast<pid_t>(syscall(SYS_gettid));
    ASSERT_EQ(0, pt.Start());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (running == 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::yield();
    }
    const pid_t first = running;
    pt.ProcessOnceForTesting();
    ASSERT_TRUE(stopped.load());
    while (last_caller == first || last_caller == test_thread) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no pass on the thread started last";
      std::this_thread::yield();
    }
    EXPECT_EQ(0, pt.Stop());
  });
  EXPECT_EQ(0, passes_of_stopped.load()) << "a stopped thread made a pass";
}

long VirtualKilobytes() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    if (std::sscanf(line, "VmSize: %ld", &kb) == 1) break;
  }
  std::fclose(f);
  return kb;
}

// Stop then Start from a module's Process, 1,000 times in a row: each new
// thread joins the one before it ahead of its first pass, so the run ends
// and the stopped threads' stacks do not pile up. Start joined the thread
// before it while its pass held the list lock, and that thread waited for
// the lock to end its own pass: the restarts stopped for good.
TEST(ProcessThreadTest, ThousandRestartsFromProcessStayBounded) {
  constexpr int kRestarts = 1000;
  int64_t now = 0;
  ProcessThread pt;
  FakeModule m(&now, 0);
  std::atomic<int> restarts{0};
  std::atomic<long> most_kb{0};
  std::unique_ptr<EventWrapper> done(EventWrapper::Create());
  m.on_process = [&] {
    most_kb = std::max(most_kb.load(), VirtualKilobytes());
    if (restarts == kRestarts) return;
    EXPECT_EQ(0, pt.Stop());
    EXPECT_EQ(0, pt.Start());
    if (++restarts == kRestarts) done->Set();
  };
  const long start_kb = VirtualKilobytes();
  ASSERT_EQ(0, pt.RegisterModule(&m));
  testing_watchdog::FinishWithin(std::chrono::seconds(120), "1,000 restarts from Process", [&] {
    ASSERT_EQ(0, pt.Start());
    ASSERT_EQ(kEventSignaled, done->Wait(WEBRTC_EVENT_INFINITE));
    EXPECT_EQ(0, pt.Stop());
  });
  // Each thread has a 1 MB stack: 1,000 unjoined ones would add about 1 GB.
  EXPECT_LT(most_kb.load() - start_kb, 256 * 1024) << "stopped threads were not joined";
}

}  // namespace
}  // namespace webrtc
