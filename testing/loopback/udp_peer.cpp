#include "testing/loopback/udp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testing/loopback/udp_socket.h"

namespace testing_loopback {

UdpPeer::UdpPeer(const std::string& ip, int port, int receive_buffer)
    : fd_(BindUdpSocket(ip, port, receive_buffer)) {
  if (fd_ < 0) return;
  sockaddr_in bound{};
  socklen_t len = sizeof(bound);
  // With `port` 0 the number is known only after the bind, so it is read back from the socket.
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len) == 0) port_ = ntohs(bound.sin_port);
  const int on = 1;
  setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &on, sizeof(on));
}

UdpPeer::~UdpPeer() {
  if (fd_ >= 0) close(fd_);
}

int UdpPeer::SendTo(uint16_t port, const void* data, size_t size) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return static_cast<int>(sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)));
}

bool UdpPeer::Receive(std::string* data, int* tos, int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  // A timeout gives 0 and an error -1; both end here, before recvmsg could block.
  if (poll(&p, 1, timeout_ms) != 1) return false;
  char buf[4096];
  char control[64];
  iovec iov{buf, sizeof(buf)};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  const ssize_t n = recvmsg(fd_, &msg, 0);
  // Zero is an empty datagram and counts as received; one over 4096 bytes is cut to the buffer.
  if (n < 0) return false;
  data->assign(buf, static_cast<size_t>(n));
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (tos != nullptr && c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) {
      *tos = *reinterpret_cast<unsigned char*>(CMSG_DATA(c));
    }
  }
  return true;
}

}  // namespace testing_loopback
