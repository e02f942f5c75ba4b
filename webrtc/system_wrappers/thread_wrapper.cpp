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

// The wrapper state of the loop running on this thread, if any.
thread_local const void* t_running_state = nullptr;

}  // namespace

// Both threads hold the events, so either may still be inside Set() when
// the other has gone on. The loop begins once Start() is done with the
// wrapper (`go`), so a first call may stop or delete it.
struct ThreadWrapper::StartArgs {
  std::shared_ptr<State> state;
  std::string name;
  std::shared_ptr<EventWrapper> started;
  std::shared_ptr<EventWrapper> go;
};

ThreadWrapper* ThreadWrapper::CreateThread(ThreadRunFunction func, ThreadObj obj, ThreadPriority prio,
                                           const char* name) {
  return new ThreadWrapper(func, obj, prio, name);
}

ThreadWrapper::ThreadWrapper(ThreadRunFunction func, ThreadObj obj, ThreadPriority prio, const char* name)
    : state_(std::make_shared<State>()), prio_(prio), name_(name ? name : "") {
  state_->func = func;
  state_->obj = obj;
  if (name_.size() > kThreadMaxNameLength) name_.resize(kThreadMaxNameLength);
}

ThreadWrapper::~ThreadWrapper() {
  if (started_ && !joined_) {
    state_->stop = true;
    if (IsCurrentThread()) {
      // Deleted from inside its own call: the loop holds the state and ends
      // when that call returns; nobody is left to join it.
      pthread_detach(thread_);
    } else {
      pthread_join(thread_, nullptr);
    }
  }
}

bool ThreadWrapper::IsCurrentThread() const { return t_running_state == state_.get(); }

StoppedThreads TakeJoinableThreads(StoppedThreads* stopped) {
  StoppedThreads joinable;
  for (auto it = stopped->begin(); it != stopped->end();) {
    if ((*it)->IsCurrentThread()) {
      ++it;  // still on this stack: a later call joins it
    } else {
      joinable.push_back(std::move(*it));
      it = stopped->erase(it);
    }
  }
  return joinable;
}

void* ThreadWrapper::StartThread(void* arg) {
  std::unique_ptr<StartArgs> args(static_cast<StartArgs*>(arg));
  std::shared_ptr<State> state = std::move(args->state);
  state->tid = static_cast<unsigned int>(syscall(SYS_gettid));
  if (!args->name.empty()) {
    // The kernel keeps at most 15 characters of a thread name.
    pthread_setname_np(pthread_self(), args->name.substr(0, 15).c_str());
  }
  t_running_state = state.get();
  std::shared_ptr<EventWrapper> started = std::move(args->started);
  std::shared_ptr<EventWrapper> go = std::move(args->go);
  args.reset();
  started->Set();
  started.reset();
  go->Wait(WEBRTC_EVENT_INFINITE);
  go.reset();
  Run(*state);
  t_running_state = nullptr;
  return nullptr;
}

void ThreadWrapper::Run(State& state) {
  while (!state.stop.load()) {
    if (!state.func(state.obj)) break;
  }
}

bool ThreadWrapper::Start(unsigned int& id) {
  if (started_ || state_->func == nullptr) return false;
  std::shared_ptr<EventWrapper> started = std::make_shared<EventWrapper>();
  std::shared_ptr<EventWrapper> go = std::make_shared<EventWrapper>();
  StartArgs* args = new StartArgs{state_, name_, started, go};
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
  id = state_->tid.load();

  const int rt = RealtimePriorityFor(prio_);
  if (rt >= 0) {
    sched_param param{};
    param.sched_priority = rt;
    // Without the right to raise priority this fails; the thread then keeps
    // running at normal priority, which is all we can do.
    (void)pthread_setschedparam(thread_, SCHED_RR, &param);
  }
  go->Set();  // nothing of the wrapper is touched here after this
  return true;
}

bool ThreadWrapper::Stop() {
  state_->stop = true;
  if (!started_ || joined_) return true;
  if (IsCurrentThread()) return true;  // the loop ends after this call; the owner joins later
  pthread_join(thread_, nullptr);
  joined_ = true;
  return true;
}

}  // namespace webrtc
