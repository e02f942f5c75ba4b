// The library's start-up: static initialisation that runs once, before main
// and before any other initialiser of the library (it has the first
// initialisation priority), on the only thread there is then.
//
// It computes the time-zone adjustment (TimeHelpers::timeZoneAdjustment),
// sets File::separatorString to "/" and defines the static object that
// deletes the thread-data key at process exit. The number characters
// (__zero_ch_ and its neighbours) and File::separator are constants, fixed
// before any code runs. None of these values changes afterwards.
//
// common_logging makes every binary that links it take this object (nothing
// else refers to it): see common/logging/CMakeLists.txt.
#ifndef COMMON_VKXCORE_LIBRARY_STARTUP_H_
#define COMMON_VKXCORE_LIBRARY_STARTUP_H_

extern "C" {
// 1 once the start-up has run; the linker is told to keep its definition.
extern int vk_library_started;
}

#endif  // COMMON_VKXCORE_LIBRARY_STARTUP_H_
