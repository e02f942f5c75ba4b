// The session's handle on one box.
//
// Opens and closes the box connection, builds every request the client sends
// to a box, and turns every message from the box into a call on the owning
// session, naming itself as the channel it arrived on. Everything runs on the
// session thread; no lock. Owned by the session; holds its connection from
// connect() to disConnect(), which closes it at once (what was sent still
// reaches the box, unless a new connection to the box starts first: the
// socket drains in the session's ClosingSockets) and
// hands it to the session to delete (a session callback may disconnect from inside the
// connection's own slots). A second connect closes the first connection.
#ifndef KZPC_SESSION_DS_P2P_DS_CLIENT_CHANNEL_H_
#define KZPC_SESSION_DS_P2P_DS_CLIENT_CHANNEL_H_

#include <google/protobuf/message.h>

#include <string>

#include "kzpc/kzpcommon/sigslot.h"
#include "protoc_out/kzpgpb/kzp_base.pb.h"

class P2PDsClientConnection;
class P2PDsClientSession;

class P2PDsClientChannel : public os_sigslot::has_slots<os_sigslot::single_threaded> {
 public:
  explicit P2PDsClientChannel(P2PDsClientSession* session);
  ~P2PDsClientChannel() override;

  int connect(const std::string& ip, const int port);
  int disConnect();
  int reConnect();

  // Requests: 0 sent, -1 not (no connection, or the connection refused it).
  int sendStartProjectionRequest(const std::string& version, int layout);
  int sendStartProjectionRequestInNoStreamMode(const std::string& version, const std::string& file_url,
                                               const std::string& file_suffix);
  int sendStartConferenceRequest(const std::string& peer_id, const std::string& phone_1, const std::string& phone_2);
  int sendStopConferenceRequest();
  int sendStopProjectionRequest();
  int sendPreProjectionCommand(int command_id);
  int sendNextProjectionCommand(int command_id);
  int changePeerRenderLayout(int layout);
  void sendHeartBeat(const std::string& self_ip);

  bool connected() const { return connection != nullptr; }
  // Its connection broke and is being probed for a replacement.
  bool reconnecting() const;
  const std::string& serverIp() const { return server_ip; }

  // Slots bound to the connection.
  void onConnect(bool up, int code);
  void onReceiveMessage(kzp::KzpHead* head, google::protobuf::Message* message);

 private:
  void onStartProjectionResponse(google::protobuf::Message* message);
  void onStopProjectionRequest(google::protobuf::Message* message);
  void onRecvHeartBeat(google::protobuf::Message* message);
  void onNoStreamProjectionCommandResponse(google::protobuf::Message* message);
  int sendProjectionCommand(int command_id, int command);
  int send(int msg_type, google::protobuf::Message* message);

  P2PDsClientConnection* connection = nullptr;
  P2PDsClientSession* owner_session;
  std::string server_ip;
  int server_port = 0;
};

#endif  // KZPC_SESSION_DS_P2P_DS_CLIENT_CHANNEL_H_
