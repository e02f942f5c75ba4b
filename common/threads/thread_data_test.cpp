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

// What runs at process exit: the key goes away and a later use starts with a
// new key on which no thread has a record.
TEST(ThreadDataTest, ExitCleanUpDeletesTheKeyAndALaterUseStartsAfresh) {
  std::thread t([] {
    ThreadData* before = ThreadData::current(true);
    before->ref();
    { destroy_current_thread_data_key_dtor_class_ cleanUp; }
    EXPECT_EQ(ThreadData::current(false), nullptr);
    ThreadData* after = ThreadData::current(true);
    EXPECT_NE(after, nullptr);
    // The old record lost its key without its destructor: ours to release.
    before->deref();
    before->deref();
  });
  t.join();
  // Also safe with a key that was never created in between.
  { destroy_current_thread_data_key_dtor_class_ cleanUp; }
  EXPECT_EQ(ThreadData::current(false), nullptr);
}

}  // namespace
}  // namespace VKX
