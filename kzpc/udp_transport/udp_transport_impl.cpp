/*
 * Moves RTP and RTCP packets over UDP with up to four sockets: a send pair and a receive pair.
 * Outgoing packets go through SendOnSocket, which prefers the send socket, falls back on the
 * receive socket and, when neither exists, creates a receive socket on the spot. Incoming packets
 * enter through the static callbacks, pass the address and port filters in IncomingFunction and
 * then reach the registered receiver. crit_ guards the socket pointers, crit_filter_ the filter
 * step, crit_receiver_ the receiver and the calls into it, and cache_lock_ the last resolved
 * sender. Sends fail until a destination address and port are set, and StartReceiving needs at
 * least one receive socket.
 */
#include "kzpc/udp_transport/udp_transport_impl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

#include "kzpc/udp_transport/udp_socket_manager.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace test {
namespace {

constexpr const char kAnyV4[] = "0.0.0.0";
constexpr const char kAnyV6[] = "0000:0000:0000:0000:0000:0000:0000:0000";
// Equals 1024 * 1024, or 1 MiB. This is only a request: Linux silently caps SO_SNDBUF at its
// configured maximum, so a successful call does not prove that the full size was granted.
constexpr int kSendBufferBytes = 1048576;

}  // namespace

// Opens no sockets; the Initialize calls, or a first send, do that. `socket_manager` is kept as a
// plain pointer and never deleted here, so it must outlive the transport. It may be null, in which
// case OpenReceiveSockets refuses to run and the destructor skips its wait.
UdpTransportImpl::UdpTransportImpl(int32_t id, SocketFactoryInterface* factory,
                                   UdpSocketManager* socket_manager)
    : id_(id),
      socket_factory_(factory),
      crit_(CriticalSectionWrapper::CreateCriticalSection()),
      crit_filter_(CriticalSectionWrapper::CreateCriticalSection()),
      crit_receiver_(CriticalSectionWrapper::CreateCriticalSection()),
      mgr_(socket_manager),
      cache_lock_(RWLockWrapper::CreateRWLock()) {
  WEBRTC_TRACE(kTraceMemory, kTraceTransport, id_, "%s created", "UdpTransportImpl");
}

UdpTransportImpl::~UdpTransportImpl() {
  // The sockets leave under the configuration lock and are closed outside
  // it: a delivery running now may send (and so wait for that lock) before
  // the worker can finish the close. Its sends find no socket and create
  // none. Once the receive sockets are closed no delivery runs or comes.
  CloseSockets({&ptr_send_rtp_, &ptr_send_rtcp_, &ptr_rtp_, &ptr_rtcp_});
  bool gave_up;
  {
    // The flag is final by now: CloseSockets has set replacing_sockets_, so no send can create a
    // socket, and a failed creation on send is the one path that gives sockets up.
    CriticalSectionScoped cs(crit_.get());
    gave_up = gave_up_receive_sockets_;
  }
  // A delivery from a socket given up without waiting may still be running
  // on the socket thread (a send on another thread gave it up).
  if (gave_up && mgr_ != nullptr) mgr_->AwaitDeliveries();
  {
    // Taking this lock waits for a callback into the receiver that is still in progress on another
    // thread.
    CriticalSectionScoped cs(crit_receiver_.get());
    receiver_ = nullptr;
  }
  WEBRTC_TRACE(kTraceMemory, kTraceTransport, id_, "%s deleted", "~UdpTransportImpl");
}

// `size` counts the terminator and must be at least 1, because the terminating zero is written
// even when nothing is copied. With a size of 16, at most 15 characters are kept and longer text
// is cut without any error.
void UdpTransportImpl::CopyText(char* dst, const char* src, size_t size) {
  size_t n = 0;
  while (n + 1 < size && src[n] != 0) {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = 0;
}

const char* UdpTransportImpl::AnyAddress() const { return ipv6_ ? kAnyV6 : kAnyV4; }

// Returns false when `ip` is not a numeric address of the current family, since inet_pton resolves
// no host names. Family and port are already filled in by then, so `out` must not be used as a
// complete address after a failure.
bool UdpTransportImpl::BuildSockaddrIn(uint16_t port, const char* ip, SocketAddress* out) const {
  *out = SocketAddress();
  if (ipv6_) {
    sockaddr_in6* a = reinterpret_cast<sockaddr_in6*>(&out->storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    return inet_pton(AF_INET6, ip, &a->sin6_addr) == 1;
  }
  sockaddr_in* a = reinterpret_cast<sockaddr_in*>(&out->storage);
  a->sin_family = AF_INET;
  a->sin_port = htons(port);
  return inet_pton(AF_INET, ip, &a->sin_addr) == 1;
}

// Ignores the parse results, so dest_ip_ has to be valid for the current family beforehand;
// InitializeSendSockets checks the text first. It must run again whenever the destination text or
// ports change, because sends use these prepared addresses and not the text.
void UdpTransportImpl::BuildRemoteAddresses() {
  BuildSockaddrIn(dest_port_, dest_ip_, &remote_rtp_addr_);
  BuildSockaddrIn(dest_port_rtcp_, dest_ip_, &remote_rtcp_addr_);
}

void UdpTransportImpl::TakeSocket(UdpSocketWrapper** socket, Sockets* out) {
  // Null entries are left out, so CloseBlocking can call every element without checking it.
  if (*socket != nullptr) out->push_back(*socket);
  *socket = nullptr;
}

void UdpTransportImpl::CloseBlocking(const Sockets& sockets) {
  for (UdpSocketWrapper* s : sockets) s->CloseBlocking();
}

void UdpTransportImpl::CloseSockets(std::initializer_list<UdpSocketWrapper**> which) {
  Sockets sockets;
  {
    // Setting the flag and removing the pointers under one hold of the lock means a send sees
    // either the old socket or the flag. Otherwise it could find no socket and create a new one on
    // a port that is still being closed.
    CriticalSectionScoped cs(crit_.get());
    replacing_sockets_ = true;
    for (UdpSocketWrapper** s : which) {
      // Compares the addresses of the member pointers, not the sockets they point to, to tell
      // whether a receive socket is in the list. Replacing the send sockets alone therefore leaves
      // receiving_ as it was.
      if (s == &ptr_rtp_ || s == &ptr_rtcp_) receiving_ = false;
      TakeSocket(s, &sockets);
    }
  }
  CloseBlocking(sockets);
}

void UdpTransportImpl::CloseSendSockets() { CloseSockets({&ptr_send_rtp_, &ptr_send_rtcp_}); }

void UdpTransportImpl::CloseReceiveSockets() { CloseSockets({&ptr_rtp_, &ptr_rtcp_}); }

void UdpTransportImpl::GiveUpSocket(UdpSocketWrapper* socket) {
  if (socket == nullptr) return;
  // The factory makes POSIX sockets. When the manager does not take the
  // socket back (it never knew it), nothing else holds it.
  UdpSocketPosix* s = static_cast<UdpSocketPosix*>(socket);
  if (!s->CleanUp()) delete s;
}

void UdpTransportImpl::GiveUpReceiveSockets() {
  for (UdpSocketWrapper** s : {&ptr_rtp_, &ptr_rtcp_}) {
    if (*s == nullptr) continue;
    GiveUpSocket(*s);
    *s = nullptr;
    // Set only when a socket was really given up, so the destructor waits for outstanding
    // deliveries only if there can be some.
    gave_up_receive_sockets_ = true;
  }
  receiving_ = false;
}

// Binds to the wildcard address, so the routing table chooses the outgoing interface. A source
// port of 0 makes the kernel pick a free port.
int32_t UdpTransportImpl::BindSendSocket(bool rtcp) {
  UdpSocketWrapper* s = rtcp ? ptr_send_rtcp_ : ptr_send_rtp_;
  if (s == nullptr) {
    last_error_ = kSocketInvalid;
    return -1;
  }
  if (!s->ValidHandle()) {
    last_error_ = kIpAddressInvalid;
    return -1;
  }
  SocketAddress& local = rtcp ? local_rtcp_addr_ : local_rtp_addr_;
  const uint16_t port = rtcp ? src_port_rtcp_ : src_port_;
  BuildSockaddrIn(port, AnyAddress(), &local);
  if (!s->Bind(local)) {
    WEBRTC_TRACE(rtcp || ipv6_ ? kTraceError : kTraceWarning, kTraceTransport, id_,
                 "Failed to bind to port:%d ", port);
    last_error_ = kFailedToBindPort;
    return -1;
  }
  return 0;
}

// Reads the port and address from the local_ members, so the caller must store them first. A null
// socket is reported as -1, which lets SendOnSocket call this straight after CreateSocket without
// a check of its own.
int32_t UdpTransportImpl::BindLocalSocket(bool rtcp) {
  UdpSocketWrapper* s = rtcp ? ptr_rtcp_ : ptr_rtp_;
  if (s == nullptr) {
    last_error_ = kSocketInvalid;
    return -1;
  }
  const uint16_t port = rtcp ? local_port_rtcp_ : local_port_;
  if (rtcp && !ipv6_) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "BindLocalRTCPSocket:ip:%s, port:%d ",
                 local_ip_, port);
  }
  SocketAddress addr;
  if (!BuildSockaddrIn(port, local_ip_, &addr) || !s->Bind(addr)) {
    WEBRTC_TRACE(ipv6_ ? kTraceWarning : kTraceError, kTraceTransport, id_,
                 "Failed to bind to port:%d ", port);
    last_error_ = kFailedToBindPort;
    return -1;
  }
  // The group is joined after the bind, and INADDR_ANY leaves the choice of interface to the
  // kernel. A failed join is only logged: the socket stays bound and the function still returns 0,
  // so unicast reception goes on.
  if (local_multicast_ip_[0] != 0) {
    ip_mreq mreq{};
    inet_pton(AF_INET, local_multicast_ip_, &mreq.imr_multiaddr);
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    if (s->SetSockopt(IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const int8_t*>(&mreq),
                      sizeof(mreq))) {
      WEBRTC_TRACE(kTraceInfo, kTraceTransport, id_, "multicast group successfully joined");
    } else {
      WEBRTC_TRACE(kTraceError, kTraceTransport, id_,
                   "setsockopt() for multicast failed, not closing socket");
    }
  }
  return 0;
}

int32_t UdpTransportImpl::InitializeSendSockets(const char* ip, uint16_t rtp_port,
                                                uint16_t rtcp_port) {
  {
    CriticalSectionScoped cs(crit_.get());
    dest_port_ = rtp_port;
    // An RTCP port of 0 means the port after RTP: 5004 gives 5005.
    dest_port_rtcp_ = rtcp_port == 0 ? static_cast<uint16_t>(rtp_port + 1) : rtcp_port;
    // A null `ip` reuses the destination stored earlier, which is checked again because it must
    // suit the current address family.
    const char* text = ip != nullptr ? ip : dest_ip_;
    if (!IsIpAddressValid(text, ipv6_)) {
      // Zero ports make later sends return -1 in SendOnSocket. The sockets already open are left
      // alone on this path.
      dest_port_ = dest_port_rtcp_ = 0;
      last_error_ = kIpAddressInvalid;
      return -1;
    }
    if (ip != nullptr) CopyText(dest_ip_, ip, IpTextSize());
    BuildRemoteAddresses();
  }
  // Called with crit_ released, since the blocking close may wait for a delivery that itself needs
  // crit_ to send.
  CloseSendSockets();
  {
    CriticalSectionScoped cs(crit_.get());
    // Cleared under the same hold of the lock that opens the new sockets, so no send can slip in
    // between and create a receive socket instead.
    replacing_sockets_ = false;
    if (OpenSendSockets() != 0) return -1;
    const int buf = kSendBufferBytes;
    // A refused buffer size is logged but does not fail the initialisation; the socket then keeps
    // its default buffer.
    if (!ptr_send_rtp_->SetSockopt(SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const int8_t*>(&buf),
                                   sizeof(buf))) {
      WEBRTC_TRACE(kTraceError, kTraceTransport, id_,
                   "_ptrRtpSocket setsockopt() for SO_SNDBUF failed, nSendBuf:%d", buf);
    }
    if (!ptr_send_rtcp_->SetSockopt(SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const int8_t*>(&buf),
                                    sizeof(buf))) {
      WEBRTC_TRACE(kTraceError, kTraceTransport, id_,
                   "_ptrRtcpSocket setsockopt() for SO_SNDBUF failed, nSendBuf:%d", buf);
    }
  }
  if (ipv6_ && qos_) {
    WEBRTC_TRACE(kTraceWarning, kTraceTransport, id_,
                 "QOS is enabled but will be ignored since IPv6 is enabled");
  }
  if (!ipv6_) {
    Sockets closed;
    int32_t result = 0;
    {
      CriticalSectionScoped cs(crit_.get());
      const uint32_t first = ntohl(reinterpret_cast<const sockaddr_in*>(&remote_rtp_addr_.storage)
                                       ->sin_addr.s_addr) >> 24;
      if (first >= 224 && first <= 239) result = SetMulticastTtl(&closed);
    }
    CloseBlocking(closed);
    return result;
  }
  return 0;
}

// The sockets get no callback, so nothing received on them reaches IncomingFunction. After a
// failed create or bind, any socket that exists stays in its member until CloseSendSockets or the
// destructor closes it.
int32_t UdpTransportImpl::OpenSendSockets() {
  ptr_send_rtp_ = socket_factory_->CreateSocket(id_, mgr_, nullptr, nullptr, ipv6_, false);
  ptr_send_rtcp_ = socket_factory_->CreateSocket(id_, mgr_, nullptr, nullptr, ipv6_, false);
  if (ptr_send_rtp_ == nullptr || ptr_send_rtcp_ == nullptr) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "CreateSocket() fail!");
    return -1;
  }
  if (BindSendSocket(false) != 0 || BindSendSocket(true) != 0) return -1;
  return 0;
}

int32_t UdpTransportImpl::SetMulticastTtl(Sockets* closed) {
  UdpSocketWrapper* rtp = SendOrReceiveSocket(false);
  UdpSocketWrapper* rtcp = SendOrReceiveSocket(true);
  if (rtp == nullptr || rtcp == nullptr || !rtp->ValidHandle() || !rtcp->ValidHandle()) {
    last_error_ = kSocketInvalid;
    return -1;
  }
  // Multicast packets otherwise leave with a TTL of 1 and do not get past the first router.
  const int ttl = 64;
  const bool rtp_ok = rtp->SetSockopt(IPPROTO_IP, IP_MULTICAST_TTL,
                                      reinterpret_cast<const int8_t*>(&ttl), sizeof(ttl));
  const bool rtcp_ok = rtp_ok && rtcp->SetSockopt(IPPROTO_IP, IP_MULTICAST_TTL,
                                                  reinterpret_cast<const int8_t*>(&ttl),
                                                  sizeof(ttl));
  if (rtcp_ok) return 0;
  WEBRTC_TRACE(kTraceError, kTraceTransport, id_, rtp_ok
                   ? "setsockopt for multicast error on RTCP socket"
                   : "setsockopt for multicast error on RTP socket");
  TakeSocket(&ptr_rtp_, closed);
  last_error_ = kMulticastAddressInvalid;
  return -1;
}

int32_t UdpTransportImpl::InitializeReceiveSockets(rtc::IDataReceiver* receiver, uint16_t rtp_port,
                                                   const char* ip, const char* multicast_ip,
                                                   uint16_t rtcp_port) {
  WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "InitializeReceiveSockets enter:ip:%s, rtp port:%d",
               ip != nullptr ? ip : "", rtp_port);
  {
    // Replaced before the old sockets are closed. Once this block is left, the previous receiver
    // is no longer called, but a packet still arriving on an old socket can already reach the new
    // one.
    CriticalSectionScoped cs(crit_receiver_.get());
    receiver_ = receiver;
  }
  CloseReceiveSockets();
  Sockets failed;
  int32_t result;
  {
    CriticalSectionScoped cs(crit_.get());
    replacing_sockets_ = false;
    result = OpenReceiveSockets(rtp_port, ip, multicast_ip, rtcp_port, &failed);
  }
  CloseBlocking(failed);
  if (result == 0) WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "InitializeReceiveSockets left");
  return result;
}

int32_t UdpTransportImpl::OpenReceiveSockets(uint16_t rtp_port, const char* ip,
                                             const char* multicast_ip, uint16_t rtcp_port,
                                             Sockets* failed) {
  // Port 0 borrows the RTP destination port, so both ends can use the same number. It is an error
  // only if no destination port has been set either.
  local_port_ = rtp_port != 0 ? rtp_port : dest_port_;
  if (local_port_ == 0) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "InitializeReceiveSockets port 0 not allowed");
    last_error_ = kPortInvalid;
    return -1;
  }
  if (rtcp_port != 0) {
    local_port_rtcp_ = rtcp_port;
  } else {
    local_port_rtcp_ = static_cast<uint16_t>(local_port_ + 1);
    WEBRTC_TRACE(kTraceStateInfo, kTraceTransport, id_,
                 "InitializeReceiveSockets RTCP port not configured using RTP port+1=%d",
                 local_port_rtcp_);
  }
  if (ip != nullptr) {
    if (!IsIpAddressValid(ip, ipv6_)) {
      WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "InitializeReceiveSockets invalid IP address");
      last_error_ = kIpAddressInvalid;
      return -1;
    }
    CopyText(local_ip_, ip, IpTextSize());
  } else {
    CopyText(local_ip_, AnyAddress(), sizeof(local_ip_));
  }
  // Cleared first so that a group from an earlier initialisation is not joined again by
  // BindLocalSocket. With IPv6 it stays empty and `multicast_ip` is ignored.
  local_multicast_ip_[0] = 0;
  if (multicast_ip != nullptr && !ipv6_) {
    if (!IsIpAddressValid(multicast_ip, false)) {
      WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "InitializeReceiveSockets invalid IP address");
      last_error_ = kIpAddressInvalid;
      return -1;
    }
    CopyText(local_multicast_ip_, multicast_ip, kIpAddressVersion4Length);
  }
  if (mgr_ == nullptr) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "InitializeReceiveSockets no socket manager");
    return -1;
  }
  // With tos_ back at 0, a later SetToS may choose either method again.
  tos_ = 0;
  use_set_sockopt_ = false;
  pcp_ = 0;
  // `this` is handed over as the callback object, from which the static callbacks get back to the
  // instance. The sockets deliver into this transport, so they must be closed before it goes away.
  ptr_rtp_ = socket_factory_->CreateSocket(id_, mgr_, this, IncomingRTPCallback, ipv6_, false);
  ptr_rtcp_ = socket_factory_->CreateSocket(id_, mgr_, this, IncomingRTCPCallback, ipv6_, false);
  if (ptr_rtp_ == nullptr || ptr_rtcp_ == nullptr) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "CreateSocket() fail!");
    return -1;
  }
  // RTP is bound before RTCP. If either fails, both sockets are removed, so the transport is never
  // left with half a bound pair; they go into `failed` because crit_ is held here and a blocking
  // close has to wait until it is released.
  for (const bool rtcp : {false, true}) {
    if (BindLocalSocket(rtcp) != 0) {
      WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "InitializeReceiveSockets faild to bind %s socket",
                   rtcp ? "RTCP" : "RTP");
      TakeSocket(&ptr_rtp_, failed);
      TakeSocket(&ptr_rtcp_, failed);
      receiving_ = false;
      last_error_ = kFailedToBindPort;
      return -1;
    }
  }
  return 0;
}

int32_t UdpTransportImpl::SetToS(int32_t dscp, bool use_set_sockopt) {
  if (qos_) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "QoS already enabled");
    last_error_ = kQosError;
    return -1;
  }
  if (dscp < 0 || dscp > 63) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "Invalid DSCP");
    last_error_ = kTosInvalid;
    return -1;
  }
  // While a nonzero value is set, the method is fixed. To go from SetTOS to SetSockopt with a
  // value of 10, call SetToS(0, false) first, which brings tos_ to 0, and then SetToS(10, true).
  if (tos_ != 0 && use_set_sockopt != use_set_sockopt_) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_,
                 "Can't switch SetSockOpt method without disabling TOS first");
    last_error_ = kTosInvalid;
    return -1;
  }
  CriticalSectionScoped cs(crit_.get());
  UdpSocketWrapper* rtp = SendOrReceiveSocket(false);
  UdpSocketWrapper* rtcp = SendOrReceiveSocket(true);
  if (rtp == nullptr || rtcp == nullptr || !rtp->ValidHandle() || !rtcp->ValidHandle()) {
    last_error_ = kSocketInvalid;
    return -1;
  }
  if (use_set_sockopt) {
    WEBRTC_TRACE(kTraceDebug, kTraceTransport, id_, "Setting TOS using SetSockopt");
    // DSCP fills the upper six bits of the TOS byte, so the value moves up by two: 46 becomes 184.
    // SetTOS below is given the unshifted DSCP.
    const int32_t tos = dscp << 2;
    if (!rtp->SetSockopt(IPPROTO_IP, IP_TOS, reinterpret_cast<const int8_t*>(&tos), sizeof(tos))) {
      WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "Could not SetSockopt tos value on RTP socket");
      last_error_ = kTosInvalid;
      return -1;
    }
    if (!rtcp->SetSockopt(IPPROTO_IP, IP_TOS, reinterpret_cast<const int8_t*>(&tos), sizeof(tos))) {
      WEBRTC_TRACE(kTraceError, kTraceTransport, id_,
                   "Could not sSetSockopt tos value on RTCP socket");
      last_error_ = kTosInvalid;
      return -1;
    }
  } else {
    WEBRTC_TRACE(kTraceDebug, kTraceTransport, id_, "Setting TOS NOT using SetSockopt");
    if (rtp->SetTOS(dscp) != 0) {
      WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "Could not set tos value on RTP socket");
      last_error_ = kTosError;
      return -1;
    }
    if (rtcp->SetTOS(dscp) != 0) {
      WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "Could not set tos value on RTCP socket");
      last_error_ = kTosError;
      return -1;
    }
  }
  // Recorded only after both sockets accepted the value, so ToS() does not report a setting that
  // failed on one of them.
  use_set_sockopt_ = use_set_sockopt;
  tos_ = dscp;
  return 0;
}

int32_t UdpTransportImpl::ToS(int32_t& dscp, bool& use_set_sockopt) const {
  CriticalSectionScoped cs(crit_.get());
  dscp = tos_;
  use_set_sockopt = use_set_sockopt_;
  return 0;
}

// The buffer count is ignored. One missing socket is accepted, for instance when a send created
// just the RTP one, but having neither is an error. Calling it again while receiving returns 0
// without touching the sockets.
int32_t UdpTransportImpl::StartReceiving(uint32_t) {
  CriticalSectionScoped cs(crit_.get());
  if (receiving_) return 0;
  bool ok = true;
  if (ptr_rtp_ != nullptr && !ptr_rtp_->StartReceiving()) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "Failed to start receive on RTP socket");
    ok = false;
  }
  if (ok && ptr_rtcp_ != nullptr && !ptr_rtcp_->StartReceiving()) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "Failed to start receive on RTCP socket");
    ok = false;
  }
  if (ptr_rtp_ == nullptr && ptr_rtcp_ == nullptr) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "Failed to StartReceiving, no socket initialized");
    ok = false;
  }
  if (!ok) {
    last_error_ = kStartReceiveError;
    return -1;
  }
  receiving_ = true;
  return 0;
}

int32_t UdpTransportImpl::StopReceiving() {
  WEBRTC_TRACE(kTraceApiCall, kTraceTransport, id_, "StopReceiving");
  CriticalSectionScoped cs(crit_.get());
  // Cleared before the sockets are asked to stop, so Receiving() reports false even when one of
  // them fails, and a later StartReceiving will try again instead of returning early.
  receiving_ = false;
  if (ptr_rtp_ != nullptr && !ptr_rtp_->StopReceiving()) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "Failed to stop receiving on RTP socket");
    last_error_ = kStopReceiveError;
    return -1;
  }
  if (ptr_rtcp_ != nullptr && !ptr_rtcp_->StopReceiving()) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "Failed to stop receiving on RTCP socket");
    last_error_ = kStopReceiveError;
    return -1;
  }
  return 0;
}

bool UdpTransportImpl::Receiving() const {
  CriticalSectionScoped cs(crit_.get());
  return receiving_;
}
bool UdpTransportImpl::SendSocketsInitialized() const {
  CriticalSectionScoped cs(crit_.get());
  // A destination port alone counts as initialised, because SendOnSocket can then use or create a
  // receive socket.
  return ptr_send_rtp_ != nullptr || dest_port_ != 0;
}
bool UdpTransportImpl::SourcePortsInitialized() const {
  CriticalSectionScoped cs(crit_.get());
  return ptr_send_rtp_ != nullptr;
}
bool UdpTransportImpl::ReceiveSocketsInitialized() const {
  CriticalSectionScoped cs(crit_.get());
  return ptr_rtp_ != nullptr;
}
UdpTransport::ErrorCode UdpTransportImpl::LastError() const {
  CriticalSectionScoped cs(crit_.get());
  return last_error_;
}
bool UdpTransportImpl::SetSockOptUsed() const {
  CriticalSectionScoped cs(crit_.get());
  return use_set_sockopt_;
}

int UdpTransportImpl::SendSocketFdForTesting(bool rtcp) const {
  CriticalSectionScoped cs(crit_.get());
  UdpSocketWrapper* s = rtcp ? ptr_send_rtcp_ : ptr_send_rtp_;
  return s == nullptr ? -1 : static_cast<UdpSocketPosix*>(s)->GetFd();
}

// Returns null when neither socket exists. Sending from the receive socket makes packets leave
// from the port the transport listens on.
UdpSocketWrapper* UdpTransportImpl::SendOrReceiveSocket(bool rtcp) const {
  if (rtcp) return ptr_send_rtcp_ != nullptr ? ptr_send_rtcp_ : ptr_rtcp_;
  return ptr_send_rtp_ != nullptr ? ptr_send_rtp_ : ptr_rtp_;
}

int32_t UdpTransportImpl::SendOnSocket(bool rtcp, const char* data, int length) {
  // Held through SendTo, so CloseSockets cannot remove and close the socket in the middle of a
  // send.
  CriticalSectionScoped cs(crit_.get());
  const uint16_t port = rtcp ? dest_port_rtcp_ : dest_port_;
  if (dest_ip_[0] == 0 || port == 0) return -1;
  UdpSocketWrapper* s = SendOrReceiveSocket(rtcp);
  if (s == nullptr && replacing_sockets_) return -1;  // closing, or between two sets
  if (s == nullptr) {
    WEBRTC_TRACE(kTraceStateInfo, kTraceTransport, id_,
                 rtcp ? "Creating RTCP socket since no receive or source socket is configured"
                      : "Creating RTP socket since no receive or source socket is configured");
    // A reference to the member, so the new socket is already in place when BindLocalSocket looks
    // it up there.
    UdpSocketWrapper*& created = rtcp ? ptr_rtcp_ : ptr_rtp_;
    created = socket_factory_->CreateSocket(id_, mgr_, this,
                                            rtcp ? IncomingRTCPCallback : IncomingRTPCallback,
                                            ipv6_, false);
    // BindLocalSocket binds to these members. The local port is set to the destination's number,
    // so a transport sending RTP to port 5004 also listens on 5004 on all interfaces.
    CopyText(local_ip_, AnyAddress(), sizeof(local_ip_));
    (rtcp ? local_port_rtcp_ : local_port_) = port;
    if (BindLocalSocket(rtcp) != 0) {
      WEBRTC_TRACE(kTraceError, kTraceTransport, id_,
                   rtcp ? "SendRTCPPacket() failed to bind RTCP socket"
                        : "SendPacket() failed to bind RTP socket");
      // Both receive sockets go, without waiting for the socket thread: the
      // other one may be delivering now, even on this very thread, where a
      // blocking close would wait for itself. Neither keeps its port past
      // the socket thread's next pass.
      GiveUpReceiveSockets();
      return -1;
    }
    s = created;
  }
  return s->SendTo(reinterpret_cast<const int8_t*>(data), length,
                   rtcp ? remote_rtcp_addr_ : remote_rtp_addr_);
}

int UdpTransportImpl::send_packet(int, const char* data, int length) {
  WEBRTC_TRACE(kTraceStream, kTraceTransport, id_, "%s", "send_packet");
  return SendOnSocket(false, data, length);
}

int UdpTransportImpl::send_rtcp_packet(int, const char* data, int length) {
  return SendOnSocket(true, data, length);
}

int UdpTransportImpl::set_receiver(const rtc::IDataReceiver* receiver) {
  // IncomingFunction keeps this lock during its callback, so the call waits for one running on
  // another thread. Once it returns, the former receiver is not called any more and may be
  // destroyed.
  CriticalSectionScoped cs(crit_receiver_.get());
  receiver_ = const_cast<rtc::IDataReceiver*>(receiver);
  return 0;
}

int32_t UdpTransportImpl::IPAddressCached(const SocketAddress& address, char* ip,
                                          uint32_t& ip_size, uint16_t& source_port) {
  if (ip == nullptr || ip_size == 0) return -1;
  {
    // The read lock ends with this block, before the write lock is taken; asking for the write
    // lock while still reading would deadlock. Two threads may both miss and resolve in turn,
    // which merely repeats work.
    ReadLockScoped rl(*cache_lock_);
    if (previous_ip_size_ > 0 && address == previous_address_) {
      CopyText(ip, previous_ip_, ip_size);
      ip_size = static_cast<uint32_t>(std::strlen(ip));
      source_port = previous_source_port_;
      return 0;
    }
  }
  WriteLockScoped wl(*cache_lock_);
  uint32_t size = sizeof(previous_ip_);
  uint16_t port = 0;
  if (IPAddress(address, previous_ip_, size, port) != 0) {
    // The failed lookup may have overwritten previous_ip_, so the size of 0 marks the entry as
    // empty and keeps the old address from matching it.
    previous_ip_size_ = 0;
    return -1;
  }
  previous_ip_size_ = size;
  previous_address_ = address;
  previous_source_port_ = port;
  CopyText(ip, previous_ip_, ip_size);
  ip_size = static_cast<uint32_t>(std::strlen(ip));
  source_port = port;
  return 0;
}

// A filter of the other address family lets the packet through. Addresses are compared in network
// byte order on both sides, so no conversion is needed.
bool UdpTransportImpl::FilterIPAddress(const SocketAddress* from) const {
  const SocketAddress& f = filter_ip_address_;
  if (from->family() == AF_INET6) {
    if (f.family() != AF_INET6) return true;
    const uint32_t* fw = reinterpret_cast<const uint32_t*>(
        &reinterpret_cast<const sockaddr_in6*>(&f.storage)->sin6_addr);
    const uint32_t* sw = reinterpret_cast<const uint32_t*>(
        &reinterpret_cast<const sockaddr_in6*>(&from->storage)->sin6_addr);
    // Compares 32-bit words, and a zero word in the filter matches anything. A filter of
    // 2001:db8:: has only its first word set, so any sender whose address starts with 2001:db8
    // passes.
    for (int i = 0; i < 4; ++i) {
      if (fw[i] != 0 && fw[i] != sw[i]) return false;
    }
    return true;
  }
  if (from->family() == AF_INET) {
    if (f.family() != AF_INET) return true;
    const uint32_t fa = reinterpret_cast<const sockaddr_in*>(&f.storage)->sin_addr.s_addr;
    const uint32_t sa = reinterpret_cast<const sockaddr_in*>(&from->storage)->sin_addr.s_addr;
    return fa == 0 || fa == sa;
  }
  WEBRTC_TRACE(kTraceError, kTraceTransport, id_,
               "UdpTransportImpl::FilterIPAddress() unknown address family");
  return false;
}

void UdpTransportImpl::IncomingRTPCallback(CallbackObj obj, const int8_t* data, int32_t length,
                                           const SocketAddress* from) {
  // Drops empty packets and negative lengths, so IncomingFunction can rely on a positive length.
  if (obj != nullptr && length > 0) {
    static_cast<UdpTransportImpl*>(obj)->IncomingFunction(false, data, length, from);
  }
}

void UdpTransportImpl::IncomingRTCPCallback(CallbackObj obj, const int8_t* data, int32_t length,
                                            const SocketAddress* from) {
  if (obj != nullptr && length > 0) {
    static_cast<UdpTransportImpl*>(obj)->IncomingFunction(true, data, length, from);
  }
}

void UdpTransportImpl::IncomingFunction(bool rtcp, const int8_t* data, int32_t length,
                                        const SocketAddress* from) {
  char ip[kIpAddressVersion6Length] = {};
  uint16_t port = 0;
  {
    CriticalSectionScoped cs(crit_filter_.get());
    if (!FilterIPAddress(from)) {
      WEBRTC_TRACE(rtcp ? kTraceError : kTraceStream, kTraceTransport, id_,
                   rtcp ? "Incoming RTCP packet blocked by IP filter"
                        : "Incoming RTP packet blocked by IP filter");
      return;
    }
    uint32_t size = sizeof(ip);
    // RTCP bypasses the cache, so its lookups do not push out the entry for the RTP sender.
    const int32_t got = rtcp ? IPAddress(*from, ip, size, port) : IPAddressCached(*from, ip, size, port);
    if (got != 0) {
      WEBRTC_TRACE(kTraceError, kTraceTransport, id_,
                   rtcp ? "UdpTransportImpl::IncomingRTCPFunction - Cannot get sender information"
                        : "UdpTransportImpl::IncomingRTPFunction - Cannot get sender information");
      // The packet is not dropped here and can still be delivered with an empty address. For RTP
      // the port also stays 0, so any configured RTP port filter rejects it below.
      ip[0] = 0;
    } else {
      CopyText(from_ip_, ip, sizeof(from_ip_));
    }
    // A filter port of 0 accepts any source port. With a filter of 5004, a packet from 5006 is
    // dropped before the sender's port is recorded.
    const uint16_t filter = rtcp ? rtcp_filter_port_ : rtp_filter_port_;
    if (filter != 0 && filter != port) {
      if (!rtcp) from_ip_[0] = 0;
      WEBRTC_TRACE(rtcp ? kTraceError : kTraceStream, kTraceTransport, id_,
                   rtcp ? "Incoming RTCP packet blocked by filter incoming from port:%d allowed port:%d"
                        : "Incoming RTP packet blocked by filter incoming from port:%d allowed port:%d",
                   port, filter);
      return;
    }
    (rtcp ? from_port_rtcp_ : from_port_) = port;
  }
  // crit_filter_ has been released by now, so a slow receiver does not hold up the filter step.
  // Keeping this lock during the callback stops the receiver from being replaced or cleared by
  // another thread while it is in use.
  CriticalSectionScoped cs(crit_receiver_.get());
  if (receiver_ == nullptr) return;
  WEBRTC_TRACE(kTraceStream, kTraceTransport, id_,
               rtcp ? "Incoming RTCP packet from ip:%s port:%d" : "Incoming RTP packet from ip:%s port:%d",
               ip, port);
  const char* bytes = reinterpret_cast<const char*>(data);
  if (rtcp) {
    // `ip` is a local array, so the receiver must copy the address if it needs it after returning.
    // Being a local copy, it also cannot change when another packet updates from_ip_.
    receiver_->on_rtcp_packet(bytes, length, ip, port);
  } else {
    receiver_->on_packet(bytes, length, ip, port);
  }
}

}  // namespace test
}  // namespace webrtc
