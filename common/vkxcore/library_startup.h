// The library's start-up: static initialisation that runs once, before main
// and before any other initialiser of the library (it has the first
// initialisation priority), on the only thread there is then.
//
// It connects thread adoption to the thread layer (a thread adopted gets its
// thread object at once), makes the logging front end the handler of the
// reporting layer, computes the time-zone adjustment
// (TimeHelpers::timeZoneAdjustment), sets File::separatorString to "/",
// runs the processor feature check
// (jdetectCpuFeatures: a missing required feature ends the process) and
// defines the exit-time object of the thread-data key, which leaves the key
// in place. The number characters (__zero_ch_ and its neighbours) and
// File::separator are constants, fixed before any code runs. None of these values changes afterwards.
//
// Every executable that links common_vkxcore gets this object file (nothing
// refers to it): see common/vkxcore/CMakeLists.txt.
#ifndef COMMON_VKXCORE_LIBRARY_STARTUP_H_
#define COMMON_VKXCORE_LIBRARY_STARTUP_H_

extern "C" {
// 1 once the start-up has run.
extern int vk_library_started;
}

#endif  // COMMON_VKXCORE_LIBRARY_STARTUP_H_
