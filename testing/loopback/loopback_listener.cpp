/*
 * Opens a blocking TCP listener on construction and records accepted descriptors in accepted_ for
 * the destructor to close. Reset and CloseListener end a descriptor early and take it out of that
 * record, so it is not closed twice. StopAnswering adds a client socket of its own, filler_, to
 * occupy the queue.
 */
#include "testing/loopback/loopback_listener.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace testing_loopback {

LoopbackListener::LoopbackListener() {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  listen(fd_, 8);
  // sin_port was left 0, so the kernel chose the port; getsockname tells which.
  socklen_t len = sizeof(addr);
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (filler_ >= 0) close(filler_);
  for (int fd : accepted_) close(fd);
  if (fd_ >= 0) close(fd_);
}

int LoopbackListener::Accept() {
  int fd = accept(fd_, nullptr, nullptr);
  accepted_.push_back(fd);
  return fd;
}

void LoopbackListener::Reset(int fd) {
  // Linger on with zero seconds makes close discard unsent data and send RST.
  linger l = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  close(fd);
  // `fd` must still be in accepted_: erasing end() is undefined.
  accepted_.erase(std::find(accepted_.begin(), accepted_.end(), fd));
}

void LoopbackListener::CloseListener() {
  close(fd_);
  fd_ = -1;
}

void LoopbackListener::StopAnswering() {
  // A second listen on the same socket changes its backlog; on Linux 0 still admits one
  // connection.
  listen(fd_, 0);
  filler_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  // The kernel completes this handshake without Accept, so the connection stays queued.
  connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
}

std::string LoopbackListener::ReadSome(int fd) {
  char buf[4096];
  ssize_t n = recv(fd, buf, sizeof(buf), 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

int ClosedLoopbackPort() {
  LoopbackListener l;
  return l.port();
}

}  // namespace testing_loopback
