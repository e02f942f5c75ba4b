/*
 * Carries framed messages over one TcpClient. connect() ties the client's signals to the slots
 * here; received data passes through MsgDecoder to SignalRecvMessage, while connect and close
 * events become SignalConnectState. Both send methods meet in sendFrame. A null tcp_client means
 * there is no client to use, so sends fail and disConnect() does nothing.
 */
#include "kzpc/session/ds/p2p_ds_client_connection.h"

#include "common/logging/message_logger.h"
#include "kzpc/kzpcommon/msg_codec.h"
#include "kzpc/kzpcommon/tcp_client.h"

#define CONN_LOG VKX_LOGGER(nullptr)

P2PDsClientConnection::P2PDsClientConnection(const std::string& ip, int port, ClosingSockets* closing)
    : server_address(ip, port), closing_sockets(closing) {}

// A live client moves into closed_clients here, and that vector's own destruction then deletes it.
P2PDsClientConnection::~P2PDsClientConnection() { disConnect(); }

int P2PDsClientConnection::connect() {
  tcp_client = new TcpClient(nullptr);
  tcp_client->SetClosingSockets(closing_sockets);
  // Wired before Connect, so no outcome can be signalled while nobody listens.
  tcp_client->SignalReadPacket.connect(this, &P2PDsClientConnection::on_client_read_packet);
  tcp_client->SignalConnect.connect(this, &P2PDsClientConnection::on_client_connect);
  tcp_client->SignalClose.connect(this, &P2PDsClientConnection::on_client_close);
  // A failed start leaves tcp_client set until disConnect().
  return tcp_client->Connect(server_address) == 0 ? 0 : -1;
}

int P2PDsClientConnection::disConnect() {
  if (tcp_client == nullptr) return 0;
  // Detached before Close, so a deliberate close is not reported as SignalConnectState(false,
  // ...).
  tcp_client->SignalReadPacket.disconnect(this);
  tcp_client->SignalConnect.disconnect(this);
  tcp_client->SignalClose.disconnect(this);
  tcp_client->Close(0);
  closed_clients.emplace_back(tcp_client);
  tcp_client = nullptr;
  return 0;
}

bool P2PDsClientConnection::reconnecting() const { return tcp_client != nullptr && tcp_client->reconnecting(); }

void P2PDsClientConnection::on_client_read_packet(TcpClient*, const char* data, size_t length) {
  MsgDecoder decoder(data, length);
  // A frame that fails to decode is logged and dropped; the connection stays open.
  if (decoder.result() != ME_OK) {
    CONN_LOG.error("on_client_read_packet,parse msg failed,error=%s", msg_error_to_str(decoder.result()).c_str());
    return;
  }
  SignalRecvMessage(decoder.mutable_head(), decoder.body());
}

void P2PDsClientConnection::on_client_connect(TcpClient* client) {
  if (client == nullptr) return;
  std::string remote, local;
  // Without a socket the logged addresses are empty, but the connection is still reported.
  if (client->socket() != nullptr) {
    remote = client->socket()->GetRemoteAddress().ToString();
    local = client->socket()->GetLocalAddress().ToString();
  }
  CONN_LOG.info("ds server connection established,remote=%s local=%s", remote.c_str(), local.c_str());
  SignalConnectState(true, 0);
}

void P2PDsClientConnection::on_client_close(TcpClient*, int error) {
  CONN_LOG.info("on_client_close");
  SignalConnectState(false, error);
}

int P2PDsClientConnection::sendKzpcMessage(int msg_type, google::protobuf::Message* body) {
  MsgEncoder encoder(msg_type, body);
  if (encoder.result() != ME_OK) return -1;
  return sendFrame(msg_type, encoder.frame(), encoder.frame_len());
}

int P2PDsClientConnection::sendBuffer(int msg_type, char* data, size_t length) {
  // The bytes skip MsgEncoder and go out as given; msg_type only labels the log.
  return sendFrame(msg_type, data, static_cast<int>(length));
}

int P2PDsClientConnection::sendFrame(int msg_type, const char* data, int length) {
  if (tcp_client == nullptr) {
    CONN_LOG.error("sendBuffer failed,socket is null,msgtype=%d msglen=%d", msg_type, length);
    return -1;
  }
  int sent = tcp_client->SendData(data, length);
  // A SendData result of 64 gives 0; results of 0 or -1 are logged and give -1.
  if (sent > 0) return 0;
  CONN_LOG.error("sendBuffer failed,msgtype=%d msglen=%d,error_code=%d", msg_type, length, sent);
  return -1;
}
