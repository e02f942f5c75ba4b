// Test-only: two threads, each inside a call of an observer, each
// deregistering from inside that call what the other thread is inside a call
// of (the observers of two objects, or two observers of one). A test makes
// its observers DeregisteringParticipants (a base or a member) whose every
// call goes to Call(), sets each one's `deregister`, and has
// RunCrossDeregistrations drive the two threads:
//
//   participants[i].deregister = [&] { return other->RegisterObserver(nullptr); };
//   RunCrossDeregistrations("deregistrations across two hubs", &participants[0],
//                           &participants[1], [&](int i) { Report(i); });
//
// A participant belongs to one run; its observer may be called again after
// the run (it only counts those calls).
#ifndef TESTING_WATCHDOG_CROSS_DEREGISTRATION_H_
#define TESTING_WATCHDOG_CROSS_DEREGISTRATION_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "testing/watchdog/finish_within.h"
#include "testing/watchdog/meeting.h"

namespace testing_watchdog {

class DeregisteringParticipant;
inline void RunCrossDeregistrations(const char* what, DeregisteringParticipant* first,
                                    DeregisteringParticipant* second, const std::function<void(int)>& thread);

class DeregisteringParticipant {
 public:
  // Every call of the participant's observer. The first meets the other
  // thread's first call, then runs `deregister`; later ones are only counted.
  void Call() {
    if (calls_++ > 0) return;
    if (meeting_ == nullptr) {
      ADD_FAILURE() << "called outside RunCrossDeregistrations";
      return;
    }
    meeting_->ArriveAndWait();
    result_ = deregister();
    deregistered_ = true;
  }
  // The first call's deregistration has returned.
  bool deregistered() const { return deregistered_.load(); }
  int calls() const { return calls_.load(); }
  int result() const { return result_; }

  // What the first call runs, on the thread inside it; its result is 0 when
  // the deregistration succeeded.
  std::function<int()> deregister;

 private:
  friend void RunCrossDeregistrations(const char* what, DeregisteringParticipant* first,
                                      DeregisteringParticipant* second, const std::function<void(int)>& thread);
  Meeting* meeting_ = nullptr;
  std::atomic<int> calls_{0};
  std::atomic<bool> deregistered_{false};
  int result_ = -2;  // never deregistered
};

// Runs on two threads of their own `thread(0)`, which is to come into a call
// of `first`'s observer, and `thread(1)`, into one of `second`'s. Both must
// end within 60 s: two deregistrations that wait for each other's call fail
// the case with `what` and end the process (FinishWithin). Then expects that
// the two first calls overlapped, that both deregistrations returned 0 and
// that each observer was called once (the call that deregistered).
inline void RunCrossDeregistrations(const char* what, DeregisteringParticipant* first,
                                    DeregisteringParticipant* second, const std::function<void(int)>& thread) {
  SCOPED_TRACE(what);
  Meeting meeting;
  DeregisteringParticipant* const participants[2] = {first, second};
  for (DeregisteringParticipant* p : participants) p->meeting_ = &meeting;
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) threads[i] = std::thread([&thread, i] { thread(i); });
  FinishWithin(std::chrono::seconds(60), what, [&] {
    threads[0].join();
    threads[1].join();
  });
  for (DeregisteringParticipant* p : participants) p->meeting_ = nullptr;
  EXPECT_FALSE(meeting.missed()) << "the two calls did not overlap";
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(0, participants[i]->result()) << "the deregistration from inside thread " << i << "'s call";
    EXPECT_EQ(1, participants[i]->calls()) << "calls of thread " << i << "'s observer";
  }
}

}  // namespace testing_watchdog

#endif  // TESTING_WATCHDOG_CROSS_DEREGISTRATION_H_
