// The process-wide, reference-counted UDP socket manager and its workers.
// Each worker owns a thread "UdpSocketManagerPosixImplThread" (realtime
// priority) that blocks in select until one of its sockets has a datagram or
// the worker is woken (a socket added or removed, or the stop), and reads
// every datagram; sockets are handed to workers in pairs (RTP and RTCP of one
// transport share a worker).
//
// Create() adds a reference (the first creates, initialises and starts the
// manager); Return() drops one (the last stops and deletes it). The manager
// lock covers Init/Start/Stop/AddSocket/RemoveSocket; each worker's list
// lock covers its add and remove lists and its socket map.
//
// Lock order: a socket's lock (held by its blocking close), then the
// manager's lock, then a worker's list lock. A worker takes no other lock
// while it holds its list lock: it lets a removed socket go
// (ReadyForDeletion, which takes the socket's lock) and deletes it only
// after releasing the list, and it delivers datagrams without it.
#ifndef KZPC_UDP_TRANSPORT_UDP_SOCKET_MANAGER_H_
#define KZPC_UDP_TRANSPORT_UDP_SOCKET_MANAGER_H_

#include <sys/select.h>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "kzpc/udp_transport/udp_socket_posix.h"
#include "webrtc/system_wrappers/thread_wrapper.h"

namespace webrtc {
namespace test {

class UdpSocketManager {
 public:
  enum CountOperation { kRelease = 0, kAddRef = 1, kAddRefNoCreate = 2 };

  static UdpSocketManager* Create(int32_t id, uint8_t& num_of_work_threads);
  static void Return();

  virtual bool Init(int32_t id, uint8_t& num_of_work_threads) = 0;
  virtual int32_t ChangeUniqueId(int32_t id) = 0;
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual uint8_t WorkThreads() const { return num_of_work_threads_; }
  virtual bool AddSocket(UdpSocketWrapper* s) = 0;
  virtual bool RemoveSocket(UdpSocketWrapper* s) = 0;
  // Whether a running worker thread serves `s` (false once stopped or
  // when its thread never started).
  virtual bool IsServed(const UdpSocketWrapper* s) const = 0;
  // Returns once every delivery that was running when it was called has
  // returned: each running worker has begun a new pass. For the owner of a
  // callback object whose sockets were given up without waiting (CleanUp),
  // before it goes. Never call it on a worker thread nor with a lock a
  // delivery may take.
  virtual void AwaitDeliveries() = 0;
  virtual ~UdpSocketManager() = default;

 protected:
  uint8_t num_of_work_threads_ = 0;

 private:
  static UdpSocketManager* StaticInstance(CountOperation op, int32_t id,
                                          uint8_t& num_of_work_threads);
  static UdpSocketManager* CreateInstance();
};

class UdpSocketManagerPosixImpl {
 public:
  UdpSocketManagerPosixImpl();
  virtual ~UdpSocketManagerPosixImpl();
  virtual bool Start();
  virtual bool Stop();
  virtual bool AddSocket(UdpSocketWrapper* s);
  virtual bool RemoveSocket(UdpSocketWrapper* s);
  bool Running() const { return running_; }
  bool Has(const UdpSocketWrapper* s) const;
  // Whether the caller runs on this worker's thread (inside a delivery).
  bool IsCurrentThread() const { return thread_ && thread_->IsCurrentThread(); }
  // Returns once this worker's thread has begun a pass after the call (so a
  // delivery running at the call has returned), at once when it does not run.
  void AwaitNextPass();
  void FailThreadStartForTesting() { fail_start_ = true; }

 private:
  static bool Run(void* obj);
  bool Process();
  void UpdateSocketMap(std::vector<UdpSocketPosix*>* removed);
  static void DeleteRemoved(const std::vector<UdpSocketPosix*>& removed);
  // Makes the worker's select return (an eventfd the worker also waits on).
  void WakeUp();

  std::unique_ptr<ThreadWrapper> thread_;
  std::unique_ptr<CriticalSectionWrapper> list_cs_;
  int wake_fd_ = -1;
  fd_set read_fds_;
  std::map<int, UdpSocketPosix*> socket_map_;
  std::list<UdpSocketPosix*> add_list_;
  std::list<UdpSocketPosix*> remove_list_;  // by object: a closed descriptor number may be reused
  uint64_t passes_ = 0;  // passes begun, under the list lock
  std::unique_ptr<ConditionVariableWrapper> pass_cond_;  // a pass began
  std::atomic<bool> running_{false};
  bool fail_start_ = false;
};

class UdpSocketManagerPosix : public UdpSocketManager {
 public:
  enum { kMaxWorkers = 8 };
  UdpSocketManagerPosix();
  ~UdpSocketManagerPosix() override;

  bool Init(int32_t id, uint8_t& num_of_work_threads) override;
  int32_t ChangeUniqueId(int32_t id) override;
  bool Start() override;
  bool Stop() override;
  bool AddSocket(UdpSocketWrapper* s) override;
  bool RemoveSocket(UdpSocketWrapper* s) override;
  bool IsServed(const UdpSocketWrapper* s) const override;
  void AwaitDeliveries() override;
  uint8_t WorkerCountForTesting() const { return worker_count_; }
  UdpSocketManagerPosixImpl* WorkerForTesting(int i) { return workers_[i]; }

 private:
  int32_t id_ = -1;
  std::unique_ptr<CriticalSectionWrapper> cs_;
  uint8_t worker_count_ = 0;
  uint8_t pairing_ = 0;
  uint8_t next_worker_ = 0;
  UdpSocketManagerPosixImpl* workers_[kMaxWorkers] = {};
};

}  // namespace test
}  // namespace webrtc

#endif  // KZPC_UDP_TRANSPORT_UDP_SOCKET_MANAGER_H_
