// Client end of one signalling connection to a box (TCP 11222).
//
// Owns (or borrows) an asynchronous socket of the session thread's socket
// server, reassembles received frames with a PacketParser and emits each
// whole frame; sends frames without blocking, keeping the unsent tail of the
// last frame until the socket is writable again (later frames are refused
// meanwhile). When an established connection breaks with an error it probes
// the box (up to 9 connects of at most 2 s, 1 s apart) and, if the box
// answers, swaps in a new connection without telling the layers above; the
// unsent tail and any partial frame of the old connection are discarded. The
// probes are timed steps of the owning thread's message queue, so that thread
// keeps serving other work meanwhile; Close or destruction ends them at once.
// A head announcing more than the parser accepts is a protocol error of the
// box: one error line with the head's values, the connection closes and
// SignalClose comes with 255, without probes.
//
// Threading: every call, socket event and probe step runs on the session
// thread, under the client's recursive OsMutex, which is released before a
// signal is emitted: handlers call into other clients (the session writes to
// every box from one box's event), may call back into this one and may close
// it (the owner deletes a client only once none of its frames is on the
// stack). Lock order: this client's lock, then its queue's and its socket
// server's (the server runs the event slots without its own lock); no two
// clients' locks are ever held together.
#ifndef KZPC_KZPCOMMON_TCP_CLIENT_H_
#define KZPC_KZPCOMMON_TCP_CLIENT_H_

#include <memory>
#include <string>
#include <vector>

#include "kzpc/kzpcommon/closing_sockets.h"
#include "kzpc/kzpcommon/message_queue.h"
#include "kzpc/kzpcommon/os_mutex.h"
#include "kzpc/kzpcommon/packet_parser.h"
#include "kzpc/kzpcommon/sigslot.h"
#include "kzpc/kzpcommon/socket.h"
#include "kzpc/kzpcommon/socket_server.h"

class TcpClient : public PacketParserSink, public MessageHandler, public os_sigslot::has_slots<> {
 public:
  static constexpr int kRemainBufLen = 262092;
  static constexpr int kRecvChunk = 65523;
  static constexpr int kParseErrorCode = 255;

  // socket null: the client creates one on `ss`, or, with ss null too, on the
  // calling thread's socket server, and owns it. A given socket is borrowed
  // and must outlive the client; so must the socket server, on which the
  // probes of a broken connection create their sockets. `queue` runs the
  // probe steps (null: the calling thread's queue); it must be the queue that
  // waits in `ss` and outlive the client. Without a queue a broken connection
  // is not probed.
  explicit TcpClient(Socket* socket, SocketServer* ss = nullptr, MessageQueue* queue = nullptr);
  ~TcpClient() override;
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Resolves the host and starts a non-blocking connect; the outcome comes as
  // SignalConnect or SignalClose. -1 when the host does not resolve.
  int Connect(const SocketAddress& address);
  // len when the frame was taken (sent, or its tail pending); -1 not
  // connected, null data or a length below 0 or above the tail buffer; -2 an
  // earlier tail is still pending; -3 send error. A length of 0 pushes the
  // pending tail out and gives 0, or -2 while part of it is still pending.
  int SendData(const char* data, int len);
  int SendRemainData();
  // Closes without a signal. With `closing` set (below), an established
  // connection of the client's own socket is handed to it: what was taken to
  // send, the pending tail included, still reaches the box before the
  // socket closes, unless a connection to the same box starts first.
  // Otherwise, and for a borrowed socket, closes at once.
  int Close(int reason);
  // Where Close hands the client's socket (null: nowhere, the default). It
  // runs on the client's thread and must outlive the client. Every connect
  // of the client (Connect, tryConnect, the new connection after a probe)
  // first ends the drains of `closing` toward the same box (address and
  // port): nothing of an older connection reaches the box after it.
  void SetClosingSockets(ClosingSockets* closing) { closing_ = closing; }
  void setParseData(bool parse) { parse_data_ = parse; }
  int GetSocketFd();
  void InstallCallback();
  void UnInstallCallback();
  int tryConnect(const SocketAddress& address, const std::string& ip, int timeout);

  void OnReadEvent(Socket* socket);
  void OnWriteEvent(Socket* socket);
  void OnConnectEvent(Socket* socket);
  void OnCloseEvent(Socket* socket, int error);

  void on_recv_packet(char* data, size_t len) override;
  void on_pars_error(int code) override;
  // Probe steps.
  void OnMessage(Message* msg) override;

  // Probe count, probe time-out and pause between probes (9, 2 s, 1,000 ms).
  void SetReconnectForTesting(int probes, int probe_timeout_s, int pause_ms);
  bool connected() const { return connected_; }
  // Probing the box after a broken connection (connected() stays true).
  bool reconnecting() const { return probing_; }
  int remain_len() const { return remain_len_; }
  Socket* socket() const { return socket_; }

  // One whole frame (head included); the bytes live only during emission.
  os_sigslot::signal3<TcpClient*, const char*, size_t> SignalReadPacket;
  os_sigslot::signal1<TcpClient*> SignalUnused;
  os_sigslot::signal1<TcpClient*> SignalConnect;
  // The connection is gone: the socket error, or 255 after a framing error.
  os_sigslot::signal2<TcpClient*, int> SignalClose;

 private:
  enum ProbeMessage : uint32_t { kProbeTimeoutMsg = 1, kNextProbeMsg = 2 };

  // Connects socket_ to server_addr_, once what still drains toward it has
  // been closed.
  int ConnectSocket();
  bool Reconnect();
  void ReleaseRetiredSockets();
  // Drops every event of `socket` that reaches this client.
  void DisconnectFrom(Socket* socket);
  // Drops the socket from our events, closes it and keeps an owned one for
  // later deletion (it may still be emitting).
  void RetireSocket(Socket* socket, bool owned);
  void StartProbing(int error);
  void StartProbe();
  void OnProbeConnected(Socket* probe);
  void OnProbeClosed(Socket* probe, int error);
  void ProbeDone(int result);
  void StopProbing();
  // Gives the connection up (logged). The slot that got here reports it
  // with ReportClose once it has released the lock.
  void GiveUp(int error);
  void CloseDue(int error);
  void ReportClose();

  SocketServer* ss_ = nullptr;
  Socket* socket_ = nullptr;
  bool owns_socket_ = false;
  SocketAddress server_addr_;
  PacketParser* parser_ = nullptr;
  std::unique_ptr<char[]> remain_buf_;
  int remain_len_ = 0;
  bool parse_data_ = true;
  OsMutex mutex_;
  bool connected_ = false;
  // Sockets replaced by a reconnect: deleted once their own event emission
  // has certainly ended.
  std::vector<std::unique_ptr<Socket>> retired_;
  int probes_ = 9;
  int probe_timeout_s_ = 2;
  int probe_pause_ms_ = 1000;
  MessageQueue* queue_ = nullptr;
  bool probing_ = false;
  int probes_run_ = 0;
  int probe_error_ = 0;       // the error that broke the connection
  Socket* probe_ = nullptr;   // owned; the probe's connection under way
  bool close_pending_ = false;  // SignalClose is due, with close_error_
  int close_error_ = 0;
  ClosingSockets* closing_ = nullptr;
};

#endif  // KZPC_KZPCOMMON_TCP_CLIENT_H_
