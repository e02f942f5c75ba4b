#include "webrtc/video_engine/vie_observer_calls.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <mutex>

namespace webrtc {
namespace {

struct Shared {
  std::mutex mutex;
  std::condition_variable changed;  // a call ended
  uint64_t next_order = 0;
};

// Never destroyed: calls may still begin and end while the process exits.
Shared& shared() {
  static Shared* const instance = new Shared;
  return *instance;
}

// Calls of any observer this thread is inside.
thread_local int calls_of_this_thread = 0;

bool Listed(const std::vector<std::thread::id>& threads, std::thread::id thread) {
  return std::find(threads.begin(), threads.end(), thread) != threads.end();
}

}  // namespace

// A thread waiting in WaitForOtherThreads: for the calls of `calls` begun
// before `begun_before` on other threads, but those of the threads in
// `skipped` (they wait, through other waits or directly, for this one).
struct ViEObserverCalls::Waiter {
  std::thread::id thread;
  const ViEObserverCalls* calls;
  uint64_t begun_before;
  std::vector<std::thread::id> skipped;
};

std::vector<ViEObserverCalls::Waiter*>& ViEObserverCalls::Waiters() {
  static std::vector<Waiter*>* const waiters = new std::vector<Waiter*>;
  return *waiters;
}

void ViEObserverCalls::Begin() {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  calls_.push_back({std::this_thread::get_id(), s.next_order++});
  ++calls_of_this_thread;
}

void ViEObserverCalls::End() {
  Shared& s = shared();
  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // The innermost call of this thread (calls may nest).
    auto it = std::find_if(calls_.rbegin(), calls_.rend(), [self](const Call& c) { return c.thread == self; });
    assert(it != calls_.rend() && "End without Begin");
    calls_.erase(std::next(it).base());
    --calls_of_this_thread;
  }
  s.changed.notify_all();
}

bool ViEObserverCalls::ThisThreadIsInACall() { return calls_of_this_thread > 0; }

void ViEObserverCalls::ThreadsWaitedFor(const Waiter& waiter, std::vector<std::thread::id>* threads) const {
  for (const Call& c : calls_) {
    if (c.order < waiter.begun_before && c.thread != waiter.thread && !Listed(waiter.skipped, c.thread) &&
        !Listed(*threads, c.thread)) {
      threads->push_back(c.thread);
    }
  }
}

bool ViEObserverCalls::WaitForOtherThreads() {
  Shared& s = shared();
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(s.mutex);
  std::vector<Waiter*>& waiters = Waiters();
  Waiter me{self, this, s.next_order, {}};

  // Does `from` wait, directly or through the waits of other threads, for
  // this thread? The edges of the graph only vanish once made (a call that
  // ends, a wait that returns), and a wait's own edges are fixed when it
  // begins: a cycle of waits can only close when a thread begins to wait,
  // and that thread is on it. So this thread breaks every cycle it closes,
  // here, by not waiting for those calls, and no other thread ever needs to.
  auto reaches_me = [&](std::thread::id from) {
    std::vector<std::thread::id> seen{from};
    for (size_t i = 0; i < seen.size(); ++i) {
      auto it = std::find_if(waiters.begin(), waiters.end(), [&](const Waiter* w) { return w->thread == seen[i]; });
      if (it == waiters.end()) continue;  // not waiting: its calls end by themselves
      std::vector<std::thread::id> next;
      (*it)->calls->ThreadsWaitedFor(**it, &next);
      for (std::thread::id t : next) {
        if (t == self) return true;
        if (!Listed(seen, t)) seen.push_back(t);
      }
    }
    return false;
  };
  std::vector<std::thread::id> targets;
  ThreadsWaitedFor(me, &targets);
  for (std::thread::id t : targets) {
    if (reaches_me(t)) me.skipped.push_back(t);
  }

  waiters.push_back(&me);
  s.changed.wait(lock, [&] {
    std::vector<std::thread::id> left;
    ThreadsWaitedFor(me, &left);
    return left.empty();
  });
  waiters.erase(std::find(waiters.begin(), waiters.end(), &me));
  return me.skipped.empty();
}

}  // namespace webrtc
