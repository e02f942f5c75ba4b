// The user interface's only entry into the signalling client.
//
// Owns one P2PDsClientSession and forwards the projection and conference
// operations to it (each runs on the session thread and returns its result),
// plus code/address conversions on plain buffers and the screen description
// for the capture path. Called on the user interface's thread; adds no lock.
// The six projection and conference operations may also come from another
// thread, at the same time too (each waits for the session thread), but none
// may meet init or terminate.
// The callback given to the constructor must outlive the proxy.
#ifndef KZPC_SESSION_DS_P2P_DS_CLIENT_SESSION_PROXY_H_
#define KZPC_SESSION_DS_P2P_DS_CLIENT_SESSION_PROXY_H_

#include "kzpc/session/ds/p2p_ds_client_session.h"
#include "kzpc/session/ds/p2p_ds_client_settings.h"

class P2PDsClientSessionProxy {
 public:
  explicit P2PDsClientSessionProxy(IP2PDsClientSessionCb* callback,
                                   P2PDsClientSessionOptions options = P2PDsClientSessionOptions());
  virtual ~P2PDsClientSessionProxy();

  int init();
  // Ends and deletes the session; 0. From a callback (on the session thread)
  // it is refused: -1 and the error line "terminate refused on the session
  // thread", and the session goes on.
  int terminate();

  // -1 after terminate.
  int startProjection(const P2PDsClientSettings& settings);
  int stopProjection();
  int cancelProjection();
  int sendProjectionCommand(ProjectionCommand command);
  int startConference(const P2PVccClientSettings& settings);
  int stopConference();

  // 0 with the box address in ip_out (16 bytes); -1 when the code does not
  // decode, there is no usable local address, or after terminate.
  int getIpFromVerfCode(const char* verf_code, char* ip_out);
  // 0 with five symbols in verf_code_out (6 bytes); -1 on failure.
  int getVerfCodeFromIp(const char* ip, char* verf_code_out);
  int updateScreenInfoFromApp(const P2PDsScreenInfo& info);

 private:
  P2PDsClientSession* ds_client_session;
};

#endif  // KZPC_SESSION_DS_P2P_DS_CLIENT_SESSION_PROXY_H_
