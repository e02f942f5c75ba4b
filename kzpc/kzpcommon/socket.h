// Abstract BSD-style socket of the session runtime with its four event
// signals. A socket belongs to one socket server (socket_server.h) and is used
// on the thread that runs that server's waits (the session thread); only
// Close and deletion may come from another thread, and they may come after
// the server is gone (physical_socket_server.h). Destroying a socket
// disconnects every slot connected to its signals.
#ifndef KZPC_KZPCOMMON_SOCKET_H_
#define KZPC_KZPCOMMON_SOCKET_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "kzpc/kzpcommon/sigslot.h"
#include "kzpc/kzpcommon/socket_address.h"

// Errors that mean "try again later", not failure.
inline bool IsBlockingError(int e) { return e == EWOULDBLOCK || e == EAGAIN || e == EINPROGRESS || e == ENOBUFS; }

enum SocketState { SOCKET_CLOSED = 0, SOCKET_CONNECTING = 1, SOCKET_CONNECTED = 2 };

enum DispatcherEvent {
  EVENT_READ = 0x01,
  EVENT_WRITE = 0x02,
  EVENT_CONNECT = 0x04,
  EVENT_CLOSE = 0x08,
  EVENT_ACCEPT = 0x10,
};

class Socket {
 public:
  enum Option {
    OPT_DONTFRAGMENT = 0,
    OPT_RCVBUF = 1,
    OPT_SNDBUF = 2,
    OPT_NODELAY = 3,
    OPT_REUSEADDR = 5,
  };

  virtual ~Socket() = default;
  virtual SocketAddress GetLocalAddress() const = 0;
  virtual SocketAddress GetRemoteAddress() const = 0;
  virtual int Bind(const SocketAddress& addr) = 0;
  virtual int Connect(const SocketAddress& addr) = 0;
  virtual int Send(const void* pv, size_t cb) = 0;
  virtual int SendTo(const void* pv, size_t cb, const SocketAddress& addr) = 0;
  virtual int Recv(void* pv, size_t cb) = 0;
  virtual int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) = 0;
  virtual int Listen(int backlog) = 0;
  virtual Socket* Accept(SocketAddress* paddr) = 0;
  virtual int Close() = 0;
  virtual int GetError() const = 0;
  virtual void SetError(int error) = 0;
  virtual SocketState GetState() const = 0;
  virtual int EstimateMTU(uint16_t* mtu) = 0;
  virtual int GetOption(Option opt, int* value) = 0;
  virtual int SetOption(Option opt, int value) = 0;

  // The BSD descriptor, -1 when there is none.
  int GetDescriptor() const { return s_; }

  os_sigslot::signal1<Socket*> SignalReadable;
  os_sigslot::signal1<Socket*> SignalWritable;
  os_sigslot::signal1<Socket*> SignalConnected;
  os_sigslot::signal2<Socket*, int> SignalClosed;

 protected:
  int s_ = -1;
};

#endif  // KZPC_KZPCOMMON_SOCKET_H_
