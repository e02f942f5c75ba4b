// A plain UDP socket on a loopback address for tests that stand in for a
// peer of the client: it sends datagrams to ports of 127.0.0.1 and receives
// what is sent to it, with the type-of-service byte each arrived with.
// Owns its socket; one thread at a time.
#ifndef TESTING_LOOPBACK_UDP_PEER_H_
#define TESTING_LOOPBACK_UDP_PEER_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_loopback {

class UdpPeer {
 public:
  // Bound to `ip`:`port` (port 0: a free port the system picks). A positive
  // `receive_buffer` sets SO_RCVBUF.
  explicit UdpPeer(const std::string& ip = "127.0.0.1", int port = 0, int receive_buffer = 0);
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  bool bound() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }
  int fd() const { return fd_; }

  // One datagram to 127.0.0.1:`port`; the bytes sent, or -1.
  int SendTo(uint16_t port, const void* data, size_t size);
  int SendTo(uint16_t port, const std::string& data) { return SendTo(port, data.data(), data.size()); }
  // One datagram within `timeout_ms` (by default 30 s, for one that must
  // come however busy the machine), with its type-of-service byte when `tos`
  // is given; false on timeout or failure.
  bool Receive(std::string* data, int* tos = nullptr, int timeout_ms = 30000);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace testing_loopback

#endif  // TESTING_LOOPBACK_UDP_PEER_H_
