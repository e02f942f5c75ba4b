#include "webrtc/modules/utility/process_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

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

}  // namespace
}  // namespace webrtc
