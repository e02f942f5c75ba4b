// An interruption-safe select. Any thread.
#ifndef COMMON_PLATFORM_SAFE_SELECT_H_
#define COMMON_PLATFORM_SAFE_SELECT_H_

#include <sys/select.h>
#include <time.h>

namespace VKX {

// select() that survives signals. Without a timeout it waits without limit;
// with one it waits at most that long in total (measured on the library's
// monotonic clock), retrying after EINTR with the time that remains, and
// returns 0 when nothing became ready in time; a timeout too long to count
// in 64-bit nanoseconds waits the longest that count allows (about 292
// years). Returns select's count, or -1 on any other failure.
int vk_safe_select(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const timespec* timeout);

}  // namespace VKX

#endif  // COMMON_PLATFORM_SAFE_SELECT_H_
