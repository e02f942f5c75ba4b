#include "common/workers/message_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock/monotonic_clock.h"
#include "common/io/time.h"
#include "common/threads/semaphore.h"
#include "common/workers/thread.h"
#include "testing/vkx/fn_thread.h"
#include "testing/vkx/report_collector.h"
#include "testing/watchdog/finish_within.h"
#include "testing/watchdog/flag.h"

namespace VKX {
namespace {

bool ThreadGone(pid_t tid) {
  char path[64];
  snprintf(path, sizeof(path), "/proc/self/task/%d", static_cast<int>(tid));
  return access(path, F_OK) != 0;
}

// Counts its own deletions.
class Payload : public MessageData {
 public:
  explicit Payload(std::atomic<int>* deleted) : deleted_(deleted) {}
  ~Payload() override { deleted_->fetch_add(1); }

 private:
  std::atomic<int>* deleted_;
};

// Records the ids it handles and the thread that ran them; releases one unit
// of `handled` per message. Owns the payloads it receives.
class Recorder : public MessageHandler {
 public:
  void onMessage(Message* msg) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ids_.push_back(msg->id);
      threads_.push_back(Thread::currentThread());
    }
    delete msg->data;
    handled.release();
  }
  std::vector<uint32_t> ids() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_;
  }
  Thread* lastThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_.empty() ? nullptr : threads_.back();
  }
  Semaphore handled;

 private:
  std::mutex mutex_;
  std::vector<uint32_t> ids_;
  std::vector<Thread*> threads_;
};

TEST(VkxMessageQueueTest, PostsOutsideTheRunningQueueAreDropped) {
  std::atomic<int> deleted{0};
  Recorder recorder;
  Thread t(String{});
  t.post(&recorder, 1, new Payload(&deleted));
  t.doDelayPost(10, Time::getMillisecondCounter() + 10, &recorder, 2, new Payload(&deleted));
  EXPECT_EQ(t.getMessageQueueSize(), 0);
  EXPECT_EQ(deleted.load(), 2);
  // A send to a thread that never started returns at once, unhandled.
  EXPECT_FALSE(t.send(&recorder, 3, new Payload(&deleted)));
  EXPECT_EQ(deleted.load(), 3);

  // Asked to stop (no loop clears the request here): refused too.
  Semaphore release(0);
  FnThread stopping([&](FnThread*) { release.acquire(); });
  stopping.start();
  stopping.exit(0);
  stopping.post(&recorder, 4, new Payload(&deleted));
  EXPECT_FALSE(stopping.send(&recorder, 5, new Payload(&deleted)));
  EXPECT_EQ(stopping.getMessageQueueSize(), 0);
  EXPECT_EQ(deleted.load(), 5);
  release.release();
  EXPECT_TRUE(stopping.wait());
  EXPECT_TRUE(recorder.ids().empty());
}

TEST(VkxMessageQueueTest, PostedMessagesRunInOrderOnTheThread) {
  Recorder recorder;
  Thread t(String{});
  t.start();
  for (uint32_t id = 1; id <= 5; ++id) t.post(&recorder, id);
  for (int i = 0; i < 5; ++i) recorder.handled.acquire();
  const std::vector<uint32_t> expected = {1, 2, 3, 4, 5};
  EXPECT_EQ(recorder.ids(), expected);
  EXPECT_EQ(recorder.lastThread(), &t);
  t.exit(0);
  EXPECT_TRUE(t.wait());
}

TEST(VkxMessageQueueTest, EqualDueTimesKeepPostingOrder) {
  Recorder recorder;
  Semaphore go(0);
  FnThread t([&](FnThread* self) {
    go.acquire();
    (void)self->exec();
  });
  t.start();
  const uint32_t due = Time::getMillisecondCounter() + 20;
  t.doDelayPost(20, due + 5, &recorder, 4);
  for (uint32_t id = 1; id <= 3; ++id) t.doDelayPost(20, due, &recorder, id);
  t.post(&recorder, 0);
  EXPECT_EQ(t.getDelay(), 0);
  go.release();
  for (int i = 0; i < 5; ++i) recorder.handled.acquire();
  const std::vector<uint32_t> expected = {0, 1, 2, 3, 4};
  EXPECT_EQ(recorder.ids(), expected);
  t.exit(0);
  EXPECT_TRUE(t.wait());
}

TEST(VkxMessageQueueTest, DelayedOrderSurvivesTheCounterWrap) {
  auto at = [](uint32_t time, uint64_t sequence) {
    DelayedMessage m{};
    m.triggerTime = time;
    m.sequence = sequence;
    return m;
  };
  struct Case {
    const char* name;
    DelayedMessage earlier, later;
  } cases[] = {
      {"plain", at(100, 5), at(200, 1)},
      {"across the wrap", at(0xFFFFFFF0u, 7), at(0x10, 2)},
      {"same time, posting order", at(0x10, 1), at(0x10, 2)},
      {"same time across the sequence's 32 bits", at(0x10, 0xFFFFFFFFull), at(0x10, 0x100000000ull)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The top of the max-heap is the greatest: the one due first.
    EXPECT_TRUE(c.later < c.earlier);
    EXPECT_FALSE(c.earlier < c.later);
  }
}

TEST(VkxMessageQueueTest, GetWaitsForTheNextDueMessage) {
  Recorder recorder;
  bool zeroWait = true;
  bool gotDelayed = false;
  uint32_t gotId = 0;
  int32_t waited = 0;
  int32_t delayBefore = -2;
  int32_t delayAfter = -2;
  FnThread t([&](FnThread* self) {
    Message m;
    zeroWait = self->get(&m, 0);
    delayBefore = self->getDelay();
    const uint32_t start = Time::getMillisecondCounter();
    self->doDelayPost(30, start + 30, &recorder, 7);
    delayAfter = self->getDelay();
    // The wait's limit is far past the message's due time, so that a thread
    // a busy machine serves late still finds it; get returns at the due time.
    gotDelayed = self->get(&m, 30000);
    waited = static_cast<int32_t>(Time::getMillisecondCounter() - start);
    gotId = m.id;
  });
  t.start();
  EXPECT_TRUE(t.wait());
  EXPECT_FALSE(zeroWait);
  EXPECT_EQ(delayBefore, -1);
  // 0 once the thread was held up past the due time before it asked.
  EXPECT_GE(delayAfter, 0);
  EXPECT_LE(delayAfter, 30);
  EXPECT_TRUE(gotDelayed);
  EXPECT_EQ(gotId, 7u);
  EXPECT_GE(waited, 30);
}

TEST(VkxMessageQueueTest, ExecAndExitCodes) {
  {
    Semaphore go(0);
    int result = 0;
    FnThread t([&](FnThread* self) {
      go.acquire();
      result = self->exec();
    });
    t.start();
    t.exit(3);
    go.release();
    EXPECT_TRUE(t.wait());
    EXPECT_EQ(result, 3);
  }
  {
    int result = 0;
    Recorder recorder;
    FnThread t([&](FnThread* self) { result = self->exec(); });
    t.start();
    t.post(&recorder, 1);
    recorder.handled.acquire();  // exec() is running
    t.exit(3);
    EXPECT_TRUE(t.wait());
    EXPECT_EQ(result, -1);
  }
}

TEST(VkxMessageQueueTest, DisposeAndHandlerlessPayloadsAreDeleted) {
  std::atomic<int> deleted{0};
  Recorder recorder;
  Thread t(String{});
  t.start();
  t.post(&recorder, DisposeMessageId, new Payload(&deleted));
  t.post(nullptr, 9, new Payload(&deleted));
  t.post(&recorder, 1);
  recorder.handled.acquire();
  const std::vector<uint32_t> expected = {1};
  EXPECT_EQ(recorder.ids(), expected);
  EXPECT_EQ(deleted.load(), 2);
  t.exit(0);
  EXPECT_TRUE(t.wait());
}

TEST(VkxMessageQueueTest, SendRunsOnTheReceiver) {
  Recorder recorder;
  Thread receiver(String{});
  receiver.start();
  // From a thread the library did not start.
  bool handled = false;
  std::thread sender([&] { handled = receiver.send(&recorder, 1); });
  sender.join();
  EXPECT_TRUE(handled);
  EXPECT_EQ(recorder.lastThread(), &receiver);
  // From the receiver itself: run at once.
  bool selfHandled = false;
  FnThread own([&](FnThread* self) {
    selfHandled = self->send(&recorder, 2);
    EXPECT_EQ(recorder.lastThread(), self);
  });
  own.start();
  EXPECT_TRUE(own.wait());
  EXPECT_TRUE(selfHandled);
  receiver.exit(0);
  EXPECT_TRUE(receiver.wait());
}

// A receiver that ends without taking its messages releases a waiting sender.
TEST(VkxMessageQueueTest, SendToAThreadThatEndsReturnsUnhandled) {
  std::atomic<int> deleted{0};
  Recorder recorder;
  Semaphore release(0);
  FnThread receiver([&](FnThread*) { release.acquire(); });
  receiver.start();
  bool handled = true;
  std::thread sender([&] { handled = receiver.send(&recorder, 1, new Payload(&deleted)); });
  Thread::msleep(20);  // lets the send queue up (refused or released, it returns)
  release.release();
  sender.join();
  EXPECT_FALSE(handled);
  EXPECT_EQ(deleted.load(), 1);
  EXPECT_TRUE(recorder.ids().empty());
  EXPECT_TRUE(receiver.wait());
}

TEST(VkxMessageQueueTest, ClearTakesEveryQueueInOrder) {
  // One round: a peeked, a posted and a delayed message wait, and another
  // thread's send is given `send_ms` to queue up before the clear. Returns
  // the ids the first clear took; a send that came too late (a loaded
  // machine) is cleared afterwards, so that its sender never waits forever.
  auto round = [](int send_ms) {
    Recorder recorder;
    Semaphore ready(0);
    Semaphore release(0);
    FnThread t([&](FnThread* self) {
      self->post(&recorder, 1);
      self->post(&recorder, 2);
      Message m;
      if (self->peek(&m, 0)) ready.release();
      release.acquire();
    });
    t.doDelayPost(0, 0, &recorder, 99);  // not started yet: dropped
    t.start();
    ready.acquire();
    t.doDelayPost(60000, Time::getMillisecondCounter() + 60000, &recorder, 3);
    EXPECT_EQ(t.getMessageQueueSize(), 3);  // peeked, posted, delayed
    EXPECT_EQ(t.getDelay(), 0);  // a posted message waits
    std::atomic<bool> sent{true};
    std::atomic<bool> returned{false};
    std::thread sender([&] {
      sent = t.send(&recorder, 4);
      returned = true;
    });
    Thread::msleep(send_ms);  // lets the send queue up
    std::list<Message> removed;
    t.clear(nullptr, AnyMessageId, &removed);
    std::vector<uint32_t> ids;
    for (const Message& m : removed) ids.push_back(m.id);
    while (!returned.load()) {
      t.clear(nullptr, AnyMessageId);
      Thread::msleep(1);
    }
    sender.join();
    EXPECT_FALSE(sent.load());
    EXPECT_EQ(t.getMessageQueueSize(), 0);
    EXPECT_EQ(t.getDelay(), -1);
    release.release();
    EXPECT_TRUE(t.wait());
    return ids;
  };
  const std::vector<uint32_t> expected = {4, 1, 2, 3};
  std::vector<uint32_t> ids;
  for (int send_ms = 20; send_ms <= 2000; send_ms *= 2) {
    ids = round(send_ms);
    if (ids.size() == 4) break;  // the send was queued in time
    EXPECT_EQ(ids, std::vector<uint32_t>({1, 2, 3}));
  }
  EXPECT_EQ(ids, expected);
}

TEST(VkxMessageQueueTest, DestroyedHandlerLeavesNoMessages) {
  std::atomic<int> deleted{0};
  Semaphore release(0);
  FnThread t([&](FnThread*) { release.acquire(); });
  t.start();
  {
    Recorder gone;
    t.post(&gone, 1, new Payload(&deleted));
    t.doDelayPost(1000, Time::getMillisecondCounter() + 1000, &gone, 2, new Payload(&deleted));
    EXPECT_EQ(t.getMessageQueueSize(), 2);
  }
  EXPECT_EQ(t.getMessageQueueSize(), 0);
  EXPECT_EQ(deleted.load(), 2);
  release.release();
  EXPECT_TRUE(t.wait());
}

// Posts to its thread, or clears it, when it is deleted.
class CallsItsQueueWhenDeleted : public MessageData {
 public:
  CallsItsQueueWhenDeleted(Thread* thread, MessageHandler* to, bool clears, std::atomic<int>* deleted)
      : thread_(thread), to_(to), clears_(clears), deleted_(deleted) {}
  ~CallsItsQueueWhenDeleted() override {
    if (clears_) {
      thread_->clear(nullptr);
    } else {
      thread_->post(to_, 7, new Payload(deleted_));
    }
  }

 private:
  Thread* thread_;
  MessageHandler* to_;
  bool clears_;
  std::atomic<int>* deleted_;
};

// Payloads are deleted after the queue's lock (and the registry's) is left:
// one whose destructor posts to its own thread, or clears it, does not
// deadlock whoever deletes it (a clear, a destroyed handler, the destroyed
// thread); a post to a thread being destroyed is dropped and its payload
// deleted.
TEST(VkxMessageQueueTest, PayloadDeletedByAClearMayCallItsQueue) {
  enum Deleter { kClear, kHandlerDestroyed, kThreadDestroyed };
  struct Case {
    const char* name;
    Deleter deleter;
    bool clears;
    int64_t left;  // messages queued afterwards
  } cases[] = {{"clear, payload posts", kClear, false, 1},
               {"clear, payload clears", kClear, true, 0},
               {"handler destroyed, payload posts", kHandlerDestroyed, false, 1},
               {"thread destroyed, payload posts", kThreadDestroyed, false, 0}};
  for (const Case& c : cases) {
    testing_watchdog::FinishWithin(std::chrono::seconds(30), c.name, [&] {
      SCOPED_TRACE(c.name);  // on the watchdog's thread
      std::atomic<int> deleted{0};
      Recorder other;
      Semaphore release(0);
      FnThread* t = new FnThread([&](FnThread*) {
        if (c.deleter != kThreadDestroyed) release.acquire();
      });
      t->start();
      if (c.deleter == kThreadDestroyed) {
        EXPECT_TRUE(t->wait());  // its queue stays open
      }
      {
        Recorder target;
        t->post(&target, 1, new CallsItsQueueWhenDeleted(t, &other, c.clears, &deleted));
        EXPECT_EQ(t->getMessageQueueSize(), 1);
        if (c.deleter == kClear) t->clear(&target);
        if (c.deleter == kThreadDestroyed) {
          delete t;
          t = nullptr;
        }
      }  // kHandlerDestroyed: `target` purges its message here
      if (t != nullptr) {
        EXPECT_EQ(t->getMessageQueueSize(), c.left);
        t->clear(nullptr);
        release.release();
        EXPECT_TRUE(t->wait());
        delete t;
      }
      // The payload posted from the destructor, cleared or dropped.
      EXPECT_EQ(deleted.load(), c.clears ? 0 : 1);
    });
  }
}

// A thread waiting in send() runs the sends addressed to it meanwhile; one
// of those handlers deletes the waiting thread's object. The receiver of its
// own send releases it afterwards through what outlives the object (it read
// the freed object), and the thread goes on and ends.
TEST(VkxMessageQueueTest, SenderDeletedWhileItWaitsIsReleased) {
  testing_watchdog::FinishWithin(std::chrono::seconds(60), "send", [] {
    Semaphore entered(0);
    Semaphore deleted(0);
    std::atomic<bool> gotDeleted{false};
    // On the receiver: returns once the sender's object is gone.
    struct Blocks : MessageHandler {
      Semaphore* entered;
      Semaphore* deleted;
      std::atomic<bool>* gotDeleted;
      void onMessage(Message*) override {
        entered->release();
        gotDeleted->store(deleted->tryAcquire(1, 30000));
      }
    } blocks;
    blocks.entered = &entered;
    blocks.deleted = &deleted;
    blocks.gotDeleted = &gotDeleted;
    Thread receiver{String()};
    receiver.start();
    // On the sender: sends to the receiver and waits there.
    struct SendsOn : MessageHandler {
      Thread* to;
      MessageHandler* handler;
      std::atomic<int> handled{-1};
      void onMessage(Message*) override { handled.store(to->send(handler, 1) ? 1 : 0); }
    } sendsOn;
    sendsOn.to = &receiver;
    sendsOn.handler = &blocks;
    // On the sender, inside its send: deletes the sender's object.
    struct DeletesSender : MessageHandler {
      Thread* sender;
      Semaphore* deleted;
      std::atomic<pid_t> tid{0};
      void onMessage(Message*) override {
        tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
        delete sender;
        deleted->release();
      }
    } deletesSender;
    deletesSender.deleted = &deleted;
    Thread* sender = new Thread(String());
    deletesSender.sender = sender;
    sender->start();
    sender->post(&sendsOn, 1);
    entered.acquire();  // the sender waits in its send
    EXPECT_TRUE(sender->send(&deletesSender, 2));
    const long long deadline = vk_monotonic_ms() + 30000;
    while (!ThreadGone(deletesSender.tid.load()) && vk_monotonic_ms() < deadline) Thread::msleep(1);
    EXPECT_TRUE(ThreadGone(deletesSender.tid.load()));
    EXPECT_TRUE(gotDeleted.load());
    EXPECT_EQ(sendsOn.handled.load(), 1);
    receiver.exit(0);
    EXPECT_TRUE(receiver.wait());
  });
}

// Handles nothing: the target of a send, or a marker.
struct Ignores : MessageHandler {
  void onMessage(Message*) override {}
};

// A running thread held inside a handler, so that it takes none of the sends
// queued to it until released (bounded: the test goes on regardless).
class HeldReceiver : public MessageHandler {
 public:
  HeldReceiver() {
    thread.start();
    thread.post(this, 1);
    entered_.acquire();
  }
  void onMessage(Message*) override {
    entered_.release();
    (void)go_.tryAcquire(1, 60000);
  }
  // Lets it go on, and waits for its end.
  bool releaseAndEnd() {
    go_.release();
    thread.exit(0);
    return thread.wait();
  }

 private:
  Semaphore entered_{0};
  Semaphore go_{0};

 public:
  Thread thread{String()};  // after the semaphores, so it goes before them
};

// On a sender: sends `data` to `handler` on `to` and notes the result; with
// `exits` it then ends its thread.
struct SendsOn : MessageHandler {
  Thread* to = nullptr;
  MessageHandler* handler = nullptr;
  MessageData* data = nullptr;
  bool exits = false;
  testing_watchdog::Flag sending;   // in the handler
  testing_watchdog::Flag returned;  // its send is over
  std::atomic<int> handled{-1};
  void onMessage(Message*) override {
    sending.Set();
    handled.store(to->send(handler, 7, data) ? 1 : 0);
    returned.Set();
    if (exits) Thread::currentThread()->exit(0);
  }
};

// Starts `sender` and has it send through `sendsOn`; true once that send is
// queued on its receiver. Inside its handler, the sender runs the marker
// only while it waits in its send.
bool StartSending(Thread* sender, SendsOn* sendsOn) {
  sender->start();
  sender->post(sendsOn, 1);
  Ignores marker;
  return sendsOn->sending.Wait() && sender->send(&marker, 1);
}

// A send taken off the queue (its handler destroyed on another thread, or
// the queue cleared) has its payload deleted while the sender still waits in
// send(): the payload may use the sender's frame, which goes once send()
// returns. The sender used to be released first.
TEST(VkxMessageQueueTest, TakenSendsPayloadIsDeletedBeforeItsSenderReturns) {
  struct Case {
    const char* name;
    // Takes the send to `target` off `receiver`.
    void (*take)(Thread* receiver, MessageHandler* target);
    bool deletesTarget;
  };
  const Case cases[] = {
      {"handler destroyed", [](Thread*, MessageHandler* target) { delete target; }, true},
      {"clear of the handler", [](Thread* receiver, MessageHandler* target) { receiver->clear(target); }, false},
      {"clear of everything", [](Thread* receiver, MessageHandler*) { receiver->clear(nullptr); }, false},
      {"clear of the id", [](Thread* receiver, MessageHandler*) { receiver->clear(nullptr, 7); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_watchdog::FinishWithin(std::chrono::seconds(60), c.name, [&c] {
      HeldReceiver receiver;
      auto* target = new Ignores;
      SendsOn sendsOn;
      // On the sender, run from the payload's destructor: whether the
      // sender's send was over by then.
      struct Probe : MessageHandler {
        SendsOn* sendsOn;
        std::atomic<int> sawReturned{-1};
        void onMessage(Message*) override { sawReturned.store(sendsOn->returned.IsSet() ? 1 : 0); }
      } probe;
      probe.sendsOn = &sendsOn;
      Thread sender{String()};
      struct CallsSender : MessageData {
        Thread* sender;
        MessageHandler* probe;
        std::atomic<int>* deletions;
        std::atomic<int>* probeRan;
        ~CallsSender() override {
          probeRan->store(sender->send(probe, 1) ? 1 : 0);
          deletions->fetch_add(1);
        }
      };
      std::atomic<int> deletions{0};
      std::atomic<int> probeRan{-1};
      auto* payload = new CallsSender;
      payload->sender = &sender;
      payload->probe = &probe;
      payload->deletions = &deletions;
      payload->probeRan = &probeRan;
      sendsOn.to = &receiver.thread;
      sendsOn.handler = target;
      sendsOn.data = payload;
      EXPECT_TRUE(StartSending(&sender, &sendsOn));
      EXPECT_FALSE(sendsOn.returned.IsSet());

      c.take(&receiver.thread, target);
      if (!c.deletesTarget) delete target;

      EXPECT_EQ(deletions.load(), 1);
      EXPECT_EQ(probeRan.load(), 1);
      EXPECT_EQ(probe.sawReturned.load(), 0);
      EXPECT_TRUE(sendsOn.returned.Wait());
      EXPECT_EQ(sendsOn.handled.load(), 0);
      sender.exit(0);
      EXPECT_TRUE(sender.wait());
      EXPECT_TRUE(receiver.releaseAndEnd());
    });
  }
}

// Sends taken off a queue together end one after the other: each sender is
// released right after its own payload is deleted. So the payload of a later
// send may wait for an earlier sender (its send() returning, its thread
// ending); no sender used to be released before every payload was deleted,
// and such a wait never ended.
TEST(VkxMessageQueueTest, PayloadOfATakenSendMayWaitForAnEarlierSender) {
  enum Take { kClearOfTheHandler, kClearOfEverything, kHandlerDestroyed };
  enum WaitFor { kSendReturned, kThreadEnded };
  const struct Case {
    const char* name;
    Take take;
    WaitFor waitFor;
  } cases[] = {
      {"clear of the handler, waits for the send", kClearOfTheHandler, kSendReturned},
      {"clear of everything, waits for the thread", kClearOfEverything, kThreadEnded},
      {"handler destroyed, waits for the send", kHandlerDestroyed, kSendReturned},
      {"handler destroyed, waits for the thread", kHandlerDestroyed, kThreadEnded},
  };
  // The later send's payload: waits (bounded) for the earlier sender.
  struct WaitsForSender : MessageData {
    WaitFor waitFor;
    Thread* sender;
    SendsOn* sendsOn;
    std::atomic<int>* waited;
    ~WaitsForSender() override {
      const bool ok = waitFor == kSendReturned ? sendsOn->returned.Wait() : sender->wait(30000);
      waited->store(ok ? 1 : 0);
    }
  };
  for (const Case& c : cases) {
    testing_watchdog::FinishWithin(std::chrono::seconds(120), c.name, [&c] {
      SCOPED_TRACE(c.name);
      HeldReceiver receiver;
      auto* target = new Ignores;
      std::atomic<int> deleted{0};
      std::atomic<int> waited{-1};
      Thread first{String()};
      Thread second{String()};
      SendsOn firstSends;
      SendsOn secondSends;
      firstSends.exits = c.waitFor == kThreadEnded;
      auto* waits = new WaitsForSender;
      waits->waitFor = c.waitFor;
      waits->sender = &first;
      waits->sendsOn = &firstSends;
      waits->waited = &waited;
      Thread* senders[] = {&first, &second};
      SendsOn* sends[] = {&firstSends, &secondSends};
      MessageData* payloads[] = {new Payload(&deleted), waits};
      for (int i = 0; i < 2; ++i) {  // the first queued before the second
        sends[i]->to = &receiver.thread;
        sends[i]->handler = target;
        sends[i]->data = payloads[i];
        EXPECT_TRUE(StartSending(senders[i], sends[i]));
      }

      switch (c.take) {
        case kClearOfTheHandler:
          receiver.thread.clear(target);
          delete target;
          break;
        case kClearOfEverything:
          receiver.thread.clear(nullptr);
          delete target;
          break;
        case kHandlerDestroyed:
          delete target;
          break;
      }

      EXPECT_EQ(deleted.load(), 1);
      EXPECT_EQ(waited.load(), 1);
      EXPECT_TRUE(secondSends.returned.Wait());
      EXPECT_EQ(firstSends.handled.load(), 0);
      EXPECT_EQ(secondSends.handled.load(), 0);
      for (Thread* t : senders) {
        t->exit(0);
        EXPECT_TRUE(t->wait());
      }
      EXPECT_TRUE(receiver.releaseAndEnd());
    });
  }
}

// A wait that fails reports it in the system's own text, whatever call
// waits; it said "poll errno" where the text is "select errno". The wait
// fails here for a descriptor limit of 0 (EINVAL), set in a child process
// since the limit holds for the whole process.
TEST(VkxMessageQueueTest, FailedWaitReportsTheSystemsText) {
  EXPECT_EXIT(
      {
        ReportCollector reports;
        {
          FnThread t([](FnThread* self) {
            struct rlimit limit;
            getrlimit(RLIMIT_NOFILE, &limit);
            const rlim_t before = limit.rlim_cur;
            limit.rlim_cur = 0;
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return;
            Message msg;
            if (self->get(&msg, 30000)) delete msg.data;
            limit.rlim_cur = before;
            setrlimit(RLIMIT_NOFILE, &limit);
          });
          t.start();
          t.wait();
        }
        for (const std::string& text : reports.texts()) fprintf(stderr, "[%s]\n", text.c_str());
        _exit(0);
      },
      testing::ExitedWithCode(0), "\\[Message Queue wait error: select errno = 22\\]");
}

// The wait works on descriptors beyond what an fd_set holds.
TEST(VkxMessageQueueTest, WorksWithHighDescriptors) {
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < 1200) {
    limit.rlim_cur = limit.rlim_max < 1200 ? limit.rlim_max : 1200;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur < 1200) GTEST_SKIP() << "descriptor limit below 1200";
  std::vector<int> fds;
  for (int i = 0; i < 1100; ++i) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  Recorder recorder;
  Thread t(String{});
  t.start();
  t.post(&recorder, 1);
  recorder.handled.acquire();
  t.doDelayPost(5, Time::getMillisecondCounter() + 5, &recorder, 2);
  recorder.handled.acquire();
  const std::vector<uint32_t> expected = {1, 2};
  EXPECT_EQ(recorder.ids(), expected);
  t.exit(0);
  EXPECT_TRUE(t.wait());
  for (int fd : fds) close(fd);
}

}  // namespace
}  // namespace VKX
