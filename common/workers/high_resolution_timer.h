// VKX::HighResolutionTimer: calls timerCallback() of its subclass once per
// period from a thread of its own.
//
// The thread sleeps until absolute deadlines on the monotonic clock, each one
// period after the last, so a late or slow callback never makes the timer
// drift: deadlines that have passed are served at once. It asks for
// real-time scheduling (SCHED_FIFO at a modest priority) and runs under
// normal scheduling where that is refused.
//
// startTimer()/stopTimer() may be called from any thread, also from inside
// the callback (a new period then counts from that moment; a stop there
// returns at once and the loop ends when the callback returns). From any other
// thread stopTimer() returns after the timer thread has ended: no callback
// runs after it, and a callback that restarts the timer meanwhile does not
// undo that stop. Starts and stops from other threads take turns, so there
// is never more than one timer loop; they join the thread whose loop they
// ended after leaving the timer's locks, so that thread's thread-local
// clean-up may start or stop the timer too (a start or stop from that
// clean-up, which cannot join its own thread, leaves it detached to end on
// its own). The subclass's destructor must call stopTimer(): the base
// destructor stops the timer too, but by then the subclass is gone. The
// timer may be deleted from inside its own callback or its thread's
// clean-up: the loop then ends when the callback returns, reads nothing of
// the deleted timer and its thread ends detached.
#ifndef COMMON_WORKERS_HIGH_RESOLUTION_TIMER_H_
#define COMMON_WORKERS_HIGH_RESOLUTION_TIMER_H_

namespace VKX {

class HighResolutionTimer {
 public:
  HighResolutionTimer();
  virtual ~HighResolutionTimer();
  HighResolutionTimer(const HighResolutionTimer&) = delete;
  HighResolutionTimer& operator=(const HighResolutionTimer&) = delete;

  virtual void timerCallback() = 0;

  // Periods of 0 or less become 1 ms.
  void startTimer(int ms);
  void stopTimer();
  bool isTimerRunning() const;
  int getTimerInterval() const;

  class Pimpl;

 private:
  Pimpl* impl;
};

}  // namespace VKX

#endif  // COMMON_WORKERS_HIGH_RESOLUTION_TIMER_H_
