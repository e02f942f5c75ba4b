#include "common/threads/thread_data.h"

#include <gtest/gtest.h>

#include <thread>

namespace VKX {
namespace {

// The key's destructor drops the key's reference when a thread ends with a
// record; a record taken off the key beforehand is left alone.
TEST(ThreadDataTest, KeyDestructorRunsAtThreadExit) {
  struct Case {
    const char* name;
    bool clearBeforeExit;
    int countAfterJoin;  // the test holds one reference of its own
  } cases[] = {
      {"record under the key", false, 1},
      {"record cleared from the key", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadData* seen = nullptr;
    bool stable = false;
    std::thread t([&] {
      EXPECT_EQ(ThreadData::current(false), nullptr);
      seen = ThreadData::current(true);
      stable = ThreadData::current(true) == seen && ThreadData::current(false) == seen;
      seen->ref();
      if (c.clearBeforeExit) ThreadData::clearCurrentThreadData();
    });
    t.join();
    ASSERT_NE(seen, nullptr);
    EXPECT_TRUE(stable);
    EXPECT_EQ(seen->refCountForTesting(), c.countAfterJoin);
    for (int i = 0; i < c.countAfterJoin; ++i) seen->deref();
  }
}

// What runs at process exit leaves the key, and the records under it, to
// the threads that still run.
TEST(ThreadDataTest, ExitCleanUpLeavesEveryRecordInPlace) {
  ThreadData* inThread = nullptr;
  ThreadData* afterCleanUp = nullptr;
  std::thread t([&] {
    inThread = ThreadData::current(true);
    { destroy_current_thread_data_key_dtor_class_ cleanUp; }
    afterCleanUp = ThreadData::current(false);
  });
  t.join();
  ASSERT_NE(inThread, nullptr);
  EXPECT_EQ(afterCleanUp, inThread);
}

}  // namespace
}  // namespace VKX
