// Plain types between the user interface and the projection session.
//
// The records are filled on the caller's thread and copied by the session
// before a facade call returns. IP2PDsClientSessionCb is implemented by the
// user interface and called on the session thread only; a callback must never
// wait for the thread that calls the facade.
#ifndef KZPC_SESSION_DS_P2P_DS_CLIENT_SETTINGS_H_
#define KZPC_SESSION_DS_P2P_DS_CLIENT_SETTINGS_H_

#include <string>

#include "kzpc/kzpcommon/message_queue.h"

enum ProjectionMode : int {
  ProjectionMode_Stream = 0,    // desktop: the screen travels as video
  ProjectionMode_NoStream = 1,  // document: each box opens its viewer link
};

// Equal by value to the schema's NoStreamProjectionCommand_Pre / _Next.
enum ProjectionCommand : int {
  ProjectionCommand_Pre = 0,
  ProjectionCommand_Next = 1,
};

struct P2PDsClientSettings {
  P2PDsClientSettings() : video_quality(0), link_num(0), peer_render_layout(1), projection_mode(0) {}

  std::string verf_code[2];
  int video_quality;       // 1: 1280x720, anything else: 1920x1080
  int link_num;            // boxes in this projection: 1 or 2
  int peer_render_layout;  // RenderLayout sent to each box
  int projection_mode;     // a ProjectionMode value
  char file_url[2][500];   // viewer link of each box (document mode), NUL-terminated
  char file_suffix[20];    // "ppt" or "pptx" (document mode), NUL-terminated
};

struct P2PVccClientSettings {
  char verf_code[10];
  char peer_id[10];
  char phone_number_1[10];
  char phone_number_2[10];
};

struct P2PDsScreenInfo {
  P2PDsScreenInfo() : screen_scale_factor(0), screen_width(0), screen_height(0) {}
  int screen_scale_factor;
  int screen_width;
  int screen_height;
};

class IP2PDsClientSessionCb {
 public:
  virtual void onAcceptProjection() = 0;
  virtual void onRejectProjection(int reason) = 0;
  virtual void onPeerBusy() = 0;
  virtual void onStopProjection() = 0;
  virtual void onNoStreamProjectionCommandResponse(ProjectionCommand command) = 0;

 protected:
  ~IP2PDsClientSessionCb() = default;  // the session never deletes its callback
};

// Payload of the session's start message: the codes of box 1 and box 2.
class P2PDsClientSessionMsgData : public MessageData {
 public:
  ~P2PDsClientSessionMsgData() override = default;
  std::string verf_code[2];
};

#endif  // KZPC_SESSION_DS_P2P_DS_CLIENT_SETTINGS_H_
