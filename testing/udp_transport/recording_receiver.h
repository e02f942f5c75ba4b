// Test-only helpers for the UDP transport's tests: the transport's address
// of a port on 127.0.0.1, a wait until the socket threads have handled what
// reached them, and a receiver that records what the transport hands it.
// The receiver is called on the transport's socket thread and read on the
// test's.
#ifndef TESTING_UDP_TRANSPORT_RECORDING_RECEIVER_H_
#define TESTING_UDP_TRANSPORT_RECORDING_RECEIVER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "kzpc/udp_transport/data_receiver.h"
#include "kzpc/udp_transport/udp_socket_manager.h"
#include "kzpc/udp_transport/udp_socket_wrapper.h"

namespace testing_udp {

inline webrtc::test::SocketAddress Loopback(uint16_t port) {
  webrtc::test::SocketAddress a;
  sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&a.storage);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Returns once the socket threads of `manager` have read and handled every
// datagram that had reached one of their sockets before the call: each has
// begun two passes since (a datagram that came after the select of a pass
// running at the call is read in the next), so "nothing was delivered" is
// then known, not guessed after a sleep.
inline void AwaitDatagramsHandled(webrtc::test::UdpSocketManager* manager) {
  manager->AwaitDeliveries();
  manager->AwaitDeliveries();
}

struct Datagram {
  bool rtcp;
  std::string data;
  std::string ip;
  int port;
};

class RecordingReceiver : public rtc::IDataReceiver {
 public:
  void on_packet(const char* data, int length, const char* ip, int port) override {
    Add(false, data, length, ip, port);
  }
  void on_rtcp_packet(const char* data, int length, const char* ip, int port) override {
    Add(true, data, length, ip, port);
  }
  std::vector<Datagram> Take() {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<Datagram> out;
    out.swap(got_);
    return out;
  }
  // Waits (polling, up to 30 s unless told otherwise: a busy machine may
  // serve the socket thread late) until `n` datagrams arrived, and takes
  // what arrived.
  std::vector<Datagram> WaitFor(size_t n, int timeout_ms = 30000) {
    for (int waited = 0; waited < timeout_ms; waited += 5) {
      {
        std::lock_guard<std::mutex> l(mu_);
        if (got_.size() >= n) break;
      }
      usleep(5000);
    }
    return Take();
  }

 private:
  void Add(bool rtcp, const char* data, int length, const char* ip, int port) {
    std::lock_guard<std::mutex> l(mu_);
    got_.push_back({rtcp, std::string(data, length), ip, port});
  }
  std::mutex mu_;
  std::vector<Datagram> got_;
};

}  // namespace testing_udp

#endif  // TESTING_UDP_TRANSPORT_RECORDING_RECEIVER_H_
