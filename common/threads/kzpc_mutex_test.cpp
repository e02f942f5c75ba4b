#include "common/threads/kzpc_mutex.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <thread>

namespace VKX {
namespace {

int TryFromOtherThread(pthread_mutex_t* m) {
  int result = -1;
  std::thread other([&] {
    result = kzpc_mutex_trylock(m);
    if (result == 0) kzpc_mutex_unlock(m);
  });
  other.join();
  return result;
}

TEST(KzpcMutexTest, RecursiveUntilTheLastUnlock) {
  for (bool withAttr : {false, true}) {
    SCOPED_TRACE(withAttr ? "init_ex with an attribute object" : "init");
    pthread_mutex_t m;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL);
    EXPECT_EQ(withAttr ? kzpc_mutex_init_ex(&m, 0, 0, "m", &attr, nullptr) : kzpc_mutex_init(&m), 0);
    pthread_mutexattr_destroy(&attr);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(kzpc_mutex_lock(&m), 0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(TryFromOtherThread(&m), EBUSY);
      ASSERT_EQ(kzpc_mutex_unlock(&m), 0);
    }
    EXPECT_EQ(TryFromOtherThread(&m), 0);
    EXPECT_EQ(kzpc_mutex_destroy(&m), 0);
  }
}

TEST(KzpcMutexTest, OwnerIsTheLastLocker) {
  KzpcMutex m;
  EXPECT_EQ(m.lock(), 0);
  EXPECT_EQ(m.lock(), 0);
  EXPECT_TRUE(m.CurrentThreadIsOwner());
  EXPECT_EQ(m.unlock(), 0);
  EXPECT_EQ(m.unlock(), 0);
  EXPECT_TRUE(m.CurrentThreadIsOwner());  // still the last locker
  EXPECT_EQ(m.GetCurThreadId(), pthread_self());
  std::thread other([&] {
    EXPECT_FALSE(m.CurrentThreadIsOwner());
    EXPECT_EQ(m.trylock(), 0);  // trylock does not record its caller
    EXPECT_FALSE(m.CurrentThreadIsOwner());
    EXPECT_EQ(m.unlock(), 0);
    EXPECT_EQ(m.lock(), 0);
    EXPECT_TRUE(m.CurrentThreadIsOwner());
    EXPECT_EQ(m.unlock(), 0);
  });
  other.join();
  EXPECT_FALSE(m.CurrentThreadIsOwner());
}

// Re-initialising destroys the live mutex first: a held one is refused and
// stays held; a free one comes back recursive.
TEST(KzpcMutexTest, InitOfALiveMutex) {
  KzpcMutex m;
  ASSERT_EQ(m.lock(), 0);
  EXPECT_EQ(m.init(), EBUSY);
  EXPECT_EQ(m.lock(), 0);  // still the same recursive, held mutex
  EXPECT_EQ(m.unlock(), 0);
  EXPECT_EQ(m.unlock(), 0);

  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  EXPECT_EQ(m.init_ex(0, 0, nullptr, &attr, nullptr), 0);
  pthread_mutexattr_destroy(&attr);
  EXPECT_EQ(m.lock(), 0);
  EXPECT_EQ(m.lock(), 0);
  EXPECT_EQ(m.unlock(), 0);
  EXPECT_EQ(m.unlock(), 0);

  EXPECT_EQ(m.destroy(), 0);
  EXPECT_EQ(m.init(), 0);  // a destroyed mutex is simply made anew
  EXPECT_EQ(m.trylock(), 0);
  EXPECT_EQ(m.unlock(), 0);
}

}  // namespace
}  // namespace VKX
