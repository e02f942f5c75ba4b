#include "common/workers/high_resolution_timer.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>

#include "common/clock/monotonic_clock.h"
#include "common/report/report.h"
#include "common/threads/error_text.h"
#include "common/threads/wait_condition.h"

namespace VKX {

namespace {

// A modest real-time priority: above every normal thread, below the system's
// own real-time work.
constexpr int kRealTimePriority = 10;

std::atomic<bool> refusalReported{false};

void AddMs(struct timespec* t, long ms) {
  t->tv_sec += ms / 1000;
  t->tv_nsec += (ms % 1000) * 1000000L;
  if (t->tv_nsec >= 1000000000L) {
    t->tv_nsec -= 1000000000L;
    ++t->tv_sec;
  }
}

}  // namespace

// Locks: `control` serialises the starts and stops made from outside the
// timer thread (one of them may wait for the loop's end); `mutex` guards the
// fields below and is the loop's sleep. Order: control -> mutex. The timer
// thread takes only `mutex`, so a callback may start or stop its own timer.
// The thread whose loop a start or stop ended is joined after both locks
// are left: its thread-local clean-up, still to run, may start or stop the
// timer too.
class HighResolutionTimer::Pimpl {
 public:
  explicit Pimpl(HighResolutionTimer* owner) : timer(owner) {
    pthread_mutex_init(&control, nullptr);
    pthread_mutex_init(&mutex, nullptr);
    vk_initialize_pthread_cond(&cond, "HighResolutionTimer");
  }
  ~Pimpl() {
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
    pthread_mutex_destroy(&control);
  }

  // The caller is the timer thread inside its loop (a callback). Once the
  // loop has ended, the thread's clean-up calls as any other thread does.
  bool onTimerThread() const { return running && threadLive && pthread_equal(threadHandle, pthread_self()); }

  void start(int ms) {
    pthread_mutex_lock(&mutex);
    if (onTimerThread()) {
      // From the callback: the running loop takes the new period afterwards.
      // A stop that another thread waits for stays asked for.
      if (intervalMs.load() != ms) {
        intervalMs.store(ms);
        if (!stopAwaited) stopFlag = false;
      }
      pthread_mutex_unlock(&mutex);
      return;
    }
    pthread_mutex_unlock(&mutex);

    pthread_mutex_lock(&control);
    pthread_mutex_lock(&mutex);
    pthread_t ended;
    bool joinEnded = false;
    if (intervalMs.load() != ms) {
      joinEnded = endLoopLocked(&ended);
      intervalMs.store(ms);
      stopFlag = false;
      running = true;
      const int code = pthread_create(&threadHandle, nullptr, &Pimpl::timerThread, this);
      if (code != 0) {
        VKX_REPORT(nullptr).warning("HighResolutionTimer: Thread creation error: %s", ErrorText(code).c_str());
        intervalMs.store(0);
        running = false;
      } else {
        threadLive = true;
        struct sched_param param;
        param.sched_priority = kRealTimePriority;
        if (pthread_setschedparam(threadHandle, SCHED_FIFO, &param) != 0 && !refusalReported.exchange(true)) {
          VKX_REPORT(nullptr).debug("HighResolutionTimer: real-time scheduling refused, normal scheduling used");
        }
      }
    }
    // `mutex` last: once it is left the new thread may tick, and a callback
    // that deletes the timer frees this part; nothing of it is read after.
    pthread_mutex_unlock(&control);
    pthread_mutex_unlock(&mutex);
    if (joinEnded) pthread_join(ended, nullptr);
  }

  // True when it joined a thread whose loop it ended.
  bool stop() {
    pthread_mutex_lock(&mutex);
    if (onTimerThread()) {
      stopFlag = true;  // the loop ends when the callback returns
      pthread_mutex_unlock(&mutex);
      return false;
    }
    pthread_mutex_unlock(&mutex);

    pthread_mutex_lock(&control);
    pthread_mutex_lock(&mutex);
    pthread_t ended;
    const bool joinEnded = endLoopLocked(&ended);
    pthread_mutex_unlock(&mutex);
    pthread_mutex_unlock(&control);
    if (joinEnded) pthread_join(ended, nullptr);
    return joinEnded;
  }

  // Ends the timer thread's loop and hands the thread over to be joined
  // (true, into `ended`) once the locks are left; called from outside the
  // loop with `control` and `mutex` held. The timer thread's own clean-up
  // (its loop has ended) cannot join itself: it detaches itself instead, and
  // ends on its own once that clean-up is done.
  bool endLoopLocked(pthread_t* ended) {
    if (!threadLive) return false;
    if (pthread_equal(threadHandle, pthread_self())) {
      threadLive = false;
      pthread_detach(threadHandle);
      return false;
    }
    stopFlag = true;
    stopAwaited = true;
    pthread_cond_broadcast(&cond);
    while (running) pthread_cond_wait(&cond, &mutex);
    stopAwaited = false;
    threadLive = false;
    *ended = threadHandle;
    return true;
  }

  static void* timerThread(void* arg) {
    static_cast<Pimpl*>(arg)->loop();
    return nullptr;
  }

  void loop() {
    pthread_mutex_lock(&mutex);
    int period = intervalMs.load();
    struct timespec next = vk_gettime();
    AddMs(&next, period);
    while (!stopFlag) {
      // Sleep until the deadline; a stop wakes the thread at once.
      int code = 0;
      while (!stopFlag && code != ETIMEDOUT) code = pthread_cond_timedwait(&cond, &mutex, &next);
      if (stopFlag) break;
      pthread_mutex_unlock(&mutex);
      timer->timerCallback();
      pthread_mutex_lock(&mutex);
      if (orphaned) {
        // The callback deleted the timer: nobody is left to join this
        // thread, and this part is the loop's own to free.
        pthread_mutex_unlock(&mutex);
        pthread_detach(pthread_self());
        delete this;
        return;
      }
      AddMs(&next, period);
      const int current = intervalMs.load();
      if (current != period && current != 0) {
        period = current;
        next = vk_gettime();
        AddMs(&next, period);
      }
    }
    intervalMs.store(0);
    running = false;
    pthread_cond_broadcast(&cond);
    pthread_mutex_unlock(&mutex);
  }

  HighResolutionTimer* timer;
  std::atomic<int> intervalMs{0};
  pthread_t threadHandle = 0;
  bool threadLive = false;   // a thread was started and not yet joined
  bool running = false;      // its loop has not ended
  bool stopFlag = false;     // the loop is to end
  bool stopAwaited = false;  // a thread outside the loop waits for its end
  bool orphaned = false;     // the timer was deleted by its own callback
  pthread_mutex_t control;
  pthread_mutex_t mutex;
  pthread_cond_t cond;  // the loop's sleep; also signals its end
};

HighResolutionTimer::HighResolutionTimer() : impl(new Pimpl(this)) {}

HighResolutionTimer::~HighResolutionTimer() {
  pthread_mutex_lock(&impl->mutex);
  if (impl->onTimerThread()) {
    // Deleted by its own callback: the loop, still to return to, ends and
    // frees the implementation itself.
    impl->stopFlag = true;
    impl->timer = nullptr;
    impl->orphaned = true;
    pthread_mutex_unlock(&impl->mutex);
    return;
  }
  pthread_mutex_unlock(&impl->mutex);
  // Again when the clean-up of the thread just joined started the timer.
  while (impl->stop()) {
  }
  delete impl;
}

void HighResolutionTimer::startTimer(int ms) { impl->start(ms > 0 ? ms : 1); }

void HighResolutionTimer::stopTimer() { impl->stop(); }

bool HighResolutionTimer::isTimerRunning() const { return impl->intervalMs.load() != 0; }

int HighResolutionTimer::getTimerInterval() const { return impl->intervalMs.load(); }

}  // namespace VKX
