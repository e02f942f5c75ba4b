/*
 * Exercises thread-local slots through both the typed wrapper and the raw slot object. Values that
 * log their own destruction show when a value is destroyed, in which order, and when it is left
 * alone. Worker threads are joined before the log is checked, because the values of a thread are
 * destroyed as it ends.
 */
#include "common/threads/thread_storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/threads/semaphore.h"

namespace VKX {
namespace {

// Notes its name in a shared list when destroyed.
struct Noted {
  Noted(std::vector<std::string>* log, std::mutex* m, std::string n) : log(log), mutex(m), name(std::move(n)) {}
  ~Noted() {
    std::lock_guard<std::mutex> lock(*mutex);
    log->push_back(name);
  }
  std::vector<std::string>* log;
  std::mutex* mutex;
  std::string name;
};

class ThreadStorageTest : public testing::Test {
 protected:
  Noted* make(const char* name) { return new Noted(&destroyed_, &mutex_, name); }
  std::vector<std::string> destroyed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return destroyed_;
  }

  // Guards destroyed_, since values also log from the threads that end.
  std::mutex mutex_;
  std::vector<std::string> destroyed_;
};

TEST_F(ThreadStorageTest, SlotIdsAreReused) {
  auto a = std::make_unique<ThreadStorageData>(nullptr);
  auto b = std::make_unique<ThreadStorageData>(nullptr);
  auto c = std::make_unique<ThreadStorageData>(nullptr);
  EXPECT_EQ(b->id(), a->id() + 1);
  EXPECT_EQ(c->id(), a->id() + 2);
  const int freed = b->id();
  b.reset();
  // The constructor takes the lowest free id, so the gap left by b is filled before the table
  // grows.
  auto d = std::make_unique<ThreadStorageData>(nullptr);
  EXPECT_EQ(d->id(), freed);
}

TEST_F(ThreadStorageTest, SetReplacesAndDestroysTheEarlierValue) {
  ThreadStorage<Noted*> storage;
  EXPECT_FALSE(storage.hasLocalData());
  EXPECT_EQ(storage.localData(), nullptr);
  Noted* a = make("a");
  storage.setLocalData(a);
  // set() skips the destructor when the pointer is unchanged; destroying it first would leave the
  // slot pointing at a deleted object.
  storage.setLocalData(a);  // the same value stays
  EXPECT_TRUE(destroyed().empty());
  Noted* b = make("b");
  storage.setLocalData(b);
  EXPECT_EQ(destroyed(), std::vector<std::string>{"a"});
  EXPECT_EQ(storage.localData(), b);
  // Null replaces b like another value would, and a null slot then counts as having no value.
  storage.setLocalData(nullptr);
  EXPECT_EQ(destroyed(), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(storage.hasLocalData());

  ThreadStorage<int> number;
  EXPECT_EQ(number.localData(), 0);
  number.setLocalData(42);
  EXPECT_EQ(number.localData(), 42);
}

TEST_F(ThreadStorageTest, ValuesAreDestroyedAtThreadEndLastSlotFirst) {
  ThreadStorage<Noted*> first;
  ThreadStorage<Noted*> unused;
  ThreadStorage<Noted*> third;
  Noted* seenOnMain = make("main");
  first.setLocalData(seenOnMain);
  std::thread t([&] {
    EXPECT_EQ(first.localData(), nullptr);  // each thread has its own
    first.setLocalData(make("first"));
    // The slot of `unused` lies between these two and stays null in this thread, so the clean-up
    // passes over it without logging.
    third.setLocalData(make("third"));
  });
  t.join();
  EXPECT_EQ(destroyed(), (std::vector<std::string>{"third", "first"}));
  EXPECT_EQ(first.localData(), seenOnMain);
}

// Registered instead of null because the end of a thread treats a value without a destructor as
// left behind; the value stored here is a static int that must not be deleted.
void NoDestructor(void*) {}

// A value left in a slot whose storage object is gone is left alone, and a
// later object that reuses the id never sees it.
TEST_F(ThreadStorageTest, StaleSlotIsNeverHandedToTheNextOwner) {
  Noted* stale = make("stale");
  auto old = std::make_unique<ThreadStorage<Noted*>>();
  // The typed wrapper does not expose its id. With no gap in the table, an object made right after
  // it gets the next id, one above.
  auto probe = std::make_unique<ThreadStorageData>(&NoDestructor);
  const int oldId = probe->id() - 1;  // the id `old` holds
  probe.reset();
  std::unique_ptr<ThreadStorageData> reused;
  // `done` tells that the stale value is stored, `step` that the slot has changed owner; the
  // thread must not look before both have happened.
  Semaphore step(0);
  Semaphore done(0);
  // Starts as true so that the test fails unless the thread really ran its check.
  bool seenValue = true;
  std::thread t([&] {
    old->setLocalData(stale);
    done.release();
    step.acquire();
    seenValue = reused->get() != nullptr;
    static int mine = 7;
    reused->set(&mine);
    seenValue |= *reinterpret_cast<int*>(*reused->get()) != 7;
  });
  done.acquire();
  old.reset();
  reused = std::make_unique<ThreadStorageData>(&NoDestructor);
  EXPECT_EQ(reused->id(), oldId);
  step.release();
  t.join();
  EXPECT_FALSE(seenValue);
  EXPECT_TRUE(destroyed().empty());  // the stale value is left alone
  // No storage object owns it any more, so the test frees it, after the log check because its
  // destructor writes to the log.
  delete stale;
}

}  // namespace
}  // namespace VKX
