// The thread registry: which Thread stands for which pthread, and whose it is
// to delete; when a Thread starts (and when it is refused); and a sleep cut
// short.
#include "kzpc/kzpcommon/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "kzpc/kzpcommon/daily_log.h"
#include "testing/temp_dir/temp_dir.h"
#include "testing/watchdog/finish_within.h"
#include "testing/watchdog/flag.h"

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

// A handler that runs `body`.
struct Call : MessageHandler {
  explicit Call(std::function<void()> f) : body(std::move(f)) {}
  void OnMessage(Message*) override { body(); }
  std::function<void()> body;
};

// A runnable that only notes that it ran.
class Mark : public Runnable {
 public:
  void Run(Thread*) override { ran.Set(); }
  testing_watchdog::Flag ran;
};

// True once `thread` is quitting (another thread's Stop or destruction has
// begun); false after the deadline.
bool WaitUntilQuitting(Thread* thread) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!thread->IsQuitting()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Holds a handler of `thread` while `owner` (a quit and a join, or the
// object's deletion) runs on a thread of its own: once the thread is
// quitting, runs `meanwhile` here, then lets the handler go on to `then`.
void WhileTheOwnerQuits(Thread* thread, const std::function<void()>& owner, const std::function<void()>& meanwhile,
                        const std::function<void()>& then) {
  testing_watchdog::Flag running, release;
  Call hold([&] {
    running.Set();
    EXPECT_TRUE(release.Wait());
    then();
  });
  thread->Post(&hold);
  ASSERT_TRUE(running.Wait());
  std::thread owner_thread(owner);
  EXPECT_TRUE(WaitUntilQuitting(thread));
  meanwhile();
  release.Set();
  owner_thread.join();
}

// Start never joins or waits. Called from one of the thread's handlers, or
// from a handler of another thread that one of them sends to, it is refused
// while the thread still runs, whoever stopped it: its runnable does not run,
// and the stop stands, so the owner's Stop or Join returns with the thread
// ended. Each case must end within the watchdog's time: a Start that took
// back the owner's quit left the owner's join waiting for ever, and one that
// joined the thread waited for the handler that had sent to it.
TEST(ThreadStartTest, AStartFromAHandlerIsRefusedAndTheStopStands) {
  struct Case {
    const char* name;
    // Makes `start` run where the case says and ends with the thread joined.
    void (*run)(Thread* thread, const std::function<void()>& start);
  } cases[] = {
      {"after the handler's own Stop",
       [](Thread* thread, const std::function<void()>& start) {
         Call stop_then_start([&] {
           thread->Stop();
           start();
         });
         thread->Send(&stop_then_start);
         thread->Stop();
       }},
      {"after the owner's Quit, while its Join waits",
       [](Thread* thread, const std::function<void()>& start) {
         WhileTheOwnerQuits(
             thread,
             [thread] {
               thread->Quit();
               EXPECT_TRUE(thread->Join());
             },
             [] {}, start);
       }},
      {"while the owner's Stop waits to join it",
       [](Thread* thread, const std::function<void()>& start) {
         WhileTheOwnerQuits(thread, [thread] { thread->Stop(); }, [] {}, start);
       }},
      {"from a thread its handler sends to after its Stop",
       [](Thread* thread, const std::function<void()>& start) {
         Thread other;
         ASSERT_TRUE(other.Start());
         Call start_there([&] { start(); });
         Call stop_then_send([&] {
           thread->Stop();
           other.Send(&start_there);
         });
         thread->Send(&stop_then_send);
         thread->Stop();
         other.Stop();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mark mark;
    std::atomic<int> started{-1};  // -1: Start was not called
    testing_watchdog::FinishWithin(std::chrono::seconds(60), c.name, [&] {
      Thread thread;
      ASSERT_TRUE(thread.Start());
      c.run(&thread, [&] { started = thread.Start(&mark) ? 1 : 0; });
      EXPECT_FALSE(thread.started());
    });
    EXPECT_EQ(0, started.load());
    EXPECT_FALSE(mark.ran.IsSet());
  }
}

// Another thread's Start while the owner's Stop, or the owner's deletion of
// the object, waits to join the thread (held in a handler): it is refused at
// once, before the handler ends, and reads nothing of the object afterwards;
// the owner's Stop then returns with the thread ended. (A Start that waited
// for that join started the thread again behind the owner's Stop, or went on
// inside the object its deletion freed.)
TEST(ThreadStartTest, AnotherThreadsStartDuringTheOwnersStopReturnsAtOnce) {
  for (bool deletes : {false, true}) {
    SCOPED_TRACE(deletes ? "the owner deletes the thread" : "the owner stops the thread");
    Thread* thread = new Thread();
    ASSERT_TRUE(thread->Start());
    std::atomic<int> started{-1};
    bool at_once = false;
    testing_watchdog::Flag returned;
    std::thread third;
    WhileTheOwnerQuits(
        thread,
        [thread, deletes] {
          if (deletes) {
            delete thread;
          } else {
            thread->Stop();
          }
        },
        [&] {
          third = std::thread([&] {
            started = thread->Start() ? 1 : 0;
            returned.Set();
          });
          at_once = returned.Wait();  // the handler still holds the thread
        },
        [] {});
    third.join();
    EXPECT_TRUE(at_once);
    EXPECT_EQ(0, started.load());
    if (!deletes) {
      EXPECT_FALSE(thread->started());
      delete thread;
    }
  }
}

// A thread started again after it was stopped and joined (or never started)
// runs its queue: every post made after the new start is handled. Until it
// is joined, a thread that ended (its own handler's Stop, its runnable's
// return) is refused, and the owner's Stop or Join joins it first.
TEST(ThreadStartTest, AStoppedAndJoinedThreadStartsAgainAndRunsItsQueue) {
  static constexpr int kPosts = 50;
  struct Counter : MessageHandler {
    void OnMessage(Message*) override {
      if (++count == kPosts) all.Set();
    }
    std::atomic<int> count{0};
    testing_watchdog::Flag all;
  };
  struct Case {
    const char* name;
    void (*stop)(Thread* thread);  // from a thread that runs, to one stopped and joined
  } cases[] = {
      {"never started", [](Thread*) {}},
      {"stopped by its owner",
       [](Thread* thread) {
         ASSERT_TRUE(thread->Start());
         thread->Stop();
       }},
      {"stopped by its own handler, then by its owner",
       [](Thread* thread) {
         ASSERT_TRUE(thread->Start());
         Call stop([thread] { thread->Stop(); });
         thread->Send(&stop);
         EXPECT_FALSE(thread->Start());
         thread->Stop();
       }},
      {"its runnable returned, then joined",
       [](Thread* thread) {
         Mark mark;
         ASSERT_TRUE(thread->Start(&mark));
         ASSERT_TRUE(mark.ran.Wait());
         EXPECT_FALSE(thread->Start());
         EXPECT_TRUE(thread->Join());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Thread thread;
    c.stop(&thread);
    ASSERT_FALSE(thread.started());
    ASSERT_TRUE(thread.Start());
    Counter counter;
    for (int i = 0; i < kPosts; ++i) thread.Post(&counter, i);
    EXPECT_TRUE(counter.all.Wait());
    thread.Stop();
    EXPECT_EQ(kPosts, counter.count.load());
    EXPECT_FALSE(thread.started());
  }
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
