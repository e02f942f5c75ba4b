// A cold disk for the media back end's plugins, preloaded into a program a
// test starts (LD_PRELOAD): each dlopen of a file under a "gstreamer-1.0"
// folder takes KZP_PLUGIN_DELAY_MS more (0 when unset) before it loads the
// file. The back end's registry build loads every installed plugin (in its
// scanner, a child process that inherits the preload), so a new user's first
// set-up takes seconds more, as on a disk that has none of them cached.
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

using DlopenFn = void* (*)(const char*, int);

int DelayMs() {
  const char* text = getenv("KZP_PLUGIN_DELAY_MS");
  const int ms = text != nullptr ? atoi(text) : 0;
  return ms < 0 ? 0 : ms;
}

}  // namespace

extern "C" void* dlopen(const char* file, int mode) {
  static const DlopenFn real = reinterpret_cast<DlopenFn>(dlsym(RTLD_NEXT, "dlopen"));
  if (file != nullptr && strstr(file, "/gstreamer-1.0/") != nullptr) {
    const int ms = DelayMs();
    const int saved = errno;
    timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = saved;
  }
  return real(file, mode);
}
