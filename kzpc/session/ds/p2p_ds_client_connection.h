// The signalling connection from the computer to one box.
//
// Owns a TcpClient from connect() on (disConnect() closes it, the destructor
// deletes it), decodes every complete frame into a head and a body and emits
// them, reports the connection coming up and going down, and frames outgoing
// messages. Knows nothing of what the messages mean. Every call and every
// slot runs on the session thread.
#ifndef KZPC_SESSION_DS_P2P_DS_CLIENT_CONNECTION_H_
#define KZPC_SESSION_DS_P2P_DS_CLIENT_CONNECTION_H_

#include <google/protobuf/message.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "kzpc/kzpcommon/sigslot.h"
#include "kzpc/kzpcommon/socket_address.h"
#include "protoc_out/kzpgpb/kzp_base.pb.h"

class ClosingSockets;
class TcpClient;

class P2PDsClientConnection : public os_sigslot::has_slots<os_sigslot::single_threaded> {
 public:
  // `closing`, when given, takes the client's socket at disConnect, so that
  // what was sent reaches the box; it must outlive the connection.
  P2PDsClientConnection(const std::string& ip, int port, ClosingSockets* closing = nullptr);
  ~P2PDsClientConnection() override;

  // Starts a non-blocking connect on the calling thread's socket server: 0
  // started, -1 not. The outcome arrives as SignalConnectState.
  int connect();
  // Closes the client without emitting anything: no slot of this connection
  // runs again and nothing more is sent; what was sent still reaches the box
  // through `closing` (the socket drains there on its own), unless a new
  // connection to the box starts first: that drops it. The closed client is deleted with
  // the connection, so that a slot of this connection may call disConnect
  // while the client's own frames are still on the stack. 0.
  int disConnect();
  // The connection broke and the client is probing the box to replace it.
  bool reconnecting() const;

  // 0 sent (or queued behind the socket), -1 not.
  int sendKzpcMessage(int msg_type, google::protobuf::Message* body);
  int sendBuffer(int msg_type, char* data, size_t length);

  // Head and body live only while the signal is emitted.
  os_sigslot::signal2<kzp::KzpHead*, google::protobuf::Message*, os_sigslot::single_threaded> SignalRecvMessage;
  // (true, 0) when established, (false, error) when closed.
  os_sigslot::signal2<bool, int, os_sigslot::single_threaded> SignalConnectState;

  void on_client_read_packet(TcpClient* client, const char* data, size_t length);
  void on_client_connect(TcpClient* client);
  void on_client_close(TcpClient* client, int error);

 private:
  int sendFrame(int msg_type, const char* data, int length);

  TcpClient* tcp_client = nullptr;
  SocketAddress server_address;
  ClosingSockets* closing_sockets = nullptr;
  std::vector<std::unique_ptr<TcpClient>> closed_clients;
};

#endif  // KZPC_SESSION_DS_P2P_DS_CLIENT_CONNECTION_H_
