// The thread registry: which Thread stands for which pthread, and whose it is
// to delete; and a sleep cut short.
#include "kzpc/kzpcommon/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "kzpc/kzpcommon/daily_log.h"
#include "testing/temp_dir/temp_dir.h"
#include "testing/watchdog/finish_within.h"

namespace {

// A Thread that tells when it is destroyed.
class Probe : public Thread {
 public:
  explicit Probe(std::atomic<bool>* destroyed) : destroyed_(destroyed) {}
  ~Probe() override { destroyed_->store(true); }

 private:
  std::atomic<bool>* destroyed_;
};

Thread* Current() { return ThreadManager::Instance()->CurrentThread(); }

TEST(ThreadRegistryTest, AThreadTheCallerWrapsStaysTheCallers) {
  struct Case {
    const char* name;
    bool unwrap;  // UnwrapCurrentThread before the thread ends
  } cases[] = {{"thread ends wrapped", false}, {"unwrapped first", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> destroyed{false};
    std::unique_ptr<Probe> probe(new Probe(&destroyed));
    bool wrapped = false;
    bool registered = false;
    Thread* after_unwrap = nullptr;
    std::thread t([&] {
      wrapped = probe->WrapCurrent();
      registered = Current() == probe.get();
      if (c.unwrap) {
        ThreadManager::Instance()->UnwrapCurrentThread();
        after_unwrap = Current();
      }
    });
    t.join();
    EXPECT_TRUE(wrapped);
    EXPECT_TRUE(registered);
    EXPECT_EQ(nullptr, after_unwrap);
    EXPECT_FALSE(destroyed.load());
    EXPECT_FALSE(probe->IsOwned());
    probe.reset();
    EXPECT_TRUE(destroyed.load());
  }
}

TEST(ThreadRegistryTest, AThreadObjectLeavesTheRegistryWhenDestroyed) {
  Thread* seen_inside = nullptr;
  Thread* seen_after = reinterpret_cast<Thread*>(1);
  std::thread t([&] {
    {
      Thread wrapper;
      wrapper.WrapCurrent();
      seen_inside = Current();
    }
    seen_after = Current();
  });
  t.join();  // the thread's end must not touch the destroyed wrapper
  EXPECT_NE(nullptr, seen_inside);
  EXPECT_EQ(nullptr, seen_after);
}

TEST(ThreadRegistryTest, TheManagersOwnWrapperGoesWithUnwrap) {
  Thread* made = nullptr;
  Thread* again = nullptr;
  Thread* after = reinterpret_cast<Thread*>(1);
  std::thread t([&] {
    made = ThreadManager::Instance()->WrapCurrentThread();
    again = ThreadManager::Instance()->WrapCurrentThread();
    ThreadManager::Instance()->UnwrapCurrentThread();
    after = Current();
  });
  t.join();
  EXPECT_NE(nullptr, made);
  EXPECT_EQ(made, again);
  EXPECT_EQ(nullptr, after);
  // A thread that ends still wrapped takes the manager's wrapper with it (the
  // leak check of the sanitizer tree sees one left behind).
  std::thread ends_wrapped([] { EXPECT_NE(nullptr, ThreadManager::Instance()->WrapCurrentThread()); });
  ends_wrapped.join();
}

TEST(ThreadRegistryTest, StartedThreadStandsForItselfAndJoinWaitsForIt) {
  class Record : public Runnable {
   public:
    void Run(Thread* thread) override {
      self_seen = Current() == thread;
      done = true;
    }
    bool self_seen = false;
    std::atomic<bool> done{false};
  } record;
  std::atomic<bool> destroyed{false};
  {
    Probe thread(&destroyed);
    ASSERT_TRUE(thread.Start(&record));
    EXPECT_FALSE(thread.Start(&record));
    thread.Join();
    EXPECT_TRUE(record.done.load());
    EXPECT_TRUE(record.self_seen);
    EXPECT_FALSE(thread.started());
    EXPECT_FALSE(destroyed.load());  // its thread's end leaves it alone
  }
  EXPECT_TRUE(destroyed.load());
}

// A started AutoThread that registered itself for the thread that made it:
// that thread is still not the one the object runs, so deleting, stopping or
// joining the object there waits for its thread to end, and a send from there
// runs on the started thread, as from any other thread. (Taken for its own
// thread, the deletion ended the process, Stop and Join returned without
// waiting, and the send ran on the caller.) Each case runs in a child
// process.
TEST(ThreadRegistryTest, AStartedAutoThreadIsNotTheThreadThatMadeIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    bool (*end)(AutoThread* thread);  // true when the case held
  } cases[] = {
      {"deleted", [](AutoThread* thread) {
         delete thread;
         return true;
       }},
      {"stopped, then deleted", [](AutoThread* thread) {
         thread->Stop();
         const bool ended = !thread->started();
         delete thread;
         return ended;
       }},
      {"sent to, then deleted", [](AutoThread* thread) {
         struct Where : MessageHandler {
           void OnMessage(Message*) override { ran_on = pthread_self(); }
           pthread_t ran_on = pthread_self();
         } where;
         thread->Send(&where, 1);  // runs on the started thread, not here
         const bool elsewhere = pthread_equal(where.ran_on, pthread_self()) == 0;
         delete thread;
         return elsewhere;
       }},
      {"quit and joined, then deleted", [](AutoThread* thread) {
         thread->Quit();
         const bool ended = thread->Join() && !thread->started();
         delete thread;
         return ended;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          ThreadManager::Instance();  // wraps this thread, not the maker below
          bool ok = false;
          std::thread maker([&] {  // a thread with no Thread of its own yet
            AutoThread* thread = new AutoThread();
            const bool registered = Current() == thread;
            ok = registered && thread->Start() && c.end(thread) && Current() == nullptr;
          });
          maker.join();
          exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

// An AutoThread that is not started stands for the thread it registered
// for: a send to it from there runs at once, on that thread.
TEST(ThreadRegistryTest, AnAutoThreadNotStartedRunsSendsWhereItIsRegistered) {
  ThreadManager::Instance();
  bool registered = false;
  bool ran_here = false;
  // On a thread with no Thread of its own yet; a send nobody runs would wait
  // for ever.
  testing_watchdog::FinishWithin(std::chrono::seconds(120), "a send to a registered AutoThread", [&] {
    AutoThread thread;
    registered = Current() == &thread;
    struct Where : MessageHandler {
      void OnMessage(Message*) override { ran_on = pthread_self(); ran = true; }
      pthread_t ran_on{};
      bool ran = false;
    } where;
    thread.Send(&where, 1);
    ran_here = where.ran && pthread_equal(where.ran_on, pthread_self()) != 0;
  });
  EXPECT_TRUE(registered);
  EXPECT_TRUE(ran_here);
}

void IgnoreSignal(int) {}

// A sleep that a signal cuts short returns false and says so at error level:
// a daily log kept at errors only (level 4) holds the line.
TEST(ThreadSleepTest, ASleepCutShortIsAnErrorLine) {
  testing_temp::TempDir temp("kzp_sleep_");
  ASSERT_TRUE(temp.ok());
  testing_temp::ScopedWorkingDir cwd(temp.path());  // for ./error.log
  ASSERT_EQ(0, log_start(1, 4, temp.path().c_str(), "rt"));
  const std::string file = log_current_file_name();

  struct sigaction action = {};
  action.sa_handler = &IgnoreSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction previous;
  ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));
  // The signal is sent again and again until the sleep has ended: one that
  // comes before the sleep begins interrupts nothing.
  const pthread_t sleeper = pthread_self();
  std::atomic<bool> woke{false};
  std::thread signaller([&] {
    while (!woke.load()) {
      pthread_kill(sleeper, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const bool slept = Thread::SleepMs(60000);
  woke = true;
  signaller.join();
  sigaction(SIGUSR1, &previous, nullptr);
  log_stop();
  close_log_file();

  EXPECT_FALSE(slept);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(std::string::npos, text.str().find(" E [SleepMs:")) << text.str();
  EXPECT_NE(std::string::npos, text.str().find("]nanosleep() returning early\n")) << text.str();
}

}  // namespace
