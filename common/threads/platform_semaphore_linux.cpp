// Linux form of the platform semaphore: a POSIX unnamed semaphore; the timed
// wait measures its deadline on the library's monotonic clock
// (sem_clockwait), so a change of the wall clock does not stretch or cut it.
#include <errno.h>
#include <semaphore.h>
#include <time.h>

#include <new>

#include "common/clock/monotonic_clock.h"
#include "common/threads/platform_semaphore.h"

namespace VKX {
namespace privt {

static_assert(sizeof(sem_t) <= sizeof(PlatformSemaphore::storage), "sem_t fits the storage");
static_assert(alignof(sem_t) <= 16, "sem_t alignment");

const int kSemaphoreTimedOut = ETIMEDOUT;
const int kSemaphoreInterrupted = EINTR;
const int kSemaphoreWouldBlock = EAGAIN;

namespace {

sem_t* native(PlatformSemaphore* sem) { return reinterpret_cast<sem_t*>(sem->storage); }

}  // namespace

int vk_semaphore_create(PlatformSemaphore* sem) {
  new (sem->storage) sem_t;
  return sem_init(native(sem), 0, 0) == 0 ? 0 : errno;
}

int vk_semaphore_wait(PlatformSemaphore* sem) { return sem_wait(native(sem)) == 0 ? 0 : errno; }

int vk_semaphore_trywait(PlatformSemaphore* sem) { return sem_trywait(native(sem)) == 0 ? 0 : errno; }

int vk_semaphore_timedwait(PlatformSemaphore* sem, int64_t seconds, int64_t nanoseconds) {
  timespec deadline = vk_gettime();
  deadline.tv_sec += static_cast<time_t>(seconds);
  deadline.tv_nsec += static_cast<long>(nanoseconds);
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return sem_clockwait(native(sem), vk_monotonic_clock_id(), &deadline) == 0 ? 0 : errno;
}

int vk_semaphore_signal(PlatformSemaphore* sem) { return sem_post(native(sem)) == 0 ? 0 : errno; }

int vk_semaphore_destroy(PlatformSemaphore* sem) { return sem_destroy(native(sem)) == 0 ? 0 : errno; }

}  // namespace privt
}  // namespace VKX
