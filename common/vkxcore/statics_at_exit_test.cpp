// The library's static objects stay usable while the process exits: by
// threads still running when another thread calls exit(), and by destructors
// of the program's own static objects, which may run after the library's
// exit handlers. Each case runs in a child process started afresh, with the
// values the start-up set.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/io/file.h"
#include "common/text/string.h"
#include "testing/vkx/exit_while_busy.h"
#include "testing/vkx/utf8_strings.h"

namespace VKX {
namespace {

// Rounds of the threads below. A thread that finds another text than "/"
// ends the process with status 3.
std::atomic<long long> separatorRounds{0};

void UseSeparator() {
  for (;;) {
    // A copy counts the shared block up and down; a reference reads it in place.
    const String copy = File::separatorString;
    const String& same = File::separatorString;
    if (copy.size() != 1 || copy.at(0) != File::separator || same.size() != 1 || same.at(0) != File::separator) {
      _exit(3);
    }
    separatorRounds.fetch_add(1);
  }
}

TEST(StaticsAtExitTest, ThreadsReadingTheSeparatorWhileTheProcessExits) {
  ExpectCleanExitsWhileBusy(
      kUnderSanitizer ? 4 : 10, {1, 50, 2000}, "rounds",
      [] {
        for (int i = 0; i < 3; ++i) std::thread(&UseSeparator).detach();
      },
      [](long long rounds) { return separatorRounds.load() >= rounds; });
}

// A static object of the program that reads the separator in its destructor.
// Constructed before every default-priority object of the library, so it is
// destroyed after them at exit.
struct SeparatorReaderAtExit {
  ~SeparatorReaderAtExit() {
    if (!armed) return;
    const String copy = File::separatorString;
    fprintf(stderr, "separator at exit: %lld unit(s) [%s]\n", static_cast<long long>(copy.size()), Utf8(copy).c_str());
    fflush(stderr);
  }
  bool armed = false;
};
SeparatorReaderAtExit separatorReaderAtExit __attribute__((init_priority(101)));

TEST(StaticsAtExitTest, ProgramStaticReadsTheSeparatorInItsDestructor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        separatorReaderAtExit.armed = true;
        exit(0);
      },
      testing::ExitedWithCode(0), "separator at exit: 1 unit\\(s\\) \\[/\\]");
}

}  // namespace
}  // namespace VKX
