/*
 * Translates between the session and one box connection. Outgoing calls fill a protobuf message on
 * the stack and pass it to send(), which hands it to the connection under its message type.
 * Incoming traffic arrives through two signals: onConnect() reports the link going up or down, and
 * onReceiveMessage() picks a handler by the type in the head, which calls the session. The
 * handlers mostly name the box by server_ip, which connect() fills once the attempt has started
 * and disConnect() clears, so code that still needs the address after a session callback works on
 * a copy.
 */
#include "kzpc/session/ds/p2p_ds_client_channel.h"

#include "common/logging/message_logger.h"
#include "kzpc/session/ds/p2p_ds_client_connection.h"
#include "kzpc/session/ds/p2p_ds_client_session.h"
#include "protoc_out/kzpgpb/kzp_c2ds.pb.h"

#define CHAN_LOG VKX_LOGGER(nullptr)

// The session is borrowed and must outlive the channel, since the destructor still hands it the
// connection.
P2PDsClientChannel::P2PDsClientChannel(P2PDsClientSession* session) : owner_session(session) {}

// Unhooks the slots, so no signal can reach a destroyed channel.
P2PDsClientChannel::~P2PDsClientChannel() { disConnect(); }

// 0 means only that the attempt has started. Whether the box is reachable comes later through
// onConnect(), and sends are refused until the connection is up.
int P2PDsClientChannel::connect(const std::string& ip, const int port) {
  // One connection per channel: the one before goes first, so that it neither
  // lingers nor reports into this channel any more.
  if (connection != nullptr) disConnect();
  CHAN_LOG.info("connect ds server,addr=%s,port=%d", ip.c_str(), port);
  connection = new P2PDsClientConnection(ip, port, owner_session->closingSockets());
  // Bound before connect(), so that nothing the connection signals from then on is missed.
  connection->SignalConnectState.connect(this, &P2PDsClientChannel::onConnect);
  connection->SignalRecvMessage.connect(this, &P2PDsClientChannel::onReceiveMessage);
  if (connection->connect() != 0) {
    CHAN_LOG.error("connect ds server faild");
    return -1;
  }
  server_ip = ip;
  server_port = port;
  return 0;
}

// May be called repeatedly or without a connection; it then only clears the address. It sends
// nothing to the box: a caller that wants the box told calls sendStopProjectionRequest() first.
int P2PDsClientChannel::disConnect() {
  CHAN_LOG.info("disConnect ds server");
  if (connection != nullptr) {
    // Slots come off before the close, so that closing on our own side cannot come back through
    // onConnect() as a stopped projection.
    connection->SignalConnectState.disconnect(this);
    connection->SignalRecvMessage.disconnect(this);
    connection->disConnect();
    // Not deleted here, because this call may be running inside a signal of that same connection,
    // which still has to return through it.
    owner_session->releaseConnection(connection);
    connection = nullptr;
  }
  server_ip.clear();
  server_port = 0;
  return 0;
}

// While this is true connected() is true as well, because the broken connection object is kept
// during the probing.
bool P2PDsClientChannel::reconnecting() const { return connection != nullptr && connection->reconnecting(); }

int P2PDsClientChannel::reConnect() {
  // Copies, because disConnect() clears both members before connect() needs them.
  std::string ip = server_ip;
  int port = server_port;
  disConnect();
  connect(ip, port);
  return 0;
}

// A lost link ends in the same session call as a stop request from the box, so the session handles
// both alike.
void P2PDsClientChannel::onConnect(bool up, int code) {
  if (up) {
    CHAN_LOG.info("ds server connect ok server %s", server_ip.c_str());
    owner_session->onDsConnect(this, server_ip);
  } else {
    CHAN_LOG.info("ds server disconnect , server %s code:%d", server_ip.c_str(), code);
    // The session may disconnect this channel during the call, which empties server_ip; the copy
    // keeps the address intact.
    std::string ip = server_ip;
    owner_session->onStopProjection(this, ip);
  }
}

void P2PDsClientChannel::onReceiveMessage(kzp::KzpHead* head, google::protobuf::Message* message) {
  // The handlers rely on this check and do not test for null themselves.
  if (head == nullptr || message == nullptr) {
    CHAN_LOG.error("receive message from ds box , parse error");
    return;
  }
  // The type also decides the static_cast in the handler, so each case must lead to the handler
  // whose message class belongs to that type. A mismatch would not be noticed at run time.
  switch (head->msg_type()) {
    case kzp::DS_START_PROJECTION_RESPONSE:
      onStartProjectionResponse(message);
      break;
    case kzp::DS_STOP_PROJECTION_REQUEST:
      onStopProjectionRequest(message);
      break;
    case kzp::DS_HEART_BEAT:
      onRecvHeartBeat(message);
      break;
    case kzp::DS_NO_STREAM_PROJECTION_COMMAND_RESPONSE:
      onNoStreamProjectionCommandResponse(message);
      break;
    // Valid messages can end here too, such as a request that only a client sends; they are logged
    // and dropped without a call on the session.
    default:
      CHAN_LOG.error("unknown from ps message received");
      break;
  }
}

void P2PDsClientChannel::onStartProjectionResponse(google::protobuf::Message* message) {
  auto* response = static_cast<kzp::StartProjectionResponse*>(message);
  // The answer belongs to the box this connection leads to, whatever address
  // the box wrote into it. A callback may disconnect this channel meanwhile.
  const std::string ip = server_ip;
  switch (response->code()) {
    case kzp::OK:
      owner_session->onAcceptProjection(this, ip, response->self_app_version());
      break;
    case kzp::PEER_REJECT_CALL:
      owner_session->onRejectProjection(this, ip, response->reject_reason());
      break;
    case kzp::PEER_BUSY:
      owner_session->onPeerBusy(this, ip);
      break;
    // The session gets no call for another code, so from its side the start request stays
    // unanswered.
    default:
      CHAN_LOG.warning("unknown response, ignore the start projection request");
      break;
  }
  // Uses the local copy, as server_ip may be empty after the callback.
  CHAN_LOG.info("receive start projection response, server %s", ip.c_str());
}

void P2PDsClientChannel::onStopProjectionRequest(google::protobuf::Message*) {
  CHAN_LOG.info("receive stop projection requset ,server %s", server_ip.c_str());
  std::string ip = server_ip;
  owner_session->onStopProjection(this, ip);
}

// Unlike the other handlers, this one passes on the address written in the message, not server_ip,
// and does not name the channel.
void P2PDsClientChannel::onRecvHeartBeat(google::protobuf::Message* message) {
  CHAN_LOG.info("receive ds heart beat, server %s", server_ip.c_str());
  owner_session->onRecvHeartBeat(static_cast<kzp::ProjectionHeartBeat*>(message)->self_ip());
}

void P2PDsClientChannel::onNoStreamProjectionCommandResponse(google::protobuf::Message* message) {
  CHAN_LOG.info("receive no stream projection command response, server server %s", server_ip.c_str());
  auto* response = static_cast<kzp::NoStreamProjectionCommandResponse*>(message);
  owner_session->onNoStreamProjectionCommandResponse(this, server_ip, response->command_id(),
                                                     response->projection_command());
}

// The message is only lent: callers pass the address of a local, so the connection must be done
// with it when sendKzpcMessage() returns.
int P2PDsClientChannel::send(int msg_type, google::protobuf::Message* message) {
  if (connection == nullptr) return -1;
  return connection->sendKzpcMessage(msg_type, message);
}

// The layout is cast unchecked, so the caller must pass a RenderLayout value.
int P2PDsClientChannel::sendStartProjectionRequest(const std::string& version, int layout) {
  CHAN_LOG.info("send start projection request to ds server %s", server_ip.c_str());
  kzp::StartProjectionRequest request;
  request.set_self_ip(owner_session->localIp());
  request.set_self_port(11111);
  request.set_self_app_version(version);
  request.set_peer_render_layout(static_cast<kzp::RenderLayout>(layout));
  return send(kzp::DS_START_PROJECTION_REQUEST, &request);
}

// An empty link is logged as empty, so the log still tells whether one was given.
int P2PDsClientChannel::sendStartProjectionRequestInNoStreamMode(const std::string& version,
                                                                 const std::string& file_url,
                                                                 const std::string& file_suffix) {
  // The viewer link carries the box's view token: it stays out of the log.
  CHAN_LOG.info("send start projection request int no stream mode to ds server %s, file_url = %s, file_suffix =%s",
                server_ip.c_str(), file_url.empty() ? "" : "<redacted>", file_suffix.c_str());
  kzp::StartProjectionRequestInNoStreamMode request;
  request.set_self_ip(owner_session->localIp());
  request.set_self_app_version(version);
  request.set_file_url(file_url);
  request.set_file_suffix(file_suffix);
  return send(kzp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM, &request);
}

// Only peer_id goes into the log line; the phone numbers do not.
int P2PDsClientChannel::sendStartConferenceRequest(const std::string& peer_id, const std::string& phone_1,
                                                   const std::string& phone_2) {
  CHAN_LOG.info("sendStartConferenceRequest peer_id=%s", peer_id.c_str());
  kzp::StartConferenceRequest request;
  request.set_peer_id(peer_id);
  request.set_phone_number_1(phone_1);
  request.set_phone_number_2(phone_2);
  return send(kzp::START_CONFERENCE_REQUEST, &request);
}

int P2PDsClientChannel::sendStopConferenceRequest() {
  CHAN_LOG.info("sendStopConferenceRequest");
  kzp::StopConferenceRequest request;
  return send(kzp::STOP_CONFERENCE_REQUEST, &request);
}

// Only sends the request; the connection stays open until disConnect().
int P2PDsClientChannel::sendStopProjectionRequest() {
  CHAN_LOG.info("send stop projection request to ds server %s", server_ip.c_str());
  kzp::StopProjectionRequest request;
  request.set_self_ip(owner_session->localIp());
  request.set_reason(kzp::NORMAL);
  return send(kzp::DS_STOP_PROJECTION_REQUEST, &request);
}

// Shared by the previous and next commands, which differ only in the enum value. The caller
// chooses command_id, and the response handler passes the id in the box's answer to the session.
int P2PDsClientChannel::sendProjectionCommand(int command_id, int command) {
  kzp::NoStreamProjectionCommandRequest request;
  request.set_self_ip(owner_session->localIp());
  request.set_command_id(command_id);
  request.set_projection_command(static_cast<kzp::NoStreamProjectionCommand>(command));
  return send(kzp::DS_NO_STREAM_PROJECTION_COMMAND_REQUEST, &request);
}

int P2PDsClientChannel::sendPreProjectionCommand(int command_id) {
  return sendProjectionCommand(command_id, kzp::NoStreamProjectionCommand_Pre);
}

int P2PDsClientChannel::sendNextProjectionCommand(int command_id) {
  return sendProjectionCommand(command_id, kzp::NoStreamProjectionCommand_Next);
}

int P2PDsClientChannel::changePeerRenderLayout(int layout) {
  kzp::ChangePeerRenderLayout request;
  request.set_peer_render_layout(static_cast<kzp::RenderLayout>(layout));
  return send(kzp::DS_CHANGE_PEER_RENDER_LAYOUT, &request);
}

// The result of send() is dropped, so without a connection the beat is skipped and the caller is
// not told, although the log line above the send still appears.
void P2PDsClientChannel::sendHeartBeat(const std::string& self_ip) {
  CHAN_LOG.info("send ds heart beat, server %s", server_ip.c_str());
  kzp::ProjectionHeartBeat beat;
  beat.set_self_ip(self_ip);
  send(kzp::DS_HEART_BEAT, &beat);
}
