/*
 * Runs one thread that moves UDP datagrams between a client and a fixed loopback port over a
 * single socket. Traffic from the client waits in the model until due, while answers go straight
 * back. Start binds the socket before launching the thread, and Stop joins the thread before
 * closing it. The mutex covers the model, which callers may reconfigure while the thread runs; the
 * counters kept here are atomic.
 */
#include "tools/impairment_relay/impairment_relay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace impairment {

ImpairmentRelay::ImpairmentRelay(const Settings& settings, uint16_t forward_port, uint16_t listen_port, uint32_t seed)
    : forward_port_(forward_port), port_(listen_port), model_(settings, seed) {}

ImpairmentRelay::~ImpairmentRelay() { Stop(); }

int64_t ImpairmentRelay::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool ImpairmentRelay::Start() {
  // A second Start while running keeps the present socket and thread.
  if (fd_ >= 0) return true;
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd_ < 0) return false;
  const int buffer = 1 << 20;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  // Records the port the system picked when 0 was asked for; a Start after Stop then asks for that
  // same port.
  port_ = ntohs(a.sin_port);
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void ImpairmentRelay::Stop() {
  // The thread polls fd_, so it must have ended before the descriptor is closed and reset. On a
  // relay that is not running, each step does nothing.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void ImpairmentRelay::set_settings(const Settings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  model_.set_settings(settings);
}

uint64_t ImpairmentRelay::lost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts both random losses and datagrams refused by a full queue.
  return model_.lost() + model_.overflowed();
}

void ImpairmentRelay::Run() {
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(forward_port_);
  destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  uint8_t buffer[65536];
  while (!stop_.load()) {
    // Waits at most 5 ms, so a stop request is noticed soon even without traffic. A datagram due
    // in 3 ms shortens the wait to 3, and an overdue one makes it 0.
    int timeout = 5;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const int64_t next = model_.NextDue();
      if (next >= 0) {
        const int64_t wait = next - NowMs();
        timeout = wait <= 0 ? 0 : (wait < 5 ? static_cast<int>(wait) : 5);
      }
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout) > 0 && (p.revents & POLLIN)) {
      sockaddr_in from{};
      socklen_t from_len = sizeof(from);
      const ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n > 0 && from.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
        // The source port tells the direction; both sides are in network byte order, so they
        // compare directly.
        if (from.sin_port == destination.sin_port) {
          if (has_client_) {
            sendto(fd_, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&client_), sizeof(client_));
            ++returned_;
          }
        } else {
          // The latest sender replaces the earlier one as the target for answers. Only this thread
          // uses these two fields, so they need no lock.
          client_ = from;
          has_client_ = true;
          std::lock_guard<std::mutex> lock(mutex_);
          model_.Admit(NowMs(), std::vector<uint8_t>(buffer, buffer + n));
        }
      }
    }
    // Due datagrams are taken out under the lock but sent after it is released, so sending does
    // not hold up callers.
    std::vector<std::vector<uint8_t>> due;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      due = model_.Due(NowMs());
    }
    for (const auto& d : due) {
      if (sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&destination), sizeof(destination)) > 0) {
        ++forwarded_;
      }
    }
  }
}

}  // namespace impairment
