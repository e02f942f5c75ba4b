// Stream sockets on their way out, kept until what was written on them has
// reached the peer.
//
// A socket closed while the peer still sends to it (its heartbeat, queued
// behind a link that was down) is answered with a reset, and the reset throws
// away what the socket still had to send: a stop request written just before
// the close never arrives. A socket handed over here first gets the rest of
// what its owner took to send, then its write side is shut (the peer reads
// everything, then the end), and it stays open, reading and discarding what
// comes, until the peer closes its side, an error ends it, or the bound
// passes; only then is it closed. Each socket drains on its own: its old
// owner is free at once, and a new connection is not held up by it.
//
// A new connection to a peer ends every drain toward that peer before its
// connect goes out (CloseToward): nothing of an older connection may reach
// the peer after what the new one sends (a stop request of the old, held
// back by a path that was down, after a start on the new would end the new
// projection). Those sockets are reset: the kernel drops what they still
// hold, instead of sending it on.
//
// Threading: every call and every event runs on the thread of `queue`,
// whose socket server holds the sockets. The destructor closes at once what
// is still draining (what it had not delivered is lost then, as at any
// close).
#ifndef KZPC_KZPCOMMON_CLOSING_SOCKETS_H_
#define KZPC_KZPCOMMON_CLOSING_SOCKETS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kzpc/kzpcommon/message_queue.h"
#include "kzpc/kzpcommon/sigslot.h"
#include "kzpc/kzpcommon/socket.h"

class ClosingSockets : public MessageHandler, public os_sigslot::has_slots<> {
 public:
  // How long a socket may drain. A box that is reachable closes its side
  // within a round trip (about a millisecond in the lab). The bound is for a
  // path that is down when the connection closes: the kernel sends the
  // unsent bytes again 0.2, 0.6, 1.4, 3.0 and 6.2 s after their first try
  // (its least time-out, doubled each time), so a path back within about
  // 6 s of the close (a Wi-Fi association dropped and made again takes 2 to
  // 5 s) gets them out by 6.2 s; the rest is the box's own end. A box that
  // never answers holds one descriptor that long, no more.
  static constexpr int kBoundMs = 7000;

  explicit ClosingSockets(MessageQueue* queue, int bound_ms = kBoundMs);
  ~ClosingSockets() override;
  ClosingSockets(const ClosingSockets&) = delete;
  ClosingSockets& operator=(const ClosingSockets&) = delete;

  // Takes `socket` (owned from now on; its other slots must be gone) with
  // `unsent`, the bytes its owner took to send and the socket has not taken
  // yet, and drains it as above. A socket that is not connected is closed at
  // once.
  void Add(Socket* socket, const char* unsent, size_t unsent_len);
  // Resets at once every socket draining toward `peer` (address and port),
  // discarding what they have not delivered; the number closed. Called
  // before a new connection to `peer` is started.
  size_t CloseToward(const SocketAddress& peer);
  // Sockets still draining.
  size_t size() const { return draining_.size(); }
  int bound_ms() const { return bound_ms_; }

  // The last draining socket was closed. Emitted from the queue after the
  // event or call that closed it (when none has been added since), never
  // inside Add or CloseToward: their callers may hold locks of their own.
  os_sigslot::signal0<> SignalDrained;

  void OnMessage(Message* msg) override;

 private:
  enum MessageId : uint32_t { kBoundMsg = 1, kReleaseMsg = 2 };
  // Reads of 4 KiB at one read event: what a box sends between two passes
  // of the loop (its heartbeats) is taken in one, while a peer that never
  // stops sending gives the loop back.
  static constexpr int kReadsPerEvent = 64;
  struct Draining {
    std::unique_ptr<Socket> socket;
    SocketAddress peer;
    std::string unsent;
    bool shut = false;
  };
  class BoundData;

  void OnRead(Socket* socket);
  void OnWrite(Socket* socket);
  void OnClosed(Socket* socket, int error);
  // Writes what is unsent, then shuts the write side; false when the socket
  // is done for (an error).
  bool Flush(Draining* draining);
  std::map<uint64_t, Draining>::iterator Find(Socket* socket);
  void Finish(std::map<uint64_t, Draining>::iterator it, const char* why);

  MessageQueue* queue_;
  int bound_ms_;
  // By serial number: a bound message names the socket it was posted for,
  // never a later one at the same address.
  std::map<uint64_t, Draining> draining_;
  uint64_t next_id_ = 1;
  // Closed, deleted by a later message (their own emission may be on the
  // stack).
  std::vector<std::unique_ptr<Socket>> closed_;
};

#endif  // KZPC_KZPCOMMON_CLOSING_SOCKETS_H_
