// POSIX UDP socket (see udp_socket_wrapper.h for the contract). The blocking
// close hands the socket to its worker and waits until the worker has closed
// the descriptor; when no worker thread runs, the closing thread closes it
// itself so that a close never hangs. On the worker's own thread (from a
// receive callback, of this socket or another of that worker) it is the
// close without waiting, CleanUp: the worker closes and deletes the socket
// once the running delivery has returned. Lock order: this socket's lock, the
// manager's lock, a worker's list lock (udp_socket_manager.h); the worker
// takes this socket's lock only with no list lock held. A blocking close
// waits for the worker, so its caller holds no lock a delivery may take
// (the transport closes its sockets outside its configuration lock).
#ifndef KZPC_UDP_TRANSPORT_UDP_SOCKET_POSIX_H_
#define KZPC_UDP_TRANSPORT_UDP_SOCKET_POSIX_H_

#include <memory>

#include "kzpc/udp_transport/udp_socket_wrapper.h"
#include "webrtc/system_wrappers/condition_variable_wrapper.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"

namespace webrtc {
namespace test {

class UdpSocketPosix : public UdpSocketWrapper {
 public:
  enum { kMaxDatagram = 2048 };

  UdpSocketPosix(int32_t id, UdpSocketManager* manager, bool ipv6);
  ~UdpSocketPosix() override;

  int32_t ChangeUniqueId(int32_t id) override;
  bool SetCallback(CallbackObj obj, IncomingSocketCallback cb) override;
  bool Bind(const SocketAddress& name) override;
  bool ValidHandle() override;
  bool SetSockopt(int32_t level, int32_t optname, const int8_t* optval, int32_t optlen) override;
  int32_t SetTOS(int32_t service_type, SocketAddress* address = nullptr) override;
  int32_t SendTo(const int8_t* buf, int32_t len, const SocketAddress& to) override;
  void CloseBlocking() override;
  // Closes without waiting: no delivery starts after it, and the socket
  // goes to its worker, which deletes it, closing the descriptor, on its
  // next pass (after a delivery from it that is running, which may be the
  // caller's own); with no worker thread running the descriptor is closed
  // here. Safe inside a delivery and under locks a delivery takes. The
  // callback object must outlive a delivery still running: see
  // UdpSocketManager::AwaitDeliveries. False when the manager did not take
  // it (the caller still owns it); otherwise the caller must not touch it.
  bool CleanUp();
  bool SetQos(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const SocketAddress&,
              int32_t) override {
    return false;
  }

  virtual int GetFd() { return fd_; }
  virtual int32_t GetError() { return error_; }

  // Worker side. HasIncoming reads one datagram and delivers it.
  void HasIncoming();
  bool WantsIncoming() const { return wants_incoming_; }
  void ReadyForDeletion();
  // The worker that reads this socket (set by the manager when added).
  void set_worker(const void* worker) { worker_ = worker; }
  const void* worker() const { return worker_; }

 private:
  int32_t id_;
  IncomingSocketCallback callback_ = nullptr;
  CallbackObj obj_ = nullptr;
  int32_t error_ = 0;
  int fd_ = -1;
  std::atomic<const void*> worker_{nullptr};
  UdpSocketManager* const manager_;
  std::unique_ptr<ConditionVariableWrapper> close_completed_cond_;
  std::unique_ptr<ConditionVariableWrapper> ready_cond_;
  bool close_active_ = false;
  bool close_completed_ = false;
  bool ready_for_deletion_ = false;
  std::unique_ptr<CriticalSectionWrapper> cs_;
};

}  // namespace test
}  // namespace webrtc

#endif  // KZPC_UDP_TRANSPORT_UDP_SOCKET_POSIX_H_
