// UDP transport of one RTP stream and its RTCP between this client and one
// box: the box's address and two destination ports, two send sockets and,
// when asked, two receive sockets whose datagrams go to an
// rtc::IDataReceiver. It is the engine's webrtc::Transport for that box.
//
// Create() takes a reference on the shared socket manager, Destroy()
// deletes the transport and drops it. Locks: configuration (sockets, ports,
// addresses, ToS, every send), filter (filters, last sender), receiver
// (the receiver and every delivery). A delivery never holds the
// configuration lock, so a receiver may send from inside it; code holding
// the configuration lock never calls into the engine nor waits for the
// socket thread. Lock order: receiver, configuration, then the socket
// manager's locks; the filter lock is taken alone. Destroy and the
// initialisations close sockets blocking and must not run inside a
// delivery; a delivery running meanwhile may still send (its sends on
// sockets being closed fail with -1).
#ifndef KZPC_UDP_TRANSPORT_UDP_TRANSPORT_H_
#define KZPC_UDP_TRANSPORT_UDP_TRANSPORT_H_

#include <cstdint>

#include "kzpc/udp_transport/data_receiver.h"
#include "kzpc/udp_transport/udp_socket_wrapper.h"
#include "webrtc/transport.h"

namespace webrtc {
namespace test {

class UdpTransport : public Transport {
 public:
  enum { kIpAddressVersion6Length = 64, kIpAddressVersion4Length = 16 };
  enum ErrorCode {
    kNoSocketError = 0,
    kFailedToBindPort = 1,
    kIpAddressInvalid = 2,
    kAddressInvalid = 3,
    kSocketInvalid = 4,
    kPortInvalid = 5,
    kTosInvalid = 6,
    kMulticastAddressInvalid = 7,
    kQosError = 8,
    kSocketAlreadyInitialized = 9,
    kIpVersion6Error = 10,
    FILTER_ERROR = 11,
    kStartReceiveError = 12,
    kStopReceiveError = 13,
    kCannotFindLocalIp = 14,
    kTosError = 16,
    kNotInitialized = 17,
    kPcpError = 18
  };

  static UdpTransport* Create(int32_t id, uint8_t& num_socket_threads);
  static void Destroy(UdpTransport* transport);
  static bool IsIpAddressValid(const char* ip, bool ipv6);
  static int32_t IPAddress(const SocketAddress& address, char* ip, uint32_t& ip_size,
                           uint16_t& source_port);
  static int32_t InetPresentationToNumeric(int32_t af, const char* src, void* dst);
  static uint16_t Htons(uint16_t port);
  static uint32_t Htonl(uint32_t a);
  static uint32_t InetAddrIPV4(const char* ip);
  static int32_t LocalHostAddress(uint32_t& local_ip);
  static int32_t LocalHostAddressIPV6(char local_ip[16]);
  static int32_t IPV4AddrFromInet(char* ip, uint32_t address);

  // The engine's Transport operations.
  int SendPacket(int channel, const void* data, int length) override {
    return send_packet(channel, static_cast<const char*>(data), length);
  }
  int SendRTCPPacket(int channel, const void* data, int length) override {
    return send_rtcp_packet(channel, static_cast<const char*>(data), length);
  }

  virtual int send_packet(int channel, const char* data, int length) = 0;
  virtual int send_rtcp_packet(int channel, const char* data, int length) = 0;
  virtual int set_receiver(const rtc::IDataReceiver* receiver) = 0;
  ~UdpTransport() override = default;

  virtual int32_t InitializeSendSockets(const char* ip, uint16_t rtp_port,
                                        uint16_t rtcp_port = 0) = 0;
  virtual int32_t InitializeReceiveSockets(rtc::IDataReceiver* receiver, uint16_t rtp_port,
                                           const char* ip = nullptr,
                                           const char* multicast_ip = nullptr,
                                           uint16_t rtcp_port = 0) = 0;
  virtual int32_t InitializeSourcePorts(uint16_t rtp_port, uint16_t rtcp_port = 0) = 0;
  virtual int32_t SourcePorts(uint16_t& rtp_port, uint16_t& rtcp_port) const = 0;
  virtual int32_t ReceiveSocketInformation(char* ip, uint16_t& rtp_port, uint16_t& rtcp_port,
                                           char* multicast_ip) const = 0;
  virtual int32_t SendSocketInformation(char* ip, uint16_t& rtp_port,
                                        uint16_t& rtcp_port) const = 0;
  virtual int32_t RemoteSocketInformation(char* ip, uint16_t& rtp_port,
                                          uint16_t& rtcp_port) const = 0;
  virtual int32_t SetQoS(bool qos, int32_t service_type, uint32_t max_bitrate = 0,
                         int32_t override_dscp = 0, bool audio = false) = 0;
  virtual int32_t QoS(bool& qos, int32_t& service_type, int32_t& override_dscp) const = 0;
  virtual int32_t SetToS(int32_t dscp, bool use_set_sockopt = false) = 0;
  virtual int32_t ToS(int32_t& dscp, bool& use_set_sockopt) const = 0;
  virtual int32_t SetPCP(int32_t pcp) = 0;
  virtual int32_t PCP(int32_t& pcp) const = 0;
  virtual int32_t EnableIpV6() = 0;
  virtual bool IpV6Enabled() const = 0;
  virtual int32_t SetFilterIP(const char* filter_ip) = 0;
  virtual int32_t FilterIP(char* filter_ip) const = 0;
  virtual int32_t SetFilterPorts(uint16_t rtp_filter_port, uint16_t rtcp_filter_port) = 0;
  virtual int32_t FilterPorts(uint16_t& rtp_filter_port, uint16_t& rtcp_filter_port) const = 0;
  virtual int32_t StartReceiving(uint32_t number_of_socket_buffers) = 0;
  virtual int32_t StopReceiving() = 0;
  virtual bool Receiving() const = 0;
  virtual bool SendSocketsInitialized() const = 0;
  virtual bool SourcePortsInitialized() const = 0;
  virtual bool ReceiveSocketsInitialized() const = 0;
  virtual int32_t SendRaw(const int8_t* data, uint32_t length, int32_t is_rtcp,
                          uint16_t port_nr = 0, const char* ip = nullptr) = 0;
  virtual int32_t SendRTPPacketTo(const int8_t* data, uint32_t length,
                                  const SocketAddress& to) = 0;
  virtual int32_t SendRTCPPacketTo(const int8_t* data, uint32_t length,
                                   const SocketAddress& to) = 0;
  virtual int32_t SendRTPPacketTo(const int8_t* data, uint32_t length, uint16_t rtp_port) = 0;
  virtual int32_t SendRTCPPacketTo(const int8_t* data, uint32_t length, uint16_t rtcp_port) = 0;
  virtual int32_t SetSendIP(const char* ip_address) = 0;
  virtual int32_t SetSendPorts(uint16_t rtp_port, uint16_t rtcp_port = 0) = 0;
  virtual ErrorCode LastError() const = 0;
  virtual int32_t IPAddressCached(const SocketAddress& address, char* ip, uint32_t& ip_size,
                                  uint16_t& source_port) = 0;
};

}  // namespace test
}  // namespace webrtc

#endif  // KZPC_UDP_TRANSPORT_UDP_TRANSPORT_H_
