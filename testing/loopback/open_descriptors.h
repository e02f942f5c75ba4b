// Test-only: the open descriptors of this process, to see that sockets given
// up are closed. A socket's close may complete on another thread (the UDP
// transport's socket thread), so such a test waits for the count to come
// down rather than reading it once.
#ifndef TESTING_LOOPBACK_OPEN_DESCRIPTORS_H_
#define TESTING_LOOPBACK_OPEN_DESCRIPTORS_H_

#include <dirent.h>

#include <chrono>
#include <thread>

namespace testing_loopback {

// Entries of /proc/self/fd (the listing's own descriptor and "." and ".."
// included: a constant offset); -1 when it cannot be read.
inline int OpenDescriptors() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

// Waits, up to 30 s, until at most `limit` descriptors are open.
inline bool DescriptorsComeDownTo(int limit) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const int open = OpenDescriptors();
    if (open >= 0 && open <= limit) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace testing_loopback

#endif  // TESTING_LOOPBACK_OPEN_DESCRIPTORS_H_
