#include "common/threads/global_static.h"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace {

std::atomic<int> constructed{0};

struct Counted {
  Counted() {
    constructed.fetch_add(1);
    std::this_thread::yield();  // widen the creation window
  }
  int value = 42;
};

// Any singleton may still be in use while the process exits: never deleted.
struct Plain {
  ~Plain() { abort(); }
  int value = 5;
};

// Used by other threads until the process ends: cleaned up at exit, never
// deleted.
struct Kept {
  ~Kept() { abort(); }
  void cleanUp() {
    fputs("kept cleaned up\n", stderr);
    cleanedUp = true;
  }
  int value = 7;
  bool cleanedUp = false;
};

}  // namespace

VK_GLOBAL_STATIC(Counted, countedSingleton)
VK_GLOBAL_STATIC(Plain, plainSingleton)
VK_GLOBAL_STATIC_KEPT_AT_EXIT(Kept, keptSingleton, cleanUp)

namespace VKX {
namespace {

TEST(GlobalStaticTest, ConcurrentFirstUseCreatesOneInstance) {
  EXPECT_FALSE(countedSingleton.exists());
  std::vector<std::thread> threads;
  std::atomic<Counted*> seen[8] = {};
  for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = countedSingleton(); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(constructed.load(), 1);
  for (auto& p : seen) EXPECT_EQ(p.load(), countedSingleton());
  EXPECT_TRUE(countedSingleton.exists());
  EXPECT_FALSE(countedSingleton.isDestroyed());
  EXPECT_EQ(countedSingleton->value, 42);
}

Plain* plainBeforeExit = nullptr;

void reportPlainAfterCleanup() {
  // Registered before first use, so it runs after the singleton's clean-up.
  fprintf(stderr, "after exit: %s %s %d\n", plainSingleton() == nullptr ? "null" : "alive",
          plainSingleton.isDestroyed() ? "destroyed" : "not-destroyed", plainBeforeExit->value);
}

// The accessor gives null after the clean-up, while a pointer fetched before
// still reaches the live instance (the sanitizer tree would report a freed
// one).
TEST(GlobalStaticTest, NullAfterExitButNeverDeleted) {
  EXPECT_EXIT(
      {
        atexit(reportPlainAfterCleanup);
        plainBeforeExit = plainSingleton();
        if (plainBeforeExit == nullptr) abort();
        exit(0);
      },
      testing::ExitedWithCode(0), "after exit: null destroyed 5");
}

Kept* keptBeforeExit = nullptr;

void reportKeptAfterCleanup() {
  fprintf(stderr, "after exit: %s %s %d %d\n", keptSingleton() == nullptr ? "null" : "alive",
          keptSingleton.isDestroyed() ? "destroyed" : "not-destroyed", keptBeforeExit->value,
          keptBeforeExit->cleanedUp ? 1 : 0);
}

// The same, with the instance's own clean-up run at exit.
TEST(GlobalStaticTest, KeptAtExitIsCleanedUpButNeverDeleted) {
  EXPECT_EXIT(
      {
        atexit(reportKeptAfterCleanup);
        keptBeforeExit = keptSingleton();
        if (keptBeforeExit == nullptr) abort();
        exit(0);
      },
      testing::ExitedWithCode(0), "kept cleaned up\nafter exit: null destroyed 7 1");
}

}  // namespace
}  // namespace VKX
