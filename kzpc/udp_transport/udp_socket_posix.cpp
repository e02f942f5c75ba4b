/*
 * Opens, binds, reads, sends on and closes one UDP descriptor. CreateSocket opens it and registers
 * the object with the manager; from then on a worker can call HasIncoming, which passes each
 * datagram to the stored callback, while sends run on the caller's thread. A blocking close is a
 * two-way handshake under cs_: CloseBlocking queues the removal and sleeps, ReadyForDeletion
 * closes the descriptor on the worker and then waits for the closer to finish. An fd_ of -1 means
 * there is no open descriptor, and both close paths test it first.
 */
#include "kzpc/udp_transport/udp_socket_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include "kzpc/udp_transport/udp_socket_manager.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace test {

socklen_t SocketAddress::length() const {
  // Every family but AF_INET6 gets the IPv4 size, including the zero family of a freshly
  // constructed address.
  return storage.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

uint16_t SocketAddress::port() const {
  if (storage.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
}

UdpSocketWrapper* UdpSocketWrapper::CreateSocket(int32_t id, UdpSocketManager* manager,
                                                 CallbackObj obj, IncomingSocketCallback cb,
                                                 bool ipv6, bool /*disable_gqos*/) {
  WEBRTC_TRACE(kTraceMemory, kTraceTransport, id, "UdpSocketWrapper::CreateSocket");
  UdpSocketPosix* s = new UdpSocketPosix(id, manager, ipv6);
  // An fd_set holds descriptors 0 to FD_SETSIZE - 1 only, so a valid descriptor with a higher
  // number is refused as well; the destructor then closes it.
  if (s->GetFd() < 0 || s->GetFd() >= FD_SETSIZE) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id,
                 "UdpSocketWrapper::CreateSocket failed to initialize socket");
    delete s;
    return nullptr;
  }
  // Registration comes last because a worker may read the socket as soon as the manager has it.
  if (!s->SetCallback(obj, cb)) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id,
                 "UdpSocketWrapper::CreateSocket failed to ser callback");
    delete s;
    return nullptr;
  }
  return s;
}

UdpSocketPosix::UdpSocketPosix(int32_t id, UdpSocketManager* manager, bool ipv6)
    : id_(id),
      manager_(manager),
      close_completed_cond_(ConditionVariableWrapper::CreateConditionVariable()),
      ready_cond_(ConditionVariableWrapper::CreateConditionVariable()),
      cs_(CriticalSectionWrapper::CreateCriticalSection()) {
  WEBRTC_TRACE(kTraceMemory, kTraceTransport, id, "UdpSocketPosix::UdpSocketPosix()");
  fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  // With O_NONBLOCK a read that finds nothing queued returns an error at once instead of stalling
  // the worker. A failure here is only traced, and the socket stays in use.
  const int flags = fcntl(fd_, F_GETFL);
  if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) < 0) {
    WEBRTC_TRACE(kTraceWarning, kTraceTransport, id, "Failed to make socket nonblocking");
  }
  // Keeps a program started through exec from inheriting the descriptor and holding the port open
  // after this process closes it.
  if (fcntl(fd_, F_SETFD, FD_CLOEXEC) < 0) {
    WEBRTC_TRACE(kTraceWarning, kTraceTransport, id, "Failed to set FD_CLOEXEC for socket");
  }
}

UdpSocketPosix::~UdpSocketPosix() {
  // The close handshake may already have closed the descriptor and set fd_ to -1. Closing the old
  // number again could hit an unrelated descriptor that has since reused it.
  if (fd_ >= 0) close(fd_);
}

int32_t UdpSocketPosix::ChangeUniqueId(int32_t id) {
  id_ = id;
  return 0;
}

bool UdpSocketPosix::SetCallback(CallbackObj obj, IncomingSocketCallback cb) {
  // Both fields are stored before AddSocket, so a worker that starts reading right after
  // registration finds them set.
  obj_ = obj;
  callback_ = cb;
  WEBRTC_TRACE(kTraceDebug, kTraceTransport, id_, "UdpSocketPosix(%p)::SetCallback",
               static_cast<void*>(this));
  if (manager_ != nullptr && manager_->AddSocket(this)) {
    WEBRTC_TRACE(kTraceDebug, kTraceTransport, id_,
                 "UdpSocketPosix(%p)::SetCallback socket added to manager",
                 static_cast<void*>(this));
    return true;
  }
  WEBRTC_TRACE(kTraceDebug, kTraceTransport, id_,
               "UdpSocketPosix(%p)::SetCallback error adding me to mgr", static_cast<void*>(this));
  return false;
}

bool UdpSocketPosix::Bind(const SocketAddress& name) {
  if (bind(fd_, name.sa(), name.length()) == 0) return true;
  error_ = errno;
  WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "UdpSocketPosix::Bind() error: %d", error_);
  return false;
}

bool UdpSocketPosix::ValidHandle() { return fd_ != -1; }

bool UdpSocketPosix::SetSockopt(int32_t level, int32_t optname, const int8_t* optval,
                                int32_t optlen) {
  if (setsockopt(fd_, level, optname, optval, static_cast<socklen_t>(optlen)) == 0) return true;
  error_ = errno;
  WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "UdpSocketPosix::SetSockopt(), error:%d",
               error_);
  return false;
}

int32_t UdpSocketPosix::SetTOS(int32_t service_type, SocketAddress*) {
  const int32_t tos = service_type;
  return SetSockopt(IPPROTO_IP, IP_TOS, reinterpret_cast<const int8_t*>(&tos), sizeof(tos)) ? 0
                                                                                           : -1;
}

int32_t UdpSocketPosix::SendTo(const int8_t* buf, int32_t len, const SocketAddress& to) {
  // On a non-blocking socket a full send buffer shows up here as a failure: the result is -1 and
  // error_ holds the errno value.
  const ssize_t sent = sendto(fd_, buf, static_cast<size_t>(len), 0, to.sa(), to.length());
  if (sent < 0) {
    error_ = errno;
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "UdpSocketPosix::SendTo() error: %d", error_);
    return -1;
  }
  return static_cast<int32_t>(sent);
}

void UdpSocketPosix::HasIncoming() {
  int8_t buf[kMaxDatagram];
  SocketAddress from;
  socklen_t from_len = sizeof(from.storage);
  // MSG_TRUNC reports the datagram's real size: a datagram longer than the
  // buffer was cut and is dropped rather than delivered as if complete.
  const ssize_t n = recvfrom(fd_, buf, sizeof(buf), MSG_TRUNC, from.sa(), &from_len);
  // Drops failed reads, empty datagrams and cut ones. With the 2048-byte buffer, a 3000-byte
  // datagram gives n = 3000 and is discarded, while one of exactly 2048 bytes is delivered.
  if (n <= 0 || n > static_cast<ssize_t>(sizeof(buf))) return;
  // Tested after the read, so a datagram read while reception is stopped is consumed and lost, not
  // kept for a later StartReceiving.
  if (wants_incoming_ && callback_ != nullptr) {
    callback_(obj_, buf, static_cast<int32_t>(n), &from);
  }
}

void UdpSocketPosix::CloseBlocking() {
  // On its own worker's thread (from a receive callback) the wait below would
  // wait for that very thread: the close without waiting instead, whose
  // worker lets the socket go once the delivery running there has returned.
  const auto* worker = static_cast<const UdpSocketManagerPosixImpl*>(worker_.load());
  if (worker != nullptr && worker->IsCurrentThread() && CleanUp()) return;
  CriticalSectionScoped cs(cs_.get());
  // Must be set before RemoveSocket: ReadyForDeletion returns at once when it finds this flag
  // false, and the handshake would not take place.
  close_active_ = true;
  wants_incoming_ = false;
  // The descriptor is already closed or never opened, so there is nothing to hand over. The flag
  // is reset so that no worker waits for a closer that has left.
  if (fd_ == -1) {
    close_active_ = false;
    return;
  }
  WEBRTC_TRACE(kTraceDebug, kTraceTransport, id_, "calling UdpSocketManager::RemoveSocket()...");
  const bool queued = manager_ != nullptr && manager_->RemoveSocket(this);
  while (!ready_for_deletion_) {
    // Asked again on each round, because the worker threads may stop after the socket was queued.
    if (!queued || !manager_->IsServed(this)) {
      // No worker thread will complete the handshake: close here. The
      // worker deletes the object when it next updates (or is destroyed).
      close(fd_);
      fd_ = -1;
      ready_for_deletion_ = true;
      break;
    }
    // Sleeping releases cs_, which lets the worker enter ReadyForDeletion. The 10 ms limit bounds
    // the time until the check above runs again.
    ready_cond_->SleepCS(*cs_, 10);
  }
  // Releases the worker from its wait in ReadyForDeletion. It still needs cs_ to return from
  // there, so it cannot go on to delete the object while this method holds the lock.
  close_completed_ = true;
  close_completed_cond_->WakeAll();
}

bool UdpSocketPosix::CleanUp() {
  wants_incoming_ = false;
  if (fd_ == -1) return false;
  WEBRTC_TRACE(kTraceDebug, kTraceTransport, id_, "calling UdpSocketManager::RemoveSocket()...");
  if (manager_ == nullptr) return false;
  // Asked first: once queued, a running worker may delete this at any time.
  const bool served = manager_->IsServed(this);
  if (!manager_->RemoveSocket(this)) return false;
  if (!served) {
    // No worker thread will delete it before the manager goes: close the
    // descriptor here, as a blocking close does.
    CriticalSectionScoped cs(cs_.get());
    close(fd_);
    fd_ = -1;
  }
  return true;
}

void UdpSocketPosix::ReadyForDeletion() {
  CriticalSectionScoped cs(cs_.get());
  // Without a blocking close nobody waits for the handshake; after CleanUp the descriptor is left
  // for the destructor to close.
  if (!close_active_) return;
  if (fd_ != -1) {
    close(fd_);
    fd_ = -1;
  }
  ready_for_deletion_ = true;
  ready_cond_->WakeAll();
  while (!close_completed_) close_completed_cond_->SleepCS(*cs_);
}

}  // namespace test
}  // namespace webrtc
