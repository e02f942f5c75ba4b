// Test-only helpers: loopback addresses, a plain UDP peer
// socket that can read the type-of-service byte, and a recording receiver.
#ifndef KZPC_UDP_TRANSPORT_UDP_TEST_UTIL_H_
#define KZPC_UDP_TRANSPORT_UDP_TEST_UTIL_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "kzpc/udp_transport/data_receiver.h"
#include "kzpc/udp_transport/udp_socket_wrapper.h"

namespace webrtc {
namespace test {

inline SocketAddress Loopback(uint16_t port) {
  SocketAddress a;
  sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&a.storage);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A plain loopback UDP socket bound to a system-chosen port.
class PeerSocket {
 public:
  // Bound to `ip`:`port` (a loopback address; port 0: system-chosen).
  explicit PeerSocket(const char* ip = "127.0.0.1", uint16_t port = 0) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    SocketAddress a = Loopback(port);
    inet_pton(AF_INET, ip, &reinterpret_cast<sockaddr_in*>(&a.storage)->sin_addr);
    bound_ = bind(fd_, a.sa(), a.length()) == 0;
    socklen_t len = sizeof(a.storage);
    // Reads back the bound address: after binding port 0, this is how the number picked by the
    // system gets into port_.
    getsockname(fd_, a.sa(), &len);
    port_ = a.port();
    const int on = 1;
    // Asks the kernel to attach the type-of-service byte to received datagrams as a control
    // message, which Receive looks for.
    setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &on, sizeof(on));
  }
  ~PeerSocket() { close(fd_); }
  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }
  int fd() const { return fd_; }
  void SendTo(uint16_t port, const std::string& data) {
    SocketAddress to = Loopback(port);
    sendto(fd_, data.data(), data.size(), 0, to.sa(), to.length());
  }
  // One datagram within `timeout_ms`, with its type-of-service byte; false
  // on timeout.
  bool Receive(std::string* data, int* tos = nullptr, int timeout_ms = 2000) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout gives 0 and an error gives -1; both count as nothing received.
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
    // Zero is a valid length: an empty datagram returns true with empty data. One longer than 4096
    // bytes is cut to the buffer size.
    if (n < 0) return false;
    data->assign(buf, static_cast<size_t>(n));
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      // The value is read as one unsigned byte, so 0xB8 arrives as 184 and not as -72. Without
      // such a message *tos keeps the caller's value.
      if (tos != nullptr && c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) {
        *tos = *reinterpret_cast<unsigned char*>(CMSG_DATA(c));
      }
    }
    return true;
  }

 private:
  int fd_;
  bool bound_ = false;
  uint16_t port_ = 0;
};

struct Datagram {
  bool rtcp;
  std::string data;
  std::string ip;
  int port;
};

// Stores copies of the delivered packets under mu_, so the delivering thread and the test thread
// can use it at once.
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
    // The swap empties the store, so each datagram is handed out once and a later WaitFor counts
    // only those not yet taken.
    out.swap(got_);
    return out;
  }
  // Waits (polling, up to 2 s) until `n` datagrams arrived.
  std::vector<Datagram> WaitFor(size_t n, int timeout_ms = 2000) {
    // Checks every 5 ms, at most 400 times with the default timeout. On timeout the result holds
    // fewer than `n` datagrams, so callers must check its size; it can also hold more.
    for (int waited = 0; waited < timeout_ms; waited += 5) {
      {
        // The inner scope frees mu_ before the sleep, so Add can run, and before Take, which locks
        // the same non-recursive mutex.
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
    // Copies by length, so zero bytes inside a packet are kept.
    got_.push_back({rtcp, std::string(data, length), ip, port});
  }
  std::mutex mu_;
  std::vector<Datagram> got_;
};

}  // namespace test
}  // namespace webrtc

#endif  // KZPC_UDP_TRANSPORT_UDP_TEST_UTIL_H_
