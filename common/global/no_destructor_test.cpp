#include "common/global/no_destructor.h"

#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "gtest/gtest.h"

namespace VKX {
namespace {

// Ends the process if it is ever destroyed; owns heap memory, which the leak
// check must find reachable at exit.
struct MustOutliveExit {
  ~MustOutliveExit() {
    fputs("value destroyed\n", stderr);
    abort();
  }
  std::vector<int> owned = std::vector<int>(1000, 7);
};
NoDestructor<MustOutliveExit> kept;

TEST(NoDestructorTest, ValueIsNeverDestroyed) {
  EXPECT_EXIT(
      {
        kept->owned[0] = 1;
        exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ((*kept).owned.size(), 1000u);
}

// A value whose constructor is constexpr is in place before any initialiser
// runs: what an earlier initialiser writes there is not overwritten later.
struct Word {
  constexpr Word() = default;
  ~Word() { abort(); }
  int value = 0;
};
NoDestructor<Word> word;
struct EarlyWriter {
  EarlyWriter() { word->value = 7; }
};
EarlyWriter earlyWriter __attribute__((init_priority(101)));

TEST(NoDestructorTest, ConstantInitialisedWhenTheValueCanBe) { EXPECT_EQ(word->value, 7); }

}  // namespace
}  // namespace VKX
