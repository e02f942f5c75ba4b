// The UDP transport's implementation (see udp_transport.h for the contract).
//
// Sockets: a socket leaves the transport under the configuration lock and
// is closed (blocking) only after that lock is released, since the close
// waits for the worker, whose delivery may be waiting for that lock to send.
// After it leaves, no send reaches it; after its close, no delivery from it
// runs, and the worker frees it. Initialisations and destruction come from
// one thread at a time, never from inside a delivery.
#ifndef KZPC_UDP_TRANSPORT_UDP_TRANSPORT_IMPL_H_
#define KZPC_UDP_TRANSPORT_UDP_TRANSPORT_IMPL_H_

#include <initializer_list>
#include <memory>
#include <vector>

#include "kzpc/udp_transport/udp_transport.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"
#include "webrtc/system_wrappers/rw_lock_wrapper.h"

namespace webrtc {
namespace test {

class UdpSocketManager;

class UdpTransportImpl : public UdpTransport {
 public:
  class SocketFactoryInterface {
   public:
    virtual ~SocketFactoryInterface() = default;
    virtual UdpSocketWrapper* CreateSocket(int32_t id, UdpSocketManager* mgr, CallbackObj obj,
                                           IncomingSocketCallback cb, bool ipv6,
                                           bool disable_gqos) = 0;
  };

  // Takes ownership of `factory`; `socket_manager` is the shared manager.
  UdpTransportImpl(int32_t id, SocketFactoryInterface* factory, UdpSocketManager* socket_manager);
  ~UdpTransportImpl() override;

  int send_packet(int channel, const char* data, int length) override;
  int send_rtcp_packet(int channel, const char* data, int length) override;
  int set_receiver(const rtc::IDataReceiver* receiver) override;

  int32_t InitializeSendSockets(const char* ip, uint16_t rtp_port, uint16_t rtcp_port = 0) override;
  int32_t InitializeReceiveSockets(rtc::IDataReceiver* receiver, uint16_t rtp_port,
                                   const char* ip = nullptr, const char* multicast_ip = nullptr,
                                   uint16_t rtcp_port = 0) override;
  int32_t InitializeSourcePorts(uint16_t rtp_port, uint16_t rtcp_port = 0) override;
  int32_t SourcePorts(uint16_t& rtp_port, uint16_t& rtcp_port) const override;
  int32_t ReceiveSocketInformation(char* ip, uint16_t& rtp_port, uint16_t& rtcp_port,
                                   char* multicast_ip) const override;
  int32_t SendSocketInformation(char* ip, uint16_t& rtp_port, uint16_t& rtcp_port) const override;
  int32_t RemoteSocketInformation(char* ip, uint16_t& rtp_port, uint16_t& rtcp_port) const override;
  int32_t SetQoS(bool qos, int32_t service_type, uint32_t max_bitrate = 0,
                 int32_t override_dscp = 0, bool audio = false) override;
  int32_t QoS(bool& qos, int32_t& service_type, int32_t& override_dscp) const override;
  int32_t SetToS(int32_t dscp, bool use_set_sockopt = false) override;
  int32_t ToS(int32_t& dscp, bool& use_set_sockopt) const override;
  int32_t SetPCP(int32_t pcp) override;
  int32_t PCP(int32_t& pcp) const override;
  int32_t EnableIpV6() override;
  bool IpV6Enabled() const override;
  int32_t SetFilterIP(const char* filter_ip) override;
  int32_t FilterIP(char* filter_ip) const override;
  int32_t SetFilterPorts(uint16_t rtp_filter_port, uint16_t rtcp_filter_port) override;
  int32_t FilterPorts(uint16_t& rtp_filter_port, uint16_t& rtcp_filter_port) const override;
  int32_t StartReceiving(uint32_t number_of_socket_buffers) override;
  int32_t StopReceiving() override;
  bool Receiving() const override;
  bool SendSocketsInitialized() const override;
  bool SourcePortsInitialized() const override;
  bool ReceiveSocketsInitialized() const override;
  int32_t SendRaw(const int8_t* data, uint32_t length, int32_t is_rtcp, uint16_t port_nr = 0,
                  const char* ip = nullptr) override;
  int32_t SendRTPPacketTo(const int8_t* data, uint32_t length, const SocketAddress& to) override;
  int32_t SendRTCPPacketTo(const int8_t* data, uint32_t length, const SocketAddress& to) override;
  int32_t SendRTPPacketTo(const int8_t* data, uint32_t length, uint16_t rtp_port) override;
  int32_t SendRTCPPacketTo(const int8_t* data, uint32_t length, uint16_t rtcp_port) override;
  int32_t SetSendIP(const char* ip_address) override;
  int32_t SetSendPorts(uint16_t rtp_port, uint16_t rtcp_port = 0) override;
  ErrorCode LastError() const override;
  int32_t IPAddressCached(const SocketAddress& address, char* ip, uint32_t& ip_size,
                          uint16_t& source_port) override;
  bool SetSockOptUsed() const;
  // Descriptor of a send socket (-1 when none), to read its options back.
  int SendSocketFdForTesting(bool rtcp) const;

 private:
  static void IncomingRTPCallback(CallbackObj obj, const int8_t* data, int32_t length,
                                  const SocketAddress* from);
  static void IncomingRTCPCallback(CallbackObj obj, const int8_t* data, int32_t length,
                                   const SocketAddress* from);
  void IncomingFunction(bool rtcp, const int8_t* data, int32_t length, const SocketAddress* from);
  bool FilterIPAddress(const SocketAddress* from) const;

  // SetQoS(true, ...) and SetQoS(false, ...).
  int32_t EnableQoS(int32_t service_type, uint32_t max_bitrate, int32_t override_dscp, bool audio);
  int32_t DisableQoS();

  using Sockets = std::vector<UdpSocketWrapper*>;
  // Without the configuration lock: take the sockets named out under it,
  // then close them outside it. Sends that find no socket fail until the
  // caller clears replacing_sockets_.
  void CloseSockets(std::initializer_list<UdpSocketWrapper**> which);
  void CloseSendSockets();
  void CloseReceiveSockets();
  static void CloseBlocking(const Sockets& sockets);

  // All below: called with the configuration lock held.
  static void TakeSocket(UdpSocketWrapper** socket, Sockets* out);
  // Gives up both receive sockets without waiting (a send may run inside a
  // delivery from one of them, where no blocking close can, or hold a lock
  // such a delivery waits for): they deliver no more, and the socket thread
  // closes them on its next pass. The destruction waits for a delivery from
  // them that was still running.
  void GiveUpReceiveSockets();
  // CleanUp, or deletion when no socket thread ever knew the socket.
  static void GiveUpSocket(UdpSocketWrapper* socket);
  int32_t OpenSendSockets();
  // Sockets to close after the lock go to `failed` (or `closed`).
  int32_t OpenReceiveSockets(uint16_t rtp_port, const char* ip, const char* multicast_ip,
                             uint16_t rtcp_port, Sockets* failed);
  int32_t SetMulticastTtl(Sockets* closed);
  int32_t BindSendSocket(bool rtcp);
  int32_t BindLocalSocket(bool rtcp);
  void BuildRemoteAddresses();
  bool BuildSockaddrIn(uint16_t port, const char* ip, SocketAddress* out) const;
  UdpSocketWrapper* SendOrReceiveSocket(bool rtcp) const;
  int32_t SendOnSocket(bool rtcp, const char* data, int length);
  const char* AnyAddress() const;
  // Copies NUL-terminated text, cut to `size` - 1 bytes.
  static void CopyText(char* dst, const char* src, size_t size);
  size_t IpTextSize() const { return ipv6_ ? kIpAddressVersion6Length : kIpAddressVersion4Length; }

  int32_t id_;
  std::unique_ptr<SocketFactoryInterface> socket_factory_;
  std::unique_ptr<CriticalSectionWrapper> crit_;
  std::unique_ptr<CriticalSectionWrapper> crit_filter_;
  std::unique_ptr<CriticalSectionWrapper> crit_receiver_;
  UdpSocketManager* mgr_;
  ErrorCode last_error_ = kNoSocketError;

  uint16_t dest_port_ = 0, dest_port_rtcp_ = 0;
  uint16_t local_port_ = 0, local_port_rtcp_ = 0;
  uint16_t src_port_ = 0, src_port_rtcp_ = 0;
  uint16_t from_port_ = 0, from_port_rtcp_ = 0;
  char from_ip_[kIpAddressVersion6Length] = {};
  char dest_ip_[kIpAddressVersion6Length] = {};
  char local_ip_[kIpAddressVersion6Length] = {};
  char local_multicast_ip_[kIpAddressVersion6Length] = {};

  UdpSocketWrapper* ptr_rtp_ = nullptr;
  UdpSocketWrapper* ptr_rtcp_ = nullptr;
  UdpSocketWrapper* ptr_send_rtp_ = nullptr;
  UdpSocketWrapper* ptr_send_rtcp_ = nullptr;
  // A receive socket was given up without waiting for its deliveries.
  bool gave_up_receive_sockets_ = false;
  // Set while sockets are closed outside the lock (and for good once
  // destruction began): a send that finds no socket then fails rather than
  // creating one.
  bool replacing_sockets_ = false;
  SocketAddress remote_rtp_addr_, remote_rtcp_addr_;
  SocketAddress local_rtp_addr_, local_rtcp_addr_;

  int32_t tos_ = 0;
  bool receiving_ = false;
  bool use_set_sockopt_ = false;
  bool qos_ = false;
  int32_t pcp_ = 0;
  bool ipv6_ = false;
  int32_t service_type_ = 0;
  int32_t override_dscp_ = 0;
  uint32_t max_bitrate_ = 0;

  std::unique_ptr<RWLockWrapper> cache_lock_;
  SocketAddress previous_address_;
  char previous_ip_[kIpAddressVersion6Length] = {};
  uint32_t previous_ip_size_ = 0;
  uint16_t previous_source_port_ = 0;

  SocketAddress filter_ip_address_;
  uint16_t rtp_filter_port_ = 0, rtcp_filter_port_ = 0;
  rtc::IDataReceiver* receiver_ = nullptr;
};

}  // namespace test
}  // namespace webrtc

#endif  // KZPC_UDP_TRANSPORT_UDP_TRANSPORT_IMPL_H_
