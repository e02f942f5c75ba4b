// UdpTransportImpl: the operations beyond the projection path (source
// ports, information queries, QoS and PCP, IPv6, filters, sends to other
// addresses, destination changes).
#include <arpa/inet.h>
#include <netinet/in.h>

#include "kzpc/udp_transport/udp_socket_manager.h"
#include "kzpc/udp_transport/udp_transport_impl.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace test {
namespace {

// Changes and reports the transport's ports, addresses, filters and service settings, and sends
// packets to destinations other than the configured one. The destination setters store into the
// `dest_` fields and rebuild the remote addresses, from which the sends and QoS then work. A send
// looks its socket up under the configuration lock and keeps that lock through SendTo, while the
// filters and the last sender's address are reached under the filter lock. QoS is refused while a
// ToS or PCP value is set, and PCP while QoS is on. Binding new source ports replaces both send
// sockets and resets ToS and PCP.
void SetPort(SocketAddress* a, uint16_t port) {
  if (a->family() == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&a->storage)->sin6_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in*>(&a->storage)->sin_port = htons(port);
  }
}

}  // namespace

// Gives the transport two new send sockets bound to chosen source ports. Port 0 is refused before
// anything is closed, so that failure leaves the current sockets alone; any later failure comes
// after they are gone. Must not be called from inside a delivery, because the close blocks.
int32_t UdpTransportImpl::InitializeSourcePorts(uint16_t rtp_port, uint16_t rtcp_port) {
  if (rtp_port == 0) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "InitializeSourcePorts port 0 not allowed");
    last_error_ = kPortInvalid;
    return -1;
  }
  CloseSendSockets();  // outside the configuration lock, as every blocking close
  CriticalSectionScoped cs(crit_.get());
  // Cleared ahead of the manager check, so the early return leaves it false too.
  replacing_sockets_ = false;
  if (mgr_ == nullptr) return -1;
  src_port_ = rtp_port;
  // An omitted RTCP port becomes the one after RTP: 5004 and 0 give 5004 and 5005.
  src_port_rtcp_ = rtcp_port == 0 ? static_cast<uint16_t>(rtp_port + 1) : rtcp_port;
  // The new sockets start without the old ones' settings. With tos_ and pcp_ back at 0, EnableQoS
  // no longer refuses on their account.
  tos_ = 0;
  use_set_sockopt_ = false;
  pcp_ = 0;
  ptr_send_rtp_ = socket_factory_->CreateSocket(id_, mgr_, nullptr, nullptr, ipv6_, false);
  ptr_send_rtcp_ = socket_factory_->CreateSocket(id_, mgr_, nullptr, nullptr, ipv6_, false);
  // RTP is bound first, and if that fails the RTCP bind is not attempted.
  if (BindSendSocket(false) != 0 || BindSendSocket(true) != 0) return -1;
  return 0;
}

// Each port is chosen separately: the source port if one is set, otherwise the local receive port.
// With src_port_ 0 and local_port_ 5004 the RTP answer is 5004.
int32_t UdpTransportImpl::SourcePorts(uint16_t& rtp_port, uint16_t& rtcp_port) const {
  CriticalSectionScoped cs(crit_.get());
  rtp_port = src_port_ != 0 ? src_port_ : local_port_;
  rtcp_port = src_port_rtcp_ != 0 ? src_port_rtcp_ : local_port_rtcp_;
  return 0;
}

// Either text pointer may be null when the caller wants only the ports; a buffer that is passed
// must have room for IpTextSize() characters.
int32_t UdpTransportImpl::ReceiveSocketInformation(char* ip, uint16_t& rtp_port,
                                                   uint16_t& rtcp_port, char* multicast_ip) const {
  CriticalSectionScoped cs(crit_.get());
  rtp_port = local_port_;
  rtcp_port = local_port_rtcp_;
  if (ip != nullptr) CopyText(ip, local_ip_, IpTextSize());
  if (multicast_ip != nullptr) CopyText(multicast_ip, local_multicast_ip_, IpTextSize());
  return 0;
}

// Here the address buffer is required: null returns -1 and leaves both port arguments untouched.
int32_t UdpTransportImpl::SendSocketInformation(char* ip, uint16_t& rtp_port,
                                                uint16_t& rtcp_port) const {
  if (ip == nullptr) return -1;
  CriticalSectionScoped cs(crit_.get());
  rtp_port = dest_port_;
  rtcp_port = dest_port_rtcp_;
  CopyText(ip, dest_ip_, IpTextSize());
  return 0;
}

// Tells who sent last, not where this transport sends. Deliveries update these fields, hence the
// filter lock rather than the configuration lock.
int32_t UdpTransportImpl::RemoteSocketInformation(char* ip, uint16_t& rtp_port,
                                                  uint16_t& rtcp_port) const {
  CriticalSectionScoped cs(crit_filter_.get());
  rtp_port = from_port_;
  rtcp_port = from_port_rtcp_;
  if (ip != nullptr) CopyText(ip, from_ip_, IpTextSize());
  return 0;
}

// Switching off ignores every other argument.
int32_t UdpTransportImpl::SetQoS(bool qos, int32_t service_type, uint32_t max_bitrate,
                                 int32_t override_dscp, bool audio) {
  return qos ? EnableQoS(service_type, max_bitrate, override_dscp, audio) : DisableQoS();
}

int32_t UdpTransportImpl::DisableQoS() {
  // Never enabled on this platform (its sockets refuse QoS), so nothing to undo.
  if (!qos_) return 0;
  CriticalSectionScoped cs(crit_.get());
  UdpSocketWrapper* rtp = SendOrReceiveSocket(false);
  // If the socket is missing or refuses, qos_ and the recorded settings stay as they were, so
  // QoS() goes on reporting it as enabled.
  if (rtp == nullptr || !rtp->ValidHandle() ||
      !rtp->SetQos(0, 0, 0, 0, 0, 0, remote_rtp_addr_, 0)) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "QOS failed to be disabled on the RTP socket");
    last_error_ = kQosError;
    return -1;
  }
  qos_ = false;
  service_type_ = 0;
  max_bitrate_ = 0;
  override_dscp_ = 0;
  return 0;
}

// Both sockets must exist, although the request is made on the RTP socket alone. Conflicts with
// IPv6, ToS or PCP and a refusal by the socket set kQosError; a missing destination or socket, or
// a disallowed override change, returns -1 and leaves last_error_ as it was.
int32_t UdpTransportImpl::EnableQoS(int32_t service_type, uint32_t max_bitrate, int32_t override_dscp,
                                    bool audio) {
  if (ipv6_) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_,
                 "QOS is enabled but will be ignored since IPv6 is enabled");
    last_error_ = kQosError;
    return -1;
  }
  if (tos_ != 0) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_,
                 "TOS already enabled, can't use TOS and QoS at the same time");
    last_error_ = kQosError;
    return -1;
  }
  if (pcp_ != 0) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_,
                 "PCP already enabled, can't use PCP and QoS at the same time");
    last_error_ = kQosError;
    return -1;
  }
  if (dest_port_ == 0) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_,
                 "QOS is enabled but not started since we have not yet configured the send "
                 "destination");
    return -1;
  }
  // An override cannot be added to QoS that is running without one: enabled with 0, a request for
  // 10 fails here until QoS has been disabled.
  if (qos_ && override_dscp_ == 0 && override_dscp != 0) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_,
                 "QOS is already enabled and overrideDSCP differs, not allowed");
    return -1;
  }
  CriticalSectionScoped cs(crit_.get());
  UdpSocketWrapper* rtp = SendOrReceiveSocket(false);
  UdpSocketWrapper* rtcp = SendOrReceiveSocket(true);
  if (rtp == nullptr || !rtp->ValidHandle()) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_,
                 "QOS is enabled but not started since we have not yet created the RTP socket");
    return -1;
  }
  if (rtcp == nullptr || !rtcp->ValidHandle()) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_,
                 "QOS is enabled but not started since we have not yet created the RTCP socket");
    return -1;
  }
  if (max_bitrate != 0) {
    WEBRTC_TRACE(kTraceStateInfo, kTraceTransport, id_,
                 audio ? "Enable QOS for audio with max bitrate:%d"
                       : "Enable QOS for video with max bitrate:%d",
                 static_cast<int>(max_bitrate));
  } else {
    WEBRTC_TRACE(kTraceStateInfo, kTraceTransport, id_, "%s",
                 audio ? "Enable QOS for audio with default max bitrate"
                       : "Enable QOS for video with default max bitrate");
  }
  // The limit is divided by 8, from bits to bytes: 64000 is passed as 8000, and 0 stays 0, logged
  // above as the default.
  if (!rtp->SetQos(service_type, static_cast<int32_t>(max_bitrate / 8), 0, 0, 0, 0,
                   remote_rtp_addr_, override_dscp)) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "QOS failed on the RTP socket");
    last_error_ = kQosError;
    return -1;
  }
  // Recorded only once the socket has accepted, with the bitrate undivided.
  qos_ = true;
  service_type_ = service_type;
  max_bitrate_ = max_bitrate;
  override_dscp_ = override_dscp;
  return 0;
}

int32_t UdpTransportImpl::QoS(bool& qos, int32_t& service_type, int32_t& override_dscp) const {
  CriticalSectionScoped cs(crit_.get());
  qos = qos_;
  service_type = service_type_;
  override_dscp = override_dscp_;
  return 0;
}

// Returns -1 in every case, and last_error_ tells why: kQosError while QoS is on, kPcpError for 8
// or -1, kSocketInvalid for 3 without both sockets, kPcpError for 3 with them. pcp_ is not
// changed.
int32_t UdpTransportImpl::SetPCP(int32_t pcp) {
  if (qos_) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "QoS already enabled");
    last_error_ = kQosError;
    return -1;
  }
  if (pcp < 0 || pcp > 7) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "Invalid PCP");
    last_error_ = kPcpError;
    return -1;
  }
  CriticalSectionScoped cs(crit_.get());
  UdpSocketWrapper* rtp = SendOrReceiveSocket(false);
  UdpSocketWrapper* rtcp = SendOrReceiveSocket(true);
  const bool valid = rtp != nullptr && rtcp != nullptr && rtp->ValidHandle() && rtcp->ValidHandle();
  last_error_ = valid ? kPcpError : kSocketInvalid;  // priority code points: not on this platform
  return -1;
}

int32_t UdpTransportImpl::PCP(int32_t& pcp) const {
  CriticalSectionScoped cs(crit_.get());
  pcp = pcp_;
  return 0;
}

// The address family is given to a socket when it is created, so the switch is refused once an RTP
// send or receive socket exists. Asking again when IPv6 is already on succeeds even then.
int32_t UdpTransportImpl::EnableIpV6() {
  CriticalSectionScoped cs(crit_.get());
  if (ipv6_) return 0;
  if (ptr_send_rtp_ != nullptr || ptr_rtp_ != nullptr) {
    last_error_ = kIpVersion6Error;
    return -1;
  }
  ipv6_ = true;
  return 0;
}

bool UdpTransportImpl::IpV6Enabled() const {
  WEBRTC_TRACE(kTraceStream, kTraceTransport, id_, "%s", "IpV6Enabled");
  CriticalSectionScoped cs(crit_.get());
  return ipv6_;
}

// Null removes the filter by storing an empty address, whose family 0 is what FilterIP takes for
// "none". Text that does not parse returns -1 and keeps the previous filter.
int32_t UdpTransportImpl::SetFilterIP(const char* filter_ip) {
  CriticalSectionScoped cs(crit_filter_.get());
  if (filter_ip == nullptr) {
    filter_ip_address_ = SocketAddress();
    WEBRTC_TRACE(kTraceDebug, kTraceTransport, id_, "Filter IP reset");
    return 0;
  }
  SocketAddress a;
  // Built with port 0, since the filter ports are kept separately by SetFilterPorts.
  if (!BuildSockaddrIn(0, filter_ip, &a)) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_,
                 ipv6_ ? "Failed to set filter IP for IPv6" : "Failed to set filter IP for IPv4");
    last_error_ = FILTER_ERROR;
    return -1;
  }
  filter_ip_address_ = a;
  WEBRTC_TRACE(kTraceDebug, kTraceTransport, id_, "Filter IP set");
  return 0;
}

// The buffer must hold kIpAddressVersion6Length (64) characters even for an IPv4 filter, as that
// is the size passed on.
int32_t UdpTransportImpl::FilterIP(char* filter_ip) const {
  if (filter_ip == nullptr) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "FilterIP: Invalid argument");
    return -1;
  }
  CriticalSectionScoped cs(crit_filter_.get());
  if (filter_ip_address_.family() == 0) {
    WEBRTC_TRACE(kTraceError, kTraceTransport, id_, "No Filter configured");
    return -1;
  }
  uint32_t size = kIpAddressVersion6Length;
  // Needed only to satisfy IPAddress; the value is dropped.
  uint16_t port;
  return IPAddress(filter_ip_address_, filter_ip, size, port);
}

// Both ports change under one lock, so FilterPorts cannot return one old and one new.
int32_t UdpTransportImpl::SetFilterPorts(uint16_t rtp_filter_port, uint16_t rtcp_filter_port) {
  CriticalSectionScoped cs(crit_filter_.get());
  rtp_filter_port_ = rtp_filter_port;
  rtcp_filter_port_ = rtcp_filter_port;
  return 0;
}

int32_t UdpTransportImpl::FilterPorts(uint16_t& rtp_filter_port, uint16_t& rtcp_filter_port) const {
  CriticalSectionScoped cs(crit_filter_.get());
  rtp_filter_port = rtp_filter_port_;
  rtcp_filter_port = rtcp_filter_port_;
  return 0;
}

// Whatever is left out comes from the configured destination. With neither port nor address the
// prepared remote address is used; an address alone takes the configured RTP or RTCP port; a port
// alone takes dest_ip_. An address that cannot be built returns -1 and nothing is sent.
int32_t UdpTransportImpl::SendRaw(const int8_t* data, uint32_t length, int32_t is_rtcp,
                                  uint16_t port_nr, const char* ip) {
  CriticalSectionScoped cs(crit_.get());
  const bool rtcp = is_rtcp != 0;
  UdpSocketWrapper* s = SendOrReceiveSocket(rtcp);
  if (s == nullptr) return -1;
  SocketAddress to;
  if (port_nr == 0 && ip == nullptr) {
    to = rtcp ? remote_rtcp_addr_ : remote_rtp_addr_;
  } else if (ip != nullptr) {
    const uint16_t port = port_nr != 0 ? port_nr : (rtcp ? dest_port_rtcp_ : dest_port_);
    if (!BuildSockaddrIn(port, ip, &to)) return -1;
  } else if (!BuildSockaddrIn(port_nr, dest_ip_, &to)) {
    return -1;
  }
  // Still under the lock, so the socket cannot be replaced between the lookup and the send.
  return s->SendTo(data, static_cast<int32_t>(length), to);
}

int32_t UdpTransportImpl::SendRTPPacketTo(const int8_t* data, uint32_t length,
                                          const SocketAddress& to) {
  CriticalSectionScoped cs(crit_.get());
  UdpSocketWrapper* s = SendOrReceiveSocket(false);
  return s == nullptr ? -1 : s->SendTo(data, static_cast<int32_t>(length), to);
}

int32_t UdpTransportImpl::SendRTPPacketTo(const int8_t* data, uint32_t length, uint16_t rtp_port) {
  CriticalSectionScoped cs(crit_.get());
  UdpSocketWrapper* s = SendOrReceiveSocket(false);
  if (s == nullptr) return -1;
  // A copy is altered, so the configured destination stays in force for later packets.
  SocketAddress to = remote_rtp_addr_;
  SetPort(&to, rtp_port);
  return s->SendTo(data, static_cast<int32_t>(length), to);
}

int32_t UdpTransportImpl::SendRTCPPacketTo(const int8_t* data, uint32_t length,
                                           const SocketAddress& to) {
  CriticalSectionScoped cs(crit_.get());
  UdpSocketWrapper* s = SendOrReceiveSocket(true);
  return s == nullptr ? -1 : s->SendTo(data, static_cast<int32_t>(length), to);
}

// Sends to the configured RTCP host on another port; the overload above takes a complete address
// instead.
int32_t UdpTransportImpl::SendRTCPPacketTo(const int8_t* data, uint32_t length,
                                           uint16_t rtcp_port) {
  CriticalSectionScoped cs(crit_.get());
  UdpSocketWrapper* s = SendOrReceiveSocket(true);
  if (s == nullptr) return -1;
  SocketAddress to = remote_rtcp_addr_;
  SetPort(&to, rtcp_port);
  return s->SendTo(data, static_cast<int32_t>(length), to);
}

// An invalid address returns kIpAddressInvalid (2) rather than -1, and last_error_ is not set, so
// compare the result with 0. IpV6Enabled takes and releases the configuration lock itself before
// it is taken here for the change.
int32_t UdpTransportImpl::SetSendIP(const char* ip_address) {
  if (!IsIpAddressValid(ip_address, IpV6Enabled())) return kIpAddressInvalid;
  CriticalSectionScoped cs(crit_.get());
  CopyText(dest_ip_, ip_address, kIpAddressVersion6Length);
  // Without this the sends that use the remote addresses would keep going to the old host.
  BuildRemoteAddresses();
  return 0;
}

// Leaving out the RTCP port selects the next one up, so 6000 alone gives 6000 and 6001. The port
// values are not checked, and no socket is closed or bound here.
int32_t UdpTransportImpl::SetSendPorts(uint16_t rtp_port, uint16_t rtcp_port) {
  CriticalSectionScoped cs(crit_.get());
  dest_port_ = rtp_port;
  dest_port_rtcp_ = rtcp_port == 0 ? static_cast<uint16_t>(rtp_port + 1) : rtcp_port;
  BuildRemoteAddresses();
  return 0;
}

}  // namespace test
}  // namespace webrtc
