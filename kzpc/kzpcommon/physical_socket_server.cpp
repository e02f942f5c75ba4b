#include "kzpc/kzpcommon/physical_socket_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <thread>

#include "common/logging/message_logger.h"
#include "kzpc/kzpcommon/daily_log.h"
#include "kzpc/kzpcommon/os_mutex.h"
#include "kzpc/kzpcommon/time_utils.h"

// The map of a server and what guards it, shared by the server and every
// socket it hands out: a socket closed or deleted after its server finds it
// here, emptied and with no server.
struct SocketServerCore {
  struct Entry {
    Dispatcher* dispatcher;
    uint64_t serial;  // registrations in order; tells a reused descriptor apart
    // A pending error read while the peer's data was still queued: the close
    // it causes waits until that data is read (ReadyEvents).
    int deferred_error = 0;
  };

  // Registers d; false when its descriptor does not fit an fd_set or the
  // server is gone.
  bool Add(Dispatcher* d);
  void Remove(Dispatcher* d);

  OsMutex crit;
  // Null once the server is destroyed. Guarded by crit, as is all below.
  PhysicalSocketServer* server = nullptr;
  std::map<int, Entry> dispatchers;
  bool changed = false;
  uint64_t next_serial = 0;
  // Registrations older than this were in the sets the current pass selected on.
  uint64_t watched_serial = 0;
  // The dispatcher whose handler runs now, and the thread running it.
  Dispatcher* dispatching = nullptr;
  std::thread::id dispatch_thread;
  // Signalled (under crit) whenever a handler ends.
  std::condition_variable_any dispatch_done;
};

namespace {

bool TranslateOption(Socket::Option opt, int* slevel, int* sopt) {
  switch (opt) {
    case Socket::OPT_DONTFRAGMENT:
      KZP_LOG(WARNING) << "Socket::OPT_DONTFRAGMENT not supported.";
      return false;
    case Socket::OPT_RCVBUF:
      *slevel = SOL_SOCKET;
      *sopt = SO_RCVBUF;
      return true;
    case Socket::OPT_SNDBUF:
      *slevel = SOL_SOCKET;
      *sopt = SO_SNDBUF;
      return true;
    case Socket::OPT_NODELAY:
      *slevel = IPPROTO_TCP;
      *sopt = TCP_NODELAY;
      return true;
    case Socket::OPT_REUSEADDR:
      *slevel = SOL_SOCKET;
      *sopt = SO_REUSEADDR;
      return true;
  }
  return false;
}

bool SetNonBlocking(int s) {
  int flags = fcntl(s, F_GETFL, 0);
  return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The address getsockname or getpeername gives for `s`; empty, with a
// warning, when the call fails.
SocketAddress QueryAddress(int s, int (*query)(int, sockaddr*, socklen_t*), const char* failure) {
  sockaddr_storage addr_storage = {};
  socklen_t addrlen = sizeof(addr_storage);
  SocketAddress address;
  if (query(s, reinterpret_cast<sockaddr*>(&addr_storage), &addrlen) >= 0) {
    SocketAddressFromSockAddrStorage(addr_storage, &address);
  } else {
    KZP_LOG(WARNING) << failure << s;
  }
  return address;
}

// Whether bytes the peer sent wait to be read on `fd` (never blocks).
bool DataQueued(int fd) {
  char ch;
  return ::recv(fd, &ch, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// The events select reported for `fd` (0 when none); takes its bits out of
// the sets and reads the socket's pending error into *errcode.
//
// What the peer sent before a reset is read before the close: a readable
// socket with a pending error and data still queued gets a read event, and
// the error (which reading SO_ERROR has cleared in the kernel) is kept in
// *deferred_error; the close with that error follows in the first pass that
// finds no data left.
uint32_t ReadyEvents(Dispatcher* pdispatcher, int fd, fd_set* fdsRead, fd_set* fdsWrite, int* deferred_error,
                     int* errcode) {
  uint32_t ff = 0;
  *errcode = 0;
  bool readable = FD_ISSET(fd, fdsRead);
  bool writable = FD_ISSET(fd, fdsWrite);
  if (readable || writable) {
    socklen_t len = sizeof(*errcode);
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, errcode, &len);
  }
  if (readable) {
    FD_CLR(fd, fdsRead);
    if (pdispatcher->GetRequestedEvents() & EVENT_ACCEPT) {
      ff |= EVENT_ACCEPT;
    } else if (*errcode != 0 || *deferred_error != 0) {
      if (*errcode == 0) *errcode = *deferred_error;
      if (DataQueued(fd)) {
        *deferred_error = *errcode;
        *errcode = 0;
        ff |= EVENT_READ;
      } else {
        *deferred_error = 0;
        ff |= EVENT_CLOSE;
      }
    } else if (pdispatcher->IsSocketClosed()) {
      ff |= EVENT_CLOSE;
    } else {
      ff |= EVENT_READ;
    }
  }
  if (writable) {
    FD_CLR(fd, fdsWrite);
    if (pdispatcher->GetRequestedEvents() & EVENT_CONNECT) {
      ff |= *errcode ? EVENT_CLOSE : EVENT_CONNECT;
    } else {
      ff |= EVENT_WRITE;
    }
  }
  return ff;
}

}  // namespace

// ---- PhysicalSocket ----

PhysicalSocket::PhysicalSocket(PhysicalSocketServer* ss, int s) : core_(ss->core_) {
  s_ = s;
  state_ = s_ == -1 ? SOCKET_CLOSED : SOCKET_CONNECTED;
  if (s_ != -1) {
    enabled_events_ = EVENT_READ | EVENT_WRITE;
    int type = SOCK_STREAM;
    socklen_t len = sizeof(type);
    if (getsockopt(s_, SOL_SOCKET, SO_TYPE, &type, &len) == 0) udp_ = (type == SOCK_DGRAM);
  }
}

PhysicalSocket::~PhysicalSocket() {
  if (s_ != -1) {
    ::close(s_);
    s_ = -1;
  }
}

bool PhysicalSocket::Create(int family, int type) {
  Close();
  s_ = ::socket(family, type, 0);
  udp_ = (type == SOCK_DGRAM);
  UpdateLastError();
  if (udp_) SetEnabledEvents(EVENT_READ | EVENT_WRITE);
  return s_ != -1;
}

SocketAddress PhysicalSocket::GetLocalAddress() const {
  return QueryAddress(s_, ::getsockname, "GetLocalAddress: unable to get local addr, socket=");
}

SocketAddress PhysicalSocket::GetRemoteAddress() const {
  return QueryAddress(s_, ::getpeername, "GetRemoteAddress: unable to get remote addr, socket=");
}

int PhysicalSocket::Bind(const SocketAddress& bind_addr) {
  sockaddr_storage addr_storage;
  size_t len = bind_addr.ToSockAddrStorage(&addr_storage);
  int err = ::bind(s_, reinterpret_cast<sockaddr*>(&addr_storage), static_cast<socklen_t>(len));
  UpdateLastError();
  return err;
}

int PhysicalSocket::Connect(const SocketAddress& addr) {
  if (state_ != SOCKET_CLOSED) {
    SetError(EALREADY);
    return -1;
  }
  return DoConnect(addr);
}

int PhysicalSocket::DoConnect(const SocketAddress& connect_addr) {
  VKX_LOGGER(nullptr).info("socket start doConnect");
  if (s_ == -1 && !Create(connect_addr.family(), SOCK_STREAM)) return -1;
  sockaddr_storage addr_storage;
  size_t len = connect_addr.ToSockAddrStorage(&addr_storage);
  VKX_LOGGER(nullptr).info("socket start call system api connect");
  int err = ::connect(s_, reinterpret_cast<sockaddr*>(&addr_storage), static_cast<socklen_t>(len));
  // The error number first: the log line below may itself fail and set errno.
  UpdateLastError();
  VKX_LOGGER(nullptr).info("socket have send connect request");
  if (err == 0) {
    state_ = SOCKET_CONNECTED;
  } else if (IsBlockingError(GetError())) {
    state_ = SOCKET_CONNECTING;
    EnableEvents(EVENT_CONNECT);
  } else {
    return -1;
  }
  EnableEvents(EVENT_READ | EVENT_WRITE);
  VKX_LOGGER(nullptr).info("socket finish doConnect");
  return 0;
}

int PhysicalSocket::Send(const void* pv, size_t cb) {
  int sent = static_cast<int>(::send(s_, pv, static_cast<int>(cb), MSG_NOSIGNAL));
  UpdateLastError();
  if (sent < static_cast<int>(cb) && IsBlockingError(GetError())) EnableEvents(EVENT_WRITE);
  return sent;
}

int PhysicalSocket::SendTo(const void* pv, size_t cb, const SocketAddress& addr) {
  sockaddr_storage saddr;
  size_t len = addr.ToSockAddrStorage(&saddr);
  int sent = static_cast<int>(::sendto(s_, pv, static_cast<int>(cb), MSG_NOSIGNAL,
                                       reinterpret_cast<sockaddr*>(&saddr), static_cast<socklen_t>(len)));
  UpdateLastError();
  if (sent < 0 && IsBlockingError(GetError())) EnableEvents(EVENT_WRITE);
  return sent;
}

int PhysicalSocket::Recv(void* buffer, size_t length) {
  int received = static_cast<int>(::recv(s_, buffer, static_cast<int>(length), 0));
  if (received == 0 && length != 0) {
    // Orderly end of stream: report it as a close event from the next pass.
    KZP_LOG(WARNING) << "EOF from socket; deferring close event";
    EnableEvents(EVENT_READ);
    SetError(EAGAIN);
    return -1;
  }
  UpdateLastError();
  int error = GetError();
  bool success = (received >= 0) || IsBlockingError(error);
  if (udp_ || success) EnableEvents(EVENT_READ);
  if (!success) KZP_LOG(VERBOSE) << "Error = " << error;
  return received;
}

int PhysicalSocket::RecvFrom(void* buffer, size_t length, SocketAddress* out_addr) {
  sockaddr_storage addr_storage;
  socklen_t addr_len = sizeof(addr_storage);
  int received = static_cast<int>(
      ::recvfrom(s_, buffer, static_cast<int>(length), 0, reinterpret_cast<sockaddr*>(&addr_storage), &addr_len));
  UpdateLastError();
  if (received >= 0 && out_addr != nullptr) SocketAddressFromSockAddrStorage(addr_storage, out_addr);
  bool success = (received >= 0) || IsBlockingError(GetError());
  if (udp_ || success) EnableEvents(EVENT_READ);
  return received;
}

int PhysicalSocket::Listen(int backlog) {
  int err = ::listen(s_, backlog);
  UpdateLastError();
  if (err == 0) {
    state_ = SOCKET_CONNECTING;
    EnableEvents(EVENT_ACCEPT);
  }
  return err;
}

Socket* PhysicalSocket::Accept(SocketAddress* out_addr) {
  // The server wraps the new descriptor: with the server gone a connection
  // stays queued (the lock is not held over a blocking accept).
  auto server_gone = [this] {
    OsMutexLock lock(&core_->crit);
    return core_->server == nullptr;
  };
  if (server_gone()) {
    SetError(EBADF);
    return nullptr;
  }
  sockaddr_storage addr_storage;
  socklen_t addr_len = sizeof(addr_storage);
  int s = ::accept(s_, reinterpret_cast<sockaddr*>(&addr_storage), &addr_len);
  UpdateLastError();
  if (s == -1) return nullptr;
  EnableEvents(EVENT_ACCEPT);
  if (out_addr != nullptr) SocketAddressFromSockAddrStorage(addr_storage, out_addr);
  // The lock keeps a server destroyed meanwhile on another thread from going
  // before the wrap is done.
  OsMutexLock lock(&core_->crit);
  if (core_->server == nullptr) {
    ::close(s);
    SetError(EBADF);
    return nullptr;
  }
  return core_->server->WrapSocket(s);
}

int PhysicalSocket::Close() {
  if (s_ == -1) return 0;
  int err = ::close(s_);
  UpdateLastError();
  s_ = -1;
  state_ = SOCKET_CLOSED;
  SetEnabledEvents(0);
  return err;
}

int PhysicalSocket::GetOption(Option opt, int* value) {
  int slevel;
  int sopt;
  if (!TranslateOption(opt, &slevel, &sopt)) return -1;
  socklen_t optlen = sizeof(*value);
  return ::getsockopt(s_, slevel, sopt, value, &optlen);
}

int PhysicalSocket::SetOption(Option opt, int value) {
  int slevel;
  int sopt;
  if (!TranslateOption(opt, &slevel, &sopt)) return -1;
  return ::setsockopt(s_, slevel, sopt, &value, sizeof(value));
}

void PhysicalSocket::UpdateLastError() { SetError(errno); }

void PhysicalSocket::SetEnabledEvents(uint8_t events) {
  enabled_events_ = events;
  event_changed_ = true;
}

void PhysicalSocket::EnableEvents(uint8_t events) { SetEnabledEvents(enabled_events_ | events); }

void PhysicalSocket::DisableEvents(uint8_t events) { SetEnabledEvents(enabled_events_ & ~events); }

// ---- SocketDispatcher ----

SocketDispatcher::SocketDispatcher(PhysicalSocketServer* ss) : PhysicalSocket(ss) {}

SocketDispatcher::SocketDispatcher(int s, PhysicalSocketServer* ss) : PhysicalSocket(ss, s) {}

SocketDispatcher::~SocketDispatcher() {
  // Out of the map, once a handler of it on another thread has ended.
  core_->Remove(this);
  PhysicalSocket::Close();
}

bool SocketDispatcher::Initialize() {
  if (!core_->Add(this)) return false;
  SetNonBlocking(s_);
  return true;
}

bool SocketDispatcher::Create(int type) { return Create(AF_INET, type); }

bool SocketDispatcher::Create(int family, int type) {
  if (!PhysicalSocket::Create(family, type)) return false;
  if (!Initialize()) {
    PhysicalSocket::Close();
    return false;
  }
  return true;
}

int SocketDispatcher::Close() {
  core_->Remove(this);
  return PhysicalSocket::Close();
}

void SocketDispatcher::OnPreEvent(uint32_t ff) {
  if (ff & EVENT_CONNECT) state_ = SOCKET_CONNECTED;
  if (ff & EVENT_CLOSE) state_ = SOCKET_CLOSED;
}

void SocketDispatcher::OnEvent(uint32_t ff, int err) {
  // Each step sees the interest as the previous signal's handlers left it.
  if (ff & EVENT_CONNECT) {
    DisableEvents(EVENT_CONNECT);
    SignalConnected.emit(this);
  }
  if (ff & EVENT_ACCEPT) {
    DisableEvents(EVENT_ACCEPT);
    SignalReadable.emit(this);
  }
  if (ff & EVENT_READ) {
    DisableEvents(EVENT_READ);
    SignalReadable.emit(this);
  }
  if (ff & EVENT_WRITE) {
    DisableEvents(EVENT_WRITE);
    SignalWritable.emit(this);
  }
  if (ff & EVENT_CLOSE) {
    SetEnabledEvents(0);
    SignalClosed.emit(this, err);
  }
}

bool SocketDispatcher::IsSocketClosed() {
  char ch;
  ssize_t res = ::recv(s_, &ch, 1, MSG_PEEK);
  return res == 0;
}

bool SocketDispatcher::IsEventChanged() {
  bool changed = event_changed_;
  event_changed_ = false;
  return changed;
}

// ---- SocketServerCore ----

bool SocketServerCore::Add(Dispatcher* pdispatcher) {
  int fd = pdispatcher->GetSocket();
  if (fd < 0 || fd >= FD_SETSIZE) {
    VKX_LOGGER(nullptr).error("socket fd=%d does not fit the select set (limit %d), not registered", fd, FD_SETSIZE);
    return false;
  }
  OsMutexLock lock(&crit);
  if (server == nullptr) return false;  // nothing would ever serve it
  if (dispatchers.count(fd) != 0) return true;
  if (static_cast<int>(dispatchers.size()) >= PhysicalSocketServer::kMaxDispatchers) {
    KZP_LOG(ERROR) << "client count reach max,add failed. count=" << PhysicalSocketServer::kMaxDispatchers;
    return true;
  }
  dispatchers[fd] = Entry{pdispatcher, next_serial++, 0};
  changed = true;
  return true;
}

void SocketServerCore::Remove(Dispatcher* pdispatcher) {
  OsMutexLock lock(&crit);
  // A handler of it running on another thread ends first; once the entry is
  // gone, neither the walk nor a handler reaches the dispatcher again. Its
  // own handler (this thread) may remove it at once.
  while (dispatching == pdispatcher && dispatch_thread != std::this_thread::get_id()) dispatch_done.wait(crit);
  auto it = dispatchers.find(pdispatcher->GetSocket());
  if (it == dispatchers.end()) return;
  dispatchers.erase(it);
  changed = true;
}

// ---- PhysicalSocketServer ----

PhysicalSocketServer::PhysicalSocketServer() : core_(std::make_shared<SocketServerCore>()) {
  core_->server = this;
}

PhysicalSocketServer::~PhysicalSocketServer() {
  // Sockets still hold the core: from now on they find no server and an
  // empty map.
  OsMutexLock lock(&core_->crit);
  core_->server = nullptr;
  core_->dispatchers.clear();
}

Socket* PhysicalSocketServer::CreateSocket(int family, int type) {
  PhysicalSocket* socket = new PhysicalSocket(this);
  if (socket->Create(family, type)) return socket;
  delete socket;
  return nullptr;
}

Socket* PhysicalSocketServer::CreateAsyncSocket(int family, int type) {
  SocketDispatcher* dispatcher = new SocketDispatcher(this);
  if (dispatcher->Create(family, type)) return dispatcher;
  delete dispatcher;
  return nullptr;
}

Socket* PhysicalSocketServer::WrapSocket(int s) {
  SocketDispatcher* dispatcher = new SocketDispatcher(s, this);
  if (dispatcher->Initialize()) return dispatcher;
  delete dispatcher;  // closes the descriptor
  return nullptr;
}

bool PhysicalSocketServer::Add(Dispatcher* pdispatcher) { return core_->Add(pdispatcher); }

void PhysicalSocketServer::Remove(Dispatcher* pdispatcher) { core_->Remove(pdispatcher); }

size_t PhysicalSocketServer::DispatcherCountForTesting() {
  OsMutexLock lock(&core_->crit);
  return core_->dispatchers.size();
}

bool PhysicalSocketServer::Wait(int cmsWait, bool process_io) {
  WaitSelect(cmsWait, process_io);
  return true;
}

int PhysicalSocketServer::BuildSets(int kept_max, fd_set* fdsRead, fd_set* fdsWrite) {
  SocketServerCore& core = *core_;
  // A kept bit speaks of the registration select watched: when that one is
  // gone (closed, perhaps on another thread, and its number perhaps taken
  // already) the bit goes too, or it would reach the new socket or keep
  // select reporting a descriptor that no walk serves.
  for (int fd = 0; fd <= kept_max; ++fd) {
    if (!FD_ISSET(fd, fdsRead) && !FD_ISSET(fd, fdsWrite)) continue;
    auto it = core.dispatchers.find(fd);
    if (it == core.dispatchers.end() || it->second.serial >= core.watched_serial) {
      FD_CLR(fd, fdsRead);
      FD_CLR(fd, fdsWrite);
    }
  }
  core.watched_serial = core.next_serial;
  int fdmax = -1;
  for (auto& entry : core.dispatchers) {
    Dispatcher* pdispatcher = entry.second.dispatcher;
    if (pdispatcher == nullptr) continue;
    int fd = entry.first;
    uint32_t ff = pdispatcher->GetRequestedEvents();
    if (fd > fdmax) fdmax = fd;
    if (ff & (EVENT_READ | EVENT_ACCEPT)) FD_SET(fd, fdsRead);
    if (ff & (EVENT_WRITE | EVENT_CONNECT)) FD_SET(fd, fdsWrite);
  }
  return fdmax;
}

bool PhysicalSocketServer::WaitSelect(int cmsWait, bool process_io) {
  SocketServerCore& core = *core_;
  // The stop time is taken on the monotonic clock: a wall clock stepped back
  // or ahead neither stretches nor cuts the wait.
  struct timeval* ptvWait = nullptr;
  struct timeval tvWait;
  uint64_t stop_ns = 0;
  if (cmsWait != WAIT_FOREVER) {
    if (cmsWait < 0) cmsWait = 0;
    tvWait.tv_sec = cmsWait / 1000;
    tvWait.tv_usec = (cmsWait % 1000) * 1000;
    ptvWait = &tvWait;
    stop_ns = TimeNanos() + static_cast<uint64_t>(cmsWait) * 1000000ull;
  }

  fd_set fdsRead;
  fd_set fdsWrite;
  FD_ZERO(&fdsRead);
  FD_ZERO(&fdsWrite);
  waiting_ = true;

  int fdmax = -1;
  while (waiting_) {
    if (process_io) {
      OsMutexLock lock(&core.crit);
      fdmax = BuildSets(fdmax, &fdsRead, &fdsWrite);
    }

    int n = ::select(fdmax + 1, &fdsRead, &fdsWrite, nullptr, ptvWait);
    if (n <= 0) return true;  // time over, or an error (EINTR included)

    // Serve the ready descriptors in ascending order. The map is read under
    // the lock, but every handler runs without it: handlers take their own
    // locks and call back into this server (Add, Remove), so holding the
    // server's lock into them would order it both before and after theirs.
    // The dispatcher being served is marked instead: a thread that closes or
    // deletes it meanwhile waits in Remove until its handler has ended.
    {
      OsMutexLock lock(&core.crit);
      core.changed = false;
    }
    int served_fd = -1;
    while (true) {
      Dispatcher* pdispatcher = nullptr;
      int fd = -1;
      uint64_t serial = 0;
      uint32_t ff = 0;
      int errcode = 0;
      Dispatcher* outer = nullptr;  // a handler further up this thread's stack
      {
        OsMutexLock lock(&core.crit);
        for (auto it = core.dispatchers.upper_bound(served_fd); it != core.dispatchers.end() && ff == 0; ++it) {
          // Registered after the sets were built: any bit at its number
          // belongs to the descriptor that had the number before.
          if (it->second.dispatcher == nullptr || it->second.serial >= core.watched_serial) continue;
          pdispatcher = it->second.dispatcher;
          fd = it->first;
          serial = it->second.serial;
          ff = ReadyEvents(pdispatcher, fd, &fdsRead, &fdsWrite, &it->second.deferred_error, &errcode);
        }
        if (ff == 0) break;
        outer = core.dispatching;
        core.dispatching = pdispatcher;
        core.dispatch_thread = std::this_thread::get_id();
      }
      served_fd = fd;
      pdispatcher->OnPreEvent(ff);
      pdispatcher->OnEvent(ff, errcode);
      OsMutexLock lock(&core.crit);
      core.dispatching = outer;
      core.dispatch_done.notify_all();
      if (core.changed) {
        // The handler may have closed or deleted the dispatcher: its
        // descriptor is read from the map, not from the dispatcher.
        auto now = core.dispatchers.find(fd);
        int now_fd = (now != core.dispatchers.end() && now->second.serial == serial) ? fd : -1;
        VKX_LOGGER(nullptr).info(
            "in WaitSelect, pdispatcher=%p, pdispatcher->fd=%d, pthread_self()=%lu, this=%p, we will break the "
            "loop because iterator has been changed. ",
            static_cast<void*>(pdispatcher), now_fd, static_cast<unsigned long>(pthread_self()),
            static_cast<void*>(this));
        break;
      }
    }

    if (ptvWait != nullptr) {
      // Once the stop time has passed the wait ends with the pass that
      // served what was ready, however many sockets stay ready: a peer that
      // never stops sending must not keep the caller (the message queue and
      // what is posted to it) waiting past its slice.
      const uint64_t now_ns = TimeNanos();
      if (now_ns >= stop_ns) return true;
      const uint64_t left_us = (stop_ns - now_ns) / 1000;
      ptvWait->tv_sec = static_cast<time_t>(left_us / 1000000);
      ptvWait->tv_usec = static_cast<suseconds_t>(left_us % 1000000);
    }
  }
  return true;
}
