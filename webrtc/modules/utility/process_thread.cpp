#include "webrtc/modules/utility/process_thread.h"

#include <algorithm>

namespace webrtc {

ProcessThread* ProcessThread::CreateProcessThread() { return new ProcessThread(); }

void ProcessThread::DestroyProcessThread(ProcessThread* thread) { delete thread; }

ProcessThread::ProcessThread()
    : lock_(CriticalSectionWrapper::CreateCriticalSection()), wake_up_(EventWrapper::Create()) {}

ProcessThread::~ProcessThread() { Stop(); }

int32_t ProcessThread::Start() {
  JoinStoppedThreads();
  CriticalSectionScoped hold(lock_.get());
  if (thread_) return -1;
  // Set before the thread runs: its passes go on only while it is this one.
  thread_.reset(ThreadWrapper::CreateThread(&ProcessThread::Run, this, kNormalPriority, "ProcessThread"));
  unsigned int id = 0;
  if (!thread_->Start(id)) {
    thread_.reset();
    return -1;
  }
  return 0;
}

int32_t ProcessThread::Stop() {
  std::unique_ptr<ThreadWrapper> thread;
  {
    CriticalSectionScoped hold(lock_.get());
    thread = std::move(thread_);
  }
  if (thread) {
    // The thread is no longer thread_ before the wake-up, so a pass that
    // consumed the wake-up before the thread wrapper saw the stop still ends
    // instead of sleeping again.
    wake_up_->Set();
    if (thread->IsCurrentThread()) {
      // From a module's Process: the loop ends once this pass returns; the
      // wrapper is joined by a later Start or Stop, or the destructor.
      thread->Stop();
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

int32_t ProcessThread::RegisterModule(Module* module) {
  if (module == nullptr) return -1;
  {
    CriticalSectionScoped hold(lock_.get());
    if (std::find(modules_.begin(), modules_.end(), module) != modules_.end()) return -1;
    modules_.push_back(module);
  }
  wake_up_->Set();  // the new module may be due before the current wait ends
  return 0;
}

void ProcessThread::WakeUp(Module*) { wake_up_->Set(); }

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
  const int32_t wait_ms = ProcessOnce();
  // Stopped, or stopped and started anew from a module's Process: this
  // thread ends, without taking a wake-up meant for its successor.
  if (!IsCurrentThreadRunning()) return false;
  if (wait_ms == Module::kNotDue) {
    wake_up_->Wait(WEBRTC_EVENT_INFINITE);
  } else if (wait_ms > 0) {
    wake_up_->Wait(static_cast<unsigned long>(wait_ms));
  }
  return true;
}

int32_t ProcessThread::ProcessOnce() {
  CriticalSectionScoped hold(lock_.get());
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
  return wait_ms;
}

}  // namespace webrtc
