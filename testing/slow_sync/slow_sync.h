// Test-only: fsync and flock of the whole process pass through here in place
// of the C library's. A test executable linked with testing_slow_sync has
// its syncs take as long as a slow disk's and sees which thread made them;
// a program started with testing_slow_sync_preload in LD_PRELOAD (the real
// client) has each fsync and fdatasync take KZP_SYNC_DELAY_MS milliseconds
// more, as read from its environment. Both then call the kernel as the C
// library would. Any thread.
#ifndef TESTING_SLOW_SYNC_SLOW_SYNC_H_
#define TESTING_SLOW_SYNC_SLOW_SYNC_H_

#include <pthread.h>

namespace testing_sync {

// How much longer each fsync and fdatasync takes from now on (0: none).
void SetSyncDelayMs(int ms);

// The calls `thread` makes from now on are counted (one thread at a time;
// the count starts again at 0).
void WatchThread(pthread_t thread);
void StopWatching();

struct WatchedCalls {
  int syncs = 0;  // fsync and fdatasync
  int locks = 0;  // flock asking for a lock (LOCK_SH or LOCK_EX, with LOCK_NB or not)
};
WatchedCalls Watched();

// The fsync and fdatasync calls every thread has begun so far (counted
// before their delay).
int SyncsBegun();

}  // namespace testing_sync

#endif  // TESTING_SLOW_SYNC_SLOW_SYNC_H_
