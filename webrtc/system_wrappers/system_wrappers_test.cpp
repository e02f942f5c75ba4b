/*
 * Checks locks, events, threads, clocks, aligned memory and CPU sampling through their public
 * calls. The thread tests hand a Counter or SelfEnding to a worker, whose function reports back
 * through the condition variable or events reachable from it. The fake tick clock is shared by the
 * whole process, so the test that turns it on must turn it off again. Sampler tests mostly feed
 * counter text through a temporary file, and one reads the real machine's.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "webrtc/system_wrappers/aligned_malloc.h"
#include "webrtc/system_wrappers/clock.h"
#include "webrtc/system_wrappers/condition_variable_wrapper.h"
#include "webrtc/system_wrappers/cpu_sampler.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"
#include "webrtc/system_wrappers/event_wrapper.h"
#include "webrtc/system_wrappers/rw_lock_wrapper.h"
#include "webrtc/system_wrappers/thread_wrapper.h"
#include "webrtc/system_wrappers/tick_util.h"

namespace webrtc {
namespace {

TEST(CriticalSectionTest, IsRecursive) {
  std::unique_ptr<CriticalSectionWrapper> cs(CriticalSectionWrapper::CreateCriticalSection());
  CriticalSectionScoped outer(cs.get());
  CriticalSectionScoped inner(cs.get());  // would deadlock if not recursive
  SUCCEED();
}

TEST(AlignedMallocTest, SixtyFourByteAlignment) {
  for (size_t size : {1u, 63u, 1049088u}) {
    void* p = AlignedMalloc(size, 64);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 64);
    AlignedFree(p);
  }
  // A zero size and an alignment that is not a power of two both give null, and freeing null is
  // allowed.
  EXPECT_EQ(nullptr, AlignedMalloc(0, 64));
  EXPECT_EQ(nullptr, AlignedMalloc(16, 48));
  AlignedFree(nullptr);
}

TEST(SimulatedClockTest, AdvancesOnlyWhenStepped) {
  SimulatedClock clock(1000000);
  EXPECT_EQ(1000, clock.TimeInMilliseconds());
  clock.AdvanceTimeMilliseconds(25);
  clock.AdvanceTimeMicroseconds(400);
  // 1000000 + 25000 + 400 microseconds; the millisecond reading below drops the last 400.
  EXPECT_EQ(1025400, clock.TimeInMicroseconds());
  EXPECT_EQ(1025, clock.TimeInMilliseconds());
  uint32_t secs = 0, frac = 0;
  clock.CurrentNtp(secs, frac);
  EXPECT_EQ(kNtpJan1970 + 1, secs);
  // NTP seconds count from 1900, hence the offset. The clock stands 1.025 s after the Unix epoch
  // once cut to milliseconds.
  EXPECT_EQ(static_cast<int64_t>(kNtpJan1970 + 1) * 1000 + 25, Clock::NtpToMs(secs, frac));
}

TEST(TickTimeTest, FakeClockStepsOnlyWhenAdvancedAndRealClockComesBack) {
  TickTime::UseFakeClock(5000);
  EXPECT_EQ(5000, TickTime::MillisecondTimestamp());
  EXPECT_EQ(5000, TickTime::MillisecondTimestamp());
  TickTime::AdvanceFakeClock(64);
  EXPECT_EQ(5064, TickTime::MillisecondTimestamp());
  EXPECT_EQ(5064000, TickTime::MicrosecondTimestamp());
  // Without this, later tests in the process would stay on the frozen 5064 ms.
  TickTime::UseRealClock();
  const int64_t real = TickTime::MillisecondTimestamp();
  EXPECT_NE(5064, real);
  EXPECT_LE(real, TickTime::MillisecondTimestamp());
}

TEST(RealTimeClockTest, NtpIsAfterTheUnixEpoch) {
  uint32_t secs = 0, frac = 0;
  Clock::GetRealTimeClock()->CurrentNtp(secs, frac);
  EXPECT_GT(secs, kNtpJan1970);
  const int64_t a = Clock::GetRealTimeClock()->TimeInMicroseconds();
  const int64_t b = Clock::GetRealTimeClock()->TimeInMicroseconds();
  // Equal readings pass, since both calls may fall in the same microsecond.
  EXPECT_LE(a, b);
}

TEST(TickTimeTest, DateTextOfAFixedSundayAndItsWeekdays) {
  constexpr int64_t kSunday = 1797165296000;  // 2026-12-13 12:34:56 UTC
  char date[32];
  TickTime::GetDateTimeString(kSunday, date);
  EXPECT_EQ(std::string("2026-12-13 \xD0\xC7\xC6\xDA\xCC\xEC 12:34:56"), date);
  EXPECT_EQ(26u, std::strlen(date));
  const char* weekdays[] = {"\xCC\xEC", "\xD2\xBB", "\xB6\xFE", "\xC8\xFD", "\xCB\xC4", "\xCE\xE5", "\xC1\xF9"};
  for (int day = 0; day < 7; ++day) {
    TickTime::GetDateTimeString(kSunday + day * 86400000LL, date);
    // Offset 15 skips the 10 date characters, the space and the 4 bytes common to all weekdays;
    // the 2 bytes that differ follow.
    EXPECT_EQ(0, std::memcmp(date + 15, weekdays[day], 2)) << day;
  }
}

TEST(EventTest, SetBeforeWaitIsKeptAndAutoResets) {
  std::unique_ptr<EventWrapper> ev(EventWrapper::Create());
  // A zero wait just polls the flag, so these checks never block.
  EXPECT_EQ(kEventTimeout, ev->Wait(0));
  ev->Set();
  EXPECT_EQ(kEventSignaled, ev->Wait(0));
  // The wait before this one consumed the signal.
  EXPECT_EQ(kEventTimeout, ev->Wait(0));
  ev->Set();
  ev->Reset();
  EXPECT_EQ(kEventTimeout, ev->Wait(0));
}

// State shared by a test and its worker: `cs` guards `runs` and pairs with `cv`, while `rw` guards
// `shared_value`. `limit` is set before the thread starts and only read afterwards.
struct Counter {
  std::unique_ptr<CriticalSectionWrapper> cs{CriticalSectionWrapper::CreateCriticalSection()};
  std::unique_ptr<ConditionVariableWrapper> cv{ConditionVariableWrapper::CreateConditionVariable()};
  RWLockWrapper rw;
  int runs = 0;
  int limit = 0;
  int shared_value = 0;
};

// Thread function that counts one call under each lock. The write lock is released before `cs` is
// taken, so the two are never nested.
bool CountRun(void* obj) {
  Counter* c = static_cast<Counter*>(obj);
  {
    WriteLockScoped w(c->rw);
    ++c->shared_value;
  }
  CriticalSectionScoped hold(c->cs.get());
  ++c->runs;
  // Sent with `cs` held after the count changed, so a waiter that checks `runs` under `cs` cannot
  // miss it.
  c->cv->WakeAll();
  return c->runs < c->limit;  // ends the loop by itself at the limit
}

TEST(ThreadWrapperTest, RunsUntilTheFunctionSaysStopAndStopsTwice) {
  Counter c;
  c.limit = 5;
  std::unique_ptr<ThreadWrapper> t(ThreadWrapper::CreateThread(CountRun, &c, kRealtimePriority, "ProcessThread"));
  EXPECT_EQ("ProcessThread", t->name());
  unsigned int id = 0;
  ASSERT_TRUE(t->Start(id));
  EXPECT_NE(0u, id);
  unsigned int again = 0;
  // A wrapper that has started refuses a second Start.
  EXPECT_FALSE(t->Start(again));
  {
    // Held once, as SleepCS needs. Sleeping releases it so the worker can count, and the loop
    // rechecks `runs` after each wake-up.
    CriticalSectionScoped hold(c.cs.get());
    while (c.runs < c.limit) c.cv->SleepCS(*c.cs);
  }
  // The loop has ended by itself, but the thread still needs joining; the second Stop finds that
  // done. After the join `runs` can be read without the lock.
  EXPECT_TRUE(t->Stop());
  EXPECT_TRUE(t->Stop());
  EXPECT_EQ(5, c.runs);
  ReadLockScoped r(c.rw);
  EXPECT_EQ(5, c.shared_value);
}

TEST(ThreadWrapperTest, StopEndsAnEndlessLoop) {
  Counter c;
  // Too high to be reached here, so the stop flag has to end the loop.
  c.limit = 1 << 30;
  std::unique_ptr<ThreadWrapper> t(ThreadWrapper::CreateThread(CountRun, &c));
  unsigned int id = 0;
  ASSERT_TRUE(t->Start(id));
  EXPECT_TRUE(t->Stop());
  EXPECT_TRUE(t->Stop());
}

TEST(ThreadWrapperTest, StopWithoutStartIsFine) {
  Counter c;
  std::unique_ptr<ThreadWrapper> t(ThreadWrapper::CreateThread(CountRun, &c));
  // No thread exists to join, so Stop just sets the flag and reports success.
  EXPECT_TRUE(t->Stop());
}

// A thread told to stop, or deleted, from inside its own call: the call
// returns, the loop ends, and nothing of the wrapper is read afterwards (the
// sanitizer tree sees a read of a deleted wrapper).
struct SelfEnding {
  // Filled in before Start, so the worker can use it; it dangles once the worker has deleted the
  // wrapper.
  ThreadWrapper* thread = nullptr;
  bool delete_it = false;
  std::atomic<int> calls{0};
  std::atomic<bool> on_own_thread{false};
  // Set by the worker after Stop or the deletion has come back to it.
  EventWrapper returned;
  // Shared: the ending thread may still be inside Set() when the test goes on.
  std::shared_ptr<EventWrapper> exited = std::make_shared<EventWrapper>();
};

// Tells when the thread that used it has ended (also a detached one).
struct ExitNotice {
  std::shared_ptr<EventWrapper> exited;
  // Runs when the thread's thread_local objects are destroyed, after its loop has ended. The
  // pointer is null on a thread that never stored an event.
  ~ExitNotice() {
    if (exited != nullptr) exited->Set();
  }
};
thread_local ExitNotice t_exit_notice;

bool EndSelf(void* obj) {
  SelfEnding* s = static_cast<SelfEnding*>(obj);
  // A shared copy keeps the event alive even if the test's SelfEnding is gone when the thread
  // exits.
  t_exit_notice.exited = s->exited;
  // A second call means the stop was ignored; it ends the loop and leaves a count of 2 for the
  // test to catch.
  if (++s->calls > 1) return false;
  // Asked before the deletion below, after which the wrapper can no longer be used.
  s->on_own_thread = s->thread->IsCurrentThread();
  if (s->delete_it) {
    delete s->thread;
  } else {
    EXPECT_TRUE(s->thread->Stop());
  }
  s->returned.Set();
  // Asks for another call, so only the stop flag can end the loop.
  return true;
}

TEST(ThreadWrapperTest, StopOrDeleteFromItsOwnThreadEndsTheLoop) {
  for (bool delete_it : {false, true}) {
    SCOPED_TRACE(delete_it ? "deleted on its own thread" : "stopped on its own thread");
    SelfEnding s;
    s.delete_it = delete_it;
    s.thread = ThreadWrapper::CreateThread(EndSelf, &s, kNormalPriority, "SelfEnding");
    EXPECT_FALSE(s.thread->IsCurrentThread());
    unsigned int id = 0;
    ASSERT_TRUE(s.thread->Start(id));
    ASSERT_EQ(kEventSignaled, s.returned.Wait(30000));
    EXPECT_TRUE(s.on_own_thread.load());
    // Comes after `returned`, so the worker has finished with the pointer. In the other case the
    // worker has already deleted it.
    if (!delete_it) delete s.thread;  // the owner joins the self-stopped thread
    // The deleted wrapper's loop, detached, ends too (a read of the freed
    // wrapper there shows in the sanitizer tree), after one call.
    ASSERT_EQ(kEventSignaled, s.exited->Wait(30000));
    EXPECT_EQ(1, s.calls.load());
  }
}

// Gives each test its own temporary statistics file, removed afterwards.
class CpuSamplerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp replaces the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/cpu_sampler_XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = tmpl;
  }
  void TearDown() override { std::remove(path_.c_str()); }
  // The temporary stream closes at the end of the statement, so the text is in the file before a
  // sampler opens it.
  void Write(const std::string& text) { std::ofstream(path_, std::ios::trunc) << text; }

  std::string path_;
};

TEST_F(CpuSamplerTest, LoadIsBusyShareTimesProcessors) {
  // user nice system idle iowait irq softirq steal
  Write("cpu  100 0 100 800 0 0 0 0\ncpu0 50 0 50 400 0 0 0 0\ncpu1 50 0 50 400 0 0 0 0\nintr 1\n");
  CpuSampler sampler(path_.c_str());
  EXPECT_EQ(0.0f, sampler.GetSystemLoad());  // not initialised
  // Baseline: busy 200 of total 1000. Two numbered cpu lines make two processors.
  ASSERT_EQ(0, sampler.Init());
  EXPECT_EQ(2, sampler.GetMaxCpus());
  // 300 more busy of 400 more total: 0.75 of each processor, 1.5 in all.
  Write("cpu  300 0 200 900 0 0 0 0\ncpu0 1 0 0 0\ncpu1 1 0 0 0\n");
  EXPECT_FLOAT_EQ(1.5f, sampler.GetSystemLoad());
  // No time passed: no load rather than a division by zero.
  EXPECT_EQ(0.0f, sampler.GetSystemLoad());
  // iowait counts as idle.
  Write("cpu  300 0 200 900 100 0 0 0\ncpu0 1\ncpu1 1\n");
  // Total grows from 1400 to 1500 while busy stays at 500, so the share is 0 / 100.
  EXPECT_FLOAT_EQ(0.0f, sampler.GetSystemLoad());
}

TEST_F(CpuSamplerTest, UnreadableOrGarbledFileFailsInit) {
  CpuSampler missing("/nonexistent/stat");
  EXPECT_EQ(-1, missing.Init());
  EXPECT_EQ(0, missing.GetMaxCpus());
  Write("intr 5\ncpu garbage\n");
  CpuSampler garbled(path_.c_str());
  // The second line has the right prefix but yields no numbers, so no sample is found.
  EXPECT_EQ(-1, garbled.Init());
}

TEST(CpuSamplerRealTest, ProcStatIsReadable) {
  CpuSampler sampler;
  ASSERT_EQ(0, sampler.Init());
  EXPECT_GE(sampler.GetMaxCpus(), 1);
  const float load = sampler.GetSystemLoad();
  // Little time may have passed since Init, so 0 is as valid as a real load.
  EXPECT_GE(load, 0.0f);
  EXPECT_LE(load, static_cast<float>(sampler.GetMaxCpus()));
}

}  // namespace
}  // namespace webrtc
