#include "webrtc/modules/utility/process_thread.h"

#include <algorithm>
#include <chrono>

namespace webrtc {
namespace {

// The passes running on this thread, innermost first (a module may run a
// pass of another process thread from inside one).
struct PassMark {
  const ProcessThread* owner;
  const PassMark* outer;
};
thread_local const PassMark* t_passes = nullptr;

}  // namespace

ProcessThread* ProcessThread::CreateProcessThread() { return new ProcessThread(); }

void ProcessThread::DestroyProcessThread(ProcessThread* thread) { delete thread; }

ProcessThread::ProcessThread() : lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

ProcessThread::~ProcessThread() { Stop(); }

int32_t ProcessThread::Start() {
  // Inside a pass the list lock is held: a stopped thread may be waiting for
  // it, so the new thread joins them instead.
  if (!InPass()) JoinStoppedThreads();
  CriticalSectionScoped hold(lock_.get());
  if (thread_) return -1;
  // Set before the thread runs: its passes go on only while it is this one.
  thread_.reset(ThreadWrapper::CreateThread(&ProcessThread::Run, this, kNormalPriority, "ProcessThread"));
  unsigned int id = 0;
  if (!thread_->Start(id)) {
    thread_.reset();
    return -1;
  }
  ThreadChangedLocked();
  return 0;
}

int32_t ProcessThread::Stop() {
  std::unique_ptr<ThreadWrapper> thread;
  {
    CriticalSectionScoped hold(lock_.get());
    thread = std::move(thread_);
    if (thread) ThreadChangedLocked();
  }
  if (thread) {
    if (thread->IsCurrentThread() || InPass()) {
      // From a module's Process: no join under the pass's list lock. The
      // thread ends once it leaves its pass (or, asleep or waiting for the
      // lock, makes no new pass); its wrapper is joined by the next thread,
      // a later Start or Stop, or the destructor.
      if (thread->IsCurrentThread()) thread->Stop();  // only ends the loop
      CriticalSectionScoped hold(lock_.get());
      stopped_threads_.push_back(std::move(thread));
      return 0;
    }
    // Join outside the lock: the thread takes it for every pass.
    thread->Stop();
  }
  JoinStoppedThreads();
  return 0;
}

void ProcessThread::ThreadChangedLocked() {
  generation_.fetch_add(1);
  // Taken once after the change: a sleeper that read the old generation is
  // waiting by now, and gets the notification.
  std::lock_guard<std::mutex> wake(wake_lock_);
  wake_signal_.notify_all();
}

void ProcessThread::JoinStoppedThreads() {
  StoppedThreads joinable;
  {
    CriticalSectionScoped hold(lock_.get());
    joinable = TakeJoinableThreads(&stopped_threads_);
  }
  joinable.clear();  // joins, without the lock
}

bool ProcessThread::IsCurrentThreadRunning() {
  CriticalSectionScoped hold(lock_.get());
  return thread_ && thread_->IsCurrentThread();
}

bool ProcessThread::InPass() const {
  for (const PassMark* mark = t_passes; mark != nullptr; mark = mark->outer) {
    if (mark->owner == this) return true;
  }
  return false;
}

int32_t ProcessThread::RegisterModule(Module* module) {
  if (module == nullptr) return -1;
  {
    CriticalSectionScoped hold(lock_.get());
    if (std::find(modules_.begin(), modules_.end(), module) != modules_.end()) return -1;
    modules_.push_back(module);
  }
  WakeUp(module);  // the new module may be due before the current wait ends
  return 0;
}

void ProcessThread::WakeUp(Module*) {
  std::lock_guard<std::mutex> wake(wake_lock_);
  wake_ = true;
  wake_signal_.notify_all();
}

int32_t ProcessThread::DeRegisterModule(const Module* module) {
  CriticalSectionScoped hold(lock_.get());
  for (auto it = modules_.begin(); it != modules_.end(); ++it) {
    if (*it == module) {
      modules_.erase(it);
      return 0;
    }
  }
  return -1;
}

bool ProcessThread::Run(void* obj) { return static_cast<ProcessThread*>(obj)->Process(); }

bool ProcessThread::Process() {
  // The running thread joins the threads stopped before it, holding no lock
  // (they may be waiting for it to end their last pass). Taken while it is
  // the running one, they are all older than it: no two threads join each
  // other.
  StoppedThreads joinable;
  {
    CriticalSectionScoped hold(lock_.get());
    if (!thread_ || !thread_->IsCurrentThread()) return false;  // stopped: no new pass
    joinable = TakeJoinableThreads(&stopped_threads_);
  }
  joinable.clear();
  int32_t wait_ms = Module::kNotDue;
  uint64_t generation = 0;
  {
    CriticalSectionScoped hold(lock_.get());
    // Stopped, or stopped and started anew, while it joined.
    if (!thread_ || !thread_->IsCurrentThread()) return false;
    generation = generation_.load();
    wait_ms = ProcessOnce();
  }
  Sleep(wait_ms, generation);
  return true;
}

void ProcessThread::Sleep(int32_t wait_ms, uint64_t generation) {
  if (wait_ms <= 0) return;
  std::unique_lock<std::mutex> wake(wake_lock_);
  // A thread stopped (from its own pass or another's) does not sleep, and
  // does not take a wake-up meant for its successor.
  const auto woken = [&] { return wake_ || generation_.load() != generation; };
  if (wait_ms == Module::kNotDue) {
    wake_signal_.wait(wake, woken);
  } else {
    wake_signal_.wait_for(wake, std::chrono::milliseconds(wait_ms), woken);
  }
  if (generation_.load() == generation) wake_ = false;
}

int32_t ProcessThread::ProcessOnce() {
  CriticalSectionScoped hold(lock_.get());
  const PassMark mark{this, t_passes};
  t_passes = &mark;
  int32_t wait_ms = Module::kNotDue;
  // Copy: a module may deregister itself (or another) from Process.
  const std::list<Module*> modules = modules_;
  for (Module* module : modules) {
    if (std::find(modules_.begin(), modules_.end(), module) == modules_.end()) continue;
    int32_t until = module->TimeUntilNextProcess();
    if (until <= 0) {
      module->Process();
      // A module that deregistered itself there (and may be gone) is not
      // asked again.
      if (std::find(modules_.begin(), modules_.end(), module) == modules_.end()) continue;
      until = module->TimeUntilNextProcess();
    }
    wait_ms = std::min(wait_ms, std::max<int32_t>(until, 0));  // kNotDue leaves it
  }
  t_passes = mark.outer;
  return wait_ms;
}

}  // namespace webrtc
