// A UDP socket bound to ip:port for tests that receive what the client sends
// (RTP, RTCP, cursor packets). The caller owns the descriptor.
#ifndef TESTING_LOOPBACK_UDP_SOCKET_H_
#define TESTING_LOOPBACK_UDP_SOCKET_H_

#include <string>

namespace testing_loopback {

// The descriptor, or -1 when the socket cannot be made or bound. A positive
// `receive_buffer` sets SO_RCVBUF first.
int BindUdpSocket(const std::string& ip, int port, int receive_buffer = 0);

}  // namespace testing_loopback

#endif  // TESTING_LOOPBACK_UDP_SOCKET_H_
