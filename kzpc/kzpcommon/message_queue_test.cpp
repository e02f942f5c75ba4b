#include "kzpc/kzpcommon/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kzpc/kzpcommon/daily_log.h"
#include "kzpc/kzpcommon/thread.h"
#include "testing/clock/fake_ms_clock.h"
#include "testing/temp_dir/temp_dir.h"

namespace {

using testing_clock::FakeMsClock;

// Counts live payloads so tests see what was deleted.
struct CountedData : public MessageData {
  explicit CountedData(int v) : value(v) { ++live; }
  ~CountedData() override { --live; }
  int value;
  static int live;
};
int CountedData::live = 0;

class Recording : public MessageHandler {
 public:
  void OnMessage(Message* msg) override {
    ids.push_back(msg->message_id);
    delete msg->pdata;
  }
  std::vector<uint32_t> ids;
};

// Drains what is due now, without waiting on real time.
std::vector<uint32_t> DrainDue(MessageQueue* q) {
  std::vector<uint32_t> out;
  Message msg;
  while (q->Get(&msg, 0, false)) {
    out.push_back(msg.message_id);
    delete msg.pdata;
  }
  return out;
}

class MessageQueueTest : public testing::Test {
 protected:
  void SetUp() override { CountedData::live = 0; }
  FakeMsClock clock_;
  Recording h_;  // for messages the test takes with Get, never dispatched
};

TEST_F(MessageQueueTest, DelayedMessagesByTriggerThenPostingOrder) {
  MessageQueue q(nullptr, &clock_);
  q.PostDelayed(10, &h_, 1);
  q.PostDelayed(5, &h_, 2);
  q.PostDelayed(10, &h_, 3);  // same trigger as 1: after it
  q.PostDelayed(5, &h_, 4);
  EXPECT_EQ(5, q.GetDelay());
  EXPECT_TRUE(DrainDue(&q).empty());
  clock_.Advance(5);
  EXPECT_EQ((std::vector<uint32_t>{2, 4}), DrainDue(&q));
  clock_.Advance(5);
  EXPECT_EQ((std::vector<uint32_t>{1, 3}), DrainDue(&q));
  EXPECT_EQ(WAIT_FOREVER, q.GetDelay());
}

TEST_F(MessageQueueTest, PastTriggerGoesBehindPostedMessages) {
  MessageQueue q(nullptr, &clock_);
  q.Post(&h_, 1);
  q.PostDelayed(-5, &h_, 2);
  q.PostAt(clock_.Now() - 100, &h_, 3);
  q.Post(&h_, 4);
  EXPECT_EQ(0, q.GetDelay());
  EXPECT_EQ((std::vector<uint32_t>{1, 4, 3, 2}), DrainDue(&q));
}

TEST_F(MessageQueueTest, ClearRemovesOneHandlersMessagesAndDeletesData) {
  MessageQueue q(nullptr, &clock_);
  Recording a, b;
  q.Post(&a, 1, new CountedData(1));
  q.Post(&b, 2, new CountedData(2));
  q.PostDelayed(0, &a, 3, new CountedData(3));
  q.Post(&b, 4, new CountedData(4));
  Message peeked;
  ASSERT_TRUE(q.Peek(&peeked, 0));  // a's message 1 is now kept
  EXPECT_EQ(1u, peeked.message_id);
  q.Clear(&a);
  EXPECT_EQ(2, CountedData::live);
  EXPECT_EQ((std::vector<uint32_t>{2, 4}), DrainDue(&q));
  EXPECT_EQ(0, CountedData::live);

  q.Post(&a, 5, new CountedData(5));
  q.Post(&a, 6, new CountedData(6));
  MessageList removed;
  q.Clear(nullptr, 6, &removed);  // handed over: the caller owns the data
  ASSERT_EQ(1u, removed.size());
  EXPECT_EQ(2, CountedData::live);
  delete removed.front().pdata;
  EXPECT_EQ((std::vector<uint32_t>{5}), DrainDue(&q));
}

TEST_F(MessageQueueTest, DisposeMessagesAreSkippedAndDeleted) {
  MessageQueue q(nullptr, &clock_);
  q.Post(nullptr, DISPOSE_MESSAGE_ID, new CountedData(1));
  q.Post(&h_, 7);
  EXPECT_EQ((std::vector<uint32_t>{7}), DrainDue(&q));
  EXPECT_EQ(0, CountedData::live);
}

TEST_F(MessageQueueTest, QuittingQueueDeliversWhatItHasAndRefusesNewPosts) {
  auto q = std::make_unique<MessageQueue>(nullptr, &clock_);
  q->Post(&h_, 1, new CountedData(1));
  q->Quit();
  q->Post(&h_, 2, new CountedData(2));            // refused: data deleted, not leaked
  q->PostDelayed(0, &h_, 3, new CountedData(3));  // same
  EXPECT_EQ(1, CountedData::live);
  Message msg;
  ASSERT_TRUE(q->Get(&msg, WAIT_FOREVER));
  EXPECT_EQ(1u, msg.message_id);
  delete msg.pdata;
  EXPECT_FALSE(q->Get(&msg, WAIT_FOREVER));
  q->Restart();
  q->Post(&h_, 4, new CountedData(4));
  q->PostDelayed(1000, &h_, 5, new CountedData(5));
  q.reset();  // left in the queue: deleted with it
  EXPECT_EQ(0, CountedData::live);
}

TEST_F(MessageQueueTest, HandlerDestructionClearsItsMessagesEverywhere) {
  MessageQueue q1(nullptr, &clock_), q2(nullptr, &clock_);
  Recording keep;
  {
    Recording gone;
    q1.Post(&gone, 1, new CountedData(1));
    q2.PostDelayed(50, &gone, 2, new CountedData(2));
    q1.Post(&keep, 3);
  }
  EXPECT_EQ(0, CountedData::live);
  EXPECT_EQ((std::vector<uint32_t>{3}), DrainDue(&q1));
  EXPECT_EQ(WAIT_FOREVER, q2.GetDelay());
}

// A socket server whose waits pass fake time instantly and are recorded.
class SteppingServer : public SocketServer {
 public:
  explicit SteppingServer(FakeMsClock* clock) : clock_(clock) {}
  Socket* CreateSocket(int, int) override { return nullptr; }
  Socket* CreateAsyncSocket(int, int) override { return nullptr; }
  Socket* WrapSocket(int) override { return nullptr; }
  void WakeUp() override {}
  bool Wait(int cms, bool) override {
    waits.push_back(cms);
    clock_->Advance(cms);
    if (on_wait) on_wait(static_cast<int>(waits.size()));
    return true;
  }
  std::vector<int> waits;
  std::function<void(int)> on_wait;

 private:
  FakeMsClock* clock_;
};

TEST_F(MessageQueueTest, WaitsInSlicesOfAtMost20Ms) {
  SteppingServer ss(&clock_);
  MessageQueue q(&ss, &clock_);
  // Nothing queued: Get(forever) looks again every 20 ms until a post lands.
  ss.on_wait = [&](int n) {
    if (n == 3) q.Post(&h_, 1);
  };
  Message msg;
  ASSERT_TRUE(q.Get(&msg, WAIT_FOREVER));
  EXPECT_EQ(1u, msg.message_id);
  EXPECT_EQ((std::vector<int>{20, 20, 20}), ss.waits);

  // A delayed message shortens the slice to its trigger.
  ss.waits.clear();
  ss.on_wait = nullptr;
  q.PostDelayed(47, &h_, 2);
  ASSERT_TRUE(q.Get(&msg, WAIT_FOREVER));
  EXPECT_EQ(2u, msg.message_id);
  EXPECT_EQ((std::vector<int>{20, 20, 7}), ss.waits);

  // A bounded Get ends when its time is over.
  ss.waits.clear();
  EXPECT_FALSE(q.Get(&msg, 30));
  EXPECT_EQ((std::vector<int>{20, 10}), ss.waits);
}

TEST_F(MessageQueueTest, GetWithTimeoutReturnsFalseWhenIdle) {
  MessageQueue q(nullptr, &clock_);
  Message msg;
  EXPECT_FALSE(q.Get(&msg, 0));
}

class ThreadTest : public testing::Test {};

TEST_F(ThreadTest, PostFromAnotherThreadIsDispatchedAndStopJoins) {
  Thread t;
  EXPECT_TRUE(t.SetName("P2PDsClientSession", nullptr));
  EXPECT_EQ("P2PDsClientSession", t.name());
  struct Handler : MessageHandler {
    void OnMessage(Message* msg) override {
      on_thread = Thread::Current() == owner;
      ids.push_back(msg->message_id);
      if (ids.size() == 3) done = true;
    }
    Thread* owner = nullptr;
    bool on_thread = false;
    std::vector<uint32_t> ids;
    std::atomic<bool> done{false};
  } h;
  h.owner = &t;
  ASSERT_TRUE(t.Start());
  EXPECT_FALSE(t.Start());  // already running
  EXPECT_FALSE(t.SetName("x", nullptr));
  t.Post(&h, 1);
  t.Post(&h, 2);
  t.PostDelayed(1, &h, 3);
  for (int i = 0; i < 500 && !h.done; ++i) Thread::SleepMs(2);
  t.Stop();
  t.Stop();  // twice is safe
  EXPECT_TRUE(h.on_thread);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), h.ids);
  EXPECT_FALSE(t.started());
}

TEST_F(ThreadTest, SendRunsOnTargetAndWaits) {
  Thread t;
  ASSERT_TRUE(t.Start());
  struct Handler : MessageHandler {
    void OnMessage(Message* msg) override {
      thread = Thread::Current();
      result = static_cast<CountedData*>(msg->pdata)->value * 2;
      delete msg->pdata;
    }
    Thread* thread = nullptr;
    int result = 0;
  } h;
  t.Send(&h, 9, new CountedData(21));
  EXPECT_EQ(42, h.result);
  EXPECT_EQ(&t, h.thread);

  // From a thread that has no Thread object of its own.
  int from_plain = 0;
  std::thread([&] {
    t.Send(&h, 9, new CountedData(5));
    from_plain = h.result;
  }).join();
  EXPECT_EQ(10, from_plain);

  t.Stop();
  t.Send(&h, 9, new CountedData(100));  // quitting: the handler does not run
  EXPECT_EQ(10, h.result);
  EXPECT_EQ(0, CountedData::live);
}

TEST_F(ThreadTest, ClearReleasesAWaitingSenderWithoutRunningTheHandler) {
  CountedData::live = 0;
  Thread target;  // never started: nothing would ever run the send
  Recording r;
  std::atomic<bool> returned{false};
  std::thread sender([&] {
    target.Send(&r, 1, new CountedData(1));
    returned = true;
  });
  while (!returned) {
    target.Clear(&r);
    Thread::SleepMs(1);
  }
  sender.join();
  EXPECT_TRUE(r.ids.empty());
  EXPECT_EQ(0, CountedData::live);
}

TEST_F(ThreadTest, ProcessMessagesOnWrappedThreadAndStartRefused) {
  Thread* current = ThreadManager::Instance()->CurrentThread();
  ASSERT_NE(nullptr, current);
  EXPECT_FALSE(current->IsOwned());
  EXPECT_FALSE(current->Start());
  Recording r;
  current->Post(&r, 11);
  EXPECT_TRUE(current->ProcessMessages(0));
  EXPECT_EQ((std::vector<uint32_t>{11}), r.ids);
}

// A flag to wait for with a deadline, for steps on other threads.
class Event {
 public:
  void Set() {
    std::lock_guard<std::mutex> lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  bool Wait(std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [this] { return set_; });
  }
  bool IsSet() {
    std::lock_guard<std::mutex> lock(mu_);
    return set_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// A socket server whose first wait holds until `open` is set: a sender
// polling in it stays inside Send for as long as the test wants.
class GateServer : public SocketServer {
 public:
  Socket* CreateSocket(int, int) override { return nullptr; }
  Socket* CreateAsyncSocket(int, int) override { return nullptr; }
  Socket* WrapSocket(int) override { return nullptr; }
  void WakeUp() override { ++wakeups; }
  bool Wait(int, bool) override {
    if (!waiting.IsSet()) {
      waiting.Set();
      EXPECT_TRUE(open.Wait());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }
  Event waiting;  // the sender has queued its send and polls
  Event open;
  std::atomic<int> wakeups{0};  // a released sender is woken here
};

// A sender waits in Send while another thread deletes the target thread
// (started: the destructor joins it after it ran the send; never started:
// the destructor's Clear releases the sender). The sender must not read the
// freed target once released (the sanitizer tree shows a read).
TEST_F(ThreadTest, SendToAThreadThatIsDeletedMeanwhile) {
  for (bool started : {true, false}) {
    SCOPED_TRACE(started ? "started" : "never started");
    CountedData::live = 0;
    std::unique_ptr<Thread> target(new Thread());
    if (started) {
      ASSERT_TRUE(target->Start());
    }
    struct Handler : MessageHandler {
      void OnMessage(Message* msg) override {
        ran = true;
        delete msg->pdata;
      }
      std::atomic<bool> ran{false};
    } h;
    GateServer gate;
    std::atomic<bool> returned{false};
    Thread* raw = target.get();
    std::thread sender([&] {
      Thread self(&gate);
      self.WrapCurrent();
      raw->Send(&h, 1, new CountedData(1));
      returned = true;
      self.UnwrapCurrent();
    });
    ASSERT_TRUE(gate.waiting.Wait());
    target.reset();
    gate.open.Set();
    sender.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(started, h.ran.load());
    EXPECT_EQ(0, CountedData::live);
  }
}

// A sender waits in Send while its send is cancelled on another thread: the
// handler is destroyed, or the (never started) target thread is. The
// payload is deleted before the sender is released, so a payload's
// destructor may still use what the sender holds.
TEST_F(ThreadTest, CancelledSendDeletesItsPayloadBeforeReleasingTheSender) {
  // Records how often the sender had been woken (released) when it goes.
  struct Payload : MessageData {
    Payload(GateServer* g, std::atomic<int>* out) : gate(g), wakeups_seen(out) {}
    ~Payload() override { wakeups_seen->store(gate->wakeups.load()); }
    GateServer* gate;
    std::atomic<int>* wakeups_seen;
  };
  for (bool handler_goes : {true, false}) {
    SCOPED_TRACE(handler_goes ? "the handler is destroyed" : "the target thread is destroyed");
    std::unique_ptr<Thread> target(new Thread());  // never started: the send stays queued
    std::unique_ptr<Recording> handler(new Recording());
    Thread* raw_target = target.get();
    Recording* raw_handler = handler.get();
    GateServer gate;
    std::atomic<int> wakeups_seen{-1};
    std::thread sender([&] {
      Thread self(&gate);
      self.WrapCurrent();
      raw_target->Send(raw_handler, 1, new Payload(&gate, &wakeups_seen));
      self.UnwrapCurrent();
    });
    ASSERT_TRUE(gate.waiting.Wait());
    if (handler_goes) {
      handler.reset();
    } else {
      target.reset();
    }
    gate.open.Set();
    sender.join();
    EXPECT_EQ(0, wakeups_seen.load());
    EXPECT_LT(0, gate.wakeups.load());  // released all the same
  }
}

// Two senders wait in Send for one handler on a thread that never runs their
// sends, and both sends are cancelled at once: by a Clear of the handler, or
// by the handler's destruction or the target's. Each sender is released
// right after its own payload is deleted, so the second payload's destructor
// may wait for the first sender's Send to have returned. (Released only once
// every payload was gone, the first sender waited for that destructor, which
// waited for it.)
TEST_F(ThreadTest, EachCancelledSenderIsReleasedRightAfterItsOwnPayload) {
  struct WaitsForTheFirstSender : MessageData {
    WaitsForTheFirstSender(Event* r, std::atomic<bool>* out) : first_returned(r), saw_it(out) {}
    ~WaitsForTheFirstSender() override { saw_it->store(first_returned->Wait()); }
    Event* first_returned;
    std::atomic<bool>* saw_it;
  };
  enum class Way { kClear, kHandlerGoes, kTargetGoes };
  for (Way way : {Way::kClear, Way::kHandlerGoes, Way::kTargetGoes}) {
    SCOPED_TRACE(way == Way::kClear         ? "Clear of the handler"
                 : way == Way::kHandlerGoes ? "the handler is destroyed"
                                            : "the target thread is destroyed");
    std::unique_ptr<Thread> target(new Thread());  // never started: the sends stay queued
    std::unique_ptr<Recording> handler(new Recording());
    Thread* raw_target = target.get();
    Recording* raw_handler = handler.get();
    GateServer gates[2];
    Event first_returned;
    std::atomic<bool> saw_it{false};
    // Each sender waits in a gate of its own, whose first wait tells that its
    // send is queued: the first sender's is queued before the second's.
    auto send = [&](int i, MessageData* payload) {
      return std::thread([&, i, payload] {
        Thread self(&gates[i]);
        self.WrapCurrent();
        raw_target->Send(raw_handler, i, payload);
        if (i == 0) first_returned.Set();
        self.UnwrapCurrent();
      });
    };
    std::thread first = send(0, nullptr);
    ASSERT_TRUE(gates[0].waiting.Wait());
    std::thread second = send(1, new WaitsForTheFirstSender(&first_returned, &saw_it));
    ASSERT_TRUE(gates[1].waiting.Wait());
    for (GateServer& gate : gates) gate.open.Set();
    switch (way) {
      case Way::kClear:
        raw_target->Clear(raw_handler);
        break;
      case Way::kHandlerGoes:
        handler.reset();
        break;
      case Way::kTargetGoes:
        target.reset();
        break;
    }
    first.join();
    second.join();
    EXPECT_TRUE(saw_it.load());
    if (handler != nullptr) {
      EXPECT_TRUE(handler->ids.empty());
    }
  }
}

// A thread that stops itself from a handler and is then deleted by its owner:
// the deletion waits for the thread to end, which runs nothing over the freed
// object.
// What the thread below and its test share.
struct LoopEnd {
  std::atomic<bool> ended{false};  // the thread's loop returned
};
LoopEnd* g_loop_end = nullptr;

TEST_F(ThreadTest, StopFromItsOwnHandlerThenTheOwnerDeletesIt) {
  LoopEnd loop_end;
  g_loop_end = &loop_end;
  class Loop : public Runnable {
   public:
    void Run(Thread* thread) override {
      thread->Run();
      g_loop_end->ended = true;  // the object may be gone: only the flag is touched
    }
  } loop;
  struct Stopper : MessageHandler {
    void OnMessage(Message*) override {
      thread->Stop();  // from the thread itself: quits, cannot join
      stopped.Set();
      // The owner deletes the thread now. A deletion that does not wait for
      // this thread is over before this handler returns.
      deleted.Wait(std::chrono::milliseconds(300));
    }
    Thread* thread = nullptr;
    Event stopped;
    Event deleted;
  } stopper;
  auto* thread = new Thread();
  stopper.thread = thread;
  ASSERT_TRUE(thread->Start(&loop));
  thread->Post(&stopper, 1);
  ASSERT_TRUE(stopper.stopped.Wait());
  delete thread;
  const bool ended = loop_end.ended.load();
  stopper.deleted.Set();
  EXPECT_TRUE(ended);  // the destructor joined the thread
  g_loop_end = nullptr;
}

// A handler that deletes its own thread: nothing could join that thread, and
// its loop would go on over the freed object, so the process ends with a
// line that names the fault.
TEST_F(ThreadTest, DeletingAThreadOnItselfEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        struct Deleter : MessageHandler {
          void OnMessage(Message*) override { delete thread; }
          Thread* thread = nullptr;
        } deleter;
        Event never;
        deleter.thread = new Thread();
        if (deleter.thread->Start()) {
          deleter.thread->Post(&deleter, 1);
          never.Wait();
        }
      },
      "Thread deleted on its own thread");
}

// A post or a send without a handler is refused: nothing is queued, the data
// is deleted and an error line says so; the thread lives on.
TEST_F(ThreadTest, NullHandlerIsRefused) {
  testing_temp::TempDir temp("kzp_null_handler_");
  ASSERT_TRUE(temp.ok());
  testing_temp::ScopedWorkingDir cwd(temp.path());
  ASSERT_EQ(0, log_start(1, 4, temp.path().c_str(), "rt"));
  const std::string file = log_current_file_name();
  CountedData::live = 0;
  Thread t;
  ASSERT_TRUE(t.Start());
  struct Case {
    const char* name;
    std::function<void(Thread*)> call;
    const char* line;
  } cases[] = {
      {"Post", [](Thread* q) { q->Post(nullptr, 1, new CountedData(1)); }, "]Post with a null handler refused\n"},
      {"PostDelayed", [](Thread* q) { q->PostDelayed(0, nullptr, 2, new CountedData(2)); },
       "]Post with a null handler refused\n"},
      {"PostAt", [](Thread* q) { q->PostAt(q->clock()->Now(), nullptr, 3, new CountedData(3)); },
       "]Post with a null handler refused\n"},
      {"Send", [](Thread* q) { q->Send(nullptr, 4, new CountedData(4)); }, "]Send with a null handler refused\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.call(&t);
    EXPECT_EQ(0, CountedData::live);
    EXPECT_TRUE(t.empty());
  }
  // The thread still runs what it is given.
  Recording r;
  t.Send(&r, 9);
  EXPECT_EQ((std::vector<uint32_t>{9}), r.ids);
  t.Stop();
  log_stop();
  close_log_file();
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  for (const Case& c : cases) EXPECT_NE(std::string::npos, text.str().find(c.line)) << c.name << "\n" << text.str();
}

// A payload's destructor that posts while its message is being cleared: to
// the same queue during Clear, or registering new queues while a handler's
// destruction clears every queue. The walks must not read what the post
// moved (the sanitizer tree shows it), and the new posts stay queued.
TEST_F(MessageQueueTest, PayloadDestructorPostsDuringClear) {
  struct Posting : public MessageData {
    explicit Posting(std::function<void()> f) : on_delete(std::move(f)) {}
    ~Posting() override { on_delete(); }
    std::function<void()> on_delete;
  };
  {
    SCOPED_TRACE("Clear of one handler's messages");
    MessageQueue q(nullptr, &clock_);
    Recording gone, kept;
    const int kPayloads = 8;
    for (int i = 0; i < kPayloads; ++i) {
      q.PostDelayed(10 + i, &gone, 1, new Posting([&q, &kept] { q.PostDelayed(5, &kept, 2); }));
      q.Post(&gone, 3, new Posting([&q, &kept] { q.Post(&kept, 4); }));
    }
    q.Clear(&gone);
    EXPECT_EQ(static_cast<size_t>(2 * kPayloads), q.size());
    clock_.Advance(5);
    std::vector<uint32_t> due = DrainDue(&q);
    EXPECT_EQ(static_cast<size_t>(2 * kPayloads), due.size());
  }
  {
    SCOPED_TRACE("a handler's destruction");
    MessageQueue q(nullptr, &clock_);
    std::vector<std::unique_ptr<MessageQueue>> fresh;
    Recording kept;
    {
      Recording gone;
      q.Post(&gone, 1, new Posting([&] {
               // Each first post registers its queue with the registry that is
               // walking the queues.
               for (int i = 0; i < 64; ++i) {
                 fresh.emplace_back(new MessageQueue(nullptr, &clock_));
                 fresh.back()->Post(&kept, 2);
               }
             }));
    }
    ASSERT_EQ(64u, fresh.size());
    for (auto& f : fresh) EXPECT_EQ(1u, f->size());
    EXPECT_TRUE(q.empty());
  }
}

}  // namespace
