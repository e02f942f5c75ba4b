// One projection at a time over one or two TV boxes.
//
// Turns codes into box addresses, opens one channel per box, sends the start
// requests once every box is connected, counts the answers, starts and stops
// the desktop video path, keeps the heartbeat on a 2,000 ms tick, notices
// boxes that fall silent, and passes page commands and their first answers.
//
// States, from settings.link_num and accepted: Idle (0, false), Starting (1
// or 2, false), Projecting (1 or 2, true) and Detached (0, true). A tick more
// than 10,000 ms of wall clock after the one before, while accepted, leads to
// Detached: the channels and the capture stay up and no callback is made, but
// no heartbeat, stop request or page command goes to the boxes any more. A
// box's stop or lost connection leads from there to Idle with
// onStopProjection; the user's stop and cancel work as while projecting.
// A start of no boxes (link_num 0 or less) stays Idle. Each start counts its
// silent ticks from 0 (45 in a row end it), also right after a stop or
// cancel. A wall clock set back behind the latest tick counts as no time
// passed: it is no gap, and a box's stop is still passed to the other box.
//
// A box's stop or lost connection while projecting ends the projection at
// once (Idle); each other box is then sent its stop request after a pause
// (stop_pause_ms, one box after the other) and onStopProjection follows the
// last. The pause is a timed message of the session thread, which serves the
// caller meanwhile, and every box still gets the stop requests it would get
// had the pause held the thread: a stop or cancel meanwhile stops the capture
// at once but closes the channels only right after the last request, a start
// or conference start connects only after it, and terminate sends at once
// what is still owed. onStopProjection is not made when a stop, cancel or
// start came meanwhile: the projection it would report is over already, and
// the report would end the next one. A box's stop or lost connection while
// the start is under way is kept: should every box accept all the same, the
// projection ends then, as above (no onAcceptProjection, no capture); a start
// that ends otherwise forgets it.
//
// A cancel is the caller giving up on a start (no answer in time, the window
// closing). It runs on the session thread like the boxes' answers, so it
// either finds an accept already taken, with the capture running, or closes
// the connection before the accept is read. Either way each box that was
// sent a start request and has not refused it gets a stop request, the
// capture stops and the channels close: no box is left projecting. After a
// box's reject or busy answer (Idle at once, the callback told), the cancel
// or stop that follows sends one stop request to each other box that was
// sent the start and neither refused it nor stopped itself; the refusing
// box gets none.
//
// A closed box connection lets what was sent reach the box: its socket
// drains in the session's ClosingSockets (until the box closes its side, or
// close_bound_ms), on the session thread, while a new start connects at once.
// That connect first resets what still drains toward its box: nothing of an
// older connection reaches a box after a newer start.
//
// Threading: owns the session thread "P2PDsClientSession". Every socket event,
// posted message and IP2PDsClientSessionCb callback runs there, with no lock of
// the session held. The six user-interface operations are handed to the
// session thread with Thread::Send and return its result; init, terminate and
// the code conversions run on the caller's thread. A callback may call those
// operations itself (they then run at once): box connections closed that way
// are deleted by a later message, once the stack that delivered the callback
// has unwound. Owns the channels, the thread and the capture path; the
// callback must outlive the session.
#ifndef KZPC_SESSION_DS_P2P_DS_CLIENT_SESSION_H_
#define KZPC_SESSION_DS_P2P_DS_CLIENT_SESSION_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kzpc/kzpcommon/closing_sockets.h"
#include "kzpc/kzpcommon/message_queue.h"
#include "kzpc/kzpcommon/sigslot.h"
#include "kzpc/virtual_camera/desktop_capture.h"
#include "kzpc/session/ds/p2p_ds_client_settings.h"

class P2PDsClientChannel;
class P2PDsClientConnection;
class Thread;

// What the session takes from its surroundings; the defaults are the
// product's. Tests shorten the times and stand in for the clock, the local
// address and the capture path.
struct P2PDsClientSessionOptions {
  int tick_ms = 2000;                // heartbeat tick
  int stop_pause_ms = 1000;          // pause before each stop request after a box stop
  int conference_pause_ms = 200;     // pause in stopConference
  // How long a closed box connection may take to deliver what was sent.
  int close_bound_ms = ClosingSockets::kBoundMs;
  int box_port = 11222;              // the boxes' signalling port
  // The native log file, in the per-user shared folder; empty: log to
  // standard error only.
  std::string log_file = "//Users//Shared//qz_kzpc_sdk.log";
  std::function<uint64_t()> wall_clock_ms;   // default: get_cur_time_ms
  std::function<std::string()> local_ip;     // default: the announced IPv4 address
  DesktopCaptureFactory capture_factory;     // default: CreateDefaultDesktopCapture
};

class P2PDsClientSession : public MessageHandler, public os_sigslot::has_slots<os_sigslot::single_threaded> {
 public:
  static const char kVersion[];  // "kzpcds_version=1.0.1.20150827"

  explicit P2PDsClientSession(IP2PDsClientSessionCb* callback,
                              P2PDsClientSessionOptions options = P2PDsClientSessionOptions());
  ~P2PDsClientSession() override;

  int init();
  // Stops and deletes the thread and the channels; 0. The channels close on
  // the session thread first, and the thread ends once their sockets have
  // delivered what was sent (the boxes closed their side), or at the close
  // bound (close_bound_ms) after the last of them closed: terminate may wait
  // that long. Refused on the session thread itself (a callback): -1 with
  // the error line "terminate refused on the session thread".
  int terminate();

  // User-interface operations (handed to the session thread).
  int startProjection(const P2PDsClientSettings& settings);
  int stopProjection();
  int cancelProjection();
  int sendProjectionCommand(ProjectionCommand command);
  int startConference(const P2PVccClientSettings& settings);
  int stopConference();

  // Stateless conversions; any thread. Empty text on failure.
  std::string getIpFromVerfCode(const std::string& verf_code);
  std::string getVerfCodeFromIp(const std::string& ip);

  // From the channels (session thread). `from` is the channel the event
  // arrived on; it, not the box's own account, says which box spoke.
  void onDsConnect(P2PDsClientChannel* from, const std::string& server_ip);
  void onAcceptProjection(P2PDsClientChannel* from, const std::string& server_ip, const std::string& box_version);
  void onRejectProjection(P2PDsClientChannel* from, const std::string& server_ip, int reason);
  void onPeerBusy(P2PDsClientChannel* from, const std::string& server_ip);
  void onStopProjection(P2PDsClientChannel* from, const std::string& server_ip);
  void onNoStreamProjectionCommandResponse(P2PDsClientChannel* from, const std::string& server_ip, int command_id,
                                           int command);
  void onRecvHeartBeat(const std::string& self_ip);

  int changePeerRenderLayout(int layout);
  void onCaptureScreenFrame(unsigned char* frame, int, int, int, int);
  int initAndroidEnv(unsigned short, unsigned short, const char*, void*) { return 0; }
  void resetAllRemoteServerIp();
  void resetAllP2PDsClientChannelNull();
  void disConnectAllP2PDsClientChannel();
  void deleteConnectAllP2PDsClientChannel();

  // The computer's IPv4 address as announced to the boxes ("" when none).
  std::string localIp();
  // Where the box connections' sockets drain once closed (null before init
  // and after terminate).
  ClosingSockets* closingSockets() const { return closing_sockets.get(); }
  // Takes a closed connection from a channel. On the session thread it is
  // deleted by a later message (a slot of its own may be on the stack);
  // elsewhere (the thread stopped, or not started) at once.
  void releaseConnection(P2PDsClientConnection* connection);

  void OnMessage(Message* msg) override;

 private:
  enum MessageId : uint32_t {
    kStartProjectionMsg = 0,
    kStopProjectionMsg = 1,
    kStartConferenceMsg = 2,
    kHeartBeatTickMsg = 3,
    kHandOffStart = 4,
    kHandOffCancel = 5,
    kHandOffCommand = 6,
    kHandOffStartConference = 7,
    kHandOffStopConference = 8,
    kReleaseConnectionsMsg = 9,
    kBoxStopRequestMsg = 10,
    kHandOffTerminate = 11,
  };
  class HandOff;

  // A box's stop being passed on to the other boxes of its projection.
  struct BoxStop {
    bool active = false;
    bool stopped[2] = {false, false};  // boxes that stopped themselves: no request
    int link_num = 0;                  // the boxes of the projection it ends
    int next = 0;                      // the next box to consider
    int due = -1;                      // the box kBoxStopRequestMsg is on its way for
    uint32_t generation = 0;           // the callback is made only while this is current
    bool close[2] = {false, false};    // channels to close once the last request has gone
  };

  int handOff(uint32_t id, const std::function<int()>& operation);
  int startProjection_h(const P2PDsClientSettings& settings);
  int startProjection_i(const std::string* codes);
  int stopProjection_i();
  // From the stop of box(es) `stopped`: Idle at once, then the stop requests
  // to the other boxes, each after the pause, then the callback.
  void passOnBoxStop(const bool stopped[2]);
  // The next box owed a stop request (its line logged), or -1 when none is.
  int nextBoxStopRequest();
  void continueBoxStop();
  void finishBoxStop();
  // Closes `index` now, or once a box stop's last request has gone.
  void disConnectChannel(int index);
  int cancelProjection_i();
  // terminate's part on the session thread: what a box stop still owes, the
  // channels closed, and the thread's end once their sockets are drained.
  int closeForTerminate();
  void onSocketsDrained();
  // What a box stop being passed on still owes goes out now, without pause.
  void sendOwedBoxStopRequests();
  // A refusal from `from`: it is owed no stop request. Then, for the box
  // whose refusal counts (`refused`), the others sent a start are owed one.
  void noteRefusal(P2PDsClientChannel* from);
  void oweStopsAfterRefusal(int refused);
  // Stop requests to the boxes below link_num (only those sent a start
  // request that have not refused it, when `started_boxes_only`) and to the
  // boxes owed one since another box refused, both channels closed, the
  // capture stopped, back to Idle. `operation` names the
  // caller in the log.
  void endProjection(const char* operation, bool started_boxes_only);
  int sendProjectionCommand_i(ProjectionCommand command);
  int startConference_h(const P2PVccClientSettings& settings);
  void startConference_i();
  int stopConference_i();
  void onHeartBeatClock();
  void sendHeartBeat();
  void reset();
  // A stopped projection wants no replacement for a broken box connection:
  // channels still probing their box are closed.
  void endReconnects();
  int channelIndex(const P2PDsClientChannel* channel) const;
  // Index of the box whose start answer this is, or -1 (logged) when it is
  // not an answer the session waits for.
  int answeringBox(P2PDsClientChannel* from, const std::string& server_ip, const char* answer);
  uint64_t nowMs();
  void pause(int ms);

  P2PDsClientChannel* ds_client_channel[2] = {nullptr, nullptr};
  Thread* session_thread = nullptr;
  std::string remote_server_ip[2];
  IP2PDsClientSessionCb* session_callback;
  std::unique_ptr<DesktopCapture> desktop_capture_proxy;
  int heartbeat_miss_count = 0;
  bool accepted = false;
  P2PDsClientSettings settings;
  bool is_vcc_mode = false;
  P2PVccClientSettings vcc_settings{};
  int accept_count = 0;
  int connect_count = 0;
  uint64_t prev_clock_ms = 0;
  uint64_t last_clock_ms = 0;
  int command_id = 0;
  std::map<int, int> handled_commands;
  // Per box: a start request went out on this channel / it answered with accept.
  bool start_sent[2] = {false, false};
  bool box_accepted[2] = {false, false};
  std::set<int> sent_commands;  // page-command ids that went to a box
  // The capture was started and not stopped since.
  bool capture_started = false;
  // Changes with every start and every reset: a callback that calls back in
  // may end or replace the projection it reports on.
  uint32_t projection_generation = 0;
  // Closed connections waiting for kReleaseConnectionsMsg.
  std::vector<std::unique_ptr<P2PDsClientConnection>> released_connections;
  BoxStop box_stop;
  // Start and conference-start messages (id, data) that came during a box
  // stop: posted again once it is done.
  std::vector<std::pair<uint32_t, std::unique_ptr<MessageData>>> postponed_messages;
  // A box stopped or was lost while the start was under way (per box).
  bool stop_kept = false;
  bool stop_kept_box[2] = {false, false};
  // Boxes sent a start request that did not refuse it, when another box
  // refused or was busy: the stop or cancel that follows sends them their
  // stop request (the refusal's reset forgets the start marks).
  bool stop_owed[2] = {false, false};
  std::unique_ptr<ClosingSockets> closing_sockets;
  // terminate waits for the draining sockets: the thread ends with the last.
  bool quit_when_drained = false;

  P2PDsClientSessionOptions options_;
};

#endif  // KZPC_SESSION_DS_P2P_DS_CLIENT_SESSION_H_
