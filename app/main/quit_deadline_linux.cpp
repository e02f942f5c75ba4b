#include "app/main/quit_deadline.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace {

enum Owner : int { kNobody, kUiThread, kDeadline };

// The pipe's write end that wakes the deadline's thread; -1 before Start.
std::atomic<int> g_wake_fd{-1};
std::atomic<bool> g_armed{false};
std::atomic<bool> g_started{false};
std::atomic<int> g_owner{kNobody};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "Arm runs in signal handlers");

struct Deadline {
  int grace_ms;
  int last_step_ms;
  QuitDeadline::LastStep last_step;
  int exit_status;
  int wait_fd;
};

void Wake() {
  const int fd = g_wake_fd.load();
  if (fd < 0) return;
  const char byte = 1;
  ssize_t ignored = write(fd, &byte, 1);  // non-blocking; one byte is all it takes
  (void)ignored;
}

timespec MonotonicAfter(int ms) {
  timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  at.tv_sec += ms / 1000;
  at.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (at.tv_nsec >= 1000000000L) {
    at.tv_sec += 1;
    at.tv_nsec -= 1000000000L;
  }
  return at;
}

void* RunDeadline(void* arg) {
  Deadline* d = static_cast<Deadline*>(arg);
  // The quit signals go to the other threads (their handler only writes).
  sigset_t quit_signals;
  sigemptyset(&quit_signals);
  sigaddset(&quit_signals, SIGTERM);
  sigaddset(&quit_signals, SIGINT);
  sigaddset(&quit_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &quit_signals, nullptr);

  char byte;
  ssize_t n;
  while ((n = read(d->wait_fd, &byte, 1)) < 0 && errno == EINTR) {
  }
  if (n != 1) return nullptr;  // the write end is never closed: not reached
  const timespec at = MonotonicAfter(d->grace_ms);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }

  int owner = kNobody;
  const bool shutdown_taken = !g_owner.compare_exchange_strong(owner, kDeadline);
  if (shutdown_taken) {
    // The UI thread is on its own way out (the history written, the session
    // ended, the window destroyed), which its return from main ends: it has
    // the first half of the last step's time for it, the last step the rest.
    const timespec own_way = MonotonicAfter(d->last_step_ms / 2);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &own_way, nullptr) == EINTR) {
    }
  }
  const int step_ms = shutdown_taken ? d->last_step_ms - d->last_step_ms / 2 : d->last_step_ms;
  // The last step may wait (for the session thread, for the log's writer):
  // it gets a thread of its own and its time. This frame is never left, so
  // the step may use it until the process ends.
  const auto ends_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(step_ms);
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  auto step = [&] {
    d->last_step(shutdown_taken, ends_at);
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    done_cv.notify_all();
  };
  using Step = decltype(step);
  pthread_t thread;
  if (pthread_create(
          &thread, nullptr,
          [](void* s) -> void* {
            (*static_cast<Step*>(s))();
            return nullptr;
          },
          &step) == 0) {
    pthread_detach(thread);
    std::unique_lock<std::mutex> lock(mutex);
    done_cv.wait_until(lock, ends_at, [&] { return done; });
  }
  _exit(d->exit_status);
}

}  // namespace

bool QuitDeadline::Start(int grace_ms, int last_step_ms, LastStep last_step, int exit_status) {
  if (g_started.exchange(true)) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  // Both live until the process exits, with the thread.
  Deadline* d = new Deadline{grace_ms, last_step_ms, std::move(last_step), exit_status, fds[0]};
  pthread_t thread;
  if (pthread_create(&thread, nullptr, RunDeadline, d) != 0) {
    delete d;
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  pthread_setname_np(thread, "QuitDeadline");
  pthread_detach(thread);
  g_wake_fd.store(fds[1]);
  // An Arm before the write end was there left the waking to this.
  if (g_armed.load()) Wake();
  return true;
}

void QuitDeadline::Arm() {
  const int saved_errno = errno;
  if (!g_armed.exchange(true)) Wake();
  errno = saved_errno;
}

bool QuitDeadline::TakeShutdown() {
  int owner = kNobody;
  return g_owner.compare_exchange_strong(owner, kUiThread) || owner == kUiThread;
}
