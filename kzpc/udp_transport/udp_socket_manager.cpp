#include "kzpc/udp_transport/udp_socket_manager.h"

#include <errno.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>

#include <vector>

#include "webrtc/system_wrappers/sleep.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace test {

UdpSocketManager* UdpSocketManager::Create(int32_t id, uint8_t& num_of_work_threads) {
  return StaticInstance(kAddRef, id, num_of_work_threads);
}

void UdpSocketManager::Return() {
  uint8_t n = 0;
  StaticInstance(kRelease, -1, n);
}

UdpSocketManager* UdpSocketManager::CreateInstance() { return new UdpSocketManagerPosix(); }

UdpSocketManager* UdpSocketManager::StaticInstance(CountOperation op, int32_t id,
                                                   uint8_t& num_of_work_threads) {
  static CriticalSectionWrapper* const crit = CriticalSectionWrapper::CreateCriticalSection();
  static UdpSocketManager* instance = nullptr;
  static int count = 0;
  UdpSocketManager* result = nullptr;
  UdpSocketManager* to_delete = nullptr;
  bool init = false;
  crit->Enter();
  if (op == kAddRef) {
    if (++count == 1) instance = CreateInstance();
    init = true;
  } else if (op == kAddRefNoCreate) {
    if (count > 0) ++count;
  } else if (count > 0 && --count == 0) {
    to_delete = instance;
    instance = nullptr;
  }
  result = instance;
  crit->Leave();
  delete to_delete;
  if (init && result != nullptr && result->Init(id, num_of_work_threads)) result->Start();
  return result;
}

// Worker.

UdpSocketManagerPosixImpl::UdpSocketManagerPosixImpl()
    : thread_(ThreadWrapper::CreateThread(Run, this, kRealtimePriority,
                                          "UdpSocketManagerPosixImplThread")),
      list_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      pass_cond_(ConditionVariableWrapper::CreateConditionVariable()) {
  FD_ZERO(&read_fds_);
  if (wake_fd_ < 0 || wake_fd_ >= FD_SETSIZE) {
    // Without a wake-up descriptor there is no way to end a blocking select:
    // the worker cannot run.
    WEBRTC_TRACE(kTraceError, kTraceTransport, -1, "UdpSocketManagerPosix: no wake-up descriptor");
    if (wake_fd_ >= 0) close(wake_fd_);
    wake_fd_ = -1;
  }
  WEBRTC_TRACE(kTraceMemory, kTraceTransport, -1, "UdpSocketManagerPosix created");
}

UdpSocketManagerPosixImpl::~UdpSocketManagerPosixImpl() {
  Stop();
  thread_.reset();
  std::vector<UdpSocketPosix*> removed;
  {
    CriticalSectionScoped cs(list_cs_.get());
    UpdateSocketMap(&removed);
    for (auto& entry : socket_map_) removed.push_back(entry.second);
    socket_map_.clear();
  }
  DeleteRemoved(removed);
  if (wake_fd_ >= 0) close(wake_fd_);
  WEBRTC_TRACE(kTraceMemory, kTraceTransport, -1, "UdpSocketManagerPosix deleted");
}

bool UdpSocketManagerPosixImpl::Start() {
  if (!thread_) return false;
  WEBRTC_TRACE(kTraceStateInfo, kTraceTransport, -1, "Start UdpSocketManagerPosix");
  if (fail_start_ || wake_fd_ < 0) return false;
  unsigned int tid = 0;
  running_ = true;  // before the thread runs: its loop ends once this is clear
  if (!thread_->Start(tid)) running_ = false;
  return running_;
}

bool UdpSocketManagerPosixImpl::Stop() {
  if (!thread_) return true;
  WEBRTC_TRACE(kTraceStateInfo, kTraceTransport, -1, "Stop UdpSocketManagerPosix");
  running_ = false;
  {
    // A wait for the next pass ends with the stop.
    CriticalSectionScoped cs(list_cs_.get());
    pass_cond_->WakeAll();
  }
  WakeUp();
  return thread_->Stop();
}

void UdpSocketManagerPosixImpl::WakeUp() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  // A full counter (never reached in practice) still leaves the descriptor
  // readable, which is all the wake-up needs.
  ssize_t n;
  do {
    n = write(wake_fd_, &one, sizeof(one));
  } while (n < 0 && errno == EINTR);
}

bool UdpSocketManagerPosixImpl::AddSocket(UdpSocketWrapper* s) {
  UdpSocketPosix* sp = static_cast<UdpSocketPosix*>(s);
  if (sp->GetFd() < 0 || sp->GetFd() >= FD_SETSIZE) return false;
  CriticalSectionScoped cs(list_cs_.get());
  sp->set_worker(this);
  add_list_.push_back(sp);
  WakeUp();
  return true;
}

bool UdpSocketManagerPosixImpl::RemoveSocket(UdpSocketWrapper* s) {
  UdpSocketPosix* sp = static_cast<UdpSocketPosix*>(s);
  CriticalSectionScoped cs(list_cs_.get());
  bool known = false;
  for (UdpSocketPosix* a : add_list_) known |= a == sp;
  for (const auto& e : socket_map_) known |= e.second == sp;
  if (!known) return false;
  remove_list_.push_back(sp);
  WakeUp();  // the closing thread waits for the worker to let the socket go
  return true;
}

bool UdpSocketManagerPosixImpl::Has(const UdpSocketWrapper* s) const {
  return static_cast<const UdpSocketPosix*>(s)->worker() == this;
}

void UdpSocketManagerPosixImpl::AwaitNextPass() {
  CriticalSectionScoped cs(list_cs_.get());
  const uint64_t seen = passes_;
  WakeUp();
  // Passes begin one after another, each after the deliveries of the last
  // have returned; a stop wakes the wait too.
  while (passes_ == seen && running_) pass_cond_->SleepCS(*list_cs_);
}

bool UdpSocketManagerPosixImpl::Run(void* obj) {
  return static_cast<UdpSocketManagerPosixImpl*>(obj)->Process();
}

bool UdpSocketManagerPosixImpl::Process() {
  FD_ZERO(&read_fds_);
  std::vector<UdpSocketPosix*> removed;
  {
    CriticalSectionScoped cs(list_cs_.get());
    ++passes_;
    pass_cond_->WakeAll();
    UpdateSocketMap(&removed);
  }
  DeleteRemoved(removed);
  if (!running_) return false;
  // Blocks until a datagram arrives or WakeUp is called: no time-out.
  int max_fd = wake_fd_;
  FD_SET(wake_fd_, &read_fds_);
  for (const auto& e : socket_map_) {
    FD_SET(e.first, &read_fds_);
    if (e.first > max_fd) max_fd = e.first;
  }
  const int ready = select(max_fd + 1, &read_fds_, nullptr, nullptr, nullptr);
  if (ready < 0) {
    if (errno != EINTR) SleepMs(10);  // never spin on a persistent error
    return running_;
  }
  if (FD_ISSET(wake_fd_, &read_fds_)) {
    uint64_t count = 0;
    while (read(wake_fd_, &count, sizeof(count)) < 0 && errno == EINTR) {
    }
  }
  // Only this thread changes the map, so it can be walked without the lock.
  for (const auto& e : socket_map_) {
    if (FD_ISSET(e.first, &read_fds_)) e.second->HasIncoming();
  }
  return true;
}

// Called with the list lock held. Sockets taken out for good go to
// `removed`: they are let go and deleted after the lock is released, since
// letting a socket go takes its own lock, which its closing thread holds
// while it asks for the removal (and so for this list lock).
void UdpSocketManagerPosixImpl::UpdateSocketMap(std::vector<UdpSocketPosix*>* removed) {
  for (UdpSocketPosix* gone : remove_list_) {
    bool found = false;
    for (auto it = add_list_.begin(); it != add_list_.end(); ++it) {
      if (*it == gone) {
        add_list_.erase(it);
        found = true;
        break;
      }
    }
    for (auto it = socket_map_.begin(); it != socket_map_.end(); ++it) {
      if (it->second == gone) {
        socket_map_.erase(it);
        found = true;
        break;
      }
    }
    if (found) removed->push_back(gone);
  }
  remove_list_.clear();
  for (UdpSocketPosix* s : add_list_) {
    if (s->GetFd() >= 0) socket_map_[s->GetFd()] = s;
  }
  add_list_.clear();
}

// Called without the list lock.
void UdpSocketManagerPosixImpl::DeleteRemoved(const std::vector<UdpSocketPosix*>& removed) {
  for (UdpSocketPosix* gone : removed) {
    gone->ReadyForDeletion();
    delete gone;
  }
}

// Manager.

UdpSocketManagerPosix::UdpSocketManagerPosix()
    : cs_(CriticalSectionWrapper::CreateCriticalSection()) {}

UdpSocketManagerPosix::~UdpSocketManagerPosix() {
  Stop();
  WEBRTC_TRACE(kTraceDebug, kTraceTransport, id_, "UdpSocketManagerPosix(%d)::UdpSocketManagerPosix()",
               worker_count_);
  for (auto*& w : workers_) {
    delete w;
    w = nullptr;
  }
}

bool UdpSocketManagerPosix::Init(int32_t id, uint8_t& num_of_work_threads) {
  CriticalSectionScoped cs(cs_.get());
  if (id_ != -1 || num_of_work_threads_ != 0) return false;
  id_ = id;
  num_of_work_threads_ = num_of_work_threads;
  worker_count_ = num_of_work_threads > kMaxWorkers ? uint8_t{kMaxWorkers} : num_of_work_threads;
  for (uint8_t i = 0; i < worker_count_; ++i) workers_[i] = new UdpSocketManagerPosixImpl();
  return true;
}

int32_t UdpSocketManagerPosix::ChangeUniqueId(int32_t id) {
  id_ = id;
  return 0;
}

bool UdpSocketManagerPosix::Start() {
  WEBRTC_TRACE(kTraceDebug, kTraceTransport, id_, "UdpSocketManagerPosix(%d)::Start()", worker_count_);
  CriticalSectionScoped cs(cs_.get());
  for (uint8_t i = 0; i < worker_count_; ++i) {
    if (!workers_[i]->Start()) {
      WEBRTC_TRACE(kTraceError, kTraceTransport, id_,
                   "UdpSocketManagerPosix(%d)::Start() error starting socket managers",
                   worker_count_);
      return false;
    }
  }
  return true;
}

bool UdpSocketManagerPosix::Stop() {
  WEBRTC_TRACE(kTraceDebug, kTraceTransport, id_, "UdpSocketManagerPosix(%d)::Stop()", worker_count_);
  CriticalSectionScoped cs(cs_.get());
  bool ok = true;
  for (uint8_t i = 0; i < worker_count_; ++i) {
    if (!workers_[i]->Stop()) {
      WEBRTC_TRACE(kTraceError, kTraceTransport, id_,
                   "UdpSocketManagerPosix(%d)::Stop() there are still active socket managers",
                   worker_count_);
      ok = false;
      break;
    }
  }
  return ok;
}

bool UdpSocketManagerPosix::AddSocket(UdpSocketWrapper* s) {
  WEBRTC_TRACE(kTraceDebug, kTraceTransport, id_, "UdpSocketManagerPosix(%d)::AddSocket()",
               worker_count_);
  CriticalSectionScoped cs(cs_.get());
  if (worker_count_ == 0) return false;
  const bool ok = workers_[next_worker_]->AddSocket(s);
  if (!ok) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_,
                 "UdpSocketManagerPosix(%d)::AddSocket() failed to add socket to manager",
                 worker_count_);
  }
  if (pairing_ == 0) {
    pairing_ = 1;
  } else {
    pairing_ = 0;
    next_worker_ = static_cast<uint8_t>((next_worker_ + 1) % worker_count_);
  }
  return ok;
}

bool UdpSocketManagerPosix::RemoveSocket(UdpSocketWrapper* s) {
  WEBRTC_TRACE(kTraceDebug, kTraceTransport, id_, "UdpSocketManagerPosix(%d)::RemoveSocket()",
               worker_count_);
  CriticalSectionScoped cs(cs_.get());
  for (uint8_t i = 0; i < worker_count_; ++i) {
    if (workers_[i]->RemoveSocket(s)) return true;
  }
  WEBRTC_TRACE(kTraceError, kTraceTransport, id_,
               "UdpSocketManagerPosix(%d)::RemoveSocket() failed to remove socket from manager",
               worker_count_);
  return false;
}

bool UdpSocketManagerPosix::IsServed(const UdpSocketWrapper* s) const {
  // No lock: the worker pointer is fixed once added and `running_` is atomic.
  for (uint8_t i = 0; i < worker_count_; ++i) {
    if (workers_[i]->Has(s)) return workers_[i]->Running();
  }
  return false;
}

void UdpSocketManagerPosix::AwaitDeliveries() {
  // Without the manager lock: a delivery may add or remove a socket. The
  // workers are fixed once initialised.
  for (uint8_t i = 0; i < worker_count_; ++i) workers_[i]->AwaitNextPass();
}

}  // namespace test
}  // namespace webrtc
