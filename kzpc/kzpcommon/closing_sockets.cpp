#include "kzpc/kzpcommon/closing_sockets.h"

#include <sys/socket.h>

#include <cerrno>

#include "common/logging/message_logger.h"

#define CLOSING_LOG VKX_LOGGER(nullptr)

class ClosingSockets::BoundData : public MessageData {
 public:
  explicit BoundData(uint64_t serial) : id(serial) {}
  uint64_t id;
};

ClosingSockets::ClosingSockets(MessageQueue* queue, int bound_ms) : queue_(queue), bound_ms_(bound_ms) {}

ClosingSockets::~ClosingSockets() {
  MessageQueueManager::Clear(this);
  for (auto& entry : draining_) {
    entry.second.socket->SignalReadable.disconnect(this);
    entry.second.socket->SignalWritable.disconnect(this);
    entry.second.socket->SignalClosed.disconnect(this);
    entry.second.socket->Close();
  }
  draining_.clear();
  closed_.clear();
}

void ClosingSockets::Add(Socket* socket, const char* unsent, size_t unsent_len) {
  if (socket == nullptr) return;
  std::unique_ptr<Socket> owned(socket);
  if (socket->GetState() != SOCKET_CONNECTED || queue_ == nullptr) {
    socket->Close();
    return;
  }
  const uint64_t id = next_id_++;
  Draining& draining = draining_[id];
  draining.socket = std::move(owned);
  draining.peer = socket->GetRemoteAddress();
  if (unsent != nullptr && unsent_len > 0) draining.unsent.assign(unsent, unsent_len);
  socket->SignalReadable.connect(this, &ClosingSockets::OnRead);
  socket->SignalWritable.connect(this, &ClosingSockets::OnWrite);
  socket->SignalClosed.connect(this, &ClosingSockets::OnClosed);
  CLOSING_LOG.info("closing fd=%d after its peer's end, at most %d ms, %zu bytes still to send",
                   socket->GetDescriptor(), bound_ms_, unsent_len);
  queue_->PostDelayed(bound_ms_, this, kBoundMsg, new BoundData(id));
  if (!Flush(&draining)) {
    Finish(draining_.find(id), "send error");
    return;
  }
  // What came before the hand-over waits to be read: without a read event
  // to come for it, it would stay there until the bound.
  OnRead(socket);
}

bool ClosingSockets::Flush(Draining* draining) {
  Socket* socket = draining->socket.get();
  while (!draining->unsent.empty()) {
    const int sent = socket->Send(draining->unsent.data(), draining->unsent.size());
    if (sent < 0) return IsBlockingError(socket->GetError());  // the rest when writable
    if (sent == 0) return true;
    draining->unsent.erase(0, static_cast<size_t>(sent));
  }
  if (!draining->shut) {
    draining->shut = true;
    // The end goes after everything written; the read side stays open, so
    // that what the peer still sends is taken, not answered with a reset.
    if (::shutdown(socket->GetDescriptor(), SHUT_WR) != 0) return false;
  }
  return true;
}

size_t ClosingSockets::CloseToward(const SocketAddress& peer) {
  std::vector<uint64_t> toward;
  for (const auto& entry : draining_) {
    if (entry.second.peer == peer) toward.push_back(entry.first);
  }
  for (uint64_t id : toward) {
    auto it = draining_.find(id);
    if (it == draining_.end()) continue;
    // With a zero linger the close sends a reset in place of what the socket
    // still holds, sent or not: the kernel sends none of it again. What the
    // peer has received stays there for it to read.
    const int fd = it->second.socket->GetDescriptor();
    const linger reset = {1, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset)) != 0) {
      const int error = errno;
      CLOSING_LOG.warning("closing fd=%d: no reset (error %d), what it holds may still go", fd, error);
    }
    Finish(it, "reset, a new connection to its peer starts");
  }
  return toward.size();
}

std::map<uint64_t, ClosingSockets::Draining>::iterator ClosingSockets::Find(Socket* socket) {
  for (auto it = draining_.begin(); it != draining_.end(); ++it) {
    if (it->second.socket.get() == socket) return it;
  }
  return draining_.end();
}

void ClosingSockets::OnRead(Socket* socket) {
  auto it = Find(socket);
  if (it == draining_.end()) return;
  char discard[4096];
  // A peer that never stops sending must not keep this thread here: the
  // read event comes again from the next pass, after the queue's messages
  // (the bound among them) have run.
  for (int reads = 0; reads < kReadsPerEvent; ++reads) {
    const int received = socket->Recv(discard, sizeof(discard));
    if (received > 0) continue;
    // The peer's end shows as a close event from the next pass.
    if (received < 0 && IsBlockingError(socket->GetError())) return;
    Finish(it, "receive error");
    return;
  }
}

void ClosingSockets::OnWrite(Socket* socket) {
  auto it = Find(socket);
  if (it == draining_.end()) return;
  if (!Flush(&it->second)) Finish(it, "send error");
}

void ClosingSockets::OnClosed(Socket* socket, int error) {
  auto it = Find(socket);
  if (it == draining_.end()) return;
  Finish(it, error == 0 ? "the peer closed its side" : "error");
}

void ClosingSockets::Finish(std::map<uint64_t, Draining>::iterator it, const char* why) {
  Socket* socket = it->second.socket.get();
  CLOSING_LOG.info("closing fd=%d: %s, %zu bytes unsent", socket->GetDescriptor(), why, it->second.unsent.size());
  socket->SignalReadable.disconnect(this);
  socket->SignalWritable.disconnect(this);
  socket->SignalClosed.disconnect(this);
  socket->Close();
  if (closed_.empty()) queue_->Post(this, kReleaseMsg);
  closed_.push_back(std::move(it->second.socket));
  draining_.erase(it);
}

void ClosingSockets::OnMessage(Message* msg) {
  if (msg->message_id == kReleaseMsg) {
    closed_.clear();
    // Told here, from the queue, never inside the call that closed the last
    // one: Add and CloseToward run under their caller's locks.
    if (draining_.empty()) SignalDrained.emit();
  } else if (msg->message_id == kBoundMsg) {
    auto* data = static_cast<BoundData*>(msg->pdata);
    auto it = data != nullptr ? draining_.find(data->id) : draining_.end();
    delete data;
    if (it != draining_.end()) Finish(it, "bound reached");
  }
}
