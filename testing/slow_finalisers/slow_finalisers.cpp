// A slow end of a process, for a program a test starts (LD_AUDIT): once the
// finaliser of a library whose file name holds KZP_SLOW_FINALISER has run as
// the process exits, the exit waits KZP_FINALISER_DELAY_MS (0 when unset)
// before it finalises the next one. Meanwhile that library counts as not set
// up any more, so a library another thread loads then, depending on it,
// runs its set-up a second time: what a thread still loading as the
// process exits can meet on a machine where the exit is slow.
//
// The dynamic linker loads this module in a namespace of its own (with its
// own C library), and calls la_objclose after each library's finaliser.
#include <errno.h>
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

extern "C" unsigned int la_version(unsigned int version) { return version < LAV_CURRENT ? version : LAV_CURRENT; }

extern "C" unsigned int la_objopen(struct link_map* map, Lmid_t lmid, uintptr_t* cookie) {
  *cookie = reinterpret_cast<uintptr_t>(map);
  return 0;  // no symbol bindings to watch
}

extern "C" unsigned int la_objclose(uintptr_t* cookie) {
  const struct link_map* map = reinterpret_cast<const struct link_map*>(*cookie);
  const char* library = getenv("KZP_SLOW_FINALISER");
  const char* delay = getenv("KZP_FINALISER_DELAY_MS");
  if (map == nullptr || map->l_name == nullptr || library == nullptr || library[0] == '\0' || delay == nullptr ||
      strstr(map->l_name, library) == nullptr) {
    return 0;
  }
  const int ms = atoi(delay);
  if (ms <= 0) return 0;
  timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  return 0;
}
