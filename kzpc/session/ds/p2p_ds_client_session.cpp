#include "kzpc/session/ds/p2p_ds_client_session.h"

#include <cstring>

#include "common/logging/message_logger.h"
#include "kzpc/kzpc_utils/verf_code.h"
#include "kzpc/kzpcommon/socket_utils.h"
#include "kzpc/kzpcommon/thread.h"
#include "kzpc/kzpcommon/time_utils.h"
#include "kzpc/session/ds/p2p_ds_client_channel.h"
#include "kzpc/session/ds/p2p_ds_client_connection.h"

#define SLOG VKX_LOGGER("kzpc_session")

const char P2PDsClientSession::kVersion[] = "kzpcds_version=1.0.1.20150827";

namespace {
constexpr int kMaxLinks = 2;
constexpr int kMediaPort = 11111;
constexpr int kMissedTicksToStop = 45;
constexpr uint64_t kMaxTickGapMs = 10000;
}  // namespace

// A user-interface operation carried to the session thread.
class P2PDsClientSession::HandOff : public MessageData {
 public:
  explicit HandOff(std::function<int()> op) : operation(std::move(op)) {}
  std::function<int()> operation;
};

P2PDsClientSession::P2PDsClientSession(IP2PDsClientSessionCb* callback, P2PDsClientSessionOptions options)
    : session_callback(callback), options_(std::move(options)) {
  if (!options_.wall_clock_ms) options_.wall_clock_ms = [] { return get_cur_time_ms(); };
  if (!options_.local_ip) {
    options_.local_ip = [] {
      std::string ip;
      get_local_ip_by_prefix("", ip);
      return ip;
    };
  }
  if (!options_.capture_factory) options_.capture_factory = CreateDefaultDesktopCapture;
}

P2PDsClientSession::~P2PDsClientSession() {
  terminate();
  MessageQueueManager::Clear(this);
}

std::string P2PDsClientSession::localIp() { return options_.local_ip(); }

void P2PDsClientSession::releaseConnection(P2PDsClientConnection* connection) {
  if (session_thread != nullptr && session_thread->IsCurrent()) {
    // Posted once per batch; a refused post (the thread is stopping) leaves
    // the batch to terminate.
    if (released_connections.empty()) session_thread->Post(this, kReleaseConnectionsMsg);
    released_connections.emplace_back(connection);
    return;
  }
  delete connection;
}

uint64_t P2PDsClientSession::nowMs() { return options_.wall_clock_ms(); }

void P2PDsClientSession::pause(int ms) {
  if (ms > 0) Thread::SleepMs(ms);
}

int P2PDsClientSession::init() {
  SLOG.info("p2p ds client init, %s", kVersion);
  if (!options_.log_file.empty()) VKX::MessageLogger::setLog2file(options_.log_file.c_str(), 5242880, true);
  for (auto& channel : ds_client_channel) channel = new P2PDsClientChannel(this);
  if (!desktop_capture_proxy) desktop_capture_proxy = options_.capture_factory();
  session_thread = new Thread();
  closing_sockets.reset(new ClosingSockets(session_thread, options_.close_bound_ms));
  closing_sockets->SignalDrained.connect(this, &P2PDsClientSession::onSocketsDrained);
  quit_when_drained = false;
  session_thread->SetName("P2PDsClientSession", nullptr);
  session_thread->Start();
  session_thread->PostDelayed(options_.tick_ms, this, kHeartBeatTickMsg);
  is_vcc_mode = false;
  return 0;
}

int P2PDsClientSession::terminate() {
  SLOG.info("p2p ds client terminate");
  if (session_thread != nullptr && session_thread->IsCurrent()) {
    // From a callback: the thread cannot join itself, and the channels and
    // the thread have frames on this very stack.
    SLOG.error("terminate refused on the session thread");
    return -1;
  }
  if (session_thread != nullptr) {
    // The channels close on the session thread, where their sockets drain;
    // the thread then ends by itself once they are drained, or at their
    // bound (each socket closes at the latest then).
    if (handOff(kHandOffTerminate, [this] { return closeForTerminate(); }) == 0) session_thread->Join();
    session_thread->Stop();
  }
  sendOwedBoxStopRequests();
  postponed_messages.clear();
  deleteConnectAllP2PDsClientChannel();
  released_connections.clear();
  closing_sockets.reset();
  delete session_thread;
  session_thread = nullptr;
  return 0;
}

void P2PDsClientSession::sendOwedBoxStopRequests() {
  if (!box_stop.active) return;
  // The pause of a box's stop no longer runs: what it still owes the other
  // boxes goes out now, before their channels close. No callback.
  if (box_stop.due >= 0) ds_client_channel[box_stop.due]->sendStopProjectionRequest();
  for (int j = nextBoxStopRequest(); j >= 0; j = nextBoxStopRequest()) {
    ds_client_channel[j]->sendStopProjectionRequest();
  }
  box_stop = BoxStop();
}

int P2PDsClientSession::closeForTerminate() {
  sendOwedBoxStopRequests();
  postponed_messages.clear();
  disConnectAllP2PDsClientChannel();
  if (closing_sockets == nullptr || closing_sockets->size() == 0) {
    session_thread->Stop();  // on the thread itself: only quits
  } else {
    quit_when_drained = true;
  }
  return 0;
}

void P2PDsClientSession::onSocketsDrained() {
  if (quit_when_drained) session_thread->Stop();
}

int P2PDsClientSession::handOff(uint32_t id, const std::function<int()>& operation) {
  if (session_thread == nullptr) return -1;
  int result = -1;
  // Send runs the operation on the session thread and returns once it ran; a
  // stopping thread drops it (and its data) and the result stays -1.
  session_thread->Send(this, id, new HandOff([&result, &operation] {
                         result = operation();
                         return result;
                       }));
  return result;
}

int P2PDsClientSession::startProjection(const P2PDsClientSettings& new_settings) {
  return handOff(kHandOffStart, [&] { return startProjection_h(new_settings); });
}

int P2PDsClientSession::stopProjection() {
  SLOG.info("stopProjection");
  return handOff(kStopProjectionMsg, [this] { return stopProjection_i(); });
}

int P2PDsClientSession::cancelProjection() {
  return handOff(kHandOffCancel, [this] { return cancelProjection_i(); });
}

int P2PDsClientSession::sendProjectionCommand(ProjectionCommand command) {
  return handOff(kHandOffCommand, [this, command] { return sendProjectionCommand_i(command); });
}

int P2PDsClientSession::startConference(const P2PVccClientSettings& conference) {
  return handOff(kHandOffStartConference, [&] { return startConference_h(conference); });
}

int P2PDsClientSession::stopConference() {
  return handOff(kHandOffStopConference, [this] { return stopConference_i(); });
}

void P2PDsClientSession::OnMessage(Message* msg) {
  switch (msg->message_id) {
    case kStartProjectionMsg: {
      auto* data = static_cast<P2PDsClientSessionMsgData*>(msg->pdata);
      if (data != nullptr && box_stop.active) {
        // Its connects would close channels still owed a stop request.
        postponed_messages.emplace_back(kStartProjectionMsg, std::unique_ptr<MessageData>(data));
      } else if (data != nullptr) {
        startProjection_i(data->verf_code);
        delete data;
      }
      break;
    }
    case kStartConferenceMsg:
      if (box_stop.active) {
        postponed_messages.emplace_back(kStartConferenceMsg, nullptr);
      } else {
        startConference_i();
      }
      break;
    case kBoxStopRequestMsg:
      if (box_stop.active && box_stop.due >= 0) {
        const int j = box_stop.due;
        box_stop.due = -1;
        ds_client_channel[j]->sendStopProjectionRequest();
        continueBoxStop();
      }
      break;
    case kReleaseConnectionsMsg: {
      std::vector<std::unique_ptr<P2PDsClientConnection>> released;
      released.swap(released_connections);
      break;
    }
    case kHeartBeatTickMsg:
      onHeartBeatClock();
      if (session_thread != nullptr) session_thread->PostDelayed(options_.tick_ms, this, kHeartBeatTickMsg);
      break;
    case kStopProjectionMsg:
    case kHandOffStart:
    case kHandOffCancel:
    case kHandOffCommand:
    case kHandOffStartConference:
    case kHandOffStopConference:
    case kHandOffTerminate: {
      auto* data = static_cast<HandOff*>(msg->pdata);
      if (data != nullptr) {
        data->operation();
        delete data;
      }
      break;
    }
    default:
      break;
  }
}

int P2PDsClientSession::startProjection_h(const P2PDsClientSettings& new_settings) {
  SLOG.info("startProjection");
  SLOG.info("link_num %d", new_settings.link_num);
  if (new_settings.link_num > kMaxLinks) {
    SLOG.error("link_num > %d", kMaxLinks);
    return -1;
  }
  settings = new_settings;
  // A new start is a projection of its own: not yet accepted, and it counts
  // its own connections, answers and silent ticks (also when a callback
  // starts it while another projection still stands, or a stop or cancel
  // came since the last tick).
  accepted = false;
  connect_count = 0;
  accept_count = 0;
  heartbeat_miss_count = 0;
  for (int i = 0; i < kMaxLinks; ++i) start_sent[i] = box_accepted[i] = stop_kept_box[i] = stop_owed[i] = false;
  stop_kept = false;
  ++projection_generation;
  auto* data = new P2PDsClientSessionMsgData();
  for (int i = 0; i < settings.link_num; ++i) data->verf_code[i] = settings.verf_code[i];
  session_thread->Post(this, kStartProjectionMsg, data);
  return 0;
}

int P2PDsClientSession::startProjection_i(const std::string* codes) {
  SLOG.info("startProjection_i");
  for (int i = 0; i < settings.link_num; ++i) {
    remote_server_ip[i] = getIpFromVerfCode(codes[i]);
    SLOG.info("remote_server_ip %s, index %d", remote_server_ip[i].c_str(), i);
    if (remote_server_ip[i].empty()) {
      SLOG.info("remote_server_ip is null, index: %d ", i);
      return -1;
    }
    if (ds_client_channel[i]->connect(remote_server_ip[i], options_.box_port) == -1) {
      SLOG.info("connect remote_server_ip failed, index: %d", i);
      return -1;
    }
  }
  SLOG.info("leave startProjection_i");
  return 0;
}

int P2PDsClientSession::stopProjection_i() {
  SLOG.info("stopProjection_i");
  endProjection("stopProjection", false);
  SLOG.info("leave stopProjection_i");
  return 0;
}

int P2PDsClientSession::cancelProjection_i() {
  // The caller gave up waiting for the answers. A box may have accepted
  // meanwhile (the capture then runs), or its accept may still be on the way
  // on a connection closed here: each box that was sent a start request and
  // did not refuse it gets a stop request, so none is left projecting.
  endProjection("cancelProjection", true);
  return 0;
}

void P2PDsClientSession::endProjection(const char* operation, bool started_boxes_only) {
  for (int i = 0; i < settings.link_num; ++i) {
    if (started_boxes_only && !start_sent[i]) continue;
    SLOG.info("send sendStopProjectionRequest when %s index: %d", operation, i);
    ds_client_channel[i]->sendStopProjectionRequest();
  }
  for (int i = 0; i < kMaxLinks; ++i) {
    if (!stop_owed[i]) continue;
    // Another box refused the start: this one was sent it and did not.
    stop_owed[i] = false;
    SLOG.info("send sendStopProjectionRequest when %s after a refusal index: %d", operation, i);
    ds_client_channel[i]->sendStopProjectionRequest();
  }
  for (int i = 0; i < kMaxLinks; ++i) disConnectChannel(i);
  const bool stream = settings.projection_mode == ProjectionMode_Stream;
  if (desktop_capture_proxy && (capture_started || (stream && !started_boxes_only))) {
    desktop_capture_proxy->stopDesktopCapture();
  }
  capture_started = false;
  reset();
  accepted = false;
}

int P2PDsClientSession::sendProjectionCommand_i(ProjectionCommand command) {
  ++command_id;
  // Success means every box was sent the command: nothing sent is a failure.
  if (settings.link_num <= 0) return -1;
  int result = 0;
  for (int i = 0; i < settings.link_num; ++i) {
    if (!accepted || ds_client_channel[i] == nullptr) return -1;
    int sent;
    if (command == ProjectionCommand_Pre) {
      sent = ds_client_channel[i]->sendPreProjectionCommand(command_id);
    } else if (command == ProjectionCommand_Next) {
      sent = ds_client_channel[i]->sendNextProjectionCommand(command_id);
    } else {
      SLOG.warning("unknown ProjectionCommand");
      sent = -1;
    }
    if (sent == 0) {
      sent_commands.insert(command_id);
    } else {
      result = -1;
    }
  }
  return result;
}

int P2PDsClientSession::startConference_h(const P2PVccClientSettings& conference) {
  vcc_settings = conference;
  is_vcc_mode = true;
  session_thread->Post(this, kStartConferenceMsg);
  return 0;
}

void P2PDsClientSession::startConference_i() {
  std::string ip = getIpFromVerfCode(std::string(vcc_settings.verf_code, strnlen(vcc_settings.verf_code, 10)));
  ds_client_channel[0]->connect(ip, options_.box_port);
}

int P2PDsClientSession::stopConference_i() {
  is_vcc_mode = false;
  ds_client_channel[0]->sendStopConferenceRequest();
  pause(options_.conference_pause_ms);
  disConnectChannel(0);
  return 0;
}

void P2PDsClientSession::disConnectChannel(int index) {
  if (box_stop.active) {
    // A box's stop still owes stop requests, perhaps on this channel: it
    // closes right after the last, as it did when the pause held the thread.
    box_stop.close[index] = true;
    return;
  }
  if (ds_client_channel[index] != nullptr) ds_client_channel[index]->disConnect();
}

std::string P2PDsClientSession::getIpFromVerfCode(const std::string& verf_code) {
  std::string local = localIp();
  char ip[32] = {0};
  if (kzpc_utils::get_ip_from_verf_code(local.c_str(), verf_code.c_str(), ip) != 0) return std::string();
  return ip;
}

std::string P2PDsClientSession::getVerfCodeFromIp(const std::string& ip) {
  char code[24] = {0};
  if (kzpc_utils::get_verf_code_from_ip(ip.c_str(), code) != 0) return std::string();
  return code;
}

int P2PDsClientSession::channelIndex(const P2PDsClientChannel* channel) const {
  for (int i = 0; i < kMaxLinks; ++i) {
    if (channel != nullptr && ds_client_channel[i] == channel) return i;
  }
  return -1;
}

void P2PDsClientSession::onDsConnect(P2PDsClientChannel* from, const std::string& server_ip) {
  SLOG.info("onDsConnect %s", server_ip.c_str());
  if (is_vcc_mode) {
    SLOG.info("is_vcc_mode send startconfencece requeset");
    ds_client_channel[0]->sendStartConferenceRequest(
        std::string(vcc_settings.peer_id, strnlen(vcc_settings.peer_id, 10)),
        std::string(vcc_settings.phone_number_1, strnlen(vcc_settings.phone_number_1, 10)),
        std::string(vcc_settings.phone_number_2, strnlen(vcc_settings.phone_number_2, 10)));
    is_vcc_mode = false;
    return;
  }
  ++connect_count;
  SLOG.info("recv a connect response, server_ip=%s, wait other aceept num: %d", server_ip.c_str(),
            settings.link_num - connect_count);
  if (connect_count < settings.link_num) return;
  connect_count = 0;
  for (int i = 0; i < settings.link_num; ++i) {
    int sent;
    if (settings.projection_mode == ProjectionMode_NoStream) {
      sent = ds_client_channel[i]->sendStartProjectionRequestInNoStreamMode(
          kVersion, std::string(settings.file_url[i], strnlen(settings.file_url[i], sizeof(settings.file_url[i]))),
          std::string(settings.file_suffix, strnlen(settings.file_suffix, sizeof(settings.file_suffix))));
    } else if (settings.projection_mode == ProjectionMode_Stream) {
      sent = ds_client_channel[i]->sendStartProjectionRequest(kVersion, settings.peer_render_layout);
    } else {
      SLOG.warning("unkonw projeciton mode");
      continue;
    }
    if (sent == 0) start_sent[i] = true;
  }
}

int P2PDsClientSession::answeringBox(P2PDsClientChannel* from, const std::string& server_ip, const char* answer) {
  // Only a box that was sent a start request, and only its first answer, counts.
  int index = channelIndex(from);
  if (index < 0 || index >= settings.link_num || !start_sent[index] || box_accepted[index]) {
    SLOG.warning("unexpected %s from %s, ignored", answer, server_ip.c_str());
    return -1;
  }
  return index;
}

void P2PDsClientSession::onAcceptProjection(P2PDsClientChannel* from, const std::string& server_ip,
                                            const std::string& box_version) {
  int index = answeringBox(from, server_ip, "accept");
  if (index < 0) return;
  box_accepted[index] = true;
  ++accept_count;
  SLOG.info("recv a accept response, server_ip=%s, wait other aceept num: %d", server_ip.c_str(),
            settings.link_num - accept_count);
  if (accept_count < settings.link_num) return;
  accept_count = 0;
  if (stop_kept) {
    // A box stopped or was lost while the others had yet to answer: the
    // projection ends now, as for a stop while projecting.
    SLOG.info("every box accepted, but a box stopped during the start: stop projection");
    const bool stopped[kMaxLinks] = {stop_kept_box[0], stop_kept_box[1]};
    passOnBoxStop(stopped);
    return;
  }
  accepted = true;
  const uint32_t generation = projection_generation;
  session_callback->onAcceptProjection();
  // The callback may have stopped, cancelled or replaced this projection:
  // then there is nothing to capture for.
  if (generation != projection_generation) return;
  if (settings.projection_mode == ProjectionMode_Stream && desktop_capture_proxy) {
    capture_started = true;
    desktop_capture_proxy->startDesktopCapture(remote_server_ip, settings.link_num, kMediaPort,
                                               settings.video_quality, box_version.c_str());
  }
}

void P2PDsClientSession::noteRefusal(P2PDsClientChannel* from) {
  // A box refusing after another's refusal is owed nothing either.
  const int index = channelIndex(from);
  if (index >= 0) stop_owed[index] = false;
}

void P2PDsClientSession::oweStopsAfterRefusal(int refused) {
  for (int i = 0; i < kMaxLinks; ++i) {
    // A box that stopped itself during the start asked for no stop request.
    if (i != refused && i < settings.link_num && start_sent[i] && !stop_kept_box[i]) stop_owed[i] = true;
  }
}

void P2PDsClientSession::onRejectProjection(P2PDsClientChannel* from, const std::string& server_ip, int reason) {
  noteRefusal(from);
  const int index = answeringBox(from, server_ip, "reject");
  if (index < 0) return;
  SLOG.info("onRejectProjection , server_ip=%s", server_ip.c_str());
  oweStopsAfterRefusal(index);
  reset();
  accepted = false;
  session_callback->onRejectProjection(reason);
}

void P2PDsClientSession::onPeerBusy(P2PDsClientChannel* from, const std::string& server_ip) {
  noteRefusal(from);
  const int index = answeringBox(from, server_ip, "busy answer");
  if (index < 0) return;
  SLOG.info("onPeerBusy, server_ip=%s", server_ip.c_str());
  oweStopsAfterRefusal(index);
  reset();
  accepted = false;
  session_callback->onPeerBusy();
}

void P2PDsClientSession::onStopProjection(P2PDsClientChannel* from, const std::string& server_ip) {
  SLOG.info("onStopProjection, server_ip=%s", server_ip.c_str());
  const int index = channelIndex(from);
  // A box that stopped itself, or is gone, is owed no stop request.
  if (index >= 0) stop_owed[index] = false;
  if (!accepted) {
    SLOG.warning("not onAcceptProjection by server ignore onStopProjection");
    // While the start is under way it is kept for the case that every box
    // accepts all the same. A box stop being passed on leaves the session
    // Idle, and a start that comes meanwhile has not connected yet: what
    // arrives then is of the connections before.
    if (settings.link_num > 0 && !box_stop.active) {
      stop_kept = true;
      if (index >= 0) stop_kept_box[index] = true;
    }
    return;
  }
  bool stopped[kMaxLinks] = {false, false};
  if (index >= 0) stopped[index] = true;
  passOnBoxStop(stopped);
}

void P2PDsClientSession::passOnBoxStop(const bool stopped[2]) {
  accepted = false;
  box_stop = BoxStop();
  box_stop.active = true;
  box_stop.link_num = settings.link_num;
  for (int i = 0; i < kMaxLinks; ++i) box_stop.stopped[i] = stopped[i];
  // Idle from now on: what the boxes or the window send during the pauses
  // finds no projection, as it did once the pauses had held the thread.
  reset();
  box_stop.generation = projection_generation;
  continueBoxStop();
}

int P2PDsClientSession::nextBoxStopRequest() {
  for (int j = box_stop.next; j < box_stop.link_num; ++j) {
    box_stop.next = j + 1;
    if (box_stop.stopped[j]) continue;
    if (last_clock_ms == 0) continue;
    // A wall clock set back behind the latest tick is not past it.
    const uint64_t now = nowMs();
    const uint64_t since = now > last_clock_ms ? now - last_clock_ms : 0;
    if (since >= kMaxTickGapMs + 1) {
      SLOG.warning("not time clock for %llu ms, no need send stop projection requeset to server",
                   static_cast<unsigned long long>(since));
      continue;
    }
    SLOG.info("send sendStopProjectionRequest when onStopProjection index: %d", j);
    return j;
  }
  return -1;
}

void P2PDsClientSession::continueBoxStop() {
  const int j = nextBoxStopRequest();
  if (j < 0) {
    finishBoxStop();
    return;
  }
  // The pause runs on the queue, not on the thread: the window's calls are
  // served meanwhile. terminate sends the request should it come first.
  box_stop.due = j;
  session_thread->PostDelayed(options_.stop_pause_ms, this, kBoxStopRequestMsg);
}

void P2PDsClientSession::finishBoxStop() {
  const BoxStop done = box_stop;
  box_stop = BoxStop();
  for (int i = 0; i < kMaxLinks; ++i) {
    if (done.close[i]) disConnectChannel(i);
  }
  endReconnects();
  std::vector<std::pair<uint32_t, std::unique_ptr<MessageData>>> postponed;
  postponed.swap(postponed_messages);
  for (auto& message : postponed) session_thread->Post(this, message.first, message.second.release());
  // A stop, cancel or start meanwhile ended the projection this would report.
  if (done.generation == projection_generation) session_callback->onStopProjection();
}

void P2PDsClientSession::onNoStreamProjectionCommandResponse(P2PDsClientChannel* from, const std::string& server_ip,
                                                             int id, int command) {
  SLOG.info("onNoStreamProjectionCommandResponse server_ip=%s, command_id=%d, command=%d", server_ip.c_str(), id,
            command);
  if (channelIndex(from) < 0 || sent_commands.count(id) == 0) {
    SLOG.warning("command id=%d was not sent, ignored", id);
    return;
  }
  if (handled_commands.count(id) != 0) {
    SLOG.info("command id=%d ,command=%d, have proceed", id, command);
    return;
  }
  handled_commands[id] = command;
  session_callback->onNoStreamProjectionCommandResponse(static_cast<ProjectionCommand>(command));
}

void P2PDsClientSession::onRecvHeartBeat(const std::string&) {
  if (heartbeat_miss_count > 0) heartbeat_miss_count = 0;
}

void P2PDsClientSession::onHeartBeatClock() {
  prev_clock_ms = last_clock_ms;
  last_clock_ms = nowMs();
  // A wall clock set back since the tick before is no gap.
  if (accepted && prev_clock_ms != 0 && last_clock_ms > prev_clock_ms &&
      last_clock_ms - prev_clock_ms > kMaxTickGapMs) {
    SLOG.warning("not time clock for %llu ms, resetAllRemoteServerIp",
                 static_cast<unsigned long long>(last_clock_ms - prev_clock_ms));
    // The computer slept or the thread was held: detach from the boxes. The
    // projection stays accepted, the channels and the capture stay up and no
    // callback is made; nothing goes to the boxes any more (they end the
    // projection once our heartbeats stop) until the user's stop or cancel
    // or a box's stop.
    settings.link_num = 0;
  }
  // A start with no boxes (link_num 0 or less) is as idle as none.
  if (settings.link_num <= 0) {
    heartbeat_miss_count = 0;
    return;
  }
  int before = heartbeat_miss_count++;
  if (before < kMissedTicksToStop - 1) {
    sendHeartBeat();
    return;
  }
  SLOG.info("lost server heart beat, stop projection");
  const uint32_t generation = projection_generation;
  session_callback->onStopProjection();
  // A callback that started a new projection keeps it.
  if (generation == projection_generation) reset();
  accepted = false;
  endReconnects();
}

void P2PDsClientSession::sendHeartBeat() {
  if (settings.link_num <= 0 || !accepted) return;
  SLOG.info("send beat heart to server");
  std::string self_ip = localIp();
  for (int i = 0; i < settings.link_num; ++i) {
    if (!accepted || ds_client_channel[i] == nullptr) break;
    ds_client_channel[i]->sendHeartBeat(self_ip);
  }
}

void P2PDsClientSession::reset() {
  ++projection_generation;
  connect_count = 0;
  accept_count = 0;
  command_id = 0;
  settings.link_num = 0;
  handled_commands.clear();
  sent_commands.clear();
  for (int i = 0; i < kMaxLinks; ++i) {
    remote_server_ip[i].clear();
    start_sent[i] = false;
    box_accepted[i] = false;
    stop_kept_box[i] = false;
  }
  stop_kept = false;
}

void P2PDsClientSession::endReconnects() {
  for (auto* channel : ds_client_channel) {
    if (channel != nullptr && channel->reconnecting()) channel->disConnect();
  }
}

void P2PDsClientSession::resetAllRemoteServerIp() { reset(); }

int P2PDsClientSession::changePeerRenderLayout(int layout) {
  for (int i = 0; i < settings.link_num; ++i) {
    SLOG.info("send changePeerRenderLayout  index: %d", i);
    ds_client_channel[i]->changePeerRenderLayout(layout);
  }
  return 0;
}

void P2PDsClientSession::onCaptureScreenFrame(unsigned char*, int, int, int, int) {
  if (!desktop_capture_proxy) {
    SLOG.info("desktop_capture_proxy is null");
  } else if (!accepted) {
    SLOG.info("session is not connected");
  }
}

void P2PDsClientSession::resetAllP2PDsClientChannelNull() {
  ds_client_channel[0] = nullptr;
  ds_client_channel[1] = nullptr;
}

void P2PDsClientSession::disConnectAllP2PDsClientChannel() {
  for (auto* channel : ds_client_channel) {
    if (channel != nullptr) channel->disConnect();
  }
}

void P2PDsClientSession::deleteConnectAllP2PDsClientChannel() {
  for (auto*& channel : ds_client_channel) {
    if (channel != nullptr) channel->disConnect();
    delete channel;
    channel = nullptr;
  }
}
