/*
 * Forwards each projection and conference call to one heap-allocated session and hands its result
 * back, while the code and address conversions copy the session's text into caller buffers. The
 * session pointer is the shared state: terminate deletes the session and nulls the pointer, and
 * the other session calls test it first. The screen update bypasses the session and writes
 * process-wide values.
 */
#include "kzpc/session/ds/p2p_ds_client_session_proxy.h"

#include <cstring>
#include <string>

#include "common/logging/message_logger.h"
#include "webrtc/modules/desktop_capture/mac_app_configure.h"

#define PROXY_LOG VKX_LOGGER(nullptr)

P2PDsClientSessionProxy::P2PDsClientSessionProxy(IP2PDsClientSessionCb* callback, P2PDsClientSessionOptions options)
    : ds_client_session(new P2PDsClientSession(callback, std::move(options))) {}

P2PDsClientSessionProxy::~P2PDsClientSessionProxy() = default;

int P2PDsClientSessionProxy::init() {
  if (ds_client_session == nullptr) return -1;
  ds_client_session->init();
  return 0;
}

int P2PDsClientSessionProxy::terminate() {
  if (ds_client_session == nullptr) return 0;
  // After a refusal the pointer must stay, because the callback is still running inside this
  // session; deletion waits for a 0.
  if (ds_client_session->terminate() != 0) return -1;  // refused: a callback called it
  delete ds_client_session;
  // Makes a second terminate return 0 and later operations return -1.
  ds_client_session = nullptr;
  return 0;
}

int P2PDsClientSessionProxy::startProjection(const P2PDsClientSettings& settings) {
  return ds_client_session ? ds_client_session->startProjection(settings) : -1;
}

int P2PDsClientSessionProxy::stopProjection() {
  return ds_client_session ? ds_client_session->stopProjection() : -1;
}

int P2PDsClientSessionProxy::cancelProjection() {
  return ds_client_session ? ds_client_session->cancelProjection() : -1;
}

int P2PDsClientSessionProxy::sendProjectionCommand(ProjectionCommand command) {
  return ds_client_session ? ds_client_session->sendProjectionCommand(command) : -1;
}

int P2PDsClientSessionProxy::startConference(const P2PVccClientSettings& settings) {
  return ds_client_session ? ds_client_session->startConference(settings) : -1;
}

int P2PDsClientSessionProxy::stopConference() {
  return ds_client_session ? ds_client_session->stopConference() : -1;
}

int P2PDsClientSessionProxy::getIpFromVerfCode(const char* verf_code, char* ip_out) {
  PROXY_LOG.info("getIpFromVerfCode verf_code=%s", verf_code ? verf_code : "");
  if (ip_out == nullptr) return -1;
  if (ds_client_session == nullptr) {
    PROXY_LOG.info("ds_client_session is null");
    return -1;
  }
  std::string ip = ds_client_session->getIpFromVerfCode(verf_code ? verf_code : "");
  std::memcpy(ip_out, ip.c_str(), ip.size() + 1);
  // An empty address is a failure, not a result.
  return ip.empty() ? -1 : 0;
}

int P2PDsClientSessionProxy::getVerfCodeFromIp(const char* ip, char* verf_code_out) {
  if (ip == nullptr || verf_code_out == nullptr) return -1;
  PROXY_LOG.info("getVerfCodeFromIp ip=%s", ip);
  if (ds_client_session == nullptr) {
    PROXY_LOG.info("ds_client_session is null");
    return -1;
  }
  std::string code = ds_client_session->getVerfCodeFromIp(ip);
  std::memcpy(verf_code_out, code.c_str(), code.size() + 1);
  return code.empty() ? -1 : 0;
}

int P2PDsClientSessionProxy::updateScreenInfoFromApp(const P2PDsScreenInfo& info) {
  // Zero passes; one negative value rejects the whole update before anything is stored.
  if (info.screen_scale_factor < 0 || info.screen_width < 0 || info.screen_height < 0) {
    PROXY_LOG.error("P2PDsScreenInfo format error");
    return -1;
  }
  MacAppConfigure::screen_scale_factor.store(info.screen_scale_factor);
  MacAppConfigure::screen_width.store(info.screen_width);
  MacAppConfigure::screen_height.store(info.screen_height);
  // Set last, so on the first update a reader that sees true finds all three values stored.
  MacAppConfigure::get_screen_info_from_app.store(true);
  return 0;
}
