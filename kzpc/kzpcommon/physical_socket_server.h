// Non-blocking BSD sockets and the select loop that serves them.
//
// PhysicalSocketServer keeps a map descriptor -> Dispatcher (not owned) and,
// in Wait, selects on the registered descriptors and hands readiness to each
// dispatcher as events; a SocketDispatcher turns events into its Socket
// signals. WakeUp does nothing: a wait ends only when its time is over (the
// message queue waits in slices of at most 20 ms for that reason). Its stop
// time is on the monotonic clock, and once it has passed the wait returns
// after the pass that served what was ready, however many sockets stay
// ready. A readable socket with a pending error is read first while the
// peer's data is queued; its close (with that error) follows once none is
// left.
//
// Threading: Wait and every event handler run on the thread that waits (the
// session thread; one thread at a time waits with process_io). The map is
// guarded by a recursive OsMutex, which the server holds only while it reads
// or changes the map, never while a handler runs: handlers may create
// sockets of the same server, close any of them and delete any but the one
// whose signal they run in (sigslot.h), and a change of the map ends the
// current dispatch walk. Any thread may create, close or delete a socket of
// this server (its other calls belong to the waiting thread). A close,
// Remove or deletion on another thread while a handler of that socket runs
// waits for the handler to end; afterwards the server never touches the
// socket again, and what select said of its descriptor is dropped (a socket
// or descriptor that takes the number next inherits nothing). Such a caller
// must hold no lock a handler takes (a TcpClient's, say) and must not be a
// thread a handler waits for. Lock order: any lock a caller or a handler
// holds (a TcpClient's, a queue's) comes before the server's, which is
// always the last one taken. Descriptors that do not fit an fd_set are
// refused with a log line.
//
// Lifetime: sockets may outlive their server. The map and its lock are
// shared with every socket the server hands out (registered or not, open or
// closed), and the destructor detaches them all under that lock: a socket
// may be closed or deleted after the server is gone, or on another thread
// while it is being destroyed, and the server is not touched. A detached
// socket keeps its descriptor until it is closed and works on it alone;
// what needs the server fails: Accept gives null with error EBADF, and a
// SocketDispatcher's Create (so a Connect that must create its descriptor)
// fails as a refused registration does. No wait of the server may run while
// it is destroyed.
#ifndef KZPC_KZPCOMMON_PHYSICAL_SOCKET_SERVER_H_
#define KZPC_KZPCOMMON_PHYSICAL_SOCKET_SERVER_H_

#include <sys/select.h>

#include <memory>

#include "kzpc/kzpcommon/sigslot.h"
#include "kzpc/kzpcommon/socket_server.h"

class PhysicalSocketServer;
// The part of a server its sockets share (physical_socket_server.cpp).
struct SocketServerCore;

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual uint32_t GetRequestedEvents() = 0;
  virtual void OnPreEvent(uint32_t ff) = 0;
  virtual void OnEvent(uint32_t ff, int err) = 0;
  virtual int GetSocket() = 0;
  virtual bool IsSocketClosed() = 0;
  virtual bool IsEventChanged() = 0;
};

// A plain socket; blocking unless made otherwise. `ss` is not owned and
// need not outlive the socket.
class PhysicalSocket : public Socket, public os_sigslot::has_slots<> {
 public:
  explicit PhysicalSocket(PhysicalSocketServer* ss, int s = -1);
  ~PhysicalSocket() override;

  virtual bool Create(int family, int type);

  SocketAddress GetLocalAddress() const override;
  SocketAddress GetRemoteAddress() const override;
  int Bind(const SocketAddress& addr) override;
  int Connect(const SocketAddress& addr) override;
  int Send(const void* pv, size_t cb) override;
  int SendTo(const void* pv, size_t cb, const SocketAddress& addr) override;
  int Recv(void* pv, size_t cb) override;
  int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) override;
  int Listen(int backlog) override;
  Socket* Accept(SocketAddress* paddr) override;
  int Close() override;
  int GetError() const override { return error_; }
  void SetError(int error) override { error_ = error; }
  SocketState GetState() const override { return state_; }
  int EstimateMTU(uint16_t* mtu) override { return 0; }
  int GetOption(Option opt, int* value) override;
  int SetOption(Option opt, int value) override;

 protected:
  int DoConnect(const SocketAddress& addr);
  void UpdateLastError();
  void SetEnabledEvents(uint8_t events);
  void EnableEvents(uint8_t events);
  void DisableEvents(uint8_t events);

  std::shared_ptr<SocketServerCore> core_;  // the map of `ss`, which may be gone
  uint8_t enabled_events_ = 0;
  bool event_changed_ = false;
  bool udp_ = false;
  int error_ = 0;
  SocketState state_;
};

// A registered, non-blocking socket of the select loop.
class SocketDispatcher : public Dispatcher, public PhysicalSocket {
 public:
  explicit SocketDispatcher(PhysicalSocketServer* ss);
  SocketDispatcher(int s, PhysicalSocketServer* ss);
  ~SocketDispatcher() override;

  // Wraps an existing descriptor: registered, non-blocking, connected.
  bool Initialize();
  virtual bool Create(int type);
  bool Create(int family, int type) override;
  int Close() override;

  uint32_t GetRequestedEvents() override { return enabled_events_; }
  void OnPreEvent(uint32_t ff) override;
  void OnEvent(uint32_t ff, int err) override;
  int GetSocket() override { return s_; }
  bool IsSocketClosed() override;
  bool IsEventChanged() override;
};

class PhysicalSocketServer : public SocketServer {
 public:
  static constexpr int kMaxDispatchers = 8192;

  PhysicalSocketServer();
  // Detaches every socket of this server; none is deleted or closed.
  ~PhysicalSocketServer() override;

  Socket* CreateSocket(int family, int type) override;
  Socket* CreateAsyncSocket(int family, int type) override;
  Socket* WrapSocket(int s) override;
  bool Wait(int cms, bool process_io) override;
  void WakeUp() override {}

  // Registers d under its descriptor. Returns false (with a log line) when
  // the descriptor does not fit an fd_set; a full map or a descriptor
  // already present adds nothing and still returns true.
  bool Add(Dispatcher* d);
  // Erases the entry of d's descriptor, whichever dispatcher it holds. When
  // a handler of d runs on another thread, first waits for it to end.
  void Remove(Dispatcher* d);
  size_t DispatcherCountForTesting();

 private:
  friend class PhysicalSocket;

  bool WaitSelect(int cms, bool process_io);
  // Builds the sets of one pass (with process_io): keeps the bits of
  // descriptors up to kept_max that select reported and the walk has not
  // served, as long as they still belong to the registration they were
  // reported for, and adds what every dispatcher asks for. Returns the
  // highest registered descriptor. Under the map's lock.
  int BuildSets(int kept_max, fd_set* fds_read, fd_set* fds_write);

  const std::shared_ptr<SocketServerCore> core_;
  bool waiting_ = false;
};

#endif  // KZPC_KZPCOMMON_PHYSICAL_SOCKET_SERVER_H_
