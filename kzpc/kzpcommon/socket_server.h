// Socket server interface: creates sockets and waits for their events. The
// message queue (message_queue.h) waits in its server between messages.
#ifndef KZPC_KZPCOMMON_SOCKET_SERVER_H_
#define KZPC_KZPCOMMON_SOCKET_SERVER_H_

#include "kzpc/kzpcommon/socket.h"

class MessageQueue;

constexpr int WAIT_FOREVER = -1;

class SocketServer {
 public:
  virtual Socket* CreateSocket(int family, int type) = 0;
  virtual Socket* CreateAsyncSocket(int family, int type) = 0;
  virtual ~SocketServer() = default;
  virtual void SetMessageQueue(MessageQueue* queue) {}
  // Waits up to cms (WAIT_FOREVER: no limit), dispatching socket events when
  // process_io is true. Returns false only when the server cannot wait.
  virtual bool Wait(int cms, bool process_io) = 0;
  virtual void WakeUp() = 0;
  virtual Socket* WrapSocket(int s) = 0;
};

#endif  // KZPC_KZPCOMMON_SOCKET_SERVER_H_
