/*
 * Carries frames over one TCP connection and hides a short break of it from the owner. Received
 * bytes go from OnReadEvent to the parser, which hands whole frames back through on_recv_packet,
 * and writable events push out the tail that SendData left. A socket error moves an established
 * client into probing, stepped by queue messages through StartProbe, ProbeDone and OnMessage until
 * Reconnect installs a new socket or GiveUp ends it. These steps run under mutex_, so CloseDue
 * only records a close and ReportClose emits it after the lock is released.
 */
#include "kzpc/kzpcommon/tcp_client.h"

#include <cerrno>
#include <cstring>

#include "common/logging/message_logger.h"
#include "kzpc/kzpcommon/socket_utils.h"
#include "kzpc/kzpcommon/thread.h"

#define TCP_LOG() VKX::MessageLogger(__FILE__, __LINE__, __PRETTY_FUNCTION__, nullptr)

// Falls back on the calling thread's socket server and queue where none is given. With no socket
// and no server to be had, socket_ stays null, and Connect and tryConnect then return -1.
TcpClient::TcpClient(Socket* socket, SocketServer* ss, MessageQueue* queue) : remain_buf_(new char[kRemainBufLen]) {
  ss_ = ss;
  queue_ = queue;
  Thread* current = ThreadManager::Instance()->CurrentThread();
  if (ss_ == nullptr && current != nullptr) ss_ = current->socketserver();
  if (queue_ == nullptr) queue_ = current;
  if (socket == nullptr) {
    if (ss_ != nullptr) socket_ = ss_->CreateAsyncSocket(AF_INET, SOCK_STREAM);
    owns_socket_ = true;
  } else {
    socket_ = socket;
    owns_socket_ = false;
  }
  InstallCallback();
  parse_data_ = true;
  parser_ = new PacketParser(this);
  connected_ = false;
  remain_len_ = 0;
}

TcpClient::~TcpClient() {
  TCP_LOG().info("tcp client release");
  // Goes first: queued probe steps refer to this client, and a probe under way still has its slots
  // here.
  StopProbing();
  if (parser_ != nullptr) {
    TCP_LOG().info("packet parser  release");
    delete parser_;
    parser_ = nullptr;
  }
  if (socket_ != nullptr && owns_socket_) {
    TCP_LOG().info("socket  release");
    delete socket_;
    socket_ = nullptr;
  }
  retired_.clear();
  connected_ = false;
  TCP_LOG().info("tcp client release finish");
}

void TcpClient::SetReconnectForTesting(int probes, int probe_timeout_s, int pause_ms) {
  probes_ = probes;
  probe_timeout_s_ = probe_timeout_s;
  probe_pause_ms_ = pause_ms;
}

int TcpClient::GetSocketFd() {
  OsMutexLock lock(&mutex_);
  return socket_ != nullptr ? socket_->GetDescriptor() : -1;
}

void TcpClient::InstallCallback() {
  OsMutexLock lock(&mutex_);
  if (socket_ == nullptr) return;
  socket_->SignalReadable.connect(this, &TcpClient::OnReadEvent);
  socket_->SignalWritable.connect(this, &TcpClient::OnWriteEvent);
  socket_->SignalConnected.connect(this, &TcpClient::OnConnectEvent);
  socket_->SignalClosed.connect(this, &TcpClient::OnCloseEvent);
}

void TcpClient::UnInstallCallback() {
  OsMutexLock lock(&mutex_);
  if (socket_ != nullptr) DisconnectFrom(socket_);
}

void TcpClient::DisconnectFrom(Socket* socket) {
  socket->SignalReadable.disconnect(this);
  socket->SignalWritable.disconnect(this);
  socket->SignalConnected.disconnect(this);
  socket->SignalClosed.disconnect(this);
}

int TcpClient::Connect(const SocketAddress& address) {
  OsMutexLock lock(&mutex_);
  server_addr_ = address;
  char ip[32] = {0};
  if (u_domain_to_ip(server_addr_.HostAsURIString().c_str(), ip) == nullptr) {
    TCP_LOG().warning("u_domain_to_ip failed");
    return -1;
  }
  TCP_LOG().info("connect %s", ip);
  // Probes and reconnects use this resolved address; the name is not looked up again for them.
  server_addr_.SetIP(std::string(ip));
  if (socket_ == nullptr) return -1;
  return ConnectSocket();
}

int TcpClient::ConnectSocket() {
  // Each frame goes out whole in one send, at once: held back for an ack
  // (Nagle), a stop request written just before the connection is closed is
  // lost when that close has to reset it (unread bytes of a busy box).
  socket_->SetOption(Socket::OPT_NODELAY, 1);
  // Nothing of an older connection to this box may reach it after what this
  // one sends.
  if (closing_ != nullptr) closing_->CloseToward(server_addr_);
  return socket_->Connect(server_addr_);
}

int TcpClient::SendData(const char* data, int len) {
  OsMutexLock lock(&mutex_);
  if (!connected_) {
    TCP_LOG().info("tcp client is not connected");
    return -1;
  }
  TCP_LOG().info("tcp SendData,socket state=%d", static_cast<int>(socket_->GetState()));
  // connected_ stays true while the box is being probed, so the socket's own state is asked too.
  if (socket_->GetState() == SOCKET_CLOSED) {
    TCP_LOG().info("socket is not connected");
    return -1;
  }
  if (data == nullptr || len < 0 || len > kRemainBufLen) {
    TCP_LOG().error("tcp SendData refused a frame of %d bytes", len);
    return -1;
  }
  // The old tail has to leave first, or the new frame would land in the middle of an earlier one.
  SendRemainData();
  if (remain_len_ > 0) return -2;
  // An empty frame only pushes the pending tail out.
  if (len == 0) return 0;
  int sent = socket_->Send(data, static_cast<size_t>(len));
  if (sent < 0) {
    if (!IsBlockingError(socket_->GetError())) return -3;
    // A send that would block counts as nothing sent: the whole frame becomes the tail, which fits
    // because len was checked against kRemainBufLen.
    sent = 0;
  }
  if (sent < len) {
    // With len 1000 and sent 400, the last 600 bytes are kept and the caller still gets 1000,
    // since the frame counts as taken.
    remain_len_ = len - sent;
    memcpy(remain_buf_.get(), data + sent, static_cast<size_t>(remain_len_));
    TCP_LOG().info("push to remain buffer,size=%d", remain_len_);
  }
  return len;
}

// Returns the bytes sent now, 0 when the socket would block, and -1 for no tail or a send error.
// An error leaves the tail in place, so SendData then answers -2.
int TcpClient::SendRemainData() {
  OsMutexLock lock(&mutex_);
  if (socket_ == nullptr || remain_len_ <= 0) return -1;
  TCP_LOG().info("send remain buffer,size=%d", remain_len_);
  int sent = socket_->Send(remain_buf_.get(), static_cast<size_t>(remain_len_));
  if (sent < 0) {
    if (!IsBlockingError(socket_->GetError())) return -1;
    sent = 0;
  }
  if (sent > remain_len_) sent = remain_len_;
  if (sent > 0) {
    // With 600 pending and 200 sent, the other 400 move to the front, so the tail starts at offset
    // 0 again. The two ranges can overlap, hence memmove.
    memmove(remain_buf_.get(), remain_buf_.get() + sent, static_cast<size_t>(remain_len_ - sent));
    remain_len_ -= sent;
  }
  return sent;
}

// The event slots call this only for an event of the current socket_: during an event of a retired
// socket it would delete the object that is still emitting.
void TcpClient::ReleaseRetiredSockets() { retired_.clear(); }

void TcpClient::OnWriteEvent(Socket* socket) {
  OsMutexLock lock(&mutex_);
  if (socket == socket_) ReleaseRetiredSockets();
  SendRemainData();
}

// The signals are emitted without the client's lock: their handlers call into
// other clients (the session writes to every box from one box's event), so
// holding this lock into them would order two clients' locks both ways.
void TcpClient::OnReadEvent(Socket* socket) {
  char buf[65536];
  int ret;
  int lasterr;
  {
    OsMutexLock lock(&mutex_);
    if (socket == socket_) ReleaseRetiredSockets();
    ret = socket->Recv(buf, kRecvChunk);
    // The socket keeps the error number of its receive; errno may have been
    // set since by a log line.
    lasterr = socket->GetError();
  }
  // Zero and negative results take the same way out; the error number then decides in OnCloseEvent
  // between probing and closing.
  if (ret <= 0) {
    TCP_LOG().info("recv error,so close socket,fd=%d ret=%d lasterr=%d", socket->GetDescriptor(), ret, lasterr);
    OnCloseEvent(socket, lasterr);
    return;
  }
  // Runs without the lock, because the parser calls back into on_recv_packet, which emits to
  // handlers. With parse_data_ off, each received chunk is emitted as it came, without regard to
  // frame borders.
  if (parse_data_) {
    parser_->PushData(buf, static_cast<size_t>(ret));
  } else {
    on_recv_packet(buf, static_cast<size_t>(ret));
  }
}

void TcpClient::on_recv_packet(char* data, size_t len) {
  if (data == nullptr) {
    TCP_LOG().info("buf is null");
    return;
  }
  SignalReadPacket.emit(this, data, len);
}

void TcpClient::on_pars_error(int code) {
  {
    OsMutexLock lock(&mutex_);
    uint32_t msg_type = 0;
    uint32_t body_len = 0;
    // The head is read for the log line before ResetRead discards it. GetSocketFd below locks
    // mutex_ again, which works because the mutex is recursive.
    parser_->PeekHead(&msg_type, &body_len);
    // A box that frames wrongly once would do it again on a new connection:
    // this ends the connection for good.
    TCP_LOG().error("TcpClient::on_pars_error,fd=%d msg_type=%u msg_size=%u", GetSocketFd(), msg_type, body_len);
    parser_->ResetRead();
    remain_len_ = 0;
    // The slots go before the close, so it cannot come back through OnCloseEvent and be reported a
    // second time.
    UnInstallCallback();
    if (socket_ != nullptr) socket_->Close();
    connected_ = false;
  }
  SignalClose.emit(this, kParseErrorCode);
}

void TcpClient::OnConnectEvent(Socket* socket) {
  {
    OsMutexLock lock(&mutex_);
    if (socket == socket_) ReleaseRetiredSockets();
    // A connection made by Reconnect arrives here with connected_ still true, so the owner gets no
    // second SignalConnect.
    if (connected_) {
      TCP_LOG().info("tcp client is already connected, ignore the connect event");
      return;
    }
    connected_ = true;
  }
  SignalConnect.emit(this);
}

// With the slots gone first, closing cannot call back into this client. A borrowed socket is
// closed but not deleted.
void TcpClient::RetireSocket(Socket* socket, bool owned) {
  DisconnectFrom(socket);
  socket->Close();
  if (owned) retired_.emplace_back(socket);
}

// The connection that answered the probe is not taken over: ProbeDone has retired it, and a new
// socket is opened here. That socket has none of the client's slots until InstallCallback connects
// them.
bool TcpClient::Reconnect() {
  socket_ = ss_ != nullptr ? ss_->CreateAsyncSocket(AF_INET, SOCK_STREAM) : nullptr;
  owns_socket_ = true;
  if (socket_ == nullptr) return false;
  ConnectSocket();
  InstallCallback();
  return true;
}

void TcpClient::OnCloseEvent(Socket* socket, int error) {
  {
    OsMutexLock lock(&mutex_);
    // Late events of a replaced socket are dropped, and so is a close that comes while probing
    // already runs.
    if (socket == nullptr || socket != socket_ || probing_) return;
    TCP_LOG().info("tcp closed,socket state=%d,fd=%d err=[%d]%s", static_cast<int>(socket->GetState()),
                   socket->GetDescriptor(), error, strerror(error));
    // A positive error number leads to probing; 0 or below ends the connection without it.
    if (error > 0) {
      StartProbing(error);
    } else {
      CloseDue(error);
    }
  }
  ReportClose();
}

void TcpClient::ReportClose() {
  int error;
  {
    OsMutexLock lock(&mutex_);
    if (!close_pending_) return;
    // Cleared before emitting, so one recorded close gives one signal even if a handler calls back
    // in.
    close_pending_ = false;
    error = close_error_;
  }
  SignalClose.emit(this, error);
}

void TcpClient::StartProbing(int error) {
  TCP_LOG().info("tcp client start to reconnect,error=%d", error);
  // A first connect that failed has not set connected_, so it is reported without probes.
  if (!connected_ || queue_ == nullptr || probes_ <= 0) {
    GiveUp(error);
    return;
  }
  // The old connection is gone: nothing of it carries over into the next one.
  RetireSocket(socket_, owns_socket_);
  // retired_ now owns the old socket if the client did, while socket_ still points at it; left
  // true, this flag would make the destructor delete it twice.
  owns_socket_ = false;
  parser_->ResetRead();
  remain_len_ = 0;
  probing_ = true;
  probes_run_ = 0;
  probe_error_ = error;
  StartProbe();
}

void TcpClient::StartProbe() {
  // Counted even when no socket can be made, so failures of that kind also end after probes_
  // tries.
  ++probes_run_;
  probe_ = ss_ != nullptr ? ss_->CreateAsyncSocket(AF_INET, SOCK_STREAM) : nullptr;
  if (probe_ == nullptr) {
    ProbeDone(-1);
    return;
  }
  probe_->SignalConnected.connect(this, &TcpClient::OnProbeConnected);
  probe_->SignalClosed.connect(this, &TcpClient::OnProbeClosed);
  if (probe_->Connect(server_addr_) != 0) {
    ProbeDone(-1);
    return;
  }
  queue_->PostDelayed(probe_timeout_s_ * 1000, this, kProbeTimeoutMsg);
}

void TcpClient::OnProbeConnected(Socket* probe) {
  {
    OsMutexLock lock(&mutex_);
    // An event of an earlier, retired probe does not match probe_ and is ignored.
    if (probing_ && probe == probe_) ProbeDone(0);
  }
  ReportClose();
}

void TcpClient::OnProbeClosed(Socket* probe, int error) {
  {
    OsMutexLock lock(&mutex_);
    if (probing_ && probe == probe_) ProbeDone(-1);
  }
  ReportClose();
}

void TcpClient::OnMessage(Message* msg) {
  {
    OsMutexLock lock(&mutex_);
    if (!probing_) return;
    if (msg->message_id == kProbeTimeoutMsg) {
      if (probe_ != nullptr) ProbeDone(-1);
    } else if (msg->message_id == kNextProbeMsg) {
      // With the defaults the ninth probe leaves probes_run_ at 9, so the message after its pause
      // gives up, about 9 x (2 + 1) = 27 seconds after the break when every probe times out.
      if (probes_run_ < probes_ && connected_) {
        StartProbe();
      } else {
        probing_ = false;
        GiveUp(probe_error_);
      }
    }
  }
  ReportClose();
}

void TcpClient::ProbeDone(int result) {
  // A time-out left in the queue would cut the next probe short.
  queue_->Clear(this, kProbeTimeoutMsg);
  if (probe_ != nullptr) {
    // Retired rather than deleted, because this may run inside the probe's own signal.
    RetireSocket(probe_, true);
    probe_ = nullptr;
  }
  TCP_LOG().info("tcp client reconnect ret = %d ", result);
  if (result == 0) {
    TCP_LOG().info("tcp client reconnect ok");
    // Cleared before the new socket exists, since OnCloseEvent ignores events while it is set.
    probing_ = false;
    if (!Reconnect()) GiveUp(probe_error_);
    return;
  }
  queue_->PostDelayed(probe_pause_ms_, this, kNextProbeMsg);
}

void TcpClient::StopProbing() {
  if (!probing_) return;
  probing_ = false;
  if (queue_ != nullptr) queue_->Clear(this);
  if (probe_ != nullptr) {
    RetireSocket(probe_, true);
    probe_ = nullptr;
  }
}

void TcpClient::GiveUp(int error) {
  TCP_LOG().info("tcp client reconnect failed");
  CloseDue(error);
}

// Expects mutex_ to be held. Clearing connected_ makes SendData refuse frames even before the
// owner has heard of the close.
void TcpClient::CloseDue(int error) {
  connected_ = false;
  close_pending_ = true;
  close_error_ = error;
}

int TcpClient::Close(int reason) {
  OsMutexLock lock(&mutex_);
  StopProbing();
  UnInstallCallback();
  TCP_LOG().info("tcp client close, reason: %d ", reason);
  if (socket_ == nullptr) return 0;
  // Taken before connected_ is cleared. A connect still under way does not count as established
  // and is closed directly below.
  const bool established = connected_ && socket_->GetState() == SOCKET_CONNECTED;
  connected_ = false;
  if (established && owns_socket_ && closing_ != nullptr) {
    // Closed at once, the socket would answer what the box still sends with
    // a reset, and the reset discards the frames not yet delivered (a stop
    // request behind a link that is down).
    Socket* socket = socket_;
    // The socket changes owner here, so the destructor will not delete it. The client is left
    // without one, and a later Connect returns -1.
    socket_ = nullptr;
    owns_socket_ = false;
    const size_t tail = remain_len_ > 0 ? static_cast<size_t>(remain_len_) : 0;
    remain_len_ = 0;
    closing_->Add(socket, remain_buf_.get(), tail);
    return 0;
  }
  return socket_->Close();
}

// Tries ip on the port of address first, blocking for up to timeout seconds with mutex_ held. If
// it answers, the client connects there; otherwise it resolves the host in address and connects to
// that. The choice stays in server_addr_ for later probes.
int TcpClient::tryConnect(const SocketAddress& address, const std::string& ip, int timeout) {
  OsMutexLock lock(&mutex_);
  server_addr_ = address;
  char resolved[32] = {0};
  char* text = nullptr;
  if (connect_timeout(ip, address.port(), timeout) == -1) {
    TCP_LOG().info("try connect failed");
    text = u_domain_to_ip(server_addr_.HostAsURIString().c_str(), resolved);
    TCP_LOG().info("try domain to ip");
  } else {
    TCP_LOG().info("try connect ok");
    text = u_domain_to_ip(ip.c_str(), resolved);
    TCP_LOG().info("try ip to ip");
  }
  if (text == nullptr || socket_ == nullptr) return -1;
  server_addr_.SetIP(std::string(text));
  return ConnectSocket();
}
