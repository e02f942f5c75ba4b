// A UDP socket bound to ip:port that keeps what the client sends to it (RTP,
// RTCP, cursor packets), each datagram with its arrival time (the kernel's
// receive time, on the steady clock: a reader that runs late does not bunch
// them), for tests that stand in for a box's receiving side. Every wait ends
// when what it waits for has arrived or at its deadline: a busy machine makes
// a wait longer, never shorter of what it waits for. Owns its socket; one
// thread at a time.
#ifndef TESTING_LOOPBACK_UDP_RECEIVER_H_
#define TESTING_LOOPBACK_UDP_RECEIVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testing_loopback {

class UdpReceiver {
 public:
  using Clock = std::chrono::steady_clock;
  struct Datagram {
    std::vector<uint8_t> bytes;
    Clock::time_point arrival;
  };

  // A positive `receive_buffer` sets SO_RCVBUF. With `retry_ms`, a port that
  // is taken is tried again until that time has passed.
  UdpReceiver(const std::string& ip, int port, int receive_buffer = 0, int retry_ms = 0);
  ~UdpReceiver();
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  bool bound() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Keeps what is waiting and what arrives within `ms` milliseconds.
  void Drain(int ms);
  // Keeps what arrives until `done()` holds (true) or `timeout_ms` have
  // passed (false).
  bool WaitUntil(const std::function<bool()>& done, int timeout_ms);
  // Until `count` datagrams are kept.
  bool WaitFor(size_t count, int timeout_ms);
  // Until the kept datagrams hold `count` RTP pictures.
  bool WaitForPictures(size_t count, int timeout_ms);
  // Pictures among the kept datagrams: the distinct RTP timestamps of those
  // that parse as RTP (resends and FEC carry the timestamp of their picture).
  size_t Pictures() const;

  std::vector<Datagram> packets;

 private:
  // Keeps what arrives until `until`, or only what is waiting when `until`
  // has passed.
  void ReadUntil(Clock::time_point until);

  int fd_ = -1;
};

}  // namespace testing_loopback

#endif  // TESTING_LOOPBACK_UDP_RECEIVER_H_
