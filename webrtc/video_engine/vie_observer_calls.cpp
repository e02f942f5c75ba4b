#include "webrtc/video_engine/vie_observer_calls.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <mutex>

namespace webrtc {
namespace {

struct Shared {
  std::mutex mutex;
  std::condition_variable changed;  // a call ended, or a thread began deregistering from inside one
  uint64_t next_order = 0;
  std::vector<std::thread::id> deregistering_in_call;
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

void ViEObserverCalls::WaitForOtherThreads() {
  Shared& s = shared();
  const std::thread::id self = std::this_thread::get_id();
  const bool inside_a_call = calls_of_this_thread > 0;
  std::unique_lock<std::mutex> lock(s.mutex);
  const uint64_t begun_before = s.next_order;
  if (inside_a_call) {
    s.deregistering_in_call.push_back(self);
    s.changed.notify_all();
  }
  auto waits_for = [&](const Call& c) {
    return c.order < begun_before && c.thread != self &&
           !(inside_a_call && Listed(s.deregistering_in_call, c.thread));
  };
  s.changed.wait(lock, [&] { return std::none_of(calls_.begin(), calls_.end(), waits_for); });
  if (inside_a_call) {
    s.deregistering_in_call.erase(std::find(s.deregistering_in_call.begin(), s.deregistering_in_call.end(), self));
  }
}

}  // namespace webrtc
