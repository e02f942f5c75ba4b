// Receive callback of the UDP transport. Called on the socket manager's
// worker thread ("UdpSocketManagerPosixImplThread"), one datagram at a time;
// `data` and `ip` are valid during the call only. A receiver may send from
// inside the call but must not destroy or close the transport there.
#ifndef KZPC_UDP_TRANSPORT_DATA_RECEIVER_H_
#define KZPC_UDP_TRANSPORT_DATA_RECEIVER_H_

namespace rtc {

class IDataReceiver {
 public:
  // One RTP datagram; `ip` is the sender as text, `port` in host order.
  virtual void on_packet(const char* data, int length, const char* ip, int port) = 0;
  // One RTCP datagram.
  virtual void on_rtcp_packet(const char* data, int length, const char* ip, int port) = 0;
  virtual ~IDataReceiver() = default;
};

}  // namespace rtc

#endif  // KZPC_UDP_TRANSPORT_DATA_RECEIVER_H_
