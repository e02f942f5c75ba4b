/*
 * Checks the registry that pairs each owner's address with the object it tracks: a remove frees
 * the object for another owner, while a second owner or an unknown owner ends the process. Plain
 * locals serve as owners and objects because the tests need nothing but distinct addresses.
 */
#include "common/text/shared_pointer_registry.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <thread>
#include <vector>

namespace VKX {
namespace {

using privt::internalSafetyCheckAdd;
using privt::internalSafetyCheckRemove;

TEST(SharedPointerRegistryTest, AddRemoveAddSucceeds) {
  int object = 0;
  int ownerA = 0;
  int ownerB = 0;
  internalSafetyCheckAdd(&ownerA, &object);
  internalSafetyCheckRemove(&ownerA);
  // This add would be fatal if the remove above had left ownerA's claim on object in place.
  internalSafetyCheckAdd(&ownerB, &object);
  internalSafetyCheckRemove(&ownerB);
  // One owner moving to another object keeps the first object's entry: both
  // objects then count as tracked by it.
  int other = 0;
  internalSafetyCheckAdd(&ownerA, &object);
  internalSafetyCheckAdd(&ownerA, &other);
  internalSafetyCheckRemove(&ownerA);
}

using SharedPointerRegistryDeathTest = testing::Test;

TEST(SharedPointerRegistryDeathTest, SecondOwnerOfOneObjectIsFatal) {
  static int object = 0;
  static int ownerA = 0;
  static int ownerB = 0;
  char expected[256];
  snprintf(expected, sizeof(expected),
           "SharedPointer: internal self-check failed: pointer %p was already tracked by another SharedPointer "
           "object %p",
           static_cast<void*>(&object), static_cast<void*>(&ownerA));
  // The statement runs in a child process, so neither registration stays behind in the parent. The
  // message is matched as a regular expression, with both addresses formatted beforehand.
  EXPECT_DEATH(
      {
        internalSafetyCheckAdd(&ownerA, &object);
        internalSafetyCheckAdd(&ownerB, &object);
      },
      expected);
}

TEST(SharedPointerRegistryDeathTest, RemovingAnUnknownOwnerIsFatal) {
  static int owner = 0;
  char expected[512];
  snprintf(expected, sizeof(expected),
           "SharedPointer: internal self-check inconsistency: pointer %p was not tracked. To use "
           "VKX_SHAREDPOINTER_TRACK_POINTERS, you have to enable it throughout in your code.",
           static_cast<void*>(&owner));
  EXPECT_DEATH(internalSafetyCheckRemove(&owner), expected);
}

TEST(SharedPointerRegistryTest, ThreadsRegisterDistinctObjects) {
  constexpr int kThreads = 8;
  constexpr int kObjects = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      // Both vectors get their full size at once, so the element addresses used as keys stay put
      // through all four rounds. Each owner is removed before the vectors are freed, because
      // another thread may then be given the same memory.
      std::vector<int> objects(kObjects);
      std::vector<int> owners(kObjects);
      for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < kObjects; ++i) internalSafetyCheckAdd(&owners[i], &objects[i]);
        for (int i = 0; i < kObjects; ++i) internalSafetyCheckRemove(&owners[i]);
      }
    });
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace
}  // namespace VKX
