#include "common/vkxcore/library_startup.h"

#include "common/io/file.h"
#include "common/io/time.h"
#include "common/logging/message_logger.h"
#include "common/platform/cpu_features.h"
#include "common/threads/thread_data.h"
#include "common/workers/thread.h"

// Lower than every default-priority initialiser, so nothing of the library
// runs before this file's objects are constructed.
#define VK_STARTUP_PRIORITY __attribute__((init_priority(101)))

extern "C" {
int vk_library_started = 0;
}

namespace VKX {
namespace {

struct LibraryStartup {
  LibraryStartup() {
    // Every thread adopted from here on, this one first, gets its thread
    // object at once, so the main thread is the first one adopted.
    connectThreadAdoption();
    // Reports of the lower layers become log lines from here on.
    connectReports();
    TimeHelpers::setUpTimeZoneAdjustment();
    File::separatorString = String(File::separator);
    // After the time zone, so that its fatal line carries the local time.
    jdetectCpuFeatures();
    vk_library_started = 1;
  }
};

LibraryStartup startup VK_STARTUP_PRIORITY;
// Constructed right after the start-up, so destroyed after everything else
// of the library at exit.
destroy_current_thread_data_key_dtor_class_ destroy_current_thread_data_key_dtor VK_STARTUP_PRIORITY;

}  // namespace
}  // namespace VKX
