/*
 * Defines fsync, fdatasync and flock itself and ends each in the raw system call, since calling
 * them by name would come straight back here. Syncs are counted and then delayed on the way, while
 * lock requests are only counted. The shared state is atomic because any thread may be inside
 * these functions.
 */
#include "testing/slow_sync/slow_sync.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

// -1 until the environment was read.
std::atomic<int> g_delay_ms{-1};
std::atomic<bool> g_watching{false};
std::atomic<unsigned long> g_watched{0};
std::atomic<int> g_syncs{0};
std::atomic<int> g_locks{0};
std::atomic<int> g_syncs_begun{0};
static_assert(sizeof(pthread_t) <= sizeof(unsigned long), "a thread's id fits");

int DelayMs() {
  int ms = g_delay_ms.load();
  if (ms >= 0) return ms;
  const char* text = getenv("KZP_SYNC_DELAY_MS");
  ms = text != nullptr ? atoi(text) : 0;
  int unknown = -1;
  // Replaces only the -1, so a delay set by SetSyncDelayMs since the first load is kept, and the
  // load below returns it.
  g_delay_ms.compare_exchange_strong(unknown, ms < 0 ? 0 : ms);
  return g_delay_ms.load();
}

bool OnWatchedThread() {
  return g_watching.load() && pthread_equal(static_cast<pthread_t>(g_watched.load()), pthread_self());
}

int SlowSync(long number, int fd) {
  if (OnWatchedThread()) ++g_syncs;
  ++g_syncs_begun;
  const int ms = DelayMs();
  if (ms > 0) {
    const int saved = errno;
    timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    // An interrupted nanosleep writes the remaining time back to left, so the loop completes the
    // full delay.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    // Undoes an EINTR left by the sleep; the caller should see only what the system call itself
    // sets.
    errno = saved;
  }
  return static_cast<int>(syscall(number, fd));
}

}  // namespace

namespace testing_sync {

void SetSyncDelayMs(int ms) { g_delay_ms = ms < 0 ? 0 : ms; }

void WatchThread(pthread_t thread) {
  // Counting is off while the counters and the thread id change, and goes on last, once the new id
  // is in place.
  g_watching = false;
  g_syncs = 0;
  g_locks = 0;
  g_watched = static_cast<unsigned long>(thread);
  g_watching = true;
}

void StopWatching() { g_watching = false; }

WatchedCalls Watched() {
  WatchedCalls calls;
  calls.syncs = g_syncs.load();
  calls.locks = g_locks.load();
  return calls;
}

int SyncsBegun() { return g_syncs_begun.load(); }

}  // namespace testing_sync

extern "C" int fsync(int fd) { return SlowSync(SYS_fsync, fd); }

extern "C" int fdatasync(int fd) { return SlowSync(SYS_fdatasync, fd); }

extern "C" int flock(int fd, int operation) noexcept {
  if ((operation & (LOCK_SH | LOCK_EX)) != 0 && OnWatchedThread()) ++g_locks;
  return static_cast<int>(syscall(SYS_flock, fd, operation));
}
