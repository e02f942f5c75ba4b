// Counting semaphore of the platform, behind the calls the mutex's wait
// structures need: create with count 0 (first-in-first-out wake order where
// the platform has it), wait without limit (reporting interruption so the
// caller can repeat it), a relative timed wait, signal one waiter, destroy.
// Every call returns 0 on success or the system's error code; a timed wait
// that expires returns kSemaphoreTimedOut, an interrupted one
// kSemaphoreInterrupted. Any thread.
#ifndef COMMON_THREADS_PLATFORM_SEMAPHORE_H_
#define COMMON_THREADS_PLATFORM_SEMAPHORE_H_

#include <cstdint>

namespace VKX {
namespace privt {

struct PlatformSemaphore {
  alignas(16) unsigned char storage[32];
};

extern const int kSemaphoreTimedOut;
extern const int kSemaphoreInterrupted;
extern const int kSemaphoreWouldBlock;

int vk_semaphore_create(PlatformSemaphore* sem);
int vk_semaphore_wait(PlatformSemaphore* sem);
// Takes a count without waiting; kSemaphoreWouldBlock when there is none.
int vk_semaphore_trywait(PlatformSemaphore* sem);
int vk_semaphore_timedwait(PlatformSemaphore* sem, int64_t seconds, int64_t nanoseconds);
int vk_semaphore_signal(PlatformSemaphore* sem);
int vk_semaphore_destroy(PlatformSemaphore* sem);

}  // namespace privt
}  // namespace VKX

#endif  // COMMON_THREADS_PLATFORM_SEMAPHORE_H_
