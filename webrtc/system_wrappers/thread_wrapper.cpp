#include "webrtc/system_wrappers/thread_wrapper.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>

#include "webrtc/system_wrappers/event_wrapper.h"

namespace webrtc {

namespace {

// Realtime priorities for the engine's levels; normal threads keep the
// default scheduler.
int RealtimePriorityFor(ThreadPriority prio) {
  const int min_prio = sched_get_priority_min(SCHED_RR);
  const int max_prio = sched_get_priority_max(SCHED_RR);
  if (min_prio < 0 || max_prio < 0 || max_prio - min_prio <= 2) return -1;
  const int top = max_prio - 1;
  switch (prio) {
    case kHighPriority:
      return (min_prio + top - 1) / 2;
    case kHighestPriority:
      return top - 2 > min_prio ? top - 2 : top;
    case kRealtimePriority:
      return top;
    default:
      return -1;
  }
}

// Both threads hold the start event, so the new thread may still be inside
// Set() when Start() has already returned.
struct StartArgs {
  ThreadWrapper* self;
  std::shared_ptr<EventWrapper> started;
};

}  // namespace

ThreadWrapper* ThreadWrapper::CreateThread(ThreadRunFunction func, ThreadObj obj, ThreadPriority prio,
                                           const char* name) {
  return new ThreadWrapper(func, obj, prio, name);
}

ThreadWrapper::ThreadWrapper(ThreadRunFunction func, ThreadObj obj, ThreadPriority prio, const char* name)
    : func_(func), obj_(obj), prio_(prio), name_(name ? name : "") {
  if (name_.size() > kThreadMaxNameLength) name_.resize(kThreadMaxNameLength);
}

ThreadWrapper::~ThreadWrapper() {
  if (started_ && !joined_) {
    stop_ = true;
    if (pthread_equal(thread_, pthread_self())) {
      pthread_detach(thread_);
    } else {
      pthread_join(thread_, nullptr);
    }
  }
}

void* ThreadWrapper::StartThread(void* arg) {
  std::unique_ptr<StartArgs> args(static_cast<StartArgs*>(arg));
  ThreadWrapper* self = args->self;
  self->tid_ = static_cast<unsigned int>(syscall(SYS_gettid));
  if (!self->name_.empty()) {
    // The kernel keeps at most 15 characters of a thread name.
    pthread_setname_np(pthread_self(), self->name_.substr(0, 15).c_str());
  }
  std::shared_ptr<EventWrapper> started = std::move(args->started);
  args.reset();
  started->Set();
  self->Run();
  return nullptr;
}

void ThreadWrapper::Run() {
  while (!stop_.load()) {
    if (!func_(obj_)) break;
  }
}

bool ThreadWrapper::Start(unsigned int& id) {
  if (started_ || func_ == nullptr) return false;
  std::shared_ptr<EventWrapper> started = std::make_shared<EventWrapper>();
  StartArgs* args = new StartArgs{this, started};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  pthread_attr_setstacksize(&attr, 1024 * 1024);
  const int rc = pthread_create(&thread_, &attr, &ThreadWrapper::StartThread, args);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete args;
    return false;
  }
  started_ = true;
  started->Wait(WEBRTC_EVENT_INFINITE);
  id = tid_.load();

  const int rt = RealtimePriorityFor(prio_);
  if (rt >= 0) {
    sched_param param{};
    param.sched_priority = rt;
    // Without the right to raise priority this fails; the thread then keeps
    // running at normal priority, which is all we can do.
    (void)pthread_setschedparam(thread_, SCHED_RR, &param);
  }
  return true;
}

bool ThreadWrapper::Stop() {
  stop_ = true;
  if (!started_ || joined_) return true;
  if (pthread_equal(thread_, pthread_self())) return true;
  pthread_join(thread_, nullptr);
  joined_ = true;
  return true;
}

}  // namespace webrtc
