/*
 * Reads datagrams from a bound UDP socket into `packets`, stamping each with its arrival.
 * ReadUntil does the reading; Drain calls it once, and WaitUntil calls it in short slices, testing
 * its condition between them. WaitFor and WaitForPictures are conditions handed to WaitUntil.
 * Since `packets` is not emptied here, their counts include what earlier calls kept.
 */
#include "testing/loopback/udp_receiver.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>

#include "testing/loopback/udp_socket.h"

namespace testing_loopback {

namespace {

// The kernel's receive time of the datagram `msg` carries, on the steady
// clock; `fallback` when it carries none.
UdpReceiver::Clock::time_point ArrivalOf(msghdr* msg, UdpReceiver::Clock::time_point fallback) {
  for (cmsghdr* c = CMSG_FIRSTHDR(msg); c != nullptr; c = CMSG_NXTHDR(msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec at{};
    memcpy(&at, CMSG_DATA(c), sizeof(at));
    const auto since_epoch = std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec);
    const std::chrono::system_clock::time_point received(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
    // The kernel stamps with the system clock, so the datagram's age is carried over: one received
    // 300 ms ago becomes the steady clock's now minus 300 ms.
    const auto ago = std::chrono::system_clock::now() - received;
    return UdpReceiver::Clock::now() - std::chrono::duration_cast<UdpReceiver::Clock::duration>(ago);
  }
  return fallback;
}

}  // namespace

UdpReceiver::UdpReceiver(const std::string& ip, int port, int receive_buffer, int retry_ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(retry_ms);
  // The bind comes before the time check, so a `retry_ms` of 0 still makes one attempt.
  while ((fd_ = BindUdpSocket(ip, port, receive_buffer)) < 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const int on = 1;
  // Without this option the datagrams carry no timestamp and ArrivalOf returns its fallback, the
  // time of reading.
  if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
}

UdpReceiver::~UdpReceiver() {
  if (fd_ >= 0) close(fd_);
}

void UdpReceiver::ReadUntil(Clock::time_point until) {
  if (fd_ < 0) return;
  std::vector<uint8_t> buffer(65536);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    // Clamped at 0 because a negative timeout would make poll wait forever.
    if (poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 10))) > 0) {
      iovec io{buffer.data(), buffer.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
      msghdr msg{};
      msg.msg_iov = &io;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof(control);
      // Poll may report a datagram that the kernel then drops for a bad checksum; without
      // MSG_DONTWAIT the read could block past the deadline.
      const ssize_t n = recvmsg(fd_, &msg, MSG_DONTWAIT);
      if (n > 0) {
        packets.push_back({std::vector<uint8_t>(buffer.begin(), buffer.begin() + n), ArrivalOf(&msg, Clock::now())});
        // Skips the deadline check, so everything already waiting is read even when `until` has
        // passed.
        continue;
      }
    }
    if (left <= 0) return;
  }
}

void UdpReceiver::Drain(int ms) { ReadUntil(Clock::now() + std::chrono::milliseconds(ms)); }

bool UdpReceiver::WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // The condition is tested before any reading: with a timeout of 0 it can hold only through what
  // is already kept.
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    ReadUntil(std::min(deadline, Clock::now() + std::chrono::milliseconds(10)));
  }
  return true;
}

bool UdpReceiver::WaitFor(size_t count, int timeout_ms) {
  return WaitUntil([this, count] { return packets.size() >= count; }, timeout_ms);
}

bool UdpReceiver::WaitForPictures(size_t count, int timeout_ms) {
  return WaitUntil([this, count] { return Pictures() >= count; }, timeout_ms);
}

size_t UdpReceiver::Pictures() const {
  std::set<uint32_t> timestamps;
  for (const Datagram& d : packets) {
    const std::vector<uint8_t>& b = d.bytes;
    // An RTP header takes at least 12 bytes and has version 2 in the top two bits, so 0x80 passes.
    if (b.size() < 12 || (b[0] >> 6) != 2) continue;
    // The mask drops the marker bit: 96 | 0x80 is still type 96, and RTCP type 200 becomes 72,
    // which falls in the range skipped below.
    const uint8_t type = b[1] & 0x7F;
    if (type >= 64 && type < 96) continue;  // RTCP
    // The timestamp is big-endian in bytes 4 to 7: 00 00 0b b8 is 3000. The set keeps one entry
    // for all packets that share it.
    timestamps.insert(static_cast<uint32_t>(b[4]) << 24 | static_cast<uint32_t>(b[5]) << 16 |
                      static_cast<uint32_t>(b[6]) << 8 | b[7]);
  }
  return timestamps.size();
}

}  // namespace testing_loopback
